// The hash and crypt modules against the libraries under them, on one
// megabyte:
//   SHA-1, MD5      "update" native on a 1 MB buffer   vs  EVP_DigestUpdate on the same bytes
//   CRC-32          "update" native                    vs  zlib's crc32
//   AES-128-CBC,    "encrypt" native, buffer to buffer  vs  EVP_EncryptUpdate on the same bytes
//   3DES-CBC
// The natives are called with argument and result cells, as the interpreter
// calls them. Times are CPU time of the thread (the machine is shared), the
// module and the library measured in turn on each run.
//   crypto_bench [RUNS]   prints "name module_ms library_ms megabytes" lines:
//                         medians of RUNS runs (default 5)
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "libs/crypto/crypto_module.h"
#include "libs/crypto/hash_module.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

// One megabyte (1 << 20 bytes): the size of both script buffers, the length argument passed to
// each native, and the byte count passed to each library call.
constexpr uint32_t kMegabyte = 1048576;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Looks a native up by module URL and name and exits with status 1 when it is not registered, so
// every function used later is non-null.
WmlsNativeFn native(const char* url, const char* name) {
    if (WmlsNativeEntry* e = wmlsFindNative(url, name)) return e->fn;
    std::fprintf(stderr, "crypto_bench: no native %s in %s\n", name, url);
    std::exit(1);
}

// A script variable: holds one reference to an external.
struct Var {
    WmlsValue v{};
    Var() { v.type = WMLS_INVALID; }
    ~Var() { wiValueRelease(&v, true); }
    // Releases the value held so far, then takes the result's value and adds one reference for the
    // variable. It leaves the result invalid, so afterwards only this variable (here or in the
    // destructor) releases that value.
    void take(WmlsValue* result) {
        wiValueRelease(&v, true);
        v = *result;
        if (WmlsExternal* e = wiExternalRecord(&v)) ++e->refs;
        result->type = WMLS_INVALID;
    }
};

// Calls the native the way the interpreter does: copies of the arguments in consecutive cells and
// a result that starts as an empty string. There are only four cells, so at most four arguments;
// encrypt uses all four.
void call(WmlsNativeFn fn, std::vector<const WmlsValue*> args, Var* out) {
    WmlsValue cells[4];
    for (size_t i = 0; i < args.size(); ++i) wiValueCopy(&cells[i], args[i]);
    WmlsValue result{};
    wiSetEmptyString(&result);
    fn(cells, &result);
    for (size_t i = 0; i < args.size(); ++i) wiValueRelease(&cells[i], false);
    if (out) out->take(&result);
    else wiValueRelease(&result, false);
}

// Parses the text two hex digits at a time; a trailing odd digit is dropped. For example, the
// 48-digit 3DES key gives 24 bytes.
void buffer(Var* var, const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    WmlsValue result{};
    WmlsBufferSetResult(&result, bytes.data(), static_cast<uint32_t>(bytes.size()));
    var->take(&result);
}

void integer(Var* var, int32_t i) { wiSetInteger(&var->v, i); }

// megabytes is how many one-megabyte calls each side makes per run; it is printed so the times can
// be read per megabyte.
struct Measure {
    const char* name;
    int megabytes;
    std::function<void()> module;
    std::function<void()> library;
};

// Takes a copy and sorts it; with an even count this is the upper middle (4 runs gives index 2).
// It is never empty, because runs is at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // std::max keeps runs at 1 or more for "0" or non-numeric input.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    MdConfig cfg{gHeapSize, gHeapArea};
    md_Initialize(&cfg);
    if (!VM_Init() || !VM_Hash_register() || !VM_Hash_crc_register() || !VM_Hash_md5_register() ||
        !VM_Hash_sha_register() || !VM_Crypto_register()) {
        std::fprintf(stderr, "crypto_bench: the modules do not start\n");
        return 1;
    }
    const char* hashUrl = "package://libs#sec#hash/hash.wmlsc";
    const WmlsNativeFn update = native(hashUrl, "update");
    const WmlsNativeFn encrypt = native("package://libs#sec#crypt/crypt.wmlsc", "encrypt");

    Var data, out, length, none;
    {
        WmlsValue result{};
        WmlsBufferSetResult(&result, nullptr, kMegabyte);
        data.take(&result);
        WmlsBufferSetResult(&result, nullptr, kMegabyte);
        out.take(&result);
    }
    integer(&length, static_cast<int32_t>(kMegabyte));
    // The library side reads the same bytes the natives get through data.
    const uint8_t* bytes = WmlsBufferGetBlob(&data.v)->data;
    // Static, so the megabyte of library output stays off the stack.
    static uint8_t sink[kMegabyte];

    Var sha, md5, crc, zero, aes, des, aesKey, aesIv, desKey, desIv, two;
    call(native("package://libs#sec#hash/sha.wmlsc", "create"), {}, &sha);
    call(native("package://libs#sec#hash/md5.wmlsc", "create"), {}, &md5);
    integer(&zero, 0);
    call(native("package://libs#sec#hash/crc.wmlsc", "create"), {&zero.v}, &crc);
    buffer(&aesKey, "2b3f4c92420bce57e3989dce43c2c7c5");
    buffer(&aesIv, "000102030405060708090a0b0c0d0e0f");
    buffer(&desKey, "0123456789abcdef23456789abcdef01456789abcdef0123");
    buffer(&desIv, "1234567890abcdef");
    integer(&two, 2);
    call(native("package://libs#sec#crypt/aes.wmlsc", "aes"), {&two.v, &aesKey.v, &aesIv.v}, &aes);
    call(native("package://libs#sec#crypt/des.wmlsc", "des"), {&two.v, &two.v, &desKey.v, &desIv.v}, &des);

    EVP_MD_CTX* mdSha = EVP_MD_CTX_new();
    EVP_MD_CTX* mdMd5 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(mdSha, EVP_sha1(), nullptr);
    EVP_DigestInit_ex(mdMd5, EVP_md5(), nullptr);
    EVP_CIPHER_CTX* evpAes = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* evpDes = EVP_CIPHER_CTX_new();
    // Only the first three key bytes are set and the rest are zero; AES-128 uses 16 bytes and 3DES
    // all 24. These keys differ from the module's, since only speed is compared.
    const uint8_t key[24] = {1, 2, 3}, iv[16] = {};
    EVP_EncryptInit_ex(evpAes, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_EncryptInit_ex(evpDes, EVP_des_ede3_cbc(), nullptr, key, iv);
    // With padding off, each update encrypts the whole megabyte, which is a multiple of both the
    // 16- and 8-byte block sizes.
    EVP_CIPHER_CTX_set_padding(evpAes, 0);
    EVP_CIPHER_CTX_set_padding(evpDes, 0);
    uLong crcValue = 0;

    // The returned lambdas capture the variables by reference, so sha, md5, crc, aes and des must
    // outlive measures; all are locals of main.
    auto digestCall = [&](Var& h) { return [&] { call(update, {&h.v, &data.v, &length.v}, nullptr); }; };
    auto cipherCall = [&](Var& c) { return [&] { call(encrypt, {&c.v, &data.v, &out.v, &length.v}, nullptr); }; };
    auto evpCipher = [&](EVP_CIPHER_CTX* c) {
        return [&, c] {
            int n = 0;
            // The output length is ignored and each call overwrites sink, while the CBC chain
            // carries on from the previous call.
            EVP_EncryptUpdate(c, sink, &n, bytes, static_cast<int>(kMegabyte));
        };
    };
    const Measure measures[] = {
        {"sha1", 20, digestCall(sha), [&] { EVP_DigestUpdate(mdSha, bytes, kMegabyte); }},
        {"md5", 20, digestCall(md5), [&] { EVP_DigestUpdate(mdMd5, bytes, kMegabyte); }},
        {"crc32", 20, digestCall(crc), [&] { crcValue = crc32(crcValue, bytes, kMegabyte); }},
        {"aes128cbc", 20, cipherCall(aes), evpCipher(evpAes)},
        {"tdescbc", 2, cipherCall(des), evpCipher(evpDes)},
    };
    for (const Measure& m : measures) {
        std::vector<double> module, library;
        // One untimed call per side before the runs.
        m.module();  // warm
        m.library();
        for (int r = 0; r < runs; ++r) {
            double start = cpuMs();
            // The module and the library are timed in turn within each run, so both see the same
            // load on the shared machine.
            for (int i = 0; i < m.megabytes; ++i) m.module();
            module.push_back(cpuMs() - start);
            start = cpuMs();
            for (int i = 0; i < m.megabytes; ++i) m.library();
            library.push_back(cpuMs() - start);
        }
        std::printf("%s %.3f %.3f %d\n", m.name, median(module), median(library), m.megabytes);
    }
    // Errors raised by any native are checked once, after all measurements.
    if (wiGetError() != 0) {
        std::fprintf(stderr, "crypto_bench: error %d\n", wiGetError());
        return 1;
    }
    EVP_MD_CTX_free(mdSha);
    EVP_MD_CTX_free(mdMd5);
    EVP_CIPHER_CTX_free(evpAes);
    EVP_CIPHER_CTX_free(evpDes);
    return crcValue == 12345 ? 2 : 0;  // keeps the CRC from being optimised away
}
