// Parser of a WMLScript compilation unit: pragmas, then functions. Each
// function is handed to a callback as a resolved syntax tree; errors are
// thrown as QxCompileFailure at the first one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/qxc/ast.h"
#include "tools/qxc/diagnostic.h"
#include "tools/qxc/lexer.h"
#include "tools/qxc/module_builder.h"

struct FunctionInfo {
    std::string name;
    uint8_t index = 0;
    uint8_t argc = 0;
    bool exported = false;
    bool native = false;
};

class Parser {
public:
    Parser(const std::vector<Token>& tokens, ModuleBuilder& module);

    // Parses the whole unit; emit receives each function in source order.
    void parseUnit(const std::function<void(FunctionAst&)>& emit);

    // Functions found by the pre-scan, in pool order.
    const std::vector<FunctionInfo>& functions() const { return functions_; }

    // Warnings found so far, in source order (positions and messages; no file name).
    const std::vector<QxDiagnostic>& warnings() const { return warnings_; }

private:
    const Token& peek(size_t ahead = 0) const;
    const Token& next();
    bool peekWord(std::string_view word) const;  // the next token is the identifier word
    bool accept(Tok k);
    const Token& expect(Tok k, const char* what);
    [[noreturn]] void fail(const Token& at, std::string message) const;
    [[noreturn]] void failAt(uint32_t line, uint32_t column, std::string message) const;
    void warn(const Token& at, std::string message);
    void warnDivision(const Token& opTok);  // at a division operator

    void prescan();
    void parsePragma();
    void parseFunction(FunctionAst& f);
    std::string expectString(const char* what);

    std::unique_ptr<Stmt> parseStatement();
    std::unique_ptr<Stmt> parseBlock();
    std::unique_ptr<Stmt> parseVar(bool requireSemicolon);
    std::unique_ptr<Stmt> parseIf();
    std::unique_ptr<Stmt> parseWhile();
    std::unique_ptr<Stmt> parseFor();
    std::unique_ptr<Stmt> parseLoopBody();  // a while or for body: break and continue allowed

    std::unique_ptr<Expr> parseExpression();   // comma level
    std::unique_ptr<Expr> parseAssignment();
    std::unique_ptr<Expr> parseConditional();
    std::unique_ptr<Expr> parseLogical(int level);  // 0 ||, 1 &&
    std::unique_ptr<Expr> parseBinary(int level);   // 0 | ... 7 multiplicative
    std::unique_ptr<Expr> parseUnary();
    std::unique_ptr<Expr> parsePostfix();
    std::unique_ptr<Expr> parsePrimary();
    void parseArguments(Expr& call);
    std::unique_ptr<Expr> makeIncDec(const Token& opTok, std::unique_ptr<Expr> target, bool prefix);

    uint8_t lookupVar(const Token& name);
    uint8_t declareVar(const Token& name);

    struct DepthGuard {
        DepthGuard(Parser& p, const Token& at, uint32_t& counter, uint32_t limit, const char* what);
        ~DepthGuard();
        uint32_t& counter;
    };

    const std::vector<Token>& toks_;
    size_t pos_ = 0;
    ModuleBuilder& module_;
    std::vector<QxDiagnostic> warnings_;
    std::vector<FunctionInfo> functions_;
    std::unordered_map<std::string, size_t> functionByName_;
    std::unordered_map<std::string, std::string> urls_;  // use url name -> URL text
    bool accessSeen_ = false;

    // Current function.
    std::unordered_map<std::string, uint8_t> vars_;
    uint32_t slotCount_ = 0;
    std::string functionName_;
    uint32_t loopDepth_ = 0;
    uint32_t exprDepth_ = 0;
    uint32_t stmtDepth_ = 0;
};
