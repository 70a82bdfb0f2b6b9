// The module (.wmlsc) writer: header, constant pool, pragmas, function names
// and function code, with multi-byte integers and the scrambling of texts of
// version 2 modules. It refuses what the loader would refuse (texts and code
// of 65536 bytes or more, counts beyond the format's fields), so a module it
// writes always loads.
#include "vm/module_writer.h"

#include "vm/scramble.h"

namespace {

constexpr uint32_t kMaxMb16 = 16383;       // the loader reads mb_u_int16 in at most 2 bytes
constexpr uint32_t kMaxText = 65535;       // strings and code are 16-bit sized in memory

// Writes v big-endian, high byte first: 0x1234 becomes 0x12, 0x34.
void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Appends the text, then transforms in place only the bytes just appended, so earlier output in
// the buffer is left as it was.
void putText(std::vector<uint8_t>& out, std::string_view s, bool scrambled) {
    size_t at = out.size();
    out.insert(out.end(), s.begin(), s.end());
    if (scrambled) undoObfuscate(out.data() + at, out.data() + at, s.size());
}

// Stores the message only when the caller asked for one and returns false, so that a check can end
// write with a single return.
bool fail(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
    return false;
}

}  // namespace

// Collects 7-bit groups lowest first, then emits them highest first with the high bit set on every
// byte but the last. For example, 300 gives groups 0x2C and 0x02 and is written as 0x82 0x2C. Zero
// still writes one byte, and a 32-bit value needs at most five.
void qxPutMbUint(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
}

// Finds an equal integer constant by a linear search and reuses its index, so building a pool of n
// constants costs about n squared comparisons.
uint16_t QxModuleWriter::addInteger(int32_t v) {
    for (size_t i = 0; i < constants.size(); ++i)
        if (constants[i].kind == Constant::Kind::Integer && constants[i].integer == v) return static_cast<uint16_t>(i);
    constants.push_back({Constant::Kind::Integer, v, {}});
    return static_cast<uint16_t>(constants.size() - 1);
}

// Looks only at constants of the String kind, so an integer constant is never reused as a string.
uint16_t QxModuleWriter::addString(std::string_view bytes) {
    for (size_t i = 0; i < constants.size(); ++i)
        if (constants[i].kind == Constant::Kind::String && constants[i].bytes == bytes) return static_cast<uint16_t>(i);
    constants.push_back({Constant::Kind::String, 0, std::string(bytes)});
    return static_cast<uint16_t>(constants.size() - 1);
}

// Always appends a new constant, since a float constant carries no value to compare.
uint16_t QxModuleWriter::addFloat() {
    constants.push_back({Constant::Kind::Float, 0, {}});
    return static_cast<uint16_t>(constants.size() - 1);
}

// Every limit is checked before any byte reaches out, which is cleared first. A failure part-way
// through therefore leaves out empty.
bool QxModuleWriter::write(std::vector<uint8_t>& out, std::string* error) const {
    out.clear();
    // Only string constants and function names are scrambled; function code is always written as
    // it is.
    const bool scrambled = version >= 2;
    if (constants.size() > kMaxMb16) return fail(error, "too many constants (at most 16383)");
    if (pragmas.size() > kMaxMb16) return fail(error, "too many pragmas (at most 16383)");
    if (functions.size() > 255) return fail(error, "too many functions (at most 255)");
    if (characterSet > kMaxMb16) return fail(error, "character set number too large");

    // Built separately because the header's byte count of the body comes before the body.
    std::vector<uint8_t> body;
    // Constant pool.
    qxPutMbUint(body, static_cast<uint32_t>(constants.size()));
    qxPutMbUint(body, characterSet);
    for (const Constant& c : constants) {
        switch (c.kind) {
            case Constant::Kind::Integer:
                // Uses the smallest form that holds the value: 5 becomes type 0 and 0x05, 200
                // becomes type 1 and 0x00 0xC8, and 70000 becomes type 2 with four big-endian
                // bytes.
                if (c.integer >= -128 && c.integer <= 127) {
                    body.push_back(0);
                    body.push_back(static_cast<uint8_t>(c.integer));
                } else if (c.integer >= -32768 && c.integer <= 32767) {
                    body.push_back(1);
                    putU16(body, static_cast<uint16_t>(c.integer));
                } else {
                    body.push_back(2);
                    uint32_t u = static_cast<uint32_t>(c.integer);
                    for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(u >> s));
                }
                break;
            case Constant::Kind::String:
                // An empty string gets type 5 with no length or bytes; any other string gets type
                // 4, its length, then its text.
                if (c.bytes.empty()) {
                    body.push_back(5);
                } else {
                    if (c.bytes.size() > kMaxText) return fail(error, "string constant of 65536 bytes or more");
                    body.push_back(4);
                    qxPutMbUint(body, static_cast<uint32_t>(c.bytes.size()));
                    putText(body, c.bytes, scrambled);
                }
                break;
            case Constant::Kind::Float:
                // This machine reads no value after the type byte of a float constant.
                body.push_back(3);
                break;
            // Raw bytes already hold their own type byte and are copied unchecked, so their
            // correctness is up to the caller.
            case Constant::Kind::Raw:
                body.insert(body.end(), c.bytes.begin(), c.bytes.end());
                break;
        }
    }
    // Pragma pool.
    qxPutMbUint(body, static_cast<uint32_t>(pragmas.size()));
    for (const Pragma& p : pragmas) {
        body.push_back(p.type);
        // Types 0 and 1 write one constant index, type 2 writes two and any other type writes
        // three.
        int n = p.type == 0 || p.type == 1 ? 1 : p.type == 2 ? 2 : 3;
        for (int i = 0; i < n; ++i) {
            if (p.index[i] > kMaxMb16) return fail(error, "pragma constant index too large");
            qxPutMbUint(body, p.index[i]);
        }
    }
    // Function pool: count, name table, then the functions.
    body.push_back(static_cast<uint8_t>(functions.size()));
    size_t named = 0;
    for (const Function& f : functions) named += f.name.empty() ? 0 : 1;
    // This fits a byte because no more than 255 functions get past the check above.
    body.push_back(static_cast<uint8_t>(named));
    for (size_t i = 0; i < functions.size(); ++i) {
        const Function& f = functions[i];
        if (f.name.empty()) continue;
        if (f.name.size() > 255) return fail(error, "function name longer than 255 bytes");
        // Each name entry is the function's position in functions, the name's length and then the
        // name's bytes.
        body.push_back(static_cast<uint8_t>(i));
        body.push_back(static_cast<uint8_t>(f.name.size()));
        putText(body, f.name, scrambled);
    }
    for (const Function& f : functions) {
        if (f.code.size() > kMaxText) return fail(error, "function code of 65536 bytes or more");
        body.push_back(f.argc);
        body.push_back(f.nlocals);
        qxPutMbUint(body, static_cast<uint32_t>(f.code.size()));
        body.insert(body.end(), f.code.begin(), f.code.end());
    }
    // Four bytes of 7 bits, that is 28 bits, is the largest body size the header field is written
    // with here.
    if (body.size() > 0x0FFFFFFFu) return fail(error, "module too large");
    out.push_back(version);
    qxPutMbUint(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return true;
}
