// Behaviour when the arena runs out: every operation of the security layer
// either gives its full, right result or fails cleanly (null or false),
// gives back every block it took, and leaves its inputs as they were. Each
// test sweeps the room left in a full arena from nothing upwards, so every
// allocation of an operation gets its turn to fail.
#include <functional>
#include <string>

#include "security/qx_bigint.h"
#include "security/qx_cipher.h"
#include "security/qx_crypt_methods.h"
#include "security/qx_digest.h"
#include "security/qx_rsa.h"
#include "security/tests/security_test_support.h"

namespace {

class SecurityOutOfMemory : public ::testing::Test {
protected:
    static constexpr uint32_t kArenaSize = 256 * 1024;

    void TearDown() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
    }

    // A fresh small arena with only `room` bytes left free.
    void Exhaust(size_t room) {
        hog_.clear();
        MdConfig cfg{kArenaSize, area_};
        md_Initialize(&cfg);
        void* reserve = nullptr;
        if (room) {
            ASSERT_TRUE(QX_MemMAlloc(&reserve, room));
        }
        for (size_t size = kArenaSize; size >= 1; size /= 2) {
            void* p = nullptr;
            while (QX_MemMAlloc(&p, size)) hog_.push_back(p);
        }
        if (reserve) QX_MemFree(&reserve);
    }

    // setup() makes the inputs on a roomy arena, then attempt() runs with
    // `room` bytes left, for growing room until it succeeds; it must have
    // failed at least once. attempt returns true on success and checks the
    // result itself.
    void Sweep(const std::function<bool()>& attempt, const char* what) {
        int failures = 0;
        for (size_t room = 0; room <= kArenaSize / 2; room = room < 1024 ? room + 16 : room + room / 8) {
            Exhaust(room);
            const uint32_t live = vDinamica;
            const bool done = attempt();
            EXPECT_EQ(vDinamica, live) << what << ": blocks kept at room " << room;
            if (::testing::Test::HasFailure()) return;
            if (done) {
                EXPECT_GT(failures, 0) << what << " never ran short";
                return;
            }
            ++failures;
        }
        ADD_FAILURE() << what << " never succeeded";
    }

    static std::string Text(const BigInt* v) {
        std::string out(BigInt_EncodedSize(v, BIGINT_CODEC_HEX), '\0');
        if (out.empty() || BigInt_IntHexEncode(v, out.data(), static_cast<uint32_t>(out.size())) != 0) return "(none)";
        out.pop_back();
        return out;
    }

    alignas(4096) static inline uint8_t area_[kArenaSize];
    std::vector<void*> hog_;
};

// Decodes a text on the current arena; null when memory runs out.
BigInt* Decoded(const char* text) {
    BigInt* v = BigInt_Create(0);
    if (v && BigInt_IntHexDecode(v, text, static_cast<uint32_t>(std::strlen(text))) != 0) BigInt_Destroy(&v);
    return v;
}

TEST_F(SecurityOutOfMemory, BigIntegerOperations) {
    // Python's product, quotient and sum of these two.
    const char* a = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const char* b = "-0FEDCBA9876543210F";
    const struct {
        const char* what;
        std::function<BigInt*(const BigInt*, const BigInt*)> op;
        std::string want;
    } ops[] = {
        {"mul", BigInt_Mul, "-121FA00AD77D7422469E3A1A3EA75423469E3A1A3EA75423347E9A0F6729E001"},
        {"div", BigInt_Div, "-1249249249249237ED797829CBC14E"},
        {"add", BigInt_Add, "0123456789ABCDEF0123456789ABCDDF13579BE02468ACE0"},
    };
    for (const auto& op : ops) {
        Sweep(
            [&] {
                BigInt* x = Decoded(a);
                BigInt* y = Decoded(b);
                BigInt* r = x && y ? op.op(x, y) : nullptr;
                const bool ok = r != nullptr;
                if (ok) {
                    EXPECT_EQ(Text(r), op.want) << op.what;
                }
                BigInt_Destroy(&x);
                BigInt_Destroy(&y);
                BigInt_Destroy(&r);
                return ok;
            },
            op.what);
    }
}

TEST_F(SecurityOutOfMemory, RsaEncryption) {
    // 2^511 + 1 with exponent 65537: the result only has to come out whole.
    std::string modulus = "80";
    modulus += std::string(124, '0');
    modulus += "01";
    Sweep(
        [&] {
            BigInt* n = Decoded(modulus.c_str());
            BigInt* e = Decoded("010001");
            uint8_t data[20] = {1, 2, 3}, out[64];
            uint32_t written = 0;
            const bool ok = n && e && QX_RSAEncrypt(n, e, QX_RSA_PADDING_PKCS1, data, sizeof data, out, &written);
            if (ok) {
                EXPECT_EQ(written, 64u);
            }
            BigInt_Destroy(&n);
            BigInt_Destroy(&e);
            return ok;
        },
        "rsa");
}

TEST_F(SecurityOutOfMemory, CipherContextsAndCrypts) {
    Sweep(
        [&] {
            TestBlob key(Bytes("0123456789abcdef23456789abcdef01")), iv(Bytes("1234567890abcdef"));
            TestBlob plain(Bytes("4e6f7720697320746865")), out({});
            if (!key.ok() || !iv.ok() || !plain.ok() || !out.ok()) return false;
            QxDesContext* des = QX_DESCreate(QX_DES_TRIPLE, QX_CIPHER_CBC, key.get(), iv.get());
            const bool ok = des && QX_DESEncrypt(des, plain.get(), out.get());
            if (ok) {
                EXPECT_EQ(out.hex(), "134b98f8eeb3f607696ed6848af1b4be");
            }
            QX_DESDestroy(&des);
            return ok;
        },
        "3des");
    ASSERT_TRUE(QXVM_CryptRegister());  // the registry is static: it takes no memory
    Sweep(
        [&] {
            TestBlob key(Bytes("0123456789abcdef")), iv(Bytes("1234567890abcdef"));
            if (!key.ok() || !iv.ok()) return false;
            TCrypt* c = CryptCreate(0, QX_CRYPT_DES, key.get());
            bool ok = c && CryptSetInitVector(c, iv.get()) &&
                      CryptSet(c, reinterpret_cast<const uint8_t*>("Now is the"), 10);
            if (ok) {
                EXPECT_EQ(Hex(c->data, c->len), "e5c7cdde872bf27c14d9ca7e06235ad6");
            } else if (c) {
                EXPECT_EQ(c->len, 0) << "nothing half enciphered is kept";
            }
            TypeDestroy(QX_TYPE_CRYPT, &c);
            return ok;
        },
        "des crypt");
    Sweep(
        [&] {
            QxDigestContext* sha = QX_SHA1Init();
            auto* digest = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
            const bool ok = sha && digest && QX_SHA1Update(sha, reinterpret_cast<const uint8_t*>("abc"), 3) &&
                            QX_SHA1Finish(sha, digest);
            if (ok) {
                EXPECT_EQ(Hex(digest->data, digest->len), "a9993e364706816aba3e25717850c26c9cd0d89d");
            }
            TypeDestroy(QX_TYPE_LONGBLOB, &digest);
            QX_SHA1Destroy(&sha);
            return ok;
        },
        "sha1");
}

}  // namespace
