// The module loader: reads .wmlsc modules (WMLScript bytecode with our
// departures: version 2 scrambles texts, no float constants, extension
// opcodes, short multi-byte integers) and keeps them in the module cache.
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "core/qx_services.h"
#include "core/qx_terminal.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "storage/qx_tar.h"
#include "storage/qx_tar_lib.h"
#include "vm/interpreter.h"
#include "vm/interpreter_translated.h"
#include "vm/module.h"
#include "vm/scramble.h"

// Head of the package list; each package holds its own list of loaded modules. New packages and
// new modules are both pushed at the front, so the newest is found first.
WmlsPackage* gWIModules = nullptr;
// Fast path of wmlsFindModule: the module found or loaded most recently, matched by its exact URL.
// Every destroy or unload that could free it clears it, so it never points at freed memory.
WmlsModule* g_last_l_module = nullptr;
// Starts at 1 and, through cacheChanged, is never 0, so a CALL_URL target resolved under an older
// generation can be told apart from one resolved under the current one.
uint32_t gWmlsCacheGeneration = 1;

namespace {

constexpr size_t kSchemeLen = sizeof(kPackageScheme) - 1;
// Strings and code sizes are kept in 16 bits, so a length of 65536 or more is refused rather than
// cut short.
constexpr uint32_t kMaxTextBytes = 65535;  // in-memory sizes of strings and code are 16-bit

bool isPackageUrl(const char* url) { return url && std::strncmp(url, kPackageScheme, kSchemeLen) == 0; }

// Copies n bytes and adds a terminating 0, so s need not be terminated; a view such as a package
// name taken out of a URL becomes a C string. Null when out of memory.
char* dupText(const char* s, size_t n) {
    char* out = nullptr;
    if (!QX_MemMAlloc(&out, n + 1)) return nullptr;
    std::memcpy(out, s, n);
    out[n] = 0;
    return out;
}

// The last reason given by reportLoadFailure ("" when none since the last lookup).
char gLastLoadFailure[512] = "";

// Why a module or package failed to load, for the developer: always in the
// log, and on stderr in text and unit-test modes; the unit-test report adds
// it to its "Module not found" text (wmlsLastLoadFailure).
void reportLoadFailure(const char* format, ...) {
    // Writes straight into gLastLoadFailure, cut to 511 characters, so wmlsLastLoadFailure returns
    // the latest reason until wmlsFindOrLoadModule clears it.
    char* text = gLastLoadFailure;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof gLastLoadFailure, format, ap);
    va_end(ap);
    LogSend(0, "%s", text);
    // The buffer is treated as Latin-1 and converted to UTF-8 before it goes to stderr.
    if (gHiddenMode) std::fprintf(stderr, "qxvm: %s\n", qxLatin1ToUtf8(text).c_str());
}

// Byte reader over the buffered stream; every read checks that the bytes
// really arrived. offset counts the bytes read, so a failure can say where.
struct Reader {
    QxStream* s;
    // Counts only bytes that really arrived, so failureOffset marks where the first failed read
    // began, after the bytes that came before it.
    uint32_t offset = 0;
    char failure[160] = {};  // what the first failed step was reading
    uint32_t failureOffset = 0;

    bool u8(uint8_t* b) {
        if (BufferedReadBytes(s, b, 1) != 1) return false;
        ++offset;
        return true;
    }
    bool bytes(uint8_t* p, uint32_t n) {
        while (n > 0) {
            // Asks for at most 65535 bytes per call; a short read is fine and the loop asks again
            // for the rest, but a read of 0 or less fails the whole request.
            uint32_t chunk = n > 65535 ? 65535 : n;
            int32_t r = BufferedReadBytes(s, p, chunk);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<uint32_t>(r);
            offset += static_cast<uint32_t>(r);
        }
        return true;
    }
    // Remembers the first failure (a loader message; its "Error: " is dropped).
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Only the first failure is kept. Once a read fails, each caller up the chain adds its own
        // message, and those would otherwise overwrite the precise one.
        if (failure[0]) return;
        if (std::strncmp(format, "Error: ", 7) == 0) format += 7;
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(failure, sizeof failure, format, ap);
        va_end(ap);
        failureOffset = offset;
    }
    bool be(int width, uint32_t* v) {
        uint8_t b[4];
        if (!bytes(b, static_cast<uint32_t>(width))) return false;
        uint32_t r = 0;
        // Big-endian: with width 2 and bytes 0x01 0x02, r becomes 0x01 and then 0x0102, which is
        // 258. The caller casts the result to the signed width it needs.
        for (int i = 0; i < width; ++i) r = (r << 8) | b[i];
        *v = r;
        return true;
    }
    // Multi-byte unsigned integer of at most maxBytes bytes.
    bool mb(int maxBytes, uint32_t* v) {
        uint32_t r = 0;
        for (int i = 0; i < maxBytes; ++i) {
            uint8_t b;
            if (!u8(&b)) return false;
            // Seven bits per byte, most significant group first, and a clear top bit ends the
            // number. Bytes 0x81 0x00 give 1 and then (1 << 7) | 0, which is 128.
            r = (r << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) {
                *v = r;
                return true;
            }
        }
        return false;  // a longer encoding than we accept
    }
    // Two bytes carry at most 14 bits (0 to 16383), so the 16-bit casts made by callers never lose
    // bits.
    bool mb16(uint32_t* v) { return mb(2, v); }
    // Four bytes carry at most 28 bits, which is enough for the 32-bit code sizes in the header.
    bool mb32(uint32_t* v) { return mb(4, v); }
};

// Logs a loader error (trace group 0x01) and remembers the first as the
// reason reported for the module.
#define LOAD_FAIL(...)                                   \
    do {                                                 \
        WI_LOG(WI_TRACE_GENERAL, 0, __VA_ARGS__);        \
        r.fail(__VA_ARGS__);                             \
        return false;                                    \
    } while (0)

// Failed means the stream ran out and is logged. Rejected means the version is unknown and is not
// logged. Both stop the load, and both leave a reason in the Reader.
enum class Header { Ok, Failed, Rejected };

Header readHeader(Reader& r, WmlsModule* m) {
    WI_LOG(WI_TRACE_LOADER, 0, "Loading header info...");
    uint8_t version;
    if (!r.u8(&version)) {
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: reading version number");
        r.fail("reading version number");
        return Header::Failed;
    }
    // High nibble 0, low nibble 0, 1 or 2; anything else fails silently.
    if ((version & 0xF0) != 0 || (version & 0x0F) > 2) {
        r.fail("unknown version number");
        return Header::Rejected;
    }
    m->version = version;
    uint32_t codeSize;
    if (!r.mb32(&codeSize)) {
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: reading code size");
        r.fail("reading code size");
        return Header::Failed;
    }
    // Only stored. The function pool later reads each function's own code size.
    m->codeSize = codeSize;
    return Header::Ok;
}

bool readConstants(Reader& r, WmlsModule* m) {
    WI_LOG(WI_TRACE_LOADER, 0, "Loading constant pool...");
    uint32_t count, charset;
    if (!r.mb16(&count)) LOAD_FAIL("Error: reading number of constants");
    if (!r.mb16(&charset)) LOAD_FAIL("Error: reading constants char set");
    m->characterSet = static_cast<uint16_t>(charset);
    if (count > 0) {
        // Every slot is set to invalid before any constant is read, so if the load fails part way,
        // wmlsDestroyModule can release every slot from 0 to constantCount, including the ones
        // never read.
        if (!QX_MemCAlloc(&m->constants, count, sizeof(WmlsValue))) LOAD_FAIL("Error: out of memory for constant pool");
        for (uint32_t i = 0; i < count; ++i) m->constants[i].type = WMLS_INVALID;
    }
    // Set before the loop for the same reason: destroy goes over all count slots, whether read or
    // not.
    m->constantCount = static_cast<uint16_t>(count);
    // Versions 0 and 1 keep their texts as they are; from version 2 on, string constants and
    // function names are unscrambled in place after reading.
    const bool scrambled = m->version > 1;
    for (uint32_t i = 0; i < count; ++i) {
        WmlsValue* c = &m->constants[i];
        uint8_t type;
        if (!r.u8(&type)) LOAD_FAIL("Error: reading the type of constant");
        uint32_t v;
        switch (type) {
            case 0:
                if (!r.be(1, &v)) LOAD_FAIL("Error: reading constant of type '8 bit signed integer'");
                // The byte is sign-extended: 0xFF becomes -1 and 0x7F stays 127.
                wiSetInteger(c, static_cast<int8_t>(v));
                break;
            case 1:
                if (!r.be(2, &v)) LOAD_FAIL("Error: reading constant of type '16 bit signed integer'");
                wiSetInteger(c, static_cast<int16_t>(v));
                break;
            case 2:
                if (!r.be(4, &v)) LOAD_FAIL("Error: reading constant of type '32 bit signed integer'");
                wiSetInteger(c, static_cast<int32_t>(v));
                break;
            // No bytes are consumed, so a module with such a constant goes on reading the next
            // constant where the float's bytes would be; only modules without float constants are
            // expected here.
            case 3:  // 32-bit float: not supported, nothing is read
                wiSetInvalid(c);
                break;
            case 4: {
                uint32_t len;
                // Strings of 65536 bytes or more do not fit the 16-bit lengths: refused.
                if (!r.mb32(&len) || len > kMaxTextBytes)
                    LOAD_FAIL("Error: reading constant size of type 'UTF-8 string'");
                // Allocated before the content is read, so a failed read still leaves a string in
                // the slot for destroy to release.
                char* bytes = wiStrAlloc(c, len);
                if (!bytes) LOAD_FAIL("Error: reading out of memory for constant of type 'UTF-8 string'");
                if (len > 0) {
                    if (!r.bytes(reinterpret_cast<uint8_t*>(bytes), len))
                        LOAD_FAIL("Error: reading constant content of type 'UTF-8 string'");
                    if (scrambled)
                        undoObfuscate(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes), len);
                }
                break;
            }
            case 5:
                wiSetEmptyString(c);
                break;
            case 6:
                // Cannot fall through: LOAD_FAIL returns.
                LOAD_FAIL("Error: reading constant of not supported type 'string with external char encoding definition'");
            default:
                LOAD_FAIL("Error: reading constant of unknown type '%d'", type);
        }
    }
    return true;
}

bool readPragmas(Reader& r, WmlsModule* m) {
    WI_LOG(WI_TRACE_LOADER, 0, "Loading pragma pool...");
    uint32_t count;
    if (!r.mb16(&count)) LOAD_FAIL("Error: reading number of pragmas");
    if (count > 0 && !QX_MemCAlloc(&m->pragmas, count, sizeof(WmlsPragma)))
        LOAD_FAIL("Error: out of memory for pragma pool");
    m->pragmaCount = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        WmlsPragma* p = &m->pragmas[i];
        if (!r.u8(&p->type)) LOAD_FAIL("Error: reading the type of pragma");
        uint32_t v;
        switch (p->type) {
            case 0:
                if (!r.mb16(&v)) LOAD_FAIL("Error: reading pragma of type 'access domain'");
                p->index[0] = static_cast<uint16_t>(v);
                break;
            case 1:
                if (!r.mb16(&v)) LOAD_FAIL("Error: reading pragma of type 'access path'");
                p->index[0] = static_cast<uint16_t>(v);
                break;
            case 2:
                if (!r.mb16(&v)) LOAD_FAIL("Error: reading pragma property of type 'user agent property'");
                p->index[0] = static_cast<uint16_t>(v);
                if (!r.mb16(&v)) LOAD_FAIL("Error: reading pragma content of type 'user agent property'");
                p->index[1] = static_cast<uint16_t>(v);
                break;
            case 3:
                if (!r.mb16(&v)) LOAD_FAIL("Error: reading pragma property of type 'user agent property and scheme'");
                p->index[0] = static_cast<uint16_t>(v);
                if (!r.mb16(&v)) LOAD_FAIL("Error: reading pragma content of type 'user agent property and scheme'");
                p->index[1] = static_cast<uint16_t>(v);
                if (!r.mb16(&v)) LOAD_FAIL("Error: reading pragma scheme of type 'user agent property and scheme'");
                p->index[2] = static_cast<uint16_t>(v);
                break;
            default:
                LOAD_FAIL("Error: reading pragma of unknown type '%d'", p->type);
        }
    }
    return true;
}

bool readFunctions(Reader& r, WmlsModule* m) {
    WI_LOG(WI_TRACE_LOADER, 0, "Loading function pool...");
    // The function count and the name count are single bytes, so a module has at most 255 of each.
    uint8_t count;
    if (!r.u8(&count)) LOAD_FAIL("Error: reading number of functions");
    if (count > 0 && !QX_MemCAlloc(&m->functions, count, sizeof(WmlsFunction)))
        LOAD_FAIL("Error: out of memory for function pool");
    m->functionCount = count;
    uint8_t names;
    if (!r.u8(&names)) LOAD_FAIL("Error: reading number of function names");
    if (names > 0 && !QX_MemCAlloc(&m->functionNames, names, sizeof(WmlsFuncName)))
        LOAD_FAIL("Error: out of memory for function names");
    m->functionNameCount = names;
    const bool scrambled = m->version > 1;
    for (uint32_t i = 0; i < names; ++i) {
        WmlsFuncName* fn = &m->functionNames[i];
        // An index outside the function pool names nothing: refused.
        if (!r.u8(&fn->index) || fn->index >= count) LOAD_FAIL("Error: reading index of function name");
        uint8_t len;
        if (!r.u8(&len)) LOAD_FAIL("Error: reading length of function name");
        // A length byte gives at most 255 name bytes; the extra byte holds the terminator written
        // after the unscrambling.
        if (!QX_MemMAlloc(&fn->name, size_t{len} + 1)) LOAD_FAIL("Error: out of memory for function name string");
        if (!r.bytes(reinterpret_cast<uint8_t*>(fn->name), len)) LOAD_FAIL("Error: reading content of function name");
        if (scrambled) undoObfuscate(reinterpret_cast<uint8_t*>(fn->name), reinterpret_cast<uint8_t*>(fn->name), len);
        fn->name[len] = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        WmlsFunction* f = &m->functions[i];
        if (!r.u8(&f->argc)) LOAD_FAIL("Error: reading function arguments number");
        if (!r.u8(&f->nlocals)) LOAD_FAIL("Error: reading function local variables number");
        uint32_t size;
        // Code of 65536 bytes or more does not fit the 16-bit size: refused.
        if (!r.mb32(&size) || size > kMaxTextBytes) LOAD_FAIL("Error: reading function code size");
        // A function with a code size of 0 gets no code buffer.
        if (size > 0) {
            // One RETURN byte follows the code (see WmlsFunction).
            if (!QX_MemMAlloc(&f->code, size + 1)) LOAD_FAIL("Error: out of memory for function code");
            // The end byte is written before the read, so the buffer ends with it even if the read
            // then fails.
            f->code[size] = kWmlsCodeEnd;
            if (!r.bytes(f->code, size)) LOAD_FAIL("Error: reading the function code");
        }
        // Records the size without the end byte.
        f->codeSize = size;
    }
    return true;
}

// The module cache changed: resolved CALL_URL targets are stale.
void cacheChanged() {
    // Skips 0 when the counter wraps around, so the generation stays nonzero.
    if (++gWmlsCacheGeneration == 0) gWmlsCacheGeneration = 1;
}

void wmlsDestroyModule(WmlsModule** pm) {
    WmlsModule* m = *pm;
    if (!m) return;
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsDestroyModule");
    QX_MemFree(&m->urlLinks);
    // Clears the fast-path pointer before freeing, so wmlsFindModule can never hand back a freed
    // module.
    if (g_last_l_module == m) g_last_l_module = nullptr;
    // Releases every slot up to constantCount. This relies on readConstants having set all the
    // slots to invalid first.
    for (uint32_t i = 0; i < m->constantCount; ++i) wiValueRelease(&m->constants[i], false);
    QX_MemFree(&m->constants);
    QX_MemFree(&m->pragmas);
    for (uint32_t i = 0; i < m->functionCount; ++i) {
        // Frees each function's translated form before its raw code.
        wi_internal::wiFreeTranslated(&m->functions[i]);
        QX_MemFree(&m->functions[i].code);
    }
    QX_MemFree(&m->functions);
    // The names point into their own buffers, so each is freed on its own before the array that
    // holds them.
    for (uint32_t i = 0; i < m->functionNameCount; ++i) QX_MemFree(&m->functionNames[i].name);
    QX_MemFree(&m->functionNames);
    // fileName points inside url and is not freed on its own.
    QX_MemFree(&m->url);
    QX_MemFree(pm);
}

void wmlsDestroyPackage(WmlsPackage** pp) {
    WmlsPackage* p = *pp;
    if (!p) return;
    WI_LOG(WI_TRACE_GENERAL, 0, "wmlsDestroyPackage");
    for (WmlsModule* m = p->first; m;) {
        // The next pointer is read before the module is destroyed, since the module's memory is
        // gone afterwards.
        WmlsModule* next = m->next;
        wmlsDestroyModule(&m);
        m = next;
    }
    QX_MemFree(&p->name);
    QX_MemFree(pp);
}

// Package name of a URL as a view (empty for URLs that are not package URLs).
bool packageNameOf(const char* url, const char** name, size_t* len) {
    if (!isPackageUrl(url)) return false;
    const char* start = url + kSchemeLen;
    // The name ends at the first slash after the scheme. A package URL without any slash is
    // treated like a plain URL.
    const char* slash = std::strchr(start, '/');
    if (!slash) return false;
    *name = start;
    *len = static_cast<size_t>(slash - start);
    return true;
}

WmlsPackage* findPackage(const char* url) {
    const char* name;
    size_t len;
    bool pkg = packageNameOf(url, &name, &len);
    for (WmlsPackage* p = gWIModules; p; p = p->next) {
        if (!pkg) {
            // Every non-package URL goes to the first package with an empty name, which holds the
            // modules loaded from plain files.
            if (p->nameLength == 0) return p;  // modules loaded from plain files
            continue;
        }
        if (p->nameLength == len && std::strncmp(p->name, name, len) == 0 && url[kSchemeLen + len] == '/') return p;
    }
    return nullptr;
}

WmlsPackage* newPackage(const char* url) {
    const char* name = "";
    size_t len = 0;
    packageNameOf(url, &name, &len);
    // nameLength is 16 bits, so a longer name is refused rather than cut short.
    if (len > 0xFFFF) return nullptr;
    WmlsPackage* p = QX_New<WmlsPackage>();
    if (!p) return nullptr;
    // A plain URL gets an empty, terminated name, with a nameLength of 0, which is how findPackage
    // recognises it.
    p->name = dupText(name, len);
    if (!p->name) {
        QX_MemFree(&p);
        return nullptr;
    }
    p->nameLength = static_cast<uint16_t>(len);
    p->next = gWIModules;
    gWIModules = p;
    return p;
}

}  // namespace

uint32_t fileCrc32(QxStream* stream) {
    if (!stream) return 0;
    // Remembers where the stream stands, so it can seek back there after hashing the whole stream
    // from byte 0.
    int32_t pos = QxStreamSeek(stream, 0, 1);
    uLong crc = crc32(0L, Z_NULL, 0);
    if (QxStreamSeek(stream, 0, 0) < 0) return 0;
    uint8_t buf[1024];
    for (;;) {
        int32_t n = QxStreamRead(stream, buf, sizeof buf);
        // Reads in 1 KiB blocks until a read returns 0 or less, so the CRC covers everything from
        // the start of the stream, not just the bytes the loader consumed.
        if (n <= 0) break;
        crc = crc32(crc, buf, static_cast<uInt>(n));
    }
    // Clears the error that reading to the end left on the stream, so the caller's next read on
    // this stream does not see it.
    QxStreamSetLastError(stream, 0);
    // Seeks back to the remembered position; a negative position seeks back to 0.
    QxStreamSeek(stream, pos > 0 ? pos : 0, 0);
    return static_cast<uint32_t>(crc);
}

WmlsModule* wmlsLoadModuleFromStream(QxStream* stream, const char* url, WmlsPackage* package) {
    WI_LOG(WI_TRACE_GENERAL, 1, "wmlsLoadModuleFromStream %p", static_cast<void*>(stream));
    if (!stream || !url) return nullptr;
    size_t urlLen = std::strlen(url);
    if (urlLen > kWmlsMaxUrl) return nullptr;
    // The parser reads through a 2048-byte buffer over the caller's stream. It is destroyed after
    // parsing, while the caller's stream stays open, which fileCrc32 then reads again from its
    // start.
    QxStream* buffered = BufferedCreateStream(stream, 2048);
    if (!buffered) return nullptr;
    WmlsModule* m = QX_New<WmlsModule>();
    if (!m || !(m->url = dupText(url, urlLen))) {
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: out of memory for module struct loading script \"%s\"", url);
        QX_MemFree(&m);
        QxStreamDestroy(buffered);
        return nullptr;
    }
    Reader r{buffered};
    Header h = readHeader(r, m);
    if (h == Header::Failed) WI_LOG(WI_TRACE_GENERAL, 0, "Error: reading module header");
    bool ok = h == Header::Ok;
    if (ok && !(ok = readConstants(r, m))) WI_LOG(WI_TRACE_GENERAL, 0, "Error: reading module constant pool");
    if (ok && !(ok = readPragmas(r, m))) WI_LOG(WI_TRACE_GENERAL, 0, "Error: reading module pragma pool");
    if (ok && !(ok = readFunctions(r, m))) WI_LOG(WI_TRACE_GENERAL, 0, "Error: reading module function pool");
    QxStreamDestroy(buffered);
    if (!ok) {
        // The reason and its offset come from the first failed read. "reading" is used when no
        // step recorded one.
        reportLoadFailure("%s: malformed module: %s at offset %u", url, r.failure[0] ? r.failure : "reading",
                          r.failureOffset);
        wmlsDestroyModule(&m);
        return nullptr;
    }
    // The package is chosen only after a successful parse, so a malformed module never creates an
    // empty package record.
    WmlsPackage* p = package ? package : findPackage(url);
    if (!p) p = newPackage(url);
    if (!p) {
        // Without a package record the module could not be found or released again.
        wmlsDestroyModule(&m);
        return nullptr;
    }
    const char* name;
    size_t len;
    if (packageNameOf(url, &name, &len)) {
        // For a URL made of the scheme, "games/" and "main.wmlsc", fileName points at "main.wmlsc"
        // inside the module's own copy of the URL.
        m->fileName = m->url + kSchemeLen + len + 1;
    } else {
        m->fileName = m->url;
    }
    m->fileNameLength = static_cast<uint16_t>(std::strlen(m->fileName));
    // Hashes the caller's raw stream, not the buffered one. For a stream over an archive entry,
    // that means the entry as the stream serves it.
    m->crc32 = fileCrc32(stream);
    m->package = p;
    m->next = p->first;
    p->first = m;
    // A new module can change what a CALL_URL resolves to, so cached targets are made stale.
    cacheChanged();
    WI_LOG(WI_TRACE_LOADER, 0, "Module loaded sucessfully");
    return m;
}

WmlsModule* wmlsFindModule(const char* url, WmlsPackage** package) {
    // Set before any return, so the caller's package is null whenever no package is found.
    if (package) *package = nullptr;
    if (!url) return nullptr;
    // Exact URL match against the last module found or loaded; it skips the package walk for
    // repeated calls into the same module.
    if (g_last_l_module && std::strcmp(g_last_l_module->url, url) == 0) {
        if (package) *package = g_last_l_module->package;
        return g_last_l_module;
    }
    WmlsPackage* p = (package && *package) ? *package : findPackage(url);
    if (!p) return nullptr;
    if (package) *package = p;
    const char* name;
    size_t len;
    const char* file = packageNameOf(url, &name, &len) ? url + kSchemeLen + len + 1 : url;
    for (WmlsModule* m = p->first; m; m = m->next) {
        // In the plain-file package, the whole name must match. In a named package, only the
        // stored name's length in bytes is compared.
        bool match = p->nameLength == 0 ? std::strcmp(m->fileName, file) == 0
                                        : std::strncmp(m->fileName, file, m->fileNameLength) == 0;
        if (match) {
            // Remembered for the fast path on the next lookup.
            g_last_l_module = m;
            return m;
        }
    }
    return nullptr;
}

namespace {

// Why the module of a package URL can't be read from the archive fileName.
void reportArchiveFailure(const char* fileName, const char* url) {
    // A plain file cannot be opened for only one reason worth reporting. An archive is opened a
    // second time just to tell an unreadable archive apart from a missing entry.
    if (!isPackageUrl(url)) {
        reportLoadFailure("%s: the file \"%s\" can't be opened", url, fileName);
        return;
    }
    // A null archive is reported as out of memory; an archive with an error gives the library's
    // reason and the offset of the failing header.
    TarArchive* archive = TarOpen(fileName, nullptr);
    if (!archive) {
        reportLoadFailure("%s: out of memory", url);
    } else if (Tar_GetError(archive) != TAR_OK) {
        reportLoadFailure("%s: archive \"%s\": %s (header at offset %u)", url, fileName, Tar_GetReason(archive),
                          archive->reasonOffset);
    } else {
        reportLoadFailure("%s: archive \"%s\" has no entry \"%s\"", url, fileName, WmlsUtilGetPackageFileName(url));
    }
    TarClose(archive);
}

}  // namespace

WmlsModule* wmlsLoadModule(const char* url, const char* fileName, WmlsPackage* package) {
    WI_LOG(WI_TRACE_GENERAL, 1, "wmlsLoadModule Loading module \"%s\"...", url ? url : "NULL");
    if (!url || !fileName) {
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: scriptURI == NULL or localFile == NULL");
        return nullptr;
    }
    WI_LOG(WI_TRACE_LOADER, 0, "Loading module \"%s\"...", url);
    // For a package URL, the stream reads the URL's entry inside the archive fileName; otherwise
    // it reads fileName itself.
    QxStream* s = WmlsUtilCreateStreamExt(fileName, url, 0);
    if (!s) {
        reportArchiveFailure(fileName, url);
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: could not create stream for file \"%s\"", fileName);
        WI_LOG(WI_TRACE_GENERAL, 0, "Error: stream : scriptURI = %s localFile = %s", url, fileName);
        return nullptr;
    }
    WmlsModule* m = wmlsLoadModuleFromStream(s, url, package);
    // The module no longer needs the stream after wmlsLoadModuleFromStream returns, since the CRC
    // was taken inside it.
    WmlsUtilDeleteStream(&s);
    WI_LOG(WI_TRACE_GENERAL, 2, "wmlsLoadModule \"%p\"...", static_cast<void*>(m));
    return m;
}

WmlsModule* wmlsFindOrLoadModule(const char* url) {
    WmlsPackage* p = nullptr;
    WmlsModule* m = wmlsFindModule(url, &p);
    if (m) return m;
    // Cleared only when a load is about to be tried, so wmlsLastLoadFailure reports this URL's
    // attempt. It stays empty when no file is found for the URL, since that path reports nothing.
    gLastLoadFailure[0] = '\0';
    char file[QX_TRUE_NAME_SIZE];
    if (!WmlsUtilGetByteCodeFile(file, url, 0)) return nullptr;
    // Passes on the package the lookup found, so the module joins that package rather than a new
    // one.
    return wmlsLoadModule(url, file, p);
}

bool wmlsLoadModulesAll(const char* archiveFile, const char* packageName) {
    if (!archiveFile || !packageName) return false;
    QxStream* file = FILE_CreateStream(archiveFile, 0);
    if (!file) return false;
    QxStream* tar = TAR_CreateStreamFromStream(file);
    bool any = false;
    if (!tar) {
        // Built only for reportArchiveFailure, which needs a package URL to give the archive
        // diagnosis.
        char url[kWmlsMaxUrl + 1];
        std::snprintf(url, sizeof url, "%s%s/", kPackageScheme, packageName);
        QxStreamDestroy(file);
        file = nullptr;
        reportArchiveFailure(archiveFile, url);
    } else {
        for (const char* entry = TAR_StreamFirst(tar); entry; entry = TAR_StreamNext(tar)) {
            any = true;
            char url[kWmlsMaxUrl + 1];
            int n = std::snprintf(url, sizeof url, "%s%s/%s", kPackageScheme, packageName, entry);
            // Entries whose URL does not fit kWmlsMaxUrl are skipped, not cut short.
            if (n < 0 || static_cast<size_t>(n) >= sizeof url) continue;
            WmlsPackage* p = nullptr;
            // Entries already loaded are left alone, so calling this again on the same archive
            // adds only the new entries.
            if (wmlsFindModule(url, &p)) continue;
            // Clears an error left by a failed entry, so it does not stop the next entry from
            // loading.
            QxStreamSetLastError(tar, 0);
            wmlsLoadModuleFromStream(tar, url, p);
        }
        QxStreamDestroy(tar);
    }
    QxStreamDestroy(file);
    // True when the archive had any entry, even if some or all of them failed to load.
    return any;
}

void wmlsUnloadModules() {
    WI_LOG(WI_TRACE_GENERAL, 1, "wmlsUnloadModules");
    // The fast path and the generation are reset before anything is freed.
    g_last_l_module = nullptr;
    cacheChanged();
    // Each package is unlinked before it is destroyed, so gWIModules never points at a freed
    // package.
    while (gWIModules) {
        WmlsPackage* p = gWIModules;
        gWIModules = p->next;
        wmlsDestroyPackage(&p);
    }
}

bool wmlsUnloadPackage(const char* url) {
    if (!isPackageUrl(url)) return false;
    // Everything after the scheme must equal the package name exactly, so the URL is the scheme
    // followed by the bare name, with no slash or file.
    const char* name = url + kSchemeLen;
    for (WmlsPackage** pp = &gWIModules; *pp; pp = &(*pp)->next) {
        WmlsPackage* p = *pp;
        // Named packages only: the plain-file package, whose name is empty, never matches here.
        if (p->nameLength > 0 && std::strcmp(p->name, name) == 0) {
            // Code that is running (anywhere on the call stack) must stay loaded.
            for (WmlsModule* m = p->first; m; m = m->next)
                if (m->activeCalls > 0) {
                    WI_LOG(WI_TRACE_LOADER, 0, "Unload refused (running): \"%s\"", url);
                    return false;
                }
            WI_LOG(WI_TRACE_LOADER, 0, "Unload: \"%s\"", url);
            *pp = p->next;
            g_last_l_module = nullptr;
            cacheChanged();
            wmlsDestroyPackage(&p);
            return true;
        }
    }
    return false;
}

char* WmlsUtilGetPackage(const char* url) {
    const char* name;
    size_t len;
    // Null for plain URLs; otherwise a new terminated copy of the name, which the caller owns.
    if (!packageNameOf(url, &name, &len)) return nullptr;
    return dupText(name, len);
}

const char* WmlsUtilGetPackageFileName(const char* url) {
    const char* name;
    size_t len;
    if (!packageNameOf(url, &name, &len)) return url;
    // For a package URL, the text after the package name's slash; a plain URL is returned whole.
    return url + kSchemeLen + len + 1;
}

bool WmlsUtilGetFile(const char* url, char* dst) {
    if (!url || !dst) return false;
    const char* name;
    size_t len;
    if (!packageNameOf(url, &name, &len)) {
        // A plain URL is resolved as a file name just as it is.
        const char* t = WS_FileResourceTrueName(url);
        if (!t) return false;
        std::snprintf(dst, QX_TRUE_NAME_SIZE, "%s", t);
        return true;
    }
    // Tried in order: the name with ".qxtar", the bare name, then ".qxz". The first that resolves
    // wins.
    static constexpr const char* kSuffixes[] = {".qxtar", "", ".qxz"};
    for (const char* suffix : kSuffixes) {
        char candidate[QX_TRUE_NAME_SIZE];
        int n = std::snprintf(candidate, sizeof candidate, "%.*s%s", static_cast<int>(len), name, suffix);
        // A candidate that does not fit ends the search with false instead of trying a truncated
        // name.
        if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) return false;
        if (const char* t = WS_FileResourceTrueName(candidate)) {
            std::snprintf(dst, QX_TRUE_NAME_SIZE, "%s", t);
            return true;
        }
    }
    return false;
}

const char* wmlsLastLoadFailure() { return gLastLoadFailure; }

bool WmlsUtilGetByteCodeFile(char* dst, const char* url, int flag) {
    (void)flag;
    return WmlsUtilGetFile(url, dst);
}

QxStream* WmlsUtilCreateStreamExt(const char* file, const char* url, uint16_t mode) {
    if (!file || !url) return nullptr;
    // The archive stream reads just the entry named in the URL after the package.
    if (isPackageUrl(url)) return TAR_CreateStream(file, WmlsUtilGetPackageFileName(url), mode);
    return FILE_CreateStream(file, mode);
}

void WmlsUtilDeleteStream(QxStream** stream) {
    if (!stream || !*stream) return;
    // Also sets the caller's pointer to null, so a second delete does nothing.
    QxStreamDestroy(*stream);  // an archive stream made by TAR_CreateStream owns its file stream
    *stream = nullptr;
}

void wmlsRankModulesPackage(WmlsPackage* package) {
    // The hook is optional; with none installed, nothing happens.
    if (QX_Services().packageUsed) QX_Services().packageUsed(package);
}
