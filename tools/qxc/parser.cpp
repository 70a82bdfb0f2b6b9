// The WMLScript parser (see parser.h): recursive descent over the tokens,
// pragmas first, then functions; names are resolved to locals, functions of
// the unit, external units and library calls as each function is read.
#include "tools/qxc/parser.h"

#include <cstdio>

#include "tools/qxc/diagnostic.h"
#include "tools/qxc/library_names.h"
#include "vm/opcodes.h"

namespace {

// Each parseAssignment call and each prefix operator in parseUnary takes one level. With 200
// levels, the 201st nested parenthesis or unary operator fails.
constexpr uint32_t kMaxExprNesting = 200;   // parentheses, unary and right-associative operators
constexpr uint32_t kMaxStmtNesting = 1000;  // blocks, if/else chains, loops
// Slot numbers are stored as uint8_t, so 255 slots (0 to 254) is the most a function can use.
constexpr uint32_t kMaxSlots = 255;         // arguments + variables of a function
// Function indices are stored as uint8_t, both in prescan and in call nodes.
constexpr size_t kMaxFunctions = 255;

// Neither a function nor a variable may take these names. A call of one becomes an IncRef or
// DecRef node instead of a function call.
bool isIntrinsic(const std::string& n) { return n == "incref" || n == "decref"; }

// Any word may name a library function or an external function.
bool isWord(Tok k) {
    // The range test relies on Tok declaring every keyword contiguously from KwBreak to KwInvalid.
    // This lets names such as "Lang.div" or "x#if" follow '.' or '#'.
    return k == Tok::Identifier || (k >= Tok::KwBreak && k <= Tok::KwInvalid);
}

// plural(1, "argument") gives "1 argument", and plural(0, "argument") gives "0 arguments".
std::string plural(unsigned n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// Maps an operator token to the opcode that is stored in a Chain node's ops.
struct BinaryOp {
    Tok tok;
    uint8_t opcode;
};

// Binary operator levels, loosest first.
const std::vector<BinaryOp> kLevels[] = {
    {{Tok::Pipe, qxop::B_OR}},
    {{Tok::Caret, qxop::B_XOR}},
    {{Tok::Amp, qxop::B_AND}},
    {{Tok::EqEq, qxop::EQ}, {Tok::NotEq, qxop::NE}},
    {{Tok::Lt, qxop::LT}, {Tok::Gt, qxop::GT}, {Tok::Le, qxop::LE}, {Tok::Ge, qxop::GE}},
    {{Tok::Shl, qxop::B_LSHIFT}, {Tok::Shr, qxop::B_RSSHIFT}, {Tok::Ushr, qxop::B_RSZSHIFT}},
    {{Tok::Plus, qxop::ADD}, {Tok::Minus, qxop::SUB}},
    {{Tok::Star, qxop::MUL}, {Tok::Slash, qxop::DIV}, {Tok::KwDiv, qxop::IDIV}, {Tok::Percent, qxop::REM}},
};
// Must equal the number of rows in kLevels. parseBinary indexes kLevels[level] for level <
// kLevelCount and treats level 8 as unary.
constexpr int kLevelCount = 8;

// Compound assignment operators: the opcode that combines old value and operand (0 for '=').
bool assignmentOp(Tok k, uint8_t* op) {
    // '/=' maps to DIV, which is the value parseAssignment checks before warning.
    switch (k) {
        case Tok::Assign: *op = 0; return true;
        case Tok::PlusAssign: *op = qxop::ADD; return true;
        case Tok::MinusAssign: *op = qxop::SUB; return true;
        case Tok::StarAssign: *op = qxop::MUL; return true;
        case Tok::SlashAssign: *op = qxop::DIV; return true;
        case Tok::DivAssign: *op = qxop::IDIV; return true;
        case Tok::PercentAssign: *op = qxop::REM; return true;
        case Tok::ShlAssign: *op = qxop::B_LSHIFT; return true;
        case Tok::ShrAssign: *op = qxop::B_RSSHIFT; return true;
        case Tok::UshrAssign: *op = qxop::B_RSZSHIFT; return true;
        case Tok::AndAssign: *op = qxop::B_AND; return true;
        case Tok::OrAssign: *op = qxop::B_OR; return true;
        case Tok::XorAssign: *op = qxop::B_XOR; return true;
        default: return false;
    }
}

// What the warnings say: code that compiles but gives invalid on this terminal.
constexpr const char* kDivisionWarning =
    "'%s' divides as floating point, which this terminal does not have: the result is always invalid "
    "(use 'div' to divide integers)";

// Library functions the terminal offers but that always give invalid, and what to use instead.
struct Unavailable {
    // Written as "Library.function", to match the name parsePrimary builds for a library call.
    const char* name;
    const char* instead;
};
// Checked only after a library call has resolved and its argument count matched, so an unknown or
// wrong call gets its error instead of this warning.
constexpr Unavailable kUnavailable[] = {
    {"Dialogs.input", "the input field module \"package://libs#ui/input.wmlsc\""},
    {"Dialogs.inputMoney", "the input field module \"package://libs#ui/input.wmlsc\""},
};

// Positions the node at the given token. makeIncDec moves a postfix node afterwards.
std::unique_ptr<Expr> node(ExprKind k, const Token& at) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->line = at.line;
    e->column = at.column;
    return e;
}

std::unique_ptr<Stmt> statementNode(StmtKind k, const Token& at) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->line = at.line;
    s->column = at.column;
    return s;
}

}  // namespace

// The counter is decremented before fail throws because a constructor that throws leaves no object
// behind, so ~DepthGuard would never undo the increment.
Parser::DepthGuard::DepthGuard(Parser& p, const Token& at, uint32_t& c, uint32_t limit, const char* what)
    : counter(c) {
    if (++counter > limit) {
        --counter;
        p.fail(at, std::string(what) + " nested too deeply (more than " + std::to_string(limit) + " levels)");
    }
}

// Runs on normal return and during unwinding when a deeper level throws, so the counter matches
// the current nesting.
Parser::DepthGuard::~DepthGuard() { --counter; }

// prescan must run before parseUnit so that functionByName_ already holds every function when the
// first call is parsed.
Parser::Parser(const std::vector<Token>& tokens, ModuleBuilder& module) : toks_(tokens), module_(module) {
    prescan();
}

// Looking past the end returns the last token, which qxTokenize always makes End. Lookahead
// therefore never reads out of range, as long as toks_ is non-empty.
const Token& Parser::peek(size_t ahead) const {
    size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
}

// Never steps past the last token, so repeated calls at End keep returning End. The returned
// reference points into toks_ and stays valid while the token vector lives.
const Token& Parser::next() {
    const Token& t = peek();
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
}

// Contextual words such as "url", "native" and "domain" are plain Identifier tokens, not keywords,
// so they are matched by text.
bool Parser::peekWord(std::string_view word) const {
    return peek().kind == Tok::Identifier && peek().text == word;
}

bool Parser::accept(Tok k) {
    if (peek().kind != k) return false;
    next();
    return true;
}

// Produces messages such as "expected ')' after the arguments, found identifier 'x'".
const Token& Parser::expect(Tok k, const char* what) {
    if (peek().kind != k) fail(peek(), std::string("expected ") + what + ", found " + qxDescribeToken(peek()));
    return next();
}

void Parser::fail(const Token& at, std::string message) const { failAt(at.line, at.column, std::move(message)); }

void Parser::failAt(uint32_t line, uint32_t column, std::string message) const {
    throw QxCompileFailure{line, column, std::move(message)};
}

// The diagnostic's file field is left empty here. Warnings are appended in the order parsing meets
// them, which is source order.
void Parser::warn(const Token& at, std::string message) {
    QxDiagnostic d;
    d.line = at.line;
    d.column = at.column;
    d.message = std::move(message);
    d.warning = true;
    warnings_.push_back(std::move(d));
}

void Parser::warnDivision(const Token& opTok) {
    char text[200];
    // opTok.text is "/" or "/=", so the formatted text stays far below the 200-byte buffer.
    std::snprintf(text, sizeof text, kDivisionWarning, opTok.text.c_str());
    warn(opTok, text);
}

// Finds every function header at the outer level so that calls may precede
// the function they call. Duplicates are reported when the second one is parsed.
void Parser::prescan() {
    // depth counts braces, so only headers at the outer level are taken. An unmatched '}' is
    // clamped to depth 0.
    int depth = 0;
    for (size_t i = 0; i + 1 < toks_.size(); ++i) {
        const Token& t = toks_[i];
        if (t.kind == Tok::LBrace) ++depth;
        else if (t.kind == Tok::RBrace) depth = depth > 0 ? depth - 1 : 0;
        // A header is the keyword 'function' followed by an Identifier. Other uses of 'function'
        // are left for parseFunction to reject.
        if (depth != 0 || t.kind != Tok::KwFunction || toks_[i + 1].kind != Tok::Identifier) continue;
        FunctionInfo f;
        f.name = toks_[i + 1].text;
        // "native" must be an Identifier directly before 'function', and 'extern' must sit
        // directly before that, or before 'function' if there is no "native".
        bool native = i >= 1 && toks_[i - 1].kind == Tok::Identifier && toks_[i - 1].text == "native";
        f.native = native;
        size_t before = native ? i - 1 : i;
        f.exported = before >= 1 && toks_[before - 1].kind == Tok::KwExtern;
        unsigned argc = 0;
        if (i + 2 < toks_.size() && toks_[i + 2].kind == Tok::LParen) {
            // Counts identifiers and commas after '(' until some other token. "function f(a, b)"
            // gives 2, stopping at ')'.
            for (size_t j = i + 3; j < toks_.size(); ++j) {
                if (toks_[j].kind == Tok::Identifier) ++argc;
                else if (toks_[j].kind != Tok::Comma) break;
            }
        }
        if (functions_.size() >= kMaxFunctions) fail(t, "too many functions (at most 255)");
        f.argc = static_cast<uint8_t>(argc > 255 ? 255 : argc);
        // The index is the order of appearance, which parseUnit's functionNumber repeats. emplace
        // keeps the first entry of a name. For two functions named f at indices 0 and 1, the map
        // says 0, so parseFunction with index 1 reports the duplicate.
        f.index = static_cast<uint8_t>(functions_.size());
        functionByName_.emplace(f.name, functions_.size());
        functions_.push_back(std::move(f));
    }
}

std::string Parser::expectString(const char* what) {
    return expect(Tok::String, what).text;
}

// Each function is handed to emit as soon as it is parsed, before the next one is read. f.index is
// set first because parseFunction uses it to detect duplicates.
void Parser::parseUnit(const std::function<void(FunctionAst&)>& emit) {
    while (peek().kind == Tok::KwUse) parsePragma();
    size_t functionNumber = 0;
    while (peek().kind != Tok::End) {
        if (peek().kind == Tok::KwUse) fail(peek(), "pragmas must come before the functions");
        FunctionAst f;
        f.index = static_cast<uint8_t>(functionNumber);
        parseFunction(f);
        emit(f);
        ++functionNumber;
    }
    if (functionNumber == 0) fail(peek(), "a compilation unit needs at least one function");
}

void Parser::parsePragma() {
    const Token& use = expect(Tok::KwUse, "'use'");
    const Token& what = peek();
    if (what.kind != Tok::Identifier)
        fail(what, "expected 'url', 'access' or 'meta' after 'use', found " + qxDescribeToken(what));
    if (what.text == "url") {
        next();
        const Token& name = expect(Tok::Identifier, "a name after 'use url'");
        std::string url = expectString("the URL string");
        if (urls_.count(name.text)) fail(name, "url name '" + name.text + "' already declared");
        urls_.emplace(name.text, std::move(url));
    } else if (what.text == "access") {
        next();
        if (accessSeen_) fail(use, "only one access pragma is allowed");
        accessSeen_ = true;
        // "domain" (pragma type 0), then "path" (type 1), at least one of them.
        auto part = [&](const char* word, uint8_t type, const char* what) {
            if (!peekWord(word)) return false;
            const Token& d = next();
            std::string s = expectString(what);
            QxModuleWriter::Pragma p;
            p.type = type;
            p.index[0] = module_.string(s, d.line, d.column);
            module_.writer.pragmas.push_back(p);
            return true;
        };
        bool domain = part("domain", 0, "the domain string");
        bool path = part("path", 1, "the path string");
        if (!domain && !path) fail(peek(), "expected 'domain' or 'path' after 'use access', found " + qxDescribeToken(peek()));
    } else if (what.text == "meta") {
        next();
        const Token& kind = peek();
        bool userAgent = false;
        // "name" and "http equiv" only select the form. Their strings are still required and
        // parsed below, but not kept.
        if (peekWord("name")) {
            next();
        } else if (peekWord("http")) {
            next();
            if (!peekWord("equiv"))
                fail(peek(), "expected 'equiv' after 'use meta http', found " + qxDescribeToken(peek()));
            next();
        } else if (peekWord("user")) {
            next();
            if (!peekWord("agent"))
                fail(peek(), "expected 'agent' after 'use meta user', found " + qxDescribeToken(peek()));
            next();
            userAgent = true;
        } else {
            fail(kind, "expected 'name', 'http equiv' or 'user agent' after 'use meta', found " + qxDescribeToken(kind));
        }
        const Token& propTok = peek();
        std::string property = expectString("the property name string");
        const Token& contentTok = peek();
        std::string content = expectString("the content string");
        bool hasScheme = peek().kind == Tok::String;
        const Token& schemeTok = peek();
        std::string scheme = hasScheme ? next().text : std::string();
        // Only user agent properties are for the terminal; name and http equiv
        // are for the server and are not kept in the module.
        if (userAgent) {
            QxModuleWriter::Pragma p;
            p.type = hasScheme ? 3 : 2;
            p.index[0] = module_.string(property, propTok.line, propTok.column);
            p.index[1] = module_.string(content, contentTok.line, contentTok.column);
            if (hasScheme) p.index[2] = module_.string(scheme, schemeTok.line, schemeTok.column);
            module_.writer.pragmas.push_back(p);
        }
    } else {
        fail(what, "expected 'url', 'access' or 'meta' after 'use', found " + qxDescribeToken(what));
    }
    expect(Tok::Semicolon, "';' after the pragma");
}

// 'extern' may appear without "native", but "native" requires 'extern' in front of it. "native" is
// taken as a word only when 'function' follows, so a variable named native stays possible
// elsewhere.
void Parser::parseFunction(FunctionAst& f) {
    bool exported = accept(Tok::KwExtern);
    bool native = false;
    if (peekWord("native") && peek(1).kind == Tok::KwFunction) {
        if (!exported) fail(peek(), "a native function must be extern");
        next();
        native = true;
    }
    if (peek().kind != Tok::KwFunction) {
        // With 'extern' already read, the error becomes "expected 'function', found ..." instead
        // of the general message.
        if (exported) expect(Tok::KwFunction, "'function'");
        fail(peek(), "expected a function declaration, found " + qxDescribeToken(peek()));
    }
    next();
    const Token& name = expect(Tok::Identifier, "the function name");
    if (exported && name.text.size() > 255) fail(name, "function name longer than 255 bytes");
    // The name must pass both the intrinsic check and the duplicate check. The duplicate check
    // compares the prescan index with the index parseUnit assigned.
    if (isIntrinsic(name.text)) fail(name, "'" + name.text + "' is reserved (reference count intrinsic)");
    auto it = functionByName_.find(name.text);
    if (it == functionByName_.end() || it->second != f.index) fail(name, "function '" + name.text + "' already declared");
    f.name = name.text;
    f.line = name.line;
    f.column = name.column;
    f.exported = exported;
    f.native = native;

    // The per-function state is reset here, so variables and loop depth never leak from one
    // function into the next.
    vars_.clear();
    slotCount_ = 0;
    loopDepth_ = 0;
    functionName_ = name.text;
    expect(Tok::LParen, "'(' after the function name");
    if (peek().kind != Tok::RParen) {
        do {
            const Token& p = expect(Tok::Identifier, "a parameter name");
            declareVar(p);
        } while (accept(Tok::Comma));
    }
    expect(Tok::RParen, "')' after the parameters");
    // Parameters take slots 0 to argc-1 before any variable is declared, so the slot count after
    // the list is the argument count.
    f.argc = static_cast<uint8_t>(slotCount_);
    if (native) {
        if (peek().kind == Tok::LBrace) fail(peek(), "a native function has no body: end its declaration with ';'");
        expect(Tok::Semicolon, "';' after the native function declaration");
    } else {
        expect(Tok::LBrace, "'{' to begin the function body");
        while (peek().kind != Tok::RBrace) {
            // At End, expect always fails, which turns a missing '}' into "expected '}' to end the
            // function body".
            if (peek().kind == Tok::End) expect(Tok::RBrace, "'}' to end the function body");
            f.body.push_back(parseStatement());
        }
        next();
        // A ';' after the closing brace is optional and is skipped.
        accept(Tok::Semicolon);
    }
    // slots counts arguments plus every variable declared anywhere in the body. A native function
    // has only its argument slots.
    f.slots = slotCount_;
}

// Slots are handed out in declaration order across the whole function, with no block scope. In
// "function f(a){var b; {var c;}}", a=0, b=1 and c=2, and c stays visible after its block and
// cannot be declared again.
uint8_t Parser::declareVar(const Token& name) {
    if (isIntrinsic(name.text)) fail(name, "'" + name.text + "' is reserved (reference count intrinsic)");
    if (vars_.count(name.text)) fail(name, "variable '" + name.text + "' already declared in this function");
    if (slotCount_ >= kMaxSlots)
        fail(name, "too many local variables in function '" + functionName_ + "' (at most 255 arguments and variables)");
    uint8_t slot = static_cast<uint8_t>(slotCount_++);
    vars_.emplace(name.text, slot);
    return slot;
}

uint8_t Parser::lookupVar(const Token& name) {
    auto it = vars_.find(name.text);
    if (it == vars_.end()) fail(name, "undefined variable '" + name.text + "'");
    return it->second;
}

std::unique_ptr<Stmt> Parser::parseStatement() {
    // Each nested statement adds one level. An else-if chain nests through parseIf →
    // parseStatement, so long chains count against the same limit.
    DepthGuard guard(*this, peek(), stmtDepth_, kMaxStmtNesting, "statements");
    const Token& t = peek();
    switch (t.kind) {
        case Tok::LBrace: return parseBlock();
        case Tok::KwVar: return parseVar(true);
        case Tok::Semicolon: next(); return statementNode(StmtKind::Empty, t);
        case Tok::KwIf: return parseIf();
        case Tok::KwWhile: return parseWhile();
        case Tok::KwFor: return parseFor();
        case Tok::KwBreak:
        case Tok::KwContinue: {
            next();
            // The check happens when the statement is parsed, using loopDepth_, which only
            // parseLoopBody raises.
            if (loopDepth_ == 0) fail(t, std::string("'") + t.text + "' outside a loop");
            auto s = statementNode(t.kind == Tok::KwBreak ? StmtKind::Break : StmtKind::Continue, t);
            expect(Tok::Semicolon, t.kind == Tok::KwBreak ? "';' after 'break'" : "';' after 'continue'");
            return s;
        }
        case Tok::KwReturn: {
            next();
            auto s = statementNode(StmtKind::Return, t);
            // The value is optional: "return;" leaves expr null.
            if (peek().kind != Tok::Semicolon) s->expr = parseExpression();
            expect(Tok::Semicolon, "';' after the return statement");
            return s;
        }
        case Tok::KwFunction:
        case Tok::KwExtern:
            fail(t, "functions cannot be nested (missing '}' before this function?)");
        case Tok::End:
            fail(t, "unexpected end of file (missing '}'?)");
        default: {
            auto s = statementNode(StmtKind::Expr, t);
            s->expr = parseExpression();
            expect(Tok::Semicolon, "';' after the expression");
            return s;
        }
    }
}

std::unique_ptr<Stmt> Parser::parseBlock() {
    auto s = statementNode(StmtKind::Block, expect(Tok::LBrace, "'{'"));
    while (peek().kind != Tok::RBrace) {
        if (peek().kind == Tok::End) fail(peek(), "unexpected end of file (missing '}'?)");
        s->body.push_back(parseStatement());
    }
    next();
    return s;
}

std::unique_ptr<Stmt> Parser::parseVar(bool requireSemicolon) {
    auto s = statementNode(StmtKind::Var, expect(Tok::KwVar, "'var'"));
    // inLoop marks declarations that sit inside a loop body at any depth.
    s->inLoop = loopDepth_ > 0;
    do {
        const Token& name = expect(Tok::Identifier, "a variable name");
        VarDecl d;
        // The initializer is parsed with parseAssignment, so a comma starts the next declarator:
        // "var a = 1, b = a;".
        if (accept(Tok::Assign)) d.init = parseAssignment();
        // The variable is visible from the end of its own declaration on.
        d.slot = declareVar(name);
        s->vars.push_back(std::move(d));
    } while (accept(Tok::Comma));
    // The for-loop form passes false, because parseFor expects the ';' itself.
    if (requireSemicolon) expect(Tok::Semicolon, "';' after the variable declaration");
    return s;
}

std::unique_ptr<Stmt> Parser::parseIf() {
    auto s = statementNode(StmtKind::If, next());
    expect(Tok::LParen, "'(' after 'if'");
    s->expr = parseExpression();
    expect(Tok::RParen, "')' after the condition");
    s->then = parseStatement();
    // A nested if takes any else first, so an else binds to the nearest if.
    if (accept(Tok::KwElse)) s->otherwise = parseStatement();
    return s;
}

std::unique_ptr<Stmt> Parser::parseWhile() {
    auto s = statementNode(StmtKind::While, next());
    expect(Tok::LParen, "'(' after 'while'");
    s->expr = parseExpression();
    expect(Tok::RParen, "')' after the condition");
    s->then = parseLoopBody();
    return s;
}

std::unique_ptr<Stmt> Parser::parseLoopBody() {
    // The counter nests, so break and continue inside an inner loop are accepted, and the outer
    // loop's depth returns once the body ends.
    ++loopDepth_;
    auto body = parseStatement();
    --loopDepth_;
    return body;
}

std::unique_ptr<Stmt> Parser::parseFor() {
    auto s = statementNode(StmtKind::For, next());
    expect(Tok::LParen, "'(' after 'for'");
    // All three parts are optional. "for (;;)" leaves init, expr and update null. A 'var' here
    // declares function slots that remain visible after the loop.
    if (peek().kind == Tok::KwVar) {
        s->init = parseVar(false);
    } else if (peek().kind != Tok::Semicolon) {
        auto init = statementNode(StmtKind::Expr, peek());
        init->expr = parseExpression();
        s->init = std::move(init);
    }
    expect(Tok::Semicolon, "';' after the loop initialisation");
    if (peek().kind != Tok::Semicolon) s->expr = parseExpression();
    expect(Tok::Semicolon, "';' after the loop condition");
    if (peek().kind != Tok::RParen) s->update = parseExpression();
    expect(Tok::RParen, "')' after the loop update");
    s->then = parseLoopBody();
    return s;
}

// A Comma node is made only when a comma follows the first operand. It holds the first operand in
// a and the rest in order in rest; a single expression is returned unwrapped.
std::unique_ptr<Expr> Parser::parseExpression() {
    const Token& start = peek();
    auto first = parseAssignment();
    if (peek().kind != Tok::Comma) return first;
    auto e = node(ExprKind::Comma, start);
    e->a = std::move(first);
    while (accept(Tok::Comma)) e->rest.push_back(parseAssignment());
    return e;
}

std::unique_ptr<Expr> Parser::parseAssignment() {
    // The guard sits here because every parenthesised expression, argument and conditional branch
    // passes through this function.
    DepthGuard guard(*this, peek(), exprDepth_, kMaxExprNesting, "expressions");
    const Token& start = peek();
    auto lhs = parseConditional();
    uint8_t op = 0;
    // With no assignment operator following, the conditional expression is the whole result.
    if (!assignmentOp(peek().kind, &op)) return lhs;
    const Token& opTok = next();
    if (op == qxop::DIV) warnDivision(opTok);
    // The target is parsed as an ordinary expression and checked afterwards. For "*r += 1", the
    // reference expression r moves into a and deref is set; for a variable, only its slot is kept.
    if (lhs->kind != ExprKind::Var && lhs->kind != ExprKind::Deref)
        fail(opTok, "invalid assignment target: '" + opTok.text + "' needs a variable or '*reference' on its left");
    auto e = node(ExprKind::Assign, start);
    e->op = op;
    if (lhs->kind == ExprKind::Var) {
        e->slot = lhs->slot;
    } else {
        e->deref = true;
        e->a = std::move(lhs->a);
    }
    // Recursing on the right side makes assignment right-associative: "a = b = 1" assigns 1 to b,
    // then the result to a.
    e->b = parseAssignment();
    return e;
}

std::unique_ptr<Expr> Parser::parseConditional() {
    const Token& start = peek();
    auto c = parseLogical(0);
    if (peek().kind != Tok::Question) return c;
    next();
    auto e = node(ExprKind::Conditional, start);
    e->a = std::move(c);
    // Both branches use parseAssignment, so "c ? x = 1 : y = 2" parses, and "a ? b : c ? d : e"
    // nests to the right.
    e->b = parseAssignment();
    expect(Tok::Colon, "':' in the conditional expression");
    e->c = parseAssignment();
    return e;
}

// Level 0 parses '||' over level 1, and level 1 parses '&&' over the binary levels. Each level
// builds one flat node, so "a||b||c" becomes an Or node with a in a and [b, c] in rest.
std::unique_ptr<Expr> Parser::parseLogical(int level) {
    const Token& start = peek();
    Tok tok = level == 0 ? Tok::OrOr : Tok::AndAnd;
    auto first = level == 0 ? parseLogical(1) : parseBinary(0);
    if (peek().kind != tok) return first;
    auto e = node(level == 0 ? ExprKind::Or : ExprKind::And, start);
    e->a = std::move(first);
    while (accept(tok)) e->rest.push_back(level == 0 ? parseLogical(1) : parseBinary(0));
    return e;
}

// Each level builds one flat Chain whose ops[i] pairs with rest[i]. "1 - 2 + 3" gives a=1,
// ops=[SUB, ADD], rest=[2, 3]. A lone operand is returned without a wrapper.
std::unique_ptr<Expr> Parser::parseBinary(int level) {
    if (level >= kLevelCount) return parseUnary();
    const Token& start = peek();
    auto first = parseBinary(level + 1);
    std::unique_ptr<Expr> chain;
    for (;;) {
        const BinaryOp* match = nullptr;
        for (const BinaryOp& b : kLevels[level])
            if (b.tok == peek().kind) match = &b;
        if (!match) break;
        const Token& opTok = next();
        // The warning is issued when the operator is read, so a '/' anywhere in a chain is
        // reported at its own position.
        if (match->opcode == qxop::DIV) warnDivision(opTok);
        if (!chain) {
            chain = node(ExprKind::Chain, start);
            chain->a = std::move(first);
        }
        chain->ops.push_back(match->opcode);
        chain->rest.push_back(parseBinary(level + 1));
    }
    return chain ? std::move(chain) : std::move(first);
}

std::unique_ptr<Expr> Parser::makeIncDec(const Token& opTok, std::unique_ptr<Expr> target, bool prefix) {
    // Only a variable or a dereference can be incremented. The target's own node is taken apart to
    // keep its slot or reference expression.
    if (target->kind != ExprKind::Var && target->kind != ExprKind::Deref)
        fail(opTok, "'" + opTok.text + "' needs a variable or '*reference'");
    auto e = node(ExprKind::IncDec, opTok);
    if (!prefix) {  // x++ is placed at its operand
        e->line = target->line;
        e->column = target->column;
    }
    e->prefix = prefix;
    e->increment = opTok.kind == Tok::PlusPlus;
    if (target->kind == ExprKind::Var) {
        e->slot = target->slot;
    } else {
        e->deref = true;
        e->a = std::move(target->a);
    }
    return e;
}

std::unique_ptr<Expr> Parser::parseUnary() {
    const Token& t = peek();
    uint8_t op = 0;
    switch (t.kind) {
        case Tok::KwTypeof: op = qxop::TYPEOF; break;
        case Tok::KwIsvalid: op = qxop::ISVALID; break;
        case Tok::Minus: op = qxop::UMINUS; break;
        // '+' therefore gets op UMINUS here and another UMINUS wrapped around its operand below.
        case Tok::Plus: op = qxop::UMINUS; break;  // +x: UMINUS twice (integer conversion)
        case Tok::Tilde: op = qxop::B_NOT; break;
        case Tok::Not: op = qxop::NOT; break;
        case Tok::PlusPlus:
        case Tok::MinusMinus:
        case Tok::Amp:
        case Tok::Star: break;
        // Non-operators return before the guard, so only prefix operators count toward the nesting
        // limit here.
        default: return parsePostfix();
    }
    DepthGuard guard(*this, t, exprDepth_, kMaxExprNesting, "expressions");
    next();
    if (t.kind == Tok::Minus && peek().kind == Tok::Integer) {
        // A negative literal; -2147483648 is written this way.
        const Token& lit = next();
        auto e = node(ExprKind::Integer, t);
        // Negating the unsigned pattern folds the literal into one constant. "-5" gives 0xFFFFFFFB
        // = -5, and "-2147483648" gives 0x80000000 = INT32_MIN without reaching parsePrimary's
        // range check. "-(5)" is not folded and stays a UMINUS node.
        e->value = static_cast<int32_t>(0u - lit.value);
        return e;
    }
    if (t.kind == Tok::Amp) {
        const Token& name = peek();
        // The operand must be a plain variable name, so "&f()", "&Lib.f" and "&u#f" are rejected
        // at the '&'.
        if (name.kind != Tok::Identifier || peek(1).kind == Tok::LParen || peek(1).kind == Tok::Dot ||
            peek(1).kind == Tok::Hash)
            fail(t, "'&' needs a variable");
        next();
        auto e = node(ExprKind::Ref, t);
        e->slot = lookupVar(name);
        return e;
    }
    // Prefix ++ and -- recurse through parseUnary, so "++*r" increments through a reference.
    if (t.kind == Tok::PlusPlus || t.kind == Tok::MinusMinus) return makeIncDec(t, parseUnary(), true);
    auto operand = parseUnary();
    if (t.kind == Tok::Star) {
        auto e = node(ExprKind::Deref, t);
        e->a = std::move(operand);
        return e;
    }
    auto e = node(ExprKind::Unary, t);
    e->op = op;
    if (t.kind == Tok::Plus) {
        auto inner = node(ExprKind::Unary, t);
        inner->op = qxop::UMINUS;
        inner->a = std::move(operand);
        operand = std::move(inner);
    }
    e->a = std::move(operand);
    return e;
}

std::unique_ptr<Expr> Parser::parsePostfix() {
    auto e = parsePrimary();
    // Only one postfix operator is taken after a primary expression.
    if (peek().kind == Tok::PlusPlus || peek().kind == Tok::MinusMinus) {
        const Token& opTok = next();
        return makeIncDec(opTok, std::move(e), false);
    }
    return e;
}

void Parser::parseArguments(Expr& call) {
    expect(Tok::LParen, "'('");
    if (peek().kind != Tok::RParen) {
        do {
            call.rest.push_back(parseAssignment());
        } while (accept(Tok::Comma));
    }
    expect(Tok::RParen, "')' after the arguments");
    // Reported at the call's position, after all arguments have been parsed.
    if (call.rest.size() > 255) failAt(call.line, call.column, "too many arguments (at most 255)");
}

std::unique_ptr<Expr> Parser::parsePrimary() {
    const Token& t = peek();
    switch (t.kind) {
        case Tok::Integer: {
            next();
            // A decimal literal above 2147483647 is rejected here. Hexadecimal and octal literals
            // reinterpret their bit pattern, so 0xFFFFFFFF becomes -1.
            if (t.decimal && t.value > 0x7FFFFFFFu) fail(t, "integer literal out of range");
            auto e = node(ExprKind::Integer, t);
            e->value = static_cast<int32_t>(t.value);
            return e;
        }
        case Tok::String: {
            next();
            auto e = node(ExprKind::String, t);
            e->text = t.text;
            return e;
        }
        case Tok::KwTrue: next(); return node(ExprKind::True, t);
        case Tok::KwFalse: next(); return node(ExprKind::False, t);
        case Tok::KwInvalid: next(); return node(ExprKind::Invalid, t);
        case Tok::LParen: {
            // No guard is needed here: parseExpression reaches parseAssignment, which counts the
            // level.
            next();  // the nested expression counts its own depth
            auto e = parseExpression();
            expect(Tok::RParen, "')'");
            return e;
        }
        case Tok::Identifier: break;
        default:
            fail(t, "expected an expression, found " + qxDescribeToken(t));
    }
    next();
    const Token& after = peek();
    if (after.kind == Tok::LParen) {
        if (isIntrinsic(t.text)) {
            auto e = node(t.text == "incref" ? ExprKind::IncRef : ExprKind::DecRef, t);
            parseArguments(*e);
            if (e->rest.size() != 1)
                fail(t, t.text + " expects 1 argument, " + std::to_string(e->rest.size()) + " given");
            // The single argument moves from rest into a, so an IncRef or DecRef node keeps its
            // operand in a and has an empty rest.
            e->a = std::move(e->rest[0]);
            e->rest.clear();
            return e;
        }
        // Calls resolve through the prescan table, so a function may be called before its
        // definition. Native functions are found the same way.
        auto it = functionByName_.find(t.text);
        if (it == functionByName_.end()) fail(t, "undefined function '" + t.text + "'");
        const FunctionInfo& f = functions_[it->second];
        auto e = node(ExprKind::Call, t);
        e->function = f.index;
        e->name = f.name;
        parseArguments(*e);
        // The argument count comes from prescan's count of the header's parameter names.
        if (e->rest.size() != f.argc)
            fail(t, "function '" + f.name + "' expects " + plural(f.argc, "argument") + ", " +
                        std::to_string(e->rest.size()) + " given");
        return e;
    }
    if (after.kind == Tok::Dot) {
        next();
        const Token& fn = peek();
        if (!isWord(fn.kind)) fail(fn, "expected a library function name after '.', found " + qxDescribeToken(fn));
        next();
        uint16_t lib = 0;
        // The library name is checked first, so an unknown library is reported at its name rather
        // than at the function.
        if (!qxFindLibrary(t.text, &lib)) fail(t, "unknown library '" + t.text + "'");
        QxLibFunction lf;
        if (!qxFindLibFunction(t.text, fn.text, &lf)) fail(fn, "unknown function '" + t.text + "." + fn.text + "'");
        auto e = node(ExprKind::LibCall, t);
        e->library = lf.library;
        e->function = lf.function;
        e->name = t.text + "." + fn.text;
        if (peek().kind != Tok::LParen) fail(peek(), "expected '(' after " + e->name + ", found " + qxDescribeToken(peek()));
        parseArguments(*e);
        // The argument count is checked against the library table's argc before the warning for
        // unavailable functions is considered.
        if (e->rest.size() != lf.argc)
            fail(t, e->name + " expects " + plural(lf.argc, "argument") + ", " + std::to_string(e->rest.size()) +
                        " given");
        for (const Unavailable& u : kUnavailable)
            if (e->name == u.name)
                warn(t, e->name + " always gives invalid on this terminal: use " + u.instead + " instead");
        return e;
    }
    if (after.kind == Tok::Hash) {
        next();
        const Token& fn = peek();
        if (!isWord(fn.kind)) fail(fn, "expected a function name after '#', found " + qxDescribeToken(fn));
        next();
        auto u = urls_.find(t.text);
        if (u == urls_.end()) fail(t, "undeclared url name '" + t.text + "' (declare it with 'use url')");
        auto e = node(ExprKind::UrlCall, t);
        e->text = u->second;
        e->name = fn.text;
        if (peek().kind != Tok::LParen) fail(peek(), "expected '(' after " + t.text + "#" + fn.text + ", found " + qxDescribeToken(peek()));
        parseArguments(*e);
        return e;
    }
    auto e = node(ExprKind::Var, t);
    // Any other identifier must be a variable already declared in this function.
    e->slot = lookupVar(t);
    return e;
}
