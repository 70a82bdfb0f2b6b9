// Fuzzes the big-integer codecs, the text and bytes that scripts, buffers
// and configuration keys (an RSA modulus) hand to them, and the arithmetic
// on what they decode. The input is cut in two: each half is decoded as
// hexadecimal text and as big-endian bytes, through the library and through
// the bigint module's "decode". Every value that decodes must encode back to
// itself, and the arithmetic must hold its identities:
//   (a + b) - b = a;  a = q * b + r with |r| < |b| and r of b's sign;
//   (a * b) / b = a;  (|a| << n) >> n = |a|;  (x & y) + (x | y) = x + y;
//   a^e mod m by the binary method = e multiplications mod m.
// Every arena block must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_natives.h"
#include "fuzz/fuzz_support.h"
#include "libs/crypto/bigint_module.h"
#include "security/qx_bigint.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"

namespace {

constexpr const char* kUrl = "package://vm#math/bigint.wmlsc";
// Halves longer than this are cut, so one input's arithmetic stays quick.
constexpr size_t kMaxHalf = 2048;

void require(bool condition) {
    if (!condition) std::abort();
}

struct Value {
    BigInt* v = BigInt_Create(0);
    ~Value() { BigInt_Destroy(&v); }
    Value() = default;
    explicit Value(BigInt* made) : v(made) {}
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

bool isZero(const BigInt* v) { return BigInt_GetBits2Fit(v) == 0; }

BigInt* magnitude(const BigInt* v) {
    BigInt* m = BigInt_Dup(v);
    if (m) m->sign = 1;
    return m;
}

// Encodes with both codecs and decodes again: the same value comes back
// (the bytes keep only the magnitude).
void roundTrip(const BigInt* v) {
    std::string text(BigInt_EncodedSize(v, BIGINT_CODEC_HEX), '\0');
    uint32_t length = static_cast<uint32_t>(text.size());
    require(BigInt_Encode(v, BIGINT_CODEC_HEX, text.data(), &length) == 0 && length + 1 == text.size());
    Value back;
    require(BigInt_Decode(back.v, BIGINT_CODEC_HEX, text.data(), length) == 0);
    require(BigInt_Cmp(back.v, v) == 0);
    std::string bytes(BigInt_EncodedSize(v, BIGINT_CODEC_BIG_ENDIAN) + 1, '\0');
    uint32_t count = static_cast<uint32_t>(bytes.size());
    require(BigInt_Encode(v, BIGINT_CODEC_BIG_ENDIAN, bytes.data(), &count) == 0);
    require(count == 0 || bytes[0] != 0);
    Value fromBytes, m(magnitude(v));
    require(BigInt_Decode(fromBytes.v, BIGINT_CODEC_BIG_ENDIAN, bytes.data(), count) == 0);
    require(BigInt_Cmp(fromBytes.v, m.v) == 0);
}

void identities(const BigInt* a, const BigInt* b, uint8_t shift, uint8_t exponent) {
    Value sum(BigInt_Add(a, b));
    require(sum.v);
    Value back(BigInt_Sub(sum.v, b));
    require(back.v && BigInt_Cmp(back.v, a) == 0);

    if (isZero(b)) {
        require(!BigInt_Div(a, b) && !BigInt_Mod(a, b));
    } else {
        Value q(BigInt_Div(a, b)), r(BigInt_Mod(a, b)), ma(magnitude(a)), mb(magnitude(b));
        require(q.v && r.v);
        Value mq(magnitude(q.v)), mr(magnitude(r.v));
        Value product(BigInt_Mul(mq.v, mb.v));
        Value whole(BigInt_Add(product.v, mr.v));
        require(whole.v && BigInt_Cmp(whole.v, ma.v) == 0);
        require(BigInt_Cmp(mr.v, mb.v) < 0);
        require(isZero(r.v) || (r.v->sign < 0) == (b->sign < 0));
        Value ab(BigInt_Mul(a, b));
        Value again(ab.v ? BigInt_Div(ab.v, b) : nullptr);
        require(again.v && BigInt_Cmp(again.v, a) == 0);
    }

    Value left(BigInt_Lsh(a, shift));
    Value right(left.v ? BigInt_Rsh(left.v, shift) : nullptr);
    Value ma(magnitude(a));
    require(right.v && BigInt_Cmp(right.v, ma.v) == 0);

    Value both(BigInt_And(a, b)), either(BigInt_Or(a, b)), mb(magnitude(b));
    Value lhs(BigInt_Add(both.v, either.v)), rhs(BigInt_Add(ma.v, mb.v));
    require(lhs.v && rhs.v && BigInt_Cmp(lhs.v, rhs.v) == 0);

    // a^e mod |b| against e multiplications, for a modulus of at most 512 bits.
    if (!isZero(b) && BigInt_GetBits2Fit(b) <= 512) {
        Value e(BigInt_CreateFromInt(exponent));
        Value result(BigInt_Create(BigInt_RawNumberOfDigits(b) * 16));
        require(BigInt_RawExpMod(a, e.v, b, result.v));
        Value mm(magnitude(b));
        Value reduced(BigInt_Mod(ma.v, mm.v));
        Value one(BigInt_CreateFromInt(1));
        BigInt* slow = BigInt_Mod(one.v, mm.v);  // 1 mod m: 0 when m is 1
        for (int i = 0; i < exponent; ++i) {
            BigInt* product = BigInt_Mul(slow, reduced.v);
            BigInt_Destroy(&slow);
            slow = BigInt_Mod(product, mm.v);
            BigInt_Destroy(&product);
        }
        require(slow && BigInt_Cmp(result.v, slow) == 0);
        BigInt_Destroy(&slow);
    }
}

// Decodes a half with both codecs; the values that decode round-trip.
void decodeHalf(const uint8_t* data, size_t size, Value& hex, Value& bytes) {
    const auto n = static_cast<uint32_t>(size);
    const int textResult = BigInt_Decode(hex.v, BIGINT_CODEC_HEX, data, n);
    require(textResult == 0 || textResult == -1 || textResult == -2);
    if (textResult != 0) BigInt_Clear(hex.v);
    require(BigInt_Decode(bytes.v, BIGINT_CODEC_BIG_ENDIAN, data, n) == 0);
    roundTrip(hex.v);
    roundTrip(bytes.v);
}

// The module's decode of the text and of a buffer, then encode of what decoded.
void throughModule(const uint8_t* data, size_t size) {
    static const WmlsNativeFn decode = fuzzNative(kUrl, "decode");
    static const WmlsNativeFn encode = fuzzNative(kUrl, "encode");
    FuzzVar text, buffer, hexFormat, bytesFormat;
    wiSetString(&text.v, reinterpret_cast<const char*>(data), size);
    wiSetInteger(&hexFormat.v, 1);
    wiSetInteger(&bytesFormat.v, 0);
    WmlsBufferSetResult(&buffer.v, data, static_cast<uint32_t>(size));
    if (WmlsExternal* e = wiExternalRecord(&buffer.v)) ++e->refs;
    for (const FuzzVar* source : {&text, &buffer}) {
        for (const FuzzVar* format : {&hexFormat, &bytesFormat}) {
            FuzzVar value, out;
            fuzzCall(decode, {&source->v, &format->v}, &value);
            if (!VM_BigIntOf(&value.v)) continue;
            fuzzCall(encode, {&value.v, &format->v}, &out);
            require(out.v.type != WMLS_INVALID);
        }
    }
    wiClearError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        fuzzArenaStart();
        return VM_Init() && VM_BigIntRegister();
    }();
    require(started);
    if (size < 2) return 0;
    const uint32_t liveBefore = vDinamica;
    const uint8_t shift = data[0];
    const uint8_t exponent = data[1] % 24;
    data += 2;
    size -= 2;
    const size_t half = size / 2;
    {
        Value a, aBytes, b, bBytes;
        decodeHalf(data, std::min(half, kMaxHalf), a, aBytes);
        decodeHalf(data + half, std::min(size - half, kMaxHalf), b, bBytes);
        identities(a.v, b.v, shift, exponent);
        identities(aBytes.v, b.v, shift, exponent);
        identities(a.v, bBytes.v, shift, exponent);
        throughModule(data, std::min(size, 2 * kMaxHalf));
    }
    require(vDinamica == liveBefore);
    return 0;
}
