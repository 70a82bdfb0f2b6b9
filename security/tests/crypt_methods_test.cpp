// Crypt methods 1 to 5 through the crypt functions of typed/: the stored
// bytes of each method (DES and 3DES checked with `openssl enc -nopad` on the
// zero-padded text, PC1 against pc1_reference.py), reading back, the
// 248-byte limit of DES crypts, missing keys and vectors, a key left as it
// was set, and copies and assignments between methods.
#include <string>

#include "security/qx_crypt_methods.h"
#include "security/tests/security_test_support.h"

namespace {

class CryptMethods : public ArenaTest {
protected:
    void SetUp() override {
        ArenaTest::SetUp();
        ASSERT_TRUE(QXVM_CryptRegister());
    }

    // A crypt of the method with the key and vector given in hexadecimal
    // (none for ""); destroyed by the fixture.
    TCrypt* Make(uint32_t method, const std::string& key, const std::string& iv) {
        TestBlob k(Bytes(key)), v(Bytes(iv));
        TCrypt* c = CryptCreate(0, method, key.empty() ? nullptr : k.get());
        if (c && !iv.empty()) CryptSetInitVector(c, v.get());
        made_.push_back(c);
        return c;
    }
    void TearDown() override {
        for (TCrypt*& c : made_) TypeDestroy(QX_TYPE_CRYPT, &c);
        ArenaTest::TearDown();
    }
    static std::string Stored(const TCrypt* c) { return c->data ? Hex(c->data, c->len) : ""; }
    static std::string Read(TCrypt* c) {
        uint8_t out[256] = {};
        uint8_t n = 0;
        if (!CryptGet(c, out, &n)) return "(failed)";
        return Hex(out, n);
    }

    std::vector<TCrypt*> made_;
};

TEST_F(CryptMethods, StoredBytesAndReadingBack) {
    const std::string text = "4e6f7720697320746865";  // "Now is the"
    const struct {
        uint32_t method;
        const char *key, *iv, *stored, *read;
    } cases[] = {
        {QX_CRYPT_NOT, "", "", "b19088df968cdf8b979a", "4e6f7720697320746865"},
        // XOR with "ab" repeated.
        {QX_CRYPT_XOR, "6162", "", "2f0d1642081141160907", "4e6f7720697320746865"},
        // PC1 with "0123456789abcdef".
        {QX_CRYPT_PC1, "30313233343536373839616263646566", "", nullptr, "4e6f7720697320746865"},
        {QX_CRYPT_DES, "0123456789abcdef", "1234567890abcdef", "e5c7cdde872bf27c14d9ca7e06235ad6",
         "4e6f7720697320746865000000000000"},
        {QX_CRYPT_3DES, "0123456789abcdef23456789abcdef01", "1234567890abcdef", "134b98f8eeb3f607696ed6848af1b4be",
         "4e6f7720697320746865000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        TCrypt* crypt = Make(c.method, c.key, c.iv);
        ASSERT_NE(crypt, nullptr);
        const auto plain = Bytes(text);
        ASSERT_TRUE(CryptSet(crypt, plain.data(), static_cast<uint32_t>(plain.size())));
        if (c.stored) {
            EXPECT_EQ(Stored(crypt), c.stored);
        }
        EXPECT_NE(Stored(crypt), text) << "the content is kept enciphered";
        EXPECT_EQ(Read(crypt), std::string(c.read).substr(0, 2 * crypt->len));
        EXPECT_EQ(TypeSize(QX_TYPE_CRYPT, crypt), crypt->len + 1u);
    }
}

TEST_F(CryptMethods, Pc1StoredBytesMatchTheReference) {
    TCrypt* crypt = Make(QX_CRYPT_PC1, "30313233343536373839616263646566", "");
    const auto plain = Bytes("48656c6c6f2c2050433121");
    ASSERT_TRUE(CryptSet(crypt, plain.data(), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(Stored(crypt), "d61a496e0f316fe4f5339f");
    // A key shorter than 16 bytes is extended with zeros: "key".
    TCrypt* shortKey = Make(QX_CRYPT_PC1, "6b6579", "");
    ASSERT_TRUE(CryptSet(shortKey, reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ(Stored(shortKey), "f34290");
    EXPECT_EQ(shortKey->key->len, 3u) << "the crypt's key is left as it was set";
}

// 248 plain bytes round up to 248; 249 to 255 would need 256 stored bytes.
TEST_F(CryptMethods, DesCryptsTakeAtMost248Bytes) {
    for (uint32_t method : {QX_CRYPT_DES, QX_CRYPT_3DES}) {
        TCrypt* crypt = Make(method, "0123456789abcdef23456789abcdef01", "1234567890abcdef");
        std::vector<uint8_t> zeros(255, 0);
        ASSERT_TRUE(CryptSet(crypt, zeros.data(), 248));
        EXPECT_EQ(crypt->len, 248);
        if (method == QX_CRYPT_3DES) {
            EXPECT_EQ(Hex(crypt->data + 240, 8), "0aa6c84ca74b9920");
        }
        for (uint32_t n = 249; n <= 255; ++n) {
            EXPECT_FALSE(CryptSet(crypt, zeros.data(), n)) << n;
            EXPECT_EQ(crypt->len, 0) << "nothing half enciphered is kept";
        }
        ASSERT_TRUE(CryptSet(crypt, zeros.data(), 241));
        EXPECT_EQ(crypt->len, 248);
    }
}

TEST_F(CryptMethods, TripleDesKeyIsNotChanged) {
    TCrypt* crypt = Make(QX_CRYPT_3DES, "0123456789abcdef", "1234567890abcdef");
    ASSERT_TRUE(CryptSet(crypt, reinterpret_cast<const uint8_t*>("12345678"), 8));
    EXPECT_EQ(crypt->key->len, 8u);
}

TEST_F(CryptMethods, MissingKeyOrVectorFails) {
    const uint8_t plain[3] = {1, 2, 3};
    const struct {
        uint32_t method;
        const char *key, *iv;
    } cases[] = {
        {QX_CRYPT_XOR, "", ""},
        {QX_CRYPT_PC1, "", ""},
        {QX_CRYPT_DES, "", "1234567890abcdef"},
        {QX_CRYPT_DES, "0123456789abcdef", ""},
        {QX_CRYPT_DES, "0123456789abcdef", "12345678"},  // a vector of 4 bytes
        {QX_CRYPT_3DES, "01234567", "1234567890abcdef"},  // a key of 4 bytes
    };
    for (const auto& c : cases) {
        TCrypt* crypt = Make(c.method, c.key, c.iv);
        ASSERT_NE(crypt, nullptr);
        EXPECT_FALSE(CryptSet(crypt, plain, 3)) << c.method << " key " << c.key << " iv " << c.iv;
    }
    uint8_t out[8];
    for (uint32_t method = QX_CRYPT_NOT; method <= QX_CRYPT_3DES; ++method) {
        const TCryptMethod* entry = CryptGetRegistered(method);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->write(plain, out, 3, nullptr));
        EXPECT_FALSE(entry->read(plain, out, nullptr, nullptr));
    }
}

// A method changed under stored bytes that are not whole DES blocks: the
// read fails instead of running past them.
TEST_F(CryptMethods, DesReadOfPartialBlocksFails) {
    TCrypt* crypt = Make(QX_CRYPT_NOT, "0123456789abcdef", "1234567890abcdef");
    ASSERT_TRUE(CryptSet(crypt, reinterpret_cast<const uint8_t*>("abcde"), 5));
    crypt->method = QX_CRYPT_DES;
    crypt->methodEntry = CryptGetRegistered(QX_CRYPT_DES);
    EXPECT_EQ(Read(crypt), "(failed)");
}

// Assignment deciphers with the source's method and enciphers with the
// destination's (which takes the source's method and key); equality
// compares plain texts.
TEST_F(CryptMethods, CopiesAndEquality) {
    TCrypt* a = Make(QX_CRYPT_DES, "0123456789abcdef", "1234567890abcdef");
    TCrypt* b = Make(QX_CRYPT_DES, "0123456789abcdef", "1234567890abcdef");
    TCrypt* c = Make(QX_CRYPT_XOR, "77", "");
    ASSERT_TRUE(CryptSet(a, reinterpret_cast<const uint8_t*>("Now is t"), 8));
    ASSERT_TRUE(CryptSet(b, reinterpret_cast<const uint8_t*>("Now is t"), 8));
    EXPECT_TRUE(CryptEquals(a, b));
    ASSERT_TRUE(CryptSetFromCrypt(c, a));
    EXPECT_EQ(Read(c), "4e6f772069732074");
    EXPECT_EQ(Stored(c), "391800571e045703");  // XOR 0x77
    auto* copy = static_cast<TCrypt*>(TypeDup(QX_TYPE_CRYPT, a));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Stored(copy), "e5c7cdde872bf27c");
    EXPECT_EQ(Read(copy), "4e6f772069732074");
    TypeDestroy(QX_TYPE_CRYPT, &copy);
}

TEST_F(CryptMethods, EmptyContent) {
    for (uint32_t method = QX_CRYPT_NOT; method <= QX_CRYPT_3DES; ++method) {
        TCrypt* crypt = Make(method, "0123456789abcdef", "1234567890abcdef");
        static const uint8_t kNothing = 0;
        ASSERT_TRUE(CryptSet(crypt, &kNothing, 0)) << method;
        EXPECT_EQ(crypt->len, 0) << method;
        char text[256];
        EXPECT_TRUE(CryptGetString(crypt, text));
        EXPECT_STREQ(text, "");
    }
}

}  // namespace
