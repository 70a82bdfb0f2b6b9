// The code generator (see codegen.h): walks a function's syntax tree and
// emits bytecode, using the short instruction forms (short loads, stores,
// constants and calls) wherever the operand fits.
#include "tools/qxc/codegen.h"

#include "tools/qxc/diagnostic.h"
#include "vm/opcodes.h"

namespace {

// A condition that is true by its literal form: the loop needs no test.
bool alwaysTrue(const Expr& e) {
    // Only literal forms count here, so `while (1)` or `for (;;)` gets no test and leaves only
    // through break or return. false, 0, the empty string, invalid, variables and computed
    // expressions always get a test.
    return e.kind == ExprKind::True || (e.kind == ExprKind::Integer && e.value != 0) ||
           (e.kind == ExprKind::String && !e.text.empty());
}

// True when evaluating e can neither change nor read the variable in slot:
// literals, other variables and operators over them (no calls, references or
// assignments, which could reach the variable).
bool leavesSlotAlone(const Expr& e, uint8_t slot) {
    // A conservative check: false means the expression might touch the slot, not that it does.
    // Comma, Assign, IncDec, calls, Ref, Deref and the reference count intrinsics all fall to the
    // default and return false.
    switch (e.kind) {
        case ExprKind::Integer:
        case ExprKind::String:
        case ExprKind::True:
        case ExprKind::False:
        case ExprKind::Invalid:
            return true;
        case ExprKind::Var:
            return e.slot != slot;
        case ExprKind::Unary:
            return leavesSlotAlone(*e.a, slot);
        case ExprKind::Chain:
        case ExprKind::And:
        case ExprKind::Or:
            if (!leavesSlotAlone(*e.a, slot)) return false;
            for (const auto& r : e.rest)
                if (!leavesSlotAlone(*r, slot)) return false;
            return true;
        case ExprKind::Conditional:
            return leavesSlotAlone(*e.a, slot) && leavesSlotAlone(*e.b, slot) && leavesSlotAlone(*e.c, slot);
        default:
            return false;
    }
}

// x = x + e1 + e2 ..., where no ei touches x: the same as x += e1; x += e2 ...
// (each step stores what the chain would compute next, and nothing in between
// can look at x). ADD_ASG appends to x's string in place where
// LOAD_VAR x ... ADD would copy it, which makes building a string in a loop
// linear instead of quadratic.
bool isAppendChain(const Expr& assign) {
    // Rejects writes through a reference, compound operators such as `x += ...`, and assignments
    // with no value. Example: `s = s + t + "x"` with s in slot 2 passes. `s = t + s` fails because
    // the chain does not start with s, and `s = s * 2` fails on the operator.
    if (assign.deref || assign.op != 0 || !assign.b) return false;
    const Expr& v = *assign.b;
    // The chain's first operand must be the very variable being assigned, so that the first step
    // of the chain is that variable's own current value.
    if (v.kind != ExprKind::Chain || v.a->kind != ExprKind::Var || v.a->slot != assign.slot) return false;
    for (uint8_t op : v.ops)
        if (op != qxop::ADD) return false;
    for (const auto& r : v.rest)
        if (!leavesSlotAlone(*r, assign.slot)) return false;
    return true;
}

}  // namespace

// Both the code buffer and the loop stack are reset, so one generator can be reused for each
// function of a module in turn.
void CodeGenerator::generate(const FunctionAst& f) {
    code_ = CodeBuffer();
    loops_.clear();
    if (f.native) {
        // The native stub: CALL_NATIVE of its own index, then RETURN.
        code_.op(qxop::CALL_NATIVE, f.index);
        code_.op(qxop::RETURN);
    } else {
        for (const auto& s : f.body) statement(*s);
    }
    code_.op(qxop::RETURN_ES);  // every function ends here, so no jump targets the end of the code

    // `.at` throws std::out_of_range when the pool has no entry at f.index. The compiler reports
    // that as an internal compiler error.
    QxModuleWriter::Function& out = module_.writer.functions.at(f.index);
    size_t size = 0;
    // The limit is kMaxCode (65535) bytes after jump layout. When it is exceeded, size carries the
    // size the code would have had, and that size goes into the message.
    if (!code_.finish(out.code, kMaxCode, &size))
        throw QxCompileFailure{f.line, f.column,
                               "function '" + f.name + "' is too large (" + std::to_string(size) +
                                   " bytes of code, at most " + std::to_string(kMaxCode) + ")"};
    // Only exported functions keep their name in the module; all others get an empty name.
    out.name = f.exported ? f.name : std::string();
    out.argc = f.argc;
    // The locals are all slots beyond the arguments. For example, 5 slots and 2 arguments give 3
    // locals.
    out.nlocals = static_cast<uint8_t>(f.slots - f.argc);
}

void CodeGenerator::loadVar(uint8_t slot) {
    // The short form packs the slot into the opcode's low 5 bits, so it fits slots 0 to 31. Any
    // higher slot takes the two-byte form.
    if (slot < 32) code_.op(static_cast<uint8_t>(qxop::LOAD_VAR_S | slot));
    else code_.op(qxop::LOAD_VAR, slot);
}

void CodeGenerator::storeVar(uint8_t slot) {
    // STORE_VAR_S has only 4 bits for the slot. Slot 20 therefore loads in one byte but stores in
    // two.
    if (slot < 16) code_.op(static_cast<uint8_t>(qxop::STORE_VAR_S | slot));
    else code_.op(qxop::STORE_VAR, slot);
}

void CodeGenerator::incrementVar(uint8_t slot, bool up) {
    // Decrement has no short form; increment packs slots 0 to 7 into the opcode.
    if (!up) code_.op(qxop::DECR_VAR, slot);
    else if (slot < 8) code_.op(static_cast<uint8_t>(qxop::INCR_VAR_S | slot));
    else code_.op(qxop::INCR_VAR, slot);
}

void CodeGenerator::loadConstant(uint16_t index) {
    // Three sizes are used: indexes 0 to 15 go into the opcode (1 byte), up to 255 take a byte
    // operand (2 bytes), and larger indexes take a big-endian 16-bit operand (3 bytes).
    if (index < 16) code_.op(static_cast<uint8_t>(qxop::LOAD_CONST_S | index));
    else if (index <= 255) code_.op(qxop::LOAD_CONST, static_cast<uint8_t>(index));
    else code_.opWide(qxop::LOAD_CONST_W, index);
}

void CodeGenerator::pushInteger(int32_t v, const Expr& at) {
    // 0, 1 and -1 have their own opcodes and take no constant pool entry. Every other value is
    // loaded by the pool index that module_.integer returns.
    if (v == 0) code_.op(qxop::CONST_0);
    else if (v == 1) code_.op(qxop::CONST_1);
    else if (v == -1) code_.op(qxop::CONST_M1);
    else loadConstant(module_.integer(v, at.line, at.column));
}

void CodeGenerator::condition(const Expr& e, CodeBuffer::Label whenFalse) {
    // TJUMP pops the value and jumps when it is false or invalid. The code for the true case
    // therefore follows the condition directly.
    expression(e, true);
    code_.tjump(whenFalse);
}

void CodeGenerator::statement(const Stmt& s) {
    switch (s.kind) {
        // Blocks emit no code of their own; variables were already bound to slots by the parser.
        case StmtKind::Block:
            for (const auto& b : s.body) statement(*b);
            return;
        case StmtKind::Var:
            // Three cases: an initialiser is evaluated and stored; a declaration without one
            // inside a loop stores the empty string; any other declaration emits nothing. Example:
            // in `for (...) { var x; x += "a"; }` each pass starts x at "" again.
            for (const VarDecl& d : s.vars) {
                if (d.init) {
                    expression(*d.init, true);
                } else if (s.inLoop) {
                    code_.op(qxop::CONST_ES);  // a declaration met again resets the variable
                } else {
                    continue;  // the slot already holds the empty string
                }
                storeVar(d.slot);
            }
            return;
        case StmtKind::Empty:
            return;
        case StmtKind::Expr:
            // want is false, so the statement leaves nothing on the stack: a bare literal emits no
            // code at all, and other expressions POP their value.
            expression(*s.expr, false);
            return;
        case StmtKind::If: {
            // Layout: condition, TJUMP otherwise; then-branch; with an else, JUMP end, otherwise:
            // else-branch, end:. Without an else, otherwise simply follows the then-branch.
            CodeBuffer::Label otherwise = code_.newLabel();
            condition(*s.expr, otherwise);
            statement(*s.then);
            if (s.otherwise) {
                CodeBuffer::Label end = code_.newLabel();
                code_.jump(end);
                code_.place(otherwise);
                statement(*s.otherwise);
                code_.place(end);
            } else {
                code_.place(otherwise);
            }
            return;
        }
        case StmtKind::While: {
            // Layout: top: condition, TJUMP exit; body; JUMP top; exit:. continue targets top, so
            // it tests the condition again.
            CodeBuffer::Label top = code_.newLabel(), exit = code_.newLabel();
            code_.place(top);
            if (!alwaysTrue(*s.expr)) condition(*s.expr, exit);
            // The loop is pushed only around the body, so break and continue inside nested loops
            // reach the innermost one. The closing JUMP top is emitted after the pop.
            loops_.push_back({exit, top});
            statement(*s.then);
            loops_.pop_back();
            code_.jump(top);
            code_.place(exit);
            return;
        }
        case StmtKind::For: {
            // The init part runs once, before top. continue targets next, which comes before the
            // update, so the update still runs on a continued pass.
            if (s.init) statement(*s.init);
            CodeBuffer::Label top = code_.newLabel(), next = code_.newLabel(), exit = code_.newLabel();
            code_.place(top);
            // A missing condition, like a literally true one, emits no test.
            if (s.expr && !alwaysTrue(*s.expr)) condition(*s.expr, exit);
            loops_.push_back({exit, next});
            statement(*s.then);
            loops_.pop_back();
            code_.place(next);
            if (s.update) expression(*s.update, false);
            code_.jump(top);
            code_.place(exit);
            return;
        }
        case StmtKind::Break:
            // break and continue jump to labels of the innermost loop still on loops_.
            code_.jump(loops_.back().exit);
            return;
        case StmtKind::Continue:
            code_.jump(loops_.back().next);
            return;
        case StmtKind::Return:
            // A bare return uses RETURN_ES, the same instruction generate appends at the end of
            // every function.
            if (s.expr) {
                expression(*s.expr, true);
                code_.op(qxop::RETURN);
            } else {
                code_.op(qxop::RETURN_ES);
            }
            return;
    }
}

void CodeGenerator::arguments(const Expr& call) {
    // Arguments are pushed left to right, each as a value.
    for (const auto& a : call.rest) expression(*a, true);
}

// The rule every case keeps: with want, exactly one value is left on the stack; without it, none.
// Literals, variables and references emit nothing when unwanted. Everything else is computed and
// then dropped with POP.
void CodeGenerator::expression(const Expr& e, bool want) {
    switch (e.kind) {
        case ExprKind::Integer:
            if (want) pushInteger(e.value, e);
            return;
        case ExprKind::String:
            if (!want) return;
            // The empty string uses CONST_ES and takes no pool entry.
            if (e.text.empty()) code_.op(qxop::CONST_ES);
            else loadConstant(module_.string(e.text, e.line, e.column));
            return;
        case ExprKind::True:
            if (want) code_.op(qxop::CONST_TRUE);
            return;
        case ExprKind::False:
            if (want) code_.op(qxop::CONST_FALSE);
            return;
        case ExprKind::Invalid:
            if (want) code_.op(qxop::CONST_INVALID);
            return;
        case ExprKind::Var:
            if (want) loadVar(e.slot);
            return;
        case ExprKind::Unary:
            // For Unary, e.op is itself the opcode to emit.
            expression(*e.a, true);
            code_.op(e.op);
            drop(want);
            return;
        case ExprKind::Chain:
            // Operands and operators pair up by index, left to right. Example: `a - b + c` emits
            // a, b, SUB, c, ADD.
            expression(*e.a, true);
            for (size_t i = 0; i < e.rest.size(); ++i) {
                expression(*e.rest[i], true);
                code_.op(e.ops[i]);
            }
            drop(want);
            return;
        case ExprKind::And:
        case ExprKind::Or:
            // a && b: a SCAND TJUMP_FW end; b TOBOOL; end:
            expression(*e.a, true);
            // Each further operand gets its own end label and tests the value the previous step
            // left on the stack. For `a && b && c` that gives two SCAND/TJUMP/TOBOOL groups.
            for (const auto& r : e.rest) {
                CodeBuffer::Label end = code_.newLabel();
                code_.op(e.kind == ExprKind::And ? qxop::SCAND : qxop::SCOR);
                code_.tjump(end);
                expression(*r, true);
                code_.op(qxop::TOBOOL);
                code_.place(end);
            }
            drop(want);
            return;
        case ExprKind::Comma:
            // Every operand but the last is evaluated for its effects only; the last one inherits
            // want.
            expression(*e.a, false);
            for (size_t i = 0; i < e.rest.size(); ++i) expression(*e.rest[i], i + 1 == e.rest.size() && want);
            return;
        case ExprKind::Conditional: {
            // Both branches are generated with the same want, so the stack depth at end is the
            // same whichever way the condition went.
            CodeBuffer::Label otherwise = code_.newLabel(), end = code_.newLabel();
            condition(*e.a, otherwise);
            expression(*e.b, want);
            code_.jump(end);
            code_.place(otherwise);
            expression(*e.c, want);
            code_.place(end);
            return;
        }
        case ExprKind::Assign:
            if (!e.deref) {
                // Each operand is appended straight into the variable, and x itself is never
                // loaded. Example: `s = s + t + "x"` becomes LOAD t, ADD_ASG s, then the "x"
                // constant, ADD_ASG s.
                if (isAppendChain(e)) {
                    for (const auto& r : e.b->rest) {
                        expression(*r, true);
                        code_.op(qxop::ADD_ASG, e.slot);
                    }
                } else if (e.op == 0) {
                    expression(*e.b, true);
                    storeVar(e.slot);
                } else if (e.op == qxop::ADD || e.op == qxop::SUB) {
                    expression(*e.b, true);
                    code_.op(e.op == qxop::ADD ? qxop::ADD_ASG : qxop::SUB_ASG, e.slot);
                } else {
                    // Other compound operators read, compute and write back. Example: `x *= 3`
                    // emits LOAD x, 3, MUL, STORE x.
                    loadVar(e.slot);
                    expression(*e.b, true);
                    code_.op(e.op);
                    storeVar(e.slot);
                }
                // The assignment's value is read back from the slot after the store rather than
                // kept on the stack.
                if (want) loadVar(e.slot);
                return;
            }
            // *r = v leaves v; *r op= v reads through the reference first.
            expression(*e.a, true);
            // DUPLICATE keeps a copy of the reference for STORE_VALUE while LOAD_VALUE replaces
            // the other copy with the current value. The stack goes ref ref, then ref old, then
            // ref old v, then ref new after the operator.
            if (e.op != 0) {
                code_.op(qxop::DUPLICATE);
                code_.op(qxop::LOAD_VALUE);
            }
            expression(*e.b, true);
            if (e.op != 0) code_.op(e.op);
            code_.op(qxop::STORE_VALUE);
            drop(want);
            return;
        case ExprKind::IncDec:
            if (!e.deref) {
                // The variable is changed in place first and only then reloaded. Example: with x =
                // 5, `y = x++` emits INCR_VAR x (6), LOAD x (6), DECR, giving 5.
                incrementVar(e.slot, e.increment);
                if (want) {
                    loadVar(e.slot);
                    // x++ gives the old value: the new one stepped back.
                    if (!e.prefix) code_.op(e.increment ? qxop::DECR : qxop::INCR);
                }
                return;
            }
            // Through a reference, STORE_VALUE leaves the new value. A postfix form steps it back,
            // just as in the slot case, to get the old value.
            expression(*e.a, true);
            code_.op(qxop::DUPLICATE);
            code_.op(qxop::LOAD_VALUE);
            code_.op(e.increment ? qxop::INCR : qxop::DECR);
            code_.op(qxop::STORE_VALUE);
            if (want && !e.prefix) code_.op(e.increment ? qxop::DECR : qxop::INCR);
            drop(want);
            return;
        case ExprKind::Call:
            arguments(e);
            // Function indexes 0 to 7 are packed into the opcode; higher ones take a byte operand.
            if (e.function < 8) code_.op(static_cast<uint8_t>(qxop::CALL_S | e.function));
            else code_.op(qxop::CALL, e.function);
            drop(want);
            return;
        case ExprKind::LibCall:
            arguments(e);
            // Three forms: a function below 8 with a library up to 255 takes 2 bytes; a library up
            // to 255 alone takes 3 bytes; any library above 255 takes the 4-byte wide form with a
            // big-endian library, whatever the function number.
            if (e.library <= 255 && e.function < 8)
                code_.op(static_cast<uint8_t>(qxop::CALL_LIB_S | e.function), static_cast<uint8_t>(e.library));
            else if (e.library <= 255)
                code_.op(qxop::CALL_LIB, e.function, static_cast<uint8_t>(e.library));
            else
                code_.op(qxop::CALL_LIB_W, e.function, static_cast<uint8_t>(e.library >> 8),
                         static_cast<uint8_t>(e.library));
            drop(want);
            return;
        case ExprKind::UrlCall: {
            arguments(e);
            // The URL and the function name are both added to the constant pool as strings.
            uint16_t url = module_.string(e.text, e.line, e.column);
            uint16_t name = module_.string(e.name, e.line, e.column);
            auto argc = static_cast<uint8_t>(e.rest.size());
            // If both indexes fit in a byte, the 4-byte form is used. Otherwise both go out as
            // big-endian 16-bit values in the 6-byte wide form, which is the most one emit can
            // hold.
            if (url <= 255 && name <= 255) {
                code_.op(qxop::CALL_URL, static_cast<uint8_t>(url), static_cast<uint8_t>(name), argc);
            } else {
                code_.emit({qxop::CALL_URL_W, static_cast<uint8_t>(url >> 8), static_cast<uint8_t>(url),
                            static_cast<uint8_t>(name >> 8), static_cast<uint8_t>(name), argc});
            }
            drop(want);
            return;
        }
        case ExprKind::Ref:
            // LOAD_REF pushes a reference to the slot; nothing is emitted when the value is
            // unused.
            if (want) code_.op(qxop::LOAD_REF, e.slot);
            return;
        case ExprKind::Deref:
            expression(*e.a, true);
            code_.op(qxop::LOAD_VALUE);
            drop(want);
            return;
        case ExprKind::IncRef:
        case ExprKind::DecRef:
            // The intrinsic is applied to a's value, and its result is dropped when unused, like
            // any other operator.
            expression(*e.a, true);
            code_.op(e.kind == ExprKind::IncRef ? qxop::QX_WMLS_INC_REF : qxop::QX_WMLS_DEC_REF);
            drop(want);
            return;
    }
}
