// The module reader of qxdis (see module_reader.h): every length and count
// is checked against what is left of the file before it is used, and what
// the terminal's loader would refuse is noted beside the listing.
#include "tools/qxdis/module_reader.h"

#include <cstdio>

#include "vm/scramble.h"

namespace {

// Forward-only cursor over the file bytes. byte and bytes check what is left before reading and
// never move the cursor when they fail; mb can have consumed some bytes before it fails.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : data_(d), size_(n) {}

    size_t offset() const { return pos_; }
    // Never underflows, because pos_ only advances by amounts already checked against size_.
    size_t remaining() const { return size_ - pos_; }

    bool byte(uint8_t* v) {
        if (pos_ >= size_) return false;
        *v = data_[pos_++];
        return true;
    }

    // Gives a pointer into the caller's buffer, not a copy, valid as long as data is. A length
    // taken from the file that is larger than what is left fails here without moving the cursor.
    bool bytes(size_t n, const uint8_t** p) {
        if (n > remaining()) return false;
        *p = data_ + pos_;
        pos_ += n;
        return true;
    }

    // Multi-byte unsigned integer: 7 bits per byte, most significant first.
    bool mb(int maxBytes, uint64_t maxValue, uint64_t* v, int* used) {
        uint64_t r = 0;
        for (int i = 0; i < maxBytes; ++i) {
            uint8_t b;
            if (!byte(&b)) return false;
            // Each byte adds its low 7 bits, and a clear top bit ends the number: bytes 0x81 0x00
            // give r = 1, then (1 << 7) | 0 = 128, with used = 2.
            r = (r << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                *v = r;
                *used = i + 1;
                // v and used are written even when the value is above maxValue, but the read then
                // counts as failed.
                return r <= maxValue;
            }
        }
        // All maxBytes bytes had the top bit set: the number is too long.
        return false;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Four bytes, most significant first: 00 00 01 02 gives 258.
uint32_t bigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Suffix for messages and notes; 32 bytes hold its 11 characters of text plus any 64-bit offset.
std::string at(size_t offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " at offset %zu", offset);
    return buf;
}

}  // namespace

bool qxReadModuleImage(const uint8_t* data, size_t size, QxModuleImage& m, std::string* error) {
    // Cleared so nothing from an earlier call survives into this image.
    m = QxModuleImage{};
    Reader r(data, size);
    // Common exit: returns false and sets the message only when a pointer was given.
    auto fail = [&](const std::string& what, size_t offset) {
        if (error) *error = what + at(offset);
        return false;
    };
    // mb_u_int16 / mb_u_int32 as the standard allows (3 and 5 bytes); the
    // loader of this machine reads one byte less (loaderLimit says how much).
    auto mb = [&](uint32_t* v, const char* what, int maxBytes, uint64_t maxValue, const char* loaderLimit) {
        // Taken before the read so messages point at the field's first byte.
        size_t start = r.offset();
        uint64_t x;
        int used;
        if (!r.mb(maxBytes, maxValue, &x, &used))
            return fail(std::string("malformed module: bad or truncated ") + what, start);
        // A number of full standard length is accepted but noted: a 3-byte count reads here, while
        // the loader stops after 2 bytes, i.e. 14 bits.
        if (used == maxBytes)
            m.notes.push_back(std::string(what) + at(start) + " takes " + std::to_string(maxBytes) +
                              " bytes: the loader reads at most " + loaderLimit);
        *v = static_cast<uint32_t>(x);
        return true;
    };
    auto mb16 = [&](uint32_t* v, const char* what) { return mb(v, what, 3, 0xFFFF, "2 (values up to 16383)"); };
    auto mb32 = [&](uint32_t* v, const char* what) { return mb(v, what, 5, 0xFFFFFFFFu, "4"); };

    // Header.
    if (!r.byte(&m.version)) return fail("malformed module: empty file", 0);
    // Only version bytes 0x00 to 0x02 pass: upper nibble 0 and lower nibble at most 2. scrambled()
    // is true only for 0x02.
    if ((m.version >> 4) != 0 || (m.version & 0x0F) > 2) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "not a module: unsupported version byte 0x%02X", m.version);
        return fail(buf, 0);
    }
    if (!mb32(&m.codeSize, "code size")) return false;
    // A mismatch is only noted; the pools are read from the bytes actually present.
    if (m.codeSize != r.remaining()) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "the header's code size is %u but %zu bytes follow the header", m.codeSize,
                      r.remaining());
        m.notes.push_back(buf);
    }

    // Constant pool.
    uint32_t count = 0;
    if (!mb16(&count, "number of constants")) return false;
    if (!mb16(&m.characterSet, "character set")) return false;
    // Each constant takes at least its type byte, so capping the reservation at the bytes left
    // keeps a huge count from reserving more than the file could hold.
    m.constants.reserve(count < r.remaining() ? count : r.remaining());
    for (uint32_t i = 0; i < count; ++i) {
        QxModuleImage::Constant c;
        size_t start = r.offset();
        if (!r.byte(&c.type)) return fail("malformed module: truncated constant pool (constant " + std::to_string(i) + ")", start);
        const uint8_t* p = nullptr;
        switch (c.type) {
            case 0:
                if (!r.bytes(1, &p)) return fail("malformed module: truncated 8-bit integer constant", start);
                // The cast sign-extends: 0xFF gives -1.
                c.integer = static_cast<int8_t>(p[0]);
                break;
            case 1:
                if (!r.bytes(2, &p)) return fail("malformed module: truncated 16-bit integer constant", start);
                // Big-endian, then sign-extended: FF FE gives -2.
                c.integer = static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
                break;
            case 2:
                if (!r.bytes(4, &p)) return fail("malformed module: truncated 32-bit integer constant", start);
                c.integer = static_cast<int32_t>(bigEndian32(p));
                break;
            case 3:
                if (!r.bytes(4, &p)) return fail("malformed module: truncated float constant", start);
                // Kept as raw bits; no conversion is done.
                c.floatBits = bigEndian32(p);
                m.notes.push_back("constant " + std::to_string(i) +
                                  " is a float: this machine has no floating point (the loader reads no value bytes for it, so the rest of the module is misread)");
                break;
            case 4: {
                uint32_t len = 0;
                // mb32 has already set the message on failure.
                if (!mb32(&len, "string constant length")) return false;
                if (!r.bytes(len, &p)) return fail("malformed module: string constant " + std::to_string(i) + " runs past the end of the file", start);
                c.bytes.assign(reinterpret_cast<const char*>(p), len);
                if (m.scrambled()) undoObfuscate(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                 reinterpret_cast<uint8_t*>(c.bytes.data()), c.bytes.size());
                if (len > 65535) m.notes.push_back("string constant " + std::to_string(i) + " is longer than 65535 bytes");
                break;
            }
            // Type 5 carries no value bytes; bytes stays empty.
            case 5:
                break;
            case 6:
                return fail("unsupported module: constant " + std::to_string(i) +
                                " is a string with an external character encoding (type 6)", start);
            default:
                return fail("malformed module: constant " + std::to_string(i) + " has unknown type " + std::to_string(c.type), start);
        }
        m.constants.push_back(std::move(c));
    }

    // Pragma pool.
    if (!mb16(&count, "number of pragmas")) return false;
    for (uint32_t i = 0; i < count; ++i) {
        QxModuleImage::Pragma p;
        size_t start = r.offset();
        if (!r.byte(&p.type)) return fail("malformed module: truncated pragma pool", start);
        if (p.type > 3) return fail("malformed module: pragma " + std::to_string(i) + " has unknown type " + std::to_string(p.type), start);
        // Types 0 and 1 name one constant, type 2 two, and type 3 three.
        p.indexCount = p.type <= 1 ? 1 : p.type == 2 ? 2 : 3;
        for (int k = 0; k < p.indexCount; ++k) {
            if (!mb16(&p.index[k], "pragma constant index")) return false;
            // A dangling index is noted, not fatal, so the listing can still show it.
            if (p.index[k] >= m.constants.size())
                m.notes.push_back("pragma " + std::to_string(i) + " names constant " + std::to_string(p.index[k]) + ", which does not exist");
        }
        m.pragmas.push_back(p);
    }

    // Function pool: count, name table, functions.
    uint8_t nfunc = 0, nnames = 0;
    // Both counts are single bytes, so there are at most 255 functions and 255 names.
    if (!r.byte(&nfunc)) return fail("malformed module: missing number of functions", r.offset());
    if (!r.byte(&nnames)) return fail("malformed module: missing number of function names", r.offset());
    for (uint32_t i = 0; i < nnames; ++i) {
        QxModuleImage::Name n;
        uint8_t len = 0;
        size_t start = r.offset();
        const uint8_t* p = nullptr;
        // Each entry is a function byte, a length byte, then that many name bytes. The || chain
        // stops at the first short read.
        if (!r.byte(&n.function) || !r.byte(&len) || !r.bytes(len, &p))
            return fail("malformed module: truncated function name table (name " + std::to_string(i) + ")", start);
        n.name.assign(reinterpret_cast<const char*>(p), len);
        if (m.scrambled()) undoObfuscate(reinterpret_cast<const uint8_t*>(n.name.data()),
                                         reinterpret_cast<uint8_t*>(n.name.data()), n.name.size());
        // Checked against the count nfunc, because the name table comes before the functions
        // themselves.
        if (n.function >= nfunc)
            m.notes.push_back("function name '" + n.name + "' names function " + std::to_string(n.function) + ", which does not exist");
        m.names.push_back(std::move(n));
    }
    for (uint32_t i = 0; i < nfunc; ++i) {
        QxModuleImage::Function f;
        size_t start = r.offset();
        uint32_t len = 0;
        if (!r.byte(&f.argc) || !r.byte(&f.nlocals))
            return fail("malformed module: truncated header of function " + std::to_string(i), start);
        if (!mb32(&len, "function code size")) return false;
        const uint8_t* p = nullptr;
        // Taken after the size field, so it is the offset of the first code byte.
        f.fileOffset = r.offset();
        if (!r.bytes(len, &p)) return fail("malformed module: code of function " + std::to_string(i) + " runs past the end of the file", f.fileOffset);
        f.code.assign(p, p + len);
        if (len > 65535) m.notes.push_back("function " + std::to_string(i) + " has 65536 bytes of code or more");
        if (len == 0) m.notes.push_back("function " + std::to_string(i) + " has no code");
        m.functions.push_back(std::move(f));
    }
    // Trailing bytes are tolerated and only noted.
    if (r.remaining() != 0) m.notes.push_back(std::to_string(r.remaining()) + " bytes follow the last function (ignored)");
    return true;
}
