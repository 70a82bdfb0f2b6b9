// Syntax tree of one function, as the parser builds it and the code generator
// reads it. Names are already resolved: variables to slot indices, local
// calls to function indices, library calls to table indices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class ExprKind : uint8_t {
    Integer,      // integer literal (value)
    String,       // string literal (text, ISO 8859-1 bytes)
    True, False, Invalid,
    Var,          // variable slot (slot)
    Unary,        // op applied to a
    Chain,        // a, then each (ops[i], rest[i]) of one precedence level, left to right
    And, Or,      // a && rest[0] && rest[1] ... (or ||)
    Comma,        // a, rest[0], ... : value of the last
    Conditional,  // a ? b : c
    Assign,       // target (slot, or *a when deref) op= b; op 0 is plain '='
    IncDec,       // ++/-- on slot or *a; prefix/increment flags
    Call,         // local function (function), arguments in args
    LibCall,      // library call (library, function)
    UrlCall,      // CALL_URL: text = URL, name = function name
    Ref,          // &slot
    Deref,        // *a
    IncRef, DecRef,  // reference count intrinsics on a
};

struct Expr {
    ExprKind kind = ExprKind::Integer;
    uint32_t line = 0, column = 0;
    int32_t value = 0;
    std::string text;
    std::string name;
    uint8_t slot = 0;
    uint8_t op = 0;            // opcode (Unary, Assign compound operator)
    bool deref = false;        // Assign/IncDec: the target is *a
    bool prefix = false;       // IncDec
    bool increment = false;    // IncDec
    uint16_t library = 0;
    uint8_t function = 0;
    std::unique_ptr<Expr> a, b, c;
    std::vector<uint8_t> ops;  // Chain
    std::vector<std::unique_ptr<Expr>> rest;  // Chain/And/Or/Comma operands after a; call arguments
};

enum class StmtKind : uint8_t { Block, Var, Empty, Expr, If, While, For, Break, Continue, Return };

struct VarDecl {
    uint8_t slot = 0;
    std::unique_ptr<Expr> init;  // may be null
};

struct Stmt {
    StmtKind kind = StmtKind::Empty;
    uint32_t line = 0, column = 0;
    bool inLoop = false;                        // Var: inside a loop body (re-initialised on each pass)
    std::vector<std::unique_ptr<Stmt>> body;    // Block
    std::vector<VarDecl> vars;                  // Var
    std::unique_ptr<Expr> expr;                 // Expr, Return (may be null), If/While/For condition (For: may be null)
    std::unique_ptr<Stmt> init;                 // For: a Var or Expr statement, may be null
    std::unique_ptr<Expr> update;               // For, may be null
    std::unique_ptr<Stmt> then, otherwise;      // If; loop body in then
};

struct FunctionAst {
    std::string name;
    uint32_t line = 0, column = 0;
    uint8_t index = 0;
    bool exported = false;
    bool native = false;
    uint8_t argc = 0;
    uint32_t slots = 0;                          // arguments + variables
    std::vector<std::unique_ptr<Stmt>> body;
};
