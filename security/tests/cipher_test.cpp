// DES, triple DES and AES contexts: published vectors (the DES textbook
// block, the "Now is the time for all " CBC message, FIPS-197 and
// SP 800-38A AES), others checked with `openssl enc -nopad`; the key rules
// of triple DES, CBC chaining across calls until a reset, zero padding, and
// the arguments refused.
#include <string>

#include "security/qx_cipher.h"
#include "security/qx_evp.h"
#include "security/tests/security_test_support.h"

namespace {

// The 24-byte message in hexadecimal: three DES blocks, so CBC chains across all of them.
constexpr const char* kNowIsTheTime = "4e6f77206973207468652074696d6520666f7220616c6c20";

// key, iv, plain and cipher are hexadecimal. An empty iv gives an empty blob, which the ECB rows
// pass.
struct DesCase {
    const char* what;
    int algorithm, mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

// openssl enc -des-ecb / -des-cbc / -des-ede3-cbc / -des-ede3-ecb -K key -iv iv -nopad
const DesCase kDesCases[] = {
    {"DES ECB textbook", QX_DES_SINGLE, QX_CIPHER_ECB, "133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
    {"DES CBC", QX_DES_SINGLE, QX_CIPHER_CBC, "0123456789abcdef", "1234567890abcdef", kNowIsTheTime,
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"DES uses the first 8 key bytes", QX_DES_SINGLE, QX_CIPHER_ECB, "133457799bbcdff1ffee", "", "0123456789abcdef",
     "85e813540f0ab405"},
    {"3DES CBC K1 K2 K3", QX_DES_TRIPLE, QX_CIPHER_CBC, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "1234567890abcdef", kNowIsTheTime, "f3c0ff026c023089656fbb169def7edb30ba36075d6f0176"},
    {"3DES CBC 16-byte key is K1 K2 K1", QX_DES_TRIPLE, QX_CIPHER_CBC, "0123456789abcdef23456789abcdef01",
     "1234567890abcdef", kNowIsTheTime, "134b98f8eeb3f6079f1a82e0640d5f2f8e090661c42864a1"},
    {"3DES ECB 16-byte key", QX_DES_TRIPLE, QX_CIPHER_ECB, "0123456789abcdef23456789abcdef01", "",
     "4e6f77206973207468652074696d6520", "b7835779ee26acb75d2731a8d9b40162"},
    // K1 then K2 = 8 zero bytes, then K1 again.
    {"3DES 8-byte key extended with zeros", QX_DES_TRIPLE, QX_CIPHER_ECB, "0123456789abcdef", "", "4e6f772069732074",
     "f3cec73f5a866b7e"},
};

class Cipher : public ArenaTest {};

TEST_F(Cipher, DesVectorsEncipherAndDecipher) {
    for (const DesCase& c : kDesCases) {
        SCOPED_TRACE(c.what);
        // out and back start empty. Encrypt sizes out itself, while decrypt needs back sized
        // first.
        TestBlob key(Bytes(c.key)), iv(Bytes(c.iv)), plain(Bytes(c.plain)), out({}), back({});
        QxDesContext* des = QX_DESCreate(c.algorithm, c.mode, key.get(), iv.get());
        ASSERT_NE(des, nullptr);
        ASSERT_TRUE(QX_DESEncrypt(des, plain.get(), out.get()));
        EXPECT_EQ(out.hex(), c.cipher);
        // A DES context has one running vector for both directions. Without the reset, a CBC
        // decipher would chain from the last cipher block instead of the initial vector.
        ASSERT_TRUE(QX_DESReset(des));
        ASSERT_TRUE(BlobResize(back.get(), out.get()->len));
        ASSERT_TRUE(QX_DESDecrypt(des, out.get(), back.get()));
        EXPECT_EQ(back.hex(), c.plain);
        QX_DESDestroy(&des);
        // Destroy clears the caller's pointer.
        EXPECT_EQ(des, nullptr);
    }
}

TEST_F(Cipher, SingleDesWithoutTheLegacyProviderIsTripleDesWithEqualKeys) {
    // Encrypt-decrypt-encrypt with three equal keys reduces to single DES, so every single DES row
    // must still match with the legacy provider off.
    qxEvpDisableLegacyForTests(true);
    for (const DesCase& c : kDesCases) {
        if (c.algorithm != QX_DES_SINGLE) continue;
        SCOPED_TRACE(c.what);
        TestBlob key(Bytes(c.key)), iv(Bytes(c.iv)), plain(Bytes(c.plain)), out({});
        QxDesContext* des = QX_DESCreate(c.algorithm, c.mode, key.get(), iv.get());
        ASSERT_NE(des, nullptr);
        ASSERT_TRUE(QX_DESEncrypt(des, plain.get(), out.get()));
        EXPECT_EQ(out.hex(), c.cipher);
        QX_DESDestroy(&des);
    }
    // Restores the provider for the tests that follow.
    qxEvpDisableLegacyForTests(false);
}

TEST_F(Cipher, TripleDesExtendsShortKeysInTheBlob) {
    const struct {
        size_t given, after;
    } cases[] = {{8, 16}, {15, 16}, {16, 16}, {17, 24}, {23, 24}, {24, 24}, {30, 30}};
    for (const auto& c : cases) {
        // Every given byte is 0x5A, so a zero in the last position can only be padding.
        TestBlob key(std::vector<uint8_t>(c.given, 0x5A));
        QxDesContext* des = QX_DESCreate(QX_DES_TRIPLE, QX_CIPHER_ECB, key.get(), nullptr);
        ASSERT_NE(des, nullptr) << c.given;
        // The caller's key blob itself is lengthened.
        EXPECT_EQ(key.get()->len, c.after) << c.given;
        // For example, 15 bytes become 16 with a zero last byte, while 16 bytes keep 0x5A there.
        EXPECT_EQ(key.get()->data[c.after - 1], c.after > c.given ? 0 : 0x5A) << c.given;
        QX_DESDestroy(&des);
    }
    // 17 bytes become K1 K2 K3 with K3 = the 17th byte and 7 zeros.
    TestBlob key(Bytes("0123456789abcdef23456789abcdef0145")), plain(Bytes("4e6f772069732074")), out({});
    // The same key written out in full with the seven zeros; both contexts must encipher alike.
    TestBlob full(Bytes("0123456789abcdef23456789abcdef014500000000000000")), outFull({});
    QxDesContext* a = QX_DESCreate(QX_DES_TRIPLE, QX_CIPHER_ECB, key.get(), nullptr);
    QxDesContext* b = QX_DESCreate(QX_DES_TRIPLE, QX_CIPHER_ECB, full.get(), nullptr);
    ASSERT_TRUE(QX_DESEncrypt(a, plain.get(), out.get()));
    ASSERT_TRUE(QX_DESEncrypt(b, plain.get(), outFull.get()));
    EXPECT_EQ(out.hex(), outFull.hex());
    QX_DESDestroy(&a);
    QX_DESDestroy(&b);
}

// There is no algorithm field: the rows tell AES-128, -192 and -256 apart only by key length.
struct AesCase {
    const char* what;
    int mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

// The FIPS-197 rows use one block and the SP 800-38A rows use two, so chaining is covered.
const AesCase kAesCases[] = {
    {"FIPS-197 AES-128", QX_CIPHER_ECB, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 AES-192", QX_CIPHER_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"SP 800-38A CBC-AES128", QX_CIPHER_CBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"SP 800-38A CBC-AES256", QX_CIPHER_CBC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    // A mode other than CBC is ECB; a vector given to ECB is not used.
    {"mode 7 is ECB", 7, "000102030405060708090a0b0c0d0e0f", "ffffffffffffffffffffffffffffffff",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
};

TEST_F(Cipher, AesVectorsEncipherAndDecipher) {
    for (const AesCase& c : kAesCases) {
        SCOPED_TRACE(c.what);
        TestBlob key(Bytes(c.key)), iv(Bytes(c.iv)), plain(Bytes(c.plain)), out({}), back({});
        QxAesContext* aes = QX_AESCreate(c.mode, key.get(), iv.get());
        ASSERT_NE(aes, nullptr);
        // There is no reset between encrypt and decrypt. AES keeps a running vector per direction,
        // so the decipher still starts from the initial vector.
        ASSERT_TRUE(QX_AESEncrypt(aes, plain.get(), out.get()));
        EXPECT_EQ(out.hex(), c.cipher);
        // Decrypt writes into a blob that must already have the cipher text's length.
        ASSERT_TRUE(BlobResize(back.get(), out.get()->len));
        ASSERT_TRUE(QX_AESDecrypt(aes, out.get(), back.get()));
        EXPECT_EQ(back.hex(), c.plain);
        QX_AESDestroy(&aes);
    }
}

// Two calls give what one call over both blocks gives, until a reset.
TEST_F(Cipher, CbcChainsAcrossCallsUntilReset) {
    // The two halves of the SP 800-38A CBC-AES128 message, enciphered in separate calls.
    TestBlob key(Bytes("2b7e151628aed2a6abf7158809cf4f3c")), iv(Bytes("000102030405060708090a0b0c0d0e0f"));
    TestBlob first(Bytes("6bc1bee22e409f96e93d7e117393172a")), second(Bytes("ae2d8a571e03ac9c9eb76fac45af8e51"));
    TestBlob out({});
    QxAesContext* aes = QX_AESCreate(QX_CIPHER_CBC, key.get(), iv.get());
    ASSERT_TRUE(QX_AESEncrypt(aes, first.get(), out.get()));
    // Equal to the first half of that row's single-call cipher text.
    EXPECT_EQ(out.hex(), "7649abac8119b246cee98e9b12e9197d");
    ASSERT_TRUE(QX_AESEncrypt(aes, second.get(), out.get()));
    // The second call chains from the first call's last cipher block, so it gives the second half.
    EXPECT_EQ(out.hex(), "5086cb9b507219ee95db113a917678b2");
    // Reset brings back the initial vector, so the first block gives the same output again.
    ASSERT_TRUE(QX_AESReset(aes));
    ASSERT_TRUE(QX_AESEncrypt(aes, first.get(), out.get()));
    EXPECT_EQ(out.hex(), "7649abac8119b246cee98e9b12e9197d");
    QX_AESDestroy(&aes);

    TestBlob desKey(Bytes("0123456789abcdef")), desIv(Bytes("1234567890abcdef"));
    // The first two blocks of the DES CBC message in two calls. Their outputs are the first 16
    // bytes of that row's cipher text.
    TestBlob now(Bytes("4e6f772069732074")), is(Bytes("68652074696d6520")), desOut({});
    QxDesContext* des = QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_CBC, desKey.get(), desIv.get());
    ASSERT_TRUE(QX_DESEncrypt(des, now.get(), desOut.get()));
    EXPECT_EQ(desOut.hex(), "e5c7cdde872bf27c");
    ASSERT_TRUE(QX_DESEncrypt(des, is.get(), desOut.get()));
    EXPECT_EQ(desOut.hex(), "43e934008c389c0f");
    QX_DESDestroy(&des);
}

// AES keeps one running vector per direction: deciphering right after
// enciphering starts from the initial vector. DES has one for both: the
// decipher goes on from the last cipher block.
TEST_F(Cipher, RunningVectorsPerDirection) {
    TestBlob key(Bytes("2b7e151628aed2a6abf7158809cf4f3c")), iv(Bytes("000102030405060708090a0b0c0d0e0f"));
    TestBlob plain(Bytes("6bc1bee22e409f96e93d7e117393172a")), out({}), back({});
    QxAesContext* aes = QX_AESCreate(QX_CIPHER_CBC, key.get(), iv.get());
    ASSERT_TRUE(QX_AESEncrypt(aes, plain.get(), out.get()));
    ASSERT_TRUE(BlobResize(back.get(), 16));
    // Deciphering right after enciphering, with no reset, gives the plain text back.
    ASSERT_TRUE(QX_AESDecrypt(aes, out.get(), back.get()));
    EXPECT_EQ(back.hex(), "6bc1bee22e409f96e93d7e117393172a");
    QX_AESDestroy(&aes);

    // DES CBC: "Now is t" enciphers to e5c7cdde872bf27c (vector above).
    // Deciphering that block next gives D(C) ^ C = ("Now is t" ^ IV) ^ C.
    TestBlob desKey(Bytes("0123456789abcdef")), desIv(Bytes("1234567890abcdef"));
    TestBlob now(Bytes("4e6f772069732074")), desOut({}), desBack({});
    QxDesContext* des = QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_CBC, desKey.get(), desIv.get());
    ASSERT_TRUE(QX_DESEncrypt(des, now.get(), desOut.get()));
    ASSERT_TRUE(BlobResize(desBack.get(), 8));
    // For DES, the same order deciphers with the running vector left by encryption, which is the
    // cipher block itself.
    ASSERT_TRUE(QX_DESDecrypt(des, desOut.get(), desBack.get()));
    const std::vector<uint8_t> p = Bytes("4e6f772069732074"), v = Bytes("1234567890abcdef"), c = Bytes("e5c7cdde872bf27c");
    std::vector<uint8_t> expected(8);
    for (int i = 0; i < 8; ++i) expected[i] = p[i] ^ v[i] ^ c[i];
    EXPECT_EQ(desBack.hex(), Hex(expected));
    QX_DESDestroy(&des);
}

TEST_F(Cipher, ShortInputIsExtendedWithZeros) {
    // Nine bytes: the textbook block followed by one more byte.
    TestBlob key(Bytes("133457799bbcdff1")), plain(Bytes("0123456789abcdef01")), out({});
    QxDesContext* des = QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_ECB, key.get(), nullptr);
    ASSERT_TRUE(QX_DESEncrypt(des, plain.get(), out.get()));
    // Padding is applied to the caller's blob, not to a copy.
    EXPECT_EQ(plain.get()->len, 16u);  // the input blob is extended too
    EXPECT_EQ(plain.hex(), "0123456789abcdef0100000000000000");
    ASSERT_EQ(out.get()->len, 16u);
    // The first block is the textbook one, so under ECB it enciphers to the textbook result.
    EXPECT_EQ(out.hex().substr(0, 16), "85e813540f0ab405");
    QX_DESDestroy(&des);
}

TEST_F(Cipher, LengthsPastTheBlobLimitAreRefused) {
    // 65530 is not a multiple of 16.
    TestBlob key(Bytes("000102030405060708090a0b0c0d0e0f")), big(std::vector<uint8_t>(65530, 1)), out({});
    QxAesContext* aes = QX_AESCreate(QX_CIPHER_ECB, key.get(), nullptr);
    EXPECT_FALSE(QX_AESEncrypt(aes, big.get(), out.get()));  // 65530 rounds up to 65536
    // The refused input is left at its length, not padded.
    EXPECT_EQ(big.get()->len, 65530u);
    // 65520 is 4095 whole blocks, so it needs no padding and fits.
    TestBlob fits(std::vector<uint8_t>(65520, 1));
    EXPECT_TRUE(QX_AESEncrypt(aes, fits.get(), out.get()));
    EXPECT_EQ(out.get()->len, 65520u);
    // Deciphering needs an output already that long.
    TestBlob small(std::vector<uint8_t>(16, 0));
    // A 16-byte output cannot take 65520 bytes, so decrypt fails rather than growing it.
    EXPECT_FALSE(QX_AESDecrypt(aes, fits.get(), small.get()));
    QX_AESDestroy(&aes);
}

TEST_F(Cipher, BadArgumentsAreRefused) {
    TestBlob key7(std::vector<uint8_t>(7, 1)), key8(std::vector<uint8_t>(8, 1)), iv7(std::vector<uint8_t>(7, 0));
    TestBlob iv8(std::vector<uint8_t>(8, 0)), key15(std::vector<uint8_t>(15, 1)), key16(std::vector<uint8_t>(16, 1));
    TestBlob iv15(std::vector<uint8_t>(15, 0)), x(std::vector<uint8_t>(8, 0));
    // DES refuses both a 7-byte key and a missing key.
    EXPECT_EQ(QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_ECB, key7.get(), nullptr), nullptr);
    EXPECT_EQ(QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_ECB, nullptr, nullptr), nullptr);
    // DES refuses mode 2 and algorithm 2, unlike AES, which treats an unknown mode as ECB.
    EXPECT_EQ(QX_DESCreate(QX_DES_SINGLE, 2, key8.get(), iv8.get()), nullptr);
    EXPECT_EQ(QX_DESCreate(2, QX_CIPHER_ECB, key8.get(), nullptr), nullptr);
    // CBC needs an 8-byte initial vector; a missing vector or a 7-byte one is refused.
    EXPECT_EQ(QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_CBC, key8.get(), nullptr), nullptr);
    EXPECT_EQ(QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_CBC, key8.get(), iv7.get()), nullptr);
    // AES refuses a 15-byte key, a missing key, and a 15-byte vector for CBC.
    EXPECT_EQ(QX_AESCreate(QX_CIPHER_ECB, key15.get(), nullptr), nullptr);
    EXPECT_EQ(QX_AESCreate(QX_CIPHER_ECB, nullptr, nullptr), nullptr);
    EXPECT_EQ(QX_AESCreate(QX_CIPHER_CBC, key16.get(), iv15.get()), nullptr);
    // A null context is refused by each of these calls.
    EXPECT_FALSE(QX_DESEncrypt(nullptr, x.get(), x.get()));
    EXPECT_FALSE(QX_AESDecrypt(nullptr, x.get(), x.get()));
    EXPECT_FALSE(QX_DESReset(nullptr));
    EXPECT_FALSE(QX_AESReset(nullptr));
    QxDesContext* des = QX_DESCreate(QX_DES_SINGLE, QX_CIPHER_ECB, key8.get(), nullptr);
    uint8_t bytes[12] = {};
    // EncryptBytes does not pad: 12 bytes are not whole 8-byte blocks and fail, while 8 bytes
    // succeed in place.
    EXPECT_FALSE(QX_DESEncryptBytes(des, bytes, bytes, 12));  // not whole blocks
    EXPECT_TRUE(QX_DESEncryptBytes(des, bytes, bytes, 8));
    QX_DESDestroy(&des);
    QX_DESDestroy(&des);  // a cleared reference does nothing
}

}  // namespace
