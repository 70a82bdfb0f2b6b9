// The module listing of qxdis (see disassembler.h): header, constants,
// pragmas, function names, then each function's instructions with their
// operands and jump targets, decoded through the shared opcode table.
#include "tools/qxdis/disassembler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/qxc/library_names.h"
#include "vm/opcodes.h"

namespace {

// The format attribute lets the compiler check every call's arguments against its printf-style
// format string.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed 512-byte buffer and appends the result. vsnprintf returns the untruncated
// length, so a result of 512 or more appends only the 511 bytes actually written. A return of zero
// or less appends nothing.
void appendf(std::string& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Checks only the byte structure. A lead byte gives a sequence length of 1 to 4, and each
// following byte must have the form 10xxxxxx. Overlong forms are not rejected.
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // For example, 0xC3 gives n = 2 and 0xE2 gives n = 3. A stray continuation byte such as
        // 0x80, or any byte from 0xF8 up, gives 0 and fails.
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence cut off by the end of the string also fails.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A string constant quoted for the listing: the pool's character set decides
// how bytes above 127 are shown (ISO 8859-1 and UTF-8 as text, others escaped).
std::string quote(const std::string& s, uint32_t charset) {
    // High bytes are copied raw only when the whole string is well formed. A single bad sequence
    // makes every byte above 127 print as an escape.
    const bool utf8 = charset == 106 && validUtf8(s);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // Printable ASCII is copied as is, whatever the character set.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c >= 0x80 && utf8) {
            out += static_cast<char>(c);
        } else if (c >= 0xA0 && charset == 4) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Every remaining byte becomes a two-digit hex escape, such as \x07.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

const char* charsetName(uint32_t mib) {
    switch (mib) {
        case 3: return "US-ASCII";
        case 4: return "ISO-8859-1";
        case 106: return "UTF-8";
        case 1000: return "ISO-10646-UCS-2";
        default: return "unknown";
    }
}

// Renders one pool entry. An out-of-range index yields marker text instead of failing, so a
// corrupt operand still lists.
std::string constantText(const QxModuleImage& m, uint32_t index) {
    if (index >= m.constants.size()) return "(no such constant)";
    const QxModuleImage::Constant& c = m.constants[index];
    switch (c.type) {
        // Types 0 to 2 are the integer widths named in qxListModule's table, and all three print
        // from the same integer field.
        case 0: case 1: case 2: return std::to_string(c.integer);
        case 3: {
            // The float is stored as raw bits, and memcpy reinterprets them without breaking
            // aliasing rules.
            float f;
            std::memcpy(&f, &c.floatBits, sizeof f);
            char buf[64];
            std::snprintf(buf, sizeof buf, "float %g", static_cast<double>(f));
            return buf;
        }
        case 4: return quote(c.bytes, m.characterSet);
        // Type 5 has no bytes of its own and always prints as an empty quoted string.
        case 5: return "\"\"";
        default: return "?";
    }
}

// Prefers a name entry and returns the first one that matches. An unnamed function is labeled by
// its index, and an index past the function table is reported as missing.
std::string functionLabel(const QxModuleImage& m, uint32_t index) {
    for (const auto& n : m.names)
        if (n.function == index) return n.name;
    if (index >= m.functions.size()) return "(no such function)";
    return "function " + std::to_string(index);
}

// Walks the code one decoded instruction at a time, with pc advancing by each instruction's
// length, so the printed offsets are byte offsets from the function's start.
void listCode(std::string& out, const QxModuleImage& m, const QxModuleImage::Function& f) {
    const std::vector<uint8_t>& code = f.code;
    size_t pc = 0;
    while (pc < code.size()) {
        QxInsn in;
        // When operands would run past the end, the remaining bytes are dumped raw and this
        // function's listing stops, because no later instruction boundary can be located.
        if (!qxDecodeInsn(code.data(), code.size(), pc, &in)) {
            appendf(out, "  %04zx: %02x", pc, code[pc]);
            for (size_t k = pc + 1; k < code.size(); ++k) appendf(out, " %02x", code[k]);
            appendf(out, "  %s (operands run past the end of the code)\n", qxOpName(code[pc]));
            return;
        }
        appendf(out, "  %04zx: ", pc);
        std::string hex;
        // Shows at most six encoded bytes, with ".." after longer instructions. The hex column is
        // padded to 19 characters.
        size_t shown = in.length < 6 ? in.length : 6;
        for (size_t k = 0; k < shown && pc + k < code.size(); ++k) appendf(hex, "%02x ", code[pc + k]);
        if (in.length > 6) hex += "..";
        appendf(out, "%-19s %s", hex.c_str(), in.name);
        for (int k = 0; k < in.operandCount; ++k) appendf(out, " %d", in.operands[k]);

        std::string note;
        const uint8_t base = in.base;
        // The initial value of forward is overwritten for every jump, so for other opcodes only
        // isJump matters.
        bool isJump = true, forward = true;
        switch (base) {
            case qxop::JUMP_FW_S: case qxop::TJUMP_FW_S: case qxop::JUMP_FW: case qxop::JUMP_FW_W:
            case qxop::TJUMP_FW: case qxop::TJUMP_FW_W: forward = true; break;
            case qxop::JUMP_BW_S: case qxop::JUMP_BW: case qxop::JUMP_BW_W:
            case qxop::TJUMP_BW: case qxop::TJUMP_BW_W: forward = false; break;
            default: isJump = false;
        }
        if (isJump) {
            // Forward offsets count from the byte after the jump, and backward offsets from the
            // jump's own first byte. For example, a 2-byte forward jump at 0x10 with offset 5
            // targets 0x17, while a backward jump at 0x10 with offset 5 targets 0x0b.
            int64_t target = forward ? static_cast<int64_t>(pc + in.length) + in.operands[0]
                                     : static_cast<int64_t>(pc) - in.operands[0];
            // The target is checked against this function's code only, and a target out of range
            // is still printed, followed by a marker.
            if (target < 0 || target >= static_cast<int64_t>(code.size()))
                appendf(note, "-> %04llx (outside the code)", static_cast<long long>(target));
            else
                appendf(note, "-> %04llx", static_cast<long long>(target));
        }
        // A note set in this switch replaces any jump note written above.
        switch (base) {
            case qxop::LOAD_CONST_S: case qxop::LOAD_CONST: case qxop::LOAD_CONST_W:
                note = constantText(m, static_cast<uint32_t>(in.operands[0]));
                break;
            case qxop::CALL_S: case qxop::CALL:
                note = functionLabel(m, static_cast<uint32_t>(in.operands[0]));
                break;
            case qxop::CALL_NATIVE:
                note = "native " + functionLabel(m, static_cast<uint32_t>(in.operands[0]));
                break;
            case qxop::CALL_LIB_S: case qxop::CALL_LIB: case qxop::CALL_LIB_W: {
                QxLibFunction lf;
                // Operands 1 and 0 are looked up together in the shared library table. A pair that
                // the table doesn't hold gets a marker note.
                if (qxLibFunctionByIndex(static_cast<uint16_t>(in.operands[1]), static_cast<uint32_t>(in.operands[0]), &lf))
                    note = std::string(lf.libraryName) + "." + std::string(lf.functionName);
                else
                    note = "(not in the library table)";
                break;
            }
            case qxop::CALL_URL: case qxop::CALL_URL_W:
                // Both operands are constant indices, shown as their texts joined by " # ".
                note = constantText(m, static_cast<uint32_t>(in.operands[0])) + " # " +
                       constantText(m, static_cast<uint32_t>(in.operands[1]));
                break;
            case qxop::DEBUG:
                // The note appears only for a debug payload that extends beyond the code.
                if (pc + in.length > code.size()) note = "(payload runs past the end of the code)";
                break;
            default: break;
        }
        if (!note.empty()) appendf(out, "    ; %s", note.c_str());
        out += "\n";
        pc += in.length;
    }
}

}  // namespace

std::string qxListModule(const QxModuleImage& m) {
    std::string out;
    appendf(out, "version 0x%02x%s\n", m.version, m.scrambled() ? " (scrambled)" : "");
    appendf(out, "code size %u\n", m.codeSize);
    appendf(out, "\nconstants: %zu (character set %u, %s)\n", m.constants.size(), m.characterSet, charsetName(m.characterSet));
    // Type codes index this table, and any code above 5 shows as "?".
    static const char* kTypes[] = {"int8", "int16", "int32", "float", "string", "string", "?"};
    for (size_t i = 0; i < m.constants.size(); ++i) {
        const auto& c = m.constants[i];
        appendf(out, "  #%-5zu %-6s %s\n", i, kTypes[c.type < 6 ? c.type : 6], constantText(m, static_cast<uint32_t>(i)).c_str());
    }
    appendf(out, "\npragmas: %zu\n", m.pragmas.size());
    static const char* kPragmas[] = {"access domain", "access path", "user agent property", "user agent property and scheme"};
    for (size_t i = 0; i < m.pragmas.size(); ++i) {
        const auto& p = m.pragmas[i];
        appendf(out, "  #%-5zu %s", i, kPragmas[p.type]);
        for (int k = 0; k < p.indexCount; ++k) appendf(out, " #%u %s", p.index[k], constantText(m, p.index[k]).c_str());
        out += "\n";
    }
    appendf(out, "\nfunctions: %zu, exported names: %zu\n", m.functions.size(), m.names.size());
    for (const auto& n : m.names) appendf(out, "  %-3u %s\n", n.function, n.name.c_str());
    // Functions with no name entry are marked local. When several names point at one function, the
    // last one found wins.
    for (size_t i = 0; i < m.functions.size(); ++i) {
        const auto& f = m.functions[i];
        std::string name;
        for (const auto& n : m.names)
            if (n.function == i) name = n.name;
        appendf(out, "\nfunction %zu%s%s: %u argument%s, %u local%s, %zu bytes\n", i, name.empty() ? " (local)" : " ",
                name.c_str(), f.argc, f.argc == 1 ? "" : "s", f.nlocals, f.nlocals == 1 ? "" : "s", f.code.size());
        listCode(out, m, f);
    }
    if (!m.notes.empty()) {
        out += "\nnotes:\n";
        for (const auto& n : m.notes) out += "  " + n + "\n";
    }
    return out;
}

// The output text is cleared first, so a failed read leaves it empty. Any failure detail comes
// back from qxReadModuleImage through error.
bool qxDisassemble(const uint8_t* data, size_t size, std::string& text, std::string* error) {
    QxModuleImage m;
    text.clear();
    if (!qxReadModuleImage(data, size, m, error)) return false;
    text = qxListModule(m);
    return true;
}
