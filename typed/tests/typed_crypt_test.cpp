// Enciphered fields and the crypt method table.
#include <cstring>
#include <string>

#include "typed/tests/typed_test_support.h"

namespace {

// Counts calls of invertRead, so a test can tell whether an operation deciphered stored bytes.
// SetUp sets it to zero, and tests that measure one step clear it again just before that step.
int gReads = 0;

// Enciphers by writing the complement of each plain byte into out. It never resizes, so the stored
// form keeps the plain length.
bool invertWrite(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt*) {
    for (uint32_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(~plain[i]);
    return true;
}
// Counts the call, then complements crypt->len stored bytes back into out and reports that count.
// Using crypt->len as the plain length only works because invertWrite stores exactly as many bytes
// as it is given.
bool invertRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt* crypt) {
    ++gReads;
    for (uint32_t i = 0; i < crypt->len; ++i) out[i] = static_cast<uint8_t>(~stored[i]);
    if (outLen) *outLen = crypt->len;
    return true;
}
// Stores a length byte before the bytes: the stored form is one byte longer.
bool prefixWrite(const uint8_t* plain, uint8_t*, uint32_t len, TCrypt* crypt) {
    // Ignores out and grows the crypt's own buffer to len + 1, because the stored form is longer
    // than the plain. "hello" becomes six stored bytes: 5 followed by the five letters. A failed
    // resize makes the write fail.
    if (!CryptResize(crypt, len + 1)) return false;
    crypt->data[0] = static_cast<uint8_t>(len);
    std::memcpy(crypt->data + 1, plain, len);
    return true;
}
// Takes the plain length from the first stored byte and copies that many bytes after it.
// crypt->len, which counts the extra byte, is never consulted.
bool prefixRead(const uint8_t* stored, uint8_t* out, uint8_t* outLen, TCrypt*) {
    std::memcpy(out, stored + 1, stored[0]);
    if (outLen) *outLen = stored[0];
    return true;
}
// Copies the plain bytes into out and then reports failure, so SetFailures can check that CryptSet
// does not keep what a failed write left behind. The len check skips the copy for an empty plain.
bool failingWrite(const uint8_t* plain, uint8_t* out, uint32_t len, TCrypt*) {
    if (len) std::memcpy(out, plain, len);  // leaves plain bytes behind, then fails
    return false;
}
// A read that reports no length.
bool silentRead(const uint8_t* stored, uint8_t* out, uint8_t*, TCrypt* crypt) {
    // Copies the stored bytes unchanged and writes 'Z' just past them without setting a length.
    // out therefore needs room for crypt->len + 1 bytes, and the caller has to close the text by
    // itself.
    std::memcpy(out, stored, crypt->len);
    out[crypt->len] = 'Z';
    return true;
}

// Method numbers registered by SetUp. Slot 0 is left to the built-in cryptNoneWrite and
// cryptNoneRead, and kReadOnly gets only a read function.
constexpr uint32_t kInvert = 1, kPrefix = 2, kFailing = 3, kSilent = 4, kReadOnly = 5;

class TypedCrypt : public TypedTest {
protected:
    // The TCryptMethod values are locals. Registration copies each one into gCryptMethods, which
    // MethodTableRegistration confirms by finding the table slot, not the local, behind
    // CryptGetRegistered.
    void SetUp() override {
        TypedTest::SetUp();
        const TCryptMethod invert{invertWrite, invertRead}, prefix{prefixWrite, prefixRead},
            failing{failingWrite, cryptNoneRead}, silent{cryptNoneWrite, silentRead}, readOnly{nullptr, invertRead};
        ASSERT_TRUE(CryptRegisterMethod(kInvert, &invert));
        ASSERT_TRUE(CryptRegisterMethod(kPrefix, &prefix));
        ASSERT_TRUE(CryptRegisterMethod(kFailing, &failing));
        ASSERT_TRUE(CryptRegisterMethod(kSilent, &silent));
        ASSERT_TRUE(CryptRegisterMethod(kReadOnly, &readOnly));
        gReads = 0;
    }
    // Clears every slot from 1 upward, so methods registered or altered by one test are gone
    // before the next. Slot 0 keeps the none method.
    void TearDown() override {
        for (uint32_t i = 1; i < QX_CRYPT_METHODS; ++i) gCryptMethods[i] = TCryptMethod{nullptr, nullptr};
        TypedTest::TearDown();
    }

    // CryptCreate copies the key, so the temporary blob is destroyed at once. The crypt starts at
    // size 0, and CryptSet then enciphers plain through the method. Its result is ignored, so a
    // method whose write fails yields an empty crypt, and an unregistered method yields null.
    static TCrypt* Make(uint32_t method, const std::string& plain, const std::string& key = "key") {
        TBlob* k = MakeBlob(key);
        TCrypt* c = CryptCreate(0, method, k);
        TypeDestroy(QX_TYPE_BLOB, &k);
        if (c) CryptSet(c, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<uint32_t>(plain.size()));
        return c;
    }
    // Reads into a 256-byte buffer, which holds 255 bytes and a terminator. "<fail>" marks a
    // failed read so it can't be mistaken for empty text.
    static std::string Plain(TCrypt* c) {
        char buffer[256];
        return CryptGetString(c, buffer) ? std::string(buffer) : std::string("<fail>");
    }
};

TEST_F(TypedCrypt, MethodTableRegistration) {
    // SetUp filled slots 1 and up; they are cleared here so the loop below can check that only
    // slot 0 is filled by default.
    for (uint32_t i = 1; i < QX_CRYPT_METHODS; ++i) gCryptMethods[i] = TCryptMethod{nullptr, nullptr};
    EXPECT_NE(CryptGetRegistered(0), nullptr);
    EXPECT_EQ(CryptGetRegistered(0)->write, &cryptNoneWrite);
    EXPECT_EQ(CryptGetRegistered(0)->read, &cryptNoneRead);
    for (uint32_t i = 1; i < QX_CRYPT_METHODS; ++i) EXPECT_EQ(CryptGetRegistered(i), nullptr) << i;
    EXPECT_EQ(CryptGetRegistered(6), nullptr);
    const TCryptMethod none{nullptr, nullptr}, writeOnly{invertWrite, nullptr};
    // An entry with both functions null is refused, as is a null entry and slot 6. One function is
    // enough: here a write, and in SetUp a read.
    EXPECT_FALSE(CryptRegisterMethod(2, &none));
    EXPECT_FALSE(CryptRegisterMethod(2, nullptr));
    EXPECT_FALSE(CryptRegisterMethod(6, &writeOnly));
    EXPECT_TRUE(CryptRegisterMethod(2, &writeOnly));
    EXPECT_EQ(CryptGetRegistered(2), &gCryptMethods[2]);
    EXPECT_EQ(gCryptMethods[2].write, &invertWrite);
}

TEST_F(TypedCrypt, CreateNeedsARegisteredMethod) {
    // With its slot cleared, kInvert counts as unregistered, 17 is no method at all, and a size of
    // 256 is refused. vDinamica, the live-allocation count these tests compare before and after,
    // must not move, so a refused create leaves nothing allocated.
    gCryptMethods[kInvert] = TCryptMethod{nullptr, nullptr};
    uint32_t live = vDinamica;
    EXPECT_EQ(CryptCreate(4, kInvert, nullptr), nullptr);
    EXPECT_EQ(CryptCreate(4, 17, nullptr), nullptr);
    EXPECT_EQ(CryptCreate(256, 0, nullptr), nullptr);
    EXPECT_EQ(vDinamica, live);
}

TEST_F(TypedCrypt, CreateCopiesTheKeyAndSizesTheData) {
    // The crypt gets its own key: a different pointer with equal bytes. The test frees its key and
    // vector before the crypt, so the crypt holds copies of both. len takes the requested size 8,
    // and methodEntry caches slot 0 of the table.
    TBlob* key = MakeBlob("0123456789");
    TCrypt* c = CryptCreate(8, 0, key);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->key, key);
    EXPECT_TRUE(TypeEquals(QX_TYPE_BLOB, c->key, key));
    EXPECT_EQ(c->len, 8);
    EXPECT_EQ(c->method, 0u);
    EXPECT_EQ(c->methodEntry, &gCryptMethods[0]);
    TBlob* iv = MakeBlob("IV");
    ASSERT_TRUE(CryptSetInitVector(c, iv));
    EXPECT_TRUE(TypeEquals(QX_TYPE_BLOB, c->initVector, iv));
    EXPECT_FALSE(CryptSetKey(c, nullptr));
    TypeDestroy(QX_TYPE_BLOB, &key);
    TypeDestroy(QX_TYPE_BLOB, &iv);
    TypeDestroy(QX_TYPE_CRYPT, &c);
}

TEST_F(TypedCrypt, ContentIsKeptEnciphered) {
    // 'P' 0x50, 'I' 0x49 and 'N' 0x4E complement to 0xAF, 0xB6 and 0xB1, which is what data holds.
    // Only CryptGet and Plain give back the text, and CryptGet reports the length 3 through n.
    TCrypt* c = Make(kInvert, "PIN");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->len, 3);
    EXPECT_EQ(BytesOf(c->data, 3), std::string("\xAF\xB6\xB1", 3));
    uint8_t out[256];
    uint8_t n = 0;
    ASSERT_TRUE(CryptGet(c, out, &n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(BytesOf(out, 3), "PIN");
    EXPECT_EQ(Plain(c), "PIN");
    TypeDestroy(QX_TYPE_CRYPT, &c);
}

TEST_F(TypedCrypt, HexReadingIsUpperCase) {
    // CryptGetStringZ writes each deciphered byte as two upper-case hex digits, then a terminator,
    // so four bytes need 2 * 4 + 1 chars. The 0x00 byte shows as "00" instead of ending the text.
    TCrypt* c = Make(kInvert, std::string("\x01\xAB\x00\xFF", 4));
    char buffer[2 * 4 + 1];
    ASSERT_TRUE(CryptGetStringZ(c, buffer));
    EXPECT_STREQ(buffer, "01AB00FF");
    TypeDestroy(QX_TYPE_CRYPT, &c);
}

TEST_F(TypedCrypt, AReadWithoutALengthIsClosedAt255) {
    // kSilent stores "abc" as is through cryptNoneWrite. The buffer is filled with 'x' so a
    // missing terminator would show. With no length reported, CryptGetString puts the terminator
    // at index 255, and the text before it includes the 'Z' that silentRead appended.
    TCrypt* c = Make(kSilent, "abc");
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(CryptGetString(c, buffer));
    EXPECT_EQ(buffer[255], '\0');
    EXPECT_EQ(std::string(buffer, 4), "abcZ");
    TypeDestroy(QX_TYPE_CRYPT, &c);
}

TEST_F(TypedCrypt, MethodsMayChangeTheStoredLength) {
    // The prefix method stores 1 + 5 = 6 bytes, and TypeSize adds one length byte to give 7; an
    // empty crypt measures 1 in SizeOfEmptyValues.
    TCrypt* c = Make(kPrefix, "hello");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->len, 6);
    EXPECT_EQ(TypeSize(QX_TYPE_CRYPT, c), 7u);
    EXPECT_EQ(Plain(c), "hello");
    TypeDestroy(QX_TYPE_CRYPT, &c);
}

TEST_F(TypedCrypt, SetFailures) {
    TCrypt* c = Make(0, "abc");
    ASSERT_TRUE(CryptSet(c, nullptr, 3));  // a null plain only empties
    EXPECT_EQ(c->len, 0);
    EXPECT_EQ(c->data, nullptr);
    const uint8_t big[256] = {};
    // Lengths reach 255 at most, since reads report them through a uint8_t. So 256 plain bytes are
    // refused even by method 0, which stores bytes as they are.
    EXPECT_FALSE(CryptSet(c, big, 256));

    TCrypt* failing = Make(kFailing, "");
    // failingWrite has already copied "secret" into the buffer when it fails; the crypt must end
    // empty rather than holding those plain bytes.
    EXPECT_FALSE(CryptSet(failing, reinterpret_cast<const uint8_t*>("secret"), 6));
    EXPECT_EQ(failing->len, 0);  // no plain bytes left behind
    EXPECT_EQ(failing->data, nullptr);

    // Created without Make, which would call CryptSet. Having no write function, CryptSet has to
    // refuse.
    TCrypt* readOnly = CryptCreate(0, kReadOnly, nullptr);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(CryptSet(readOnly, reinterpret_cast<const uint8_t*>("x"), 1));
    TypeDestroy(QX_TYPE_CRYPT, &c);
    TypeDestroy(QX_TYPE_CRYPT, &failing);
    TypeDestroy(QX_TYPE_CRYPT, &readOnly);
}

TEST_F(TypedCrypt, SetFromItsOwnStoredBytes) {
    TCrypt* c = Make(0, "abcdef");
    // With method 0 the stored bytes are the plain ones, so data + 2 points at "cde" inside the
    // very buffer CryptSet replaces. Getting "cde" back shows the source is read before that
    // buffer is released or overwritten.
    ASSERT_TRUE(CryptSet(c, c->data + 2, 3));
    EXPECT_EQ(Plain(c), "cde");
    TypeDestroy(QX_TYPE_CRYPT, &c);
}

TEST_F(TypedCrypt, EmptyCryptReadsAsEmptyText) {
    TCrypt* c = CryptCreate(0, 0, nullptr);
    uint8_t out[4];
    EXPECT_FALSE(cryptNoneRead(c->data, out, nullptr, c));  // the method refuses an empty crypt
    // cryptNoneRead refuses a crypt with no bytes, yet both getters succeed with empty text. A
    // zero length is treated as empty rather than passed on as the method's failure.
    EXPECT_EQ(Plain(c), "");
    char hex[4] = "xx";
    // hex starts as "xx" so the test sees that a terminator was really written.
    EXPECT_TRUE(CryptGetStringZ(c, hex));
    EXPECT_STREQ(hex, "");
    TypeDestroy(QX_TYPE_CRYPT, &c);
}

TEST_F(TypedCrypt, EqualityComparesPlainTexts) {
    // a and b hold the same text under kInvert, and plainMethod holds it stored as is. Equality
    // deciphers both sides and compares the plain bytes.
    TCrypt* a = Make(kInvert, "same");
    TCrypt* b = Make(kInvert, "same");
    TCrypt* plainMethod = Make(0, "same");
    TCrypt* other = Make(kInvert, "diff");
    EXPECT_TRUE(TypeEquals(QX_TYPE_CRYPT, a, b));
    // Same plain text under another method: still equal.
    EXPECT_TRUE(CryptEquals(a, plainMethod));
    EXPECT_FALSE(CryptEquals(a, other));
    // A null side is never equal.
    EXPECT_FALSE(CryptEquals(a, nullptr));
    TypeDestroy(QX_TYPE_CRYPT, &a);
    TypeDestroy(QX_TYPE_CRYPT, &b);
    TypeDestroy(QX_TYPE_CRYPT, &plainMethod);
    TypeDestroy(QX_TYPE_CRYPT, &other);
}

TEST_F(TypedCrypt, DifferentStoredLengthsAreUnequalWithoutDeciphering) {
    TCrypt* a = Make(kInvert, "short");
    TCrypt* b = Make(kInvert, "longer");
    // Make never reads, but the counter is cleared so only reads made by the comparison count.
    // Five stored bytes against six decide the answer with no call of invertRead.
    gReads = 0;
    EXPECT_FALSE(TypeEquals(QX_TYPE_CRYPT, a, b));
    EXPECT_EQ(gReads, 0);
    TypeDestroy(QX_TYPE_CRYPT, &a);
    TypeDestroy(QX_TYPE_CRYPT, &b);
}

TEST_F(TypedCrypt, DupCopiesStoredBytesWithoutDeciphering) {
    TCrypt* a = Make(kInvert, "card", "K");
    TBlob* iv = MakeBlob("vector");
    CryptSetInitVector(a, iv);
    a->methodEntry = nullptr;  // looked up again by the copy
    gReads = 0;
    auto* b = static_cast<TCrypt*>(TypeDup(QX_TYPE_CRYPT, a));
    ASSERT_NE(b, nullptr);
    // No read is counted: the copy takes the stored complement bytes as they are. methodEntry is
    // looked up again from method because the source's entry was cleared, and key and vector are
    // copied into new blobs.
    EXPECT_EQ(gReads, 0);
    EXPECT_EQ(b->method, kInvert);
    EXPECT_EQ(b->methodEntry, &gCryptMethods[kInvert]);
    EXPECT_EQ(BytesOf(b->data, b->len), BytesOf(a->data, a->len));
    EXPECT_TRUE(TypeEquals(QX_TYPE_BLOB, b->key, a->key));
    EXPECT_TRUE(TypeEquals(QX_TYPE_BLOB, b->initVector, iv));
    EXPECT_NE(b->key, a->key);
    TypeDestroy(QX_TYPE_BLOB, &iv);
    TypeDestroy(QX_TYPE_CRYPT, &a);
    TypeDestroy(QX_TYPE_CRYPT, &b);
}

TEST_F(TypedCrypt, SetFromCryptReenciphersWithTheDestinationMethod) {
    TCrypt* src = Make(0, "data");
    TCrypt* dst = Make(kInvert, "old contents");
    ASSERT_TRUE(CryptSetFromCrypt(dst, src));
    EXPECT_EQ(dst->method, kInvert);
    // The source is deciphered and enciphered again with dst's kInvert, and dst's method is kept.
    // 'd' 0x64, 'a' 0x61 and 't' 0x74 become 0x9B, 0x9E and 0x8B.
    EXPECT_EQ(BytesOf(dst->data, dst->len), std::string("\x9B\x9E\x8B\x9E", 4));
    EXPECT_EQ(Plain(dst), "data");
    TCrypt* empty = CryptCreate(0, 0, nullptr);
    // An empty source empties dst, and a null dst is refused.
    ASSERT_TRUE(CryptSetFromCrypt(dst, empty));
    EXPECT_EQ(dst->len, 0);
    EXPECT_FALSE(CryptSetFromCrypt(nullptr, src));
    TypeDestroy(QX_TYPE_CRYPT, &src);
    TypeDestroy(QX_TYPE_CRYPT, &dst);
    TypeDestroy(QX_TYPE_CRYPT, &empty);
}

TEST_F(TypedCrypt, AssignTakesTheSourceMethodAndKey) {
    // Unlike CryptSetFromCrypt, assignment takes the source's method, cached entry, key and stored
    // bytes, so dst now reads "value" through invertRead.
    TCrypt* src = Make(kInvert, "value", "source key");
    TCrypt* dst = Make(0, "something else", "dest key");
    TypeAssign(QX_TYPE_CRYPT, dst, src);
    EXPECT_EQ(dst->method, kInvert);
    EXPECT_EQ(dst->methodEntry, src->methodEntry);
    EXPECT_TRUE(TypeEquals(QX_TYPE_BLOB, dst->key, src->key));
    EXPECT_EQ(BytesOf(dst->data, dst->len), BytesOf(src->data, src->len));
    EXPECT_EQ(Plain(dst), "value");
    TypeDestroy(QX_TYPE_CRYPT, &src);
    TypeDestroy(QX_TYPE_CRYPT, &dst);
}

TEST_F(TypedCrypt, AssignKeepsTheStoredBytesWhenReencipheringFails) {
    TCrypt* src = Make(kInvert, "abc");
    src->method = kSilent;
    // method and methodEntry now disagree: the entry points at the kFailing slot, whose read is
    // cryptNoneRead and whose write fails. dst ends with src's entry, not the kSilent slot, so
    // assignment copies the entry pointer rather than looking it up. The failing write cannot
    // produce the bytes, yet dst still holds src's stored bytes.
    src->methodEntry = &gCryptMethods[kFailing];  // reads fine, writes fail
    TCrypt* dst = Make(0, "zzzzzz");
    TypeAssign(QX_TYPE_CRYPT, dst, src);
    EXPECT_EQ(dst->methodEntry, src->methodEntry);
    EXPECT_EQ(BytesOf(dst->data, dst->len), BytesOf(src->data, src->len));
    TypeDestroy(QX_TYPE_CRYPT, &src);
    TypeDestroy(QX_TYPE_CRYPT, &dst);
}

}  // namespace
