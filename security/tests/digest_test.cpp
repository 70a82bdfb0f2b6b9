// SHA-1, MD5 and CRC-32: the FIPS 180 and RFC 1321 examples (checked with
// Python's hashlib and zlib), data fed in pieces, a finish that lets more
// data follow, and contexts of the other kind refused.
#include <string>

#include "security/qx_digest.h"
#include "security/tests/security_test_support.h"

namespace {

// Fixture whose tests must return every arena block they take, so each helper below frees its
// context and output blob before returning.
class Digest : public ArenaTest {
protected:
    // The digest of the text fed in pieces of the given size.
    static std::string Of(bool sha, const std::string& text, size_t piece) {
        QxDigestContext* c = sha ? QX_SHA1Init() : QX_MD5Init();
        for (size_t at = 0; at < text.size(); at += piece) {
            // The last piece takes what is left: 1000000 bytes in pieces of 7 make 142857 full
            // pieces and a final piece of 1 byte.
            const auto n = static_cast<uint32_t>(std::min(piece, text.size() - at));
            const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + at);
            EXPECT_TRUE(sha ? QX_SHA1Update(c, bytes, n) : QX_MD5Update(c, bytes, n));
        }
        // The result goes into a fresh long blob, read as hex and destroyed before returning so
        // the arena stays balanced.
        auto* out = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
        EXPECT_TRUE(sha ? QX_SHA1Finish(c, out) : QX_MD5Finish(c, out));
        std::string hex = Hex(out->data, out->len);
        TypeDestroy(QX_TYPE_LONGBLOB, &out);
        if (sha) QX_SHA1Destroy(&c);
        else QX_MD5Destroy(&c);
        // Destroy is expected to null the caller's pointer.
        EXPECT_EQ(c, nullptr);
        return hex;
    }
};

TEST_F(Digest, KnownDigests) {
    const struct {
        std::string text, sha1, md5;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "8215ef0796a20bcaaae116d3876c664a"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        // A piece of 1000000 feeds every text in a single update, while 7 and 64 split texts
        // across and along block edges.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000000}}) {
            // Byte-by-byte feeding is skipped for the million-byte text, which would need a
            // million updates per digest.
            if (piece == 1 && c.text.size() > 1000) continue;
            EXPECT_EQ(Of(true, c.text, piece), c.sha1) << c.text.size() << " bytes in pieces of " << piece;
            EXPECT_EQ(Of(false, c.text, piece), c.md5) << c.text.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST_F(Digest, FinishLetsMoreDataFollow) {
    QxDigestContext* c = QX_MD5Init();
    auto* out = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    ASSERT_TRUE(QX_MD5Update(c, reinterpret_cast<const uint8_t*>("ab"), 2));
    // After this finish the context still holds "ab", so the later finish gives the digest of
    // "abc", the same as in KnownDigests.
    ASSERT_TRUE(QX_MD5Finish(c, out));
    EXPECT_EQ(Hex(out->data, out->len), "187ef4436122d1cc2f40dc2b92f0eba0");
    ASSERT_TRUE(QX_MD5Update(c, reinterpret_cast<const uint8_t*>("c"), 1));
    ASSERT_TRUE(QX_MD5Finish(c, out));
    EXPECT_EQ(Hex(out->data, out->len), "900150983cd24fb0d6963f7d28e17f72");
    // A null pointer with length 0 is accepted and leaves the state unchanged.
    EXPECT_TRUE(QX_MD5Update(c, nullptr, 0));  // empty input is ignored
    // A context of the other kind is refused.
    EXPECT_FALSE(QX_SHA1Update(c, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_FALSE(QX_SHA1Finish(c, out));
    // A null context or a null output blob is refused, not dereferenced.
    EXPECT_FALSE(QX_MD5Finish(nullptr, out));
    EXPECT_FALSE(QX_MD5Finish(c, nullptr));
    EXPECT_FALSE(QX_SHA1Update(nullptr, nullptr, 0));
    TypeDestroy(QX_TYPE_LONGBLOB, &out);
    QX_MD5Destroy(&c);
}

TEST_F(Digest, OneShot) {
    uint8_t sha[20], md5[16];
    ASSERT_TRUE(QX_SHA1(reinterpret_cast<const uint8_t*>("abc"), 3, sha));
    // Null data of length 0 gives the digest of the empty text.
    ASSERT_TRUE(QX_MD5(nullptr, 0, md5));
    EXPECT_EQ(Hex(sha, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Digest, Crc32) {
    const auto* text = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(QX_CRC32Update(0, text, 9), 0xCBF43926u);
    // Passing the CRC of the first 4 bytes as the start value for the other 5 gives the CRC of all
    // 9.
    EXPECT_EQ(QX_CRC32Update(QX_CRC32Update(0, text, 4), text + 4, 5), 0xCBF43926u);
    EXPECT_EQ(QX_CRC32Update(0x12345678, text, 9), 0x01F4807Bu);  // zlib.crc32(b"123456789", 0x12345678)
    // With null data the start value comes back unchanged, even for a length of 5.
    EXPECT_EQ(QX_CRC32Update(77, nullptr, 5), 77u);
}

}  // namespace
