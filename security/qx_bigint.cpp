// Big integers (see qx_bigint.h): values, raw and signed arithmetic, modular
// exponentiation.
//
// A BigInt keeps its digits most significant first, as the terminal's other
// code reads them. The arithmetic works on little-endian copies (Work, the
// digit at index i weighs 65536^i) in arena blocks: each operation loads its
// operands' significant digits, computes, and stores a new value or writes
// into the caller's destination. The copies cost O(n) against the O(n^2) of
// multiplication and division, and keep every loop below simple index
// arithmetic. Division is Knuth's algorithm D (The Art of Computer
// Programming, vol. 2, 4.3.1) in base 65536 with 64-bit intermediates.
#include "security/qx_bigint.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/qx_assert.h"
#include "core/qx_mem.h"

using Digit = uint16_t;

namespace {
uint32_t gMemoryFailures = 0;  // application thread only
}  // namespace

void* LibMath_Malloc(size_t size) {
    void* block = nullptr;
    if (!QX_MemMAlloc(&block, size ? size : 1)) {
        ++gMemoryFailures;
        return nullptr;
    }
    return block;
}

uint32_t BigInt_MemoryFailures() { return gMemoryFailures; }

void LibMath_Free(void* block) {
    if (block) QX_MemFree(&block);
}

namespace {

// ---- little-endian working magnitudes ---------------------------------------------------------

// A magnitude being worked on: n digits in use out of cap, least
// significant first, in an arena block wiped when it goes.
class Work {
public:
    Work() = default;
    ~Work() { release(); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    Work(Work&& other) noexcept { *this = std::move(other); }
    Work& operator=(Work&& other) noexcept {
        if (this != &other) {
            release();
            d = std::exchange(other.d, nullptr);
            n = std::exchange(other.n, 0);
            cap = std::exchange(other.cap, 0);
        }
        return *this;
    }

    // Room for size zero digits (n = 0); false when memory runs out.
    bool reserve(uint32_t size) {
        release();
        if (size == 0) return true;
        d = static_cast<Digit*>(LibMath_Malloc(size_t{size} * sizeof(Digit)));
        if (!d) return false;
        std::memset(d, 0, size_t{size} * sizeof(Digit));
        cap = size;
        return true;
    }
    void trim() {
        while (n > 0 && d[n - 1] == 0) --n;
    }
    bool isZero() const { return n == 0; }

    Digit* d = nullptr;
    uint32_t n = 0;
    uint32_t cap = 0;

private:
    void release() {
        if (d) OPENSSL_cleanse(d, size_t{cap} * sizeof(Digit));
        LibMath_Free(d);
        d = nullptr;
        n = cap = 0;
    }
};

uint32_t significantDigits(const BigInt* v) {
    if (!v || !v->digits) return 0;
    uint32_t first = 0;
    while (first < v->count && v->digits[first] == 0) ++first;
    return v->count - first;
}

// The significant digits of v, least significant first, with extra digits of
// spare room.
bool load(const BigInt* v, Work& w, uint32_t extra = 0) {
    const uint32_t n = significantDigits(v);
    if (!w.reserve(n + extra)) return false;
    for (uint32_t i = 0; i < n; ++i) w.d[i] = v->digits[v->count - 1 - i];
    w.n = n;
    return true;
}

// A new value holding w's significant digits (at least one digit) and the
// sign (1 for zero); null past kBigIntMaxDigits or when memory runs out.
BigInt* store(Work& w, int sign) {
    w.trim();
    if (w.n > kBigIntMaxDigits) return nullptr;
    BigInt* v = BigInt_Create(std::max<uint32_t>(w.n, 1) * 16);
    if (!v) return nullptr;
    for (uint32_t i = 0; i < w.n; ++i) v->digits[v->count - 1 - i] = w.d[i];
    v->sign = static_cast<int8_t>(w.n > 0 && sign < 0 ? -1 : 1);
    return v;
}

// Writes w's digits into dest's fixed capacity: digits that do not fit are
// dropped, unused leading ones are zero; sign 1.
void writeRaw(const Work& w, BigInt* dest) {
    for (uint32_t i = 0; i < dest->count; ++i) dest->digits[dest->count - 1 - i] = i < w.n ? w.d[i] : 0;
    dest->sign = 1;
}

int compareMagnitudes(const Digit* a, uint32_t na, const Digit* b, uint32_t nb) {
    if (na != nb) return na < nb ? -1 : 1;
    for (uint32_t i = na; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}
int compareMagnitudes(const Work& a, const Work& b) { return compareMagnitudes(a.d, a.n, b.d, b.n); }

// out = a + b; out has max(na, nb) + 1 digits of room and may be a or b.
uint32_t addDigits(const Digit* a, uint32_t na, const Digit* b, uint32_t nb, Digit* out) {
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    uint32_t carry = 0;
    for (uint32_t i = 0; i < na; ++i) {
        const uint32_t t = uint32_t{a[i]} + (i < nb ? b[i] : 0u) + carry;
        out[i] = static_cast<Digit>(t);
        carry = t >> 16;
    }
    out[na] = static_cast<Digit>(carry);
    return na + 1;
}

// out = a - b for a >= b; out has na digits of room and may be a or b.
void subtractDigits(const Digit* a, uint32_t na, const Digit* b, uint32_t nb, Digit* out) {
    int32_t borrow = 0;
    for (uint32_t i = 0; i < na; ++i) {
        const int32_t t = int32_t{a[i]} - (i < nb ? int32_t{b[i]} : 0) - borrow;
        out[i] = static_cast<Digit>(t);
        borrow = t < 0 ? 1 : 0;
    }
    QX_ASSERT(borrow == 0);
}

// out = a * b (schoolbook); out has na + nb digits of room and is neither
// operand.
void multiplyDigits(const Digit* a, uint32_t na, const Digit* b, uint32_t nb, Digit* out) {
    std::memset(out, 0, size_t{na + nb} * sizeof(Digit));
    for (uint32_t i = 0; i < na; ++i) {
        if (a[i] == 0) continue;
        uint32_t carry = 0;
        for (uint32_t j = 0; j < nb; ++j) {
            // At most 65535 * 65535 + 65535 + 65535 = 2^32 - 1.
            const uint32_t t = uint32_t{a[i]} * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<Digit>(t);
            carry = t >> 16;
        }
        out[i + nb] = static_cast<Digit>(carry);
    }
}

// Scratch digits divideDigits needs for an m-digit dividend and an n-digit divisor.
uint32_t divisionScratch(uint32_t m, uint32_t n) { return m + 1 + n; }

// Knuth's algorithm D: u (m digits) divided by v (n digits, v[n - 1] != 0,
// m >= n). quotient (m - n + 1 digits) may be null; remainder gets n digits.
// scratch: divisionScratch(m, n) digits.
void divideDigits(const Digit* u, uint32_t m, const Digit* v, uint32_t n, Digit* quotient, Digit* remainder,
                  Digit* scratch) {
    QX_ASSERT(n >= 1 && m >= n && v[n - 1] != 0);
    if (n == 1) {
        uint32_t rest = 0;
        for (uint32_t i = m; i-- > 0;) {
            const uint32_t t = rest << 16 | u[i];
            if (quotient) quotient[i] = static_cast<Digit>(t / v[0]);
            rest = t % v[0];
        }
        remainder[0] = static_cast<Digit>(rest);
        return;
    }
    // Normalise: shift so the divisor's top digit has its high bit set.
    const int s = std::countl_zero(v[n - 1]);
    Digit* un = scratch;      // m + 1 digits
    Digit* vn = scratch + m + 1;  // n digits
    for (uint32_t i = n - 1; i > 0; --i) vn[i] = static_cast<Digit>(uint32_t{v[i]} << s | uint32_t{v[i - 1]} >> (16 - s));
    vn[0] = static_cast<Digit>(uint32_t{v[0]} << s);
    un[m] = static_cast<Digit>(uint32_t{u[m - 1]} >> (16 - s));
    for (uint32_t i = m - 1; i > 0; --i) un[i] = static_cast<Digit>(uint32_t{u[i]} << s | uint32_t{u[i - 1]} >> (16 - s));
    un[0] = static_cast<Digit>(uint32_t{u[0]} << s);

    for (uint32_t j = m - n + 1; j-- > 0;) {
        // Estimate the quotient digit from the top two digits, then correct
        // it with the next one: it is then exact or one too large.
        const uint64_t top = uint64_t{un[j + n]} << 16 | un[j + n - 1];
        uint64_t qhat = top / vn[n - 1];
        uint64_t rhat = top % vn[n - 1];
        while (qhat >= 65536 || qhat * vn[n - 2] > (rhat << 16 | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= 65536) break;
        }
        // Multiply and subtract.
        int64_t borrow = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t p = qhat * vn[i];
            const int64_t t = int64_t{un[i + j]} - borrow - static_cast<int64_t>(p & 0xFFFF);
            un[i + j] = static_cast<Digit>(t);
            borrow = static_cast<int64_t>(p >> 16) - (t >> 16);
        }
        const int64_t t = int64_t{un[j + n]} - borrow;
        un[j + n] = static_cast<Digit>(t);
        if (t < 0) {
            // One too large: add the divisor back.
            --qhat;
            uint32_t carry = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t sum = uint32_t{un[i + j]} + vn[i] + carry;
                un[i + j] = static_cast<Digit>(sum);
                carry = sum >> 16;
            }
            un[j + n] = static_cast<Digit>(un[j + n] + carry);
        }
        if (quotient) quotient[j] = static_cast<Digit>(qhat);
    }
    for (uint32_t i = 0; i < n; ++i)
        remainder[i] = static_cast<Digit>(uint32_t{un[i]} >> s | uint32_t{un[i + 1]} << (16 - s));
}

// q = a / b, r = a mod b on trimmed magnitudes; q may be null. False when b
// is zero or memory runs out.
bool divide(const Work& a, const Work& b, Work* q, Work& r) {
    if (b.isZero()) return false;
    if (compareMagnitudes(a, b) < 0) {
        if (q && !q->reserve(1)) return false;
        if (!r.reserve(std::max<uint32_t>(a.n, 1))) return false;
        std::copy(a.d, a.d + a.n, r.d);
        r.n = a.n;
        return true;
    }
    Work scratch;
    if (!scratch.reserve(divisionScratch(a.n, b.n)) || !r.reserve(b.n)) return false;
    if (q && !q->reserve(a.n - b.n + 1)) return false;
    divideDigits(a.d, a.n, b.d, b.n, q ? q->d : nullptr, r.d, scratch.d);
    r.n = b.n;
    r.trim();
    if (q) {
        q->n = a.n - b.n + 1;
        q->trim();
    }
    return true;
}

// out = a * b.
bool multiply(const Work& a, const Work& b, Work& out) {
    if (!out.reserve(std::max<uint32_t>(a.n + b.n, 1))) return false;
    if (a.isZero() || b.isZero()) return true;
    multiplyDigits(a.d, a.n, b.d, b.n, out.d);
    out.n = a.n + b.n;
    out.trim();
    return true;
}

// out = (a * b) mod m, through product as scratch.
bool multiplyMod(const Work& a, const Work& b, const Work& m, Work& product, Work& out) {
    return multiply(a, b, product) && divide(product, m, nullptr, out);
}

// out = a shifted left by bits, keeping at most limit digits.
bool shiftLeft(const Work& a, uint64_t bits, uint32_t limit, Work& out) {
    const uint64_t digitShift = bits / 16;
    const uint32_t bitShift = static_cast<uint32_t>(bits % 16);
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(a.n + digitShift + 1, limit));
    if (!out.reserve(std::max<uint32_t>(size, 1))) return false;
    uint32_t carry = 0;
    for (uint32_t i = 0; i < a.n && i + digitShift < size; ++i) {
        const uint32_t t = uint32_t{a.d[i]} << bitShift | carry;
        out.d[i + digitShift] = static_cast<Digit>(t);
        carry = t >> 16;
    }
    if (a.n + digitShift < size) out.d[a.n + digitShift] = static_cast<Digit>(carry);
    out.n = size;
    out.trim();
    return true;
}

// out = a shifted right by bits.
bool shiftRight(const Work& a, uint64_t bits, Work& out) {
    const uint64_t digitShift = bits / 16;
    const uint32_t bitShift = static_cast<uint32_t>(bits % 16);
    const uint32_t size = digitShift >= a.n ? 0 : a.n - static_cast<uint32_t>(digitShift);
    if (!out.reserve(std::max<uint32_t>(size, 1))) return false;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t from = i + static_cast<uint32_t>(digitShift);
        const uint32_t low = uint32_t{a.d[from]} >> bitShift;
        const uint32_t high = from + 1 < a.n ? uint32_t{a.d[from + 1]} << (16 - bitShift) : 0;
        out.d[i] = static_cast<Digit>(low | high);
    }
    out.n = size;
    out.trim();
    return true;
}

uint32_t bitLength(const Work& w) {
    if (w.isZero()) return 0;
    return 16 * (w.n - 1) + (16 - static_cast<uint32_t>(std::countl_zero(w.d[w.n - 1])));
}

// |base| ^ |exponent| mod |modulus| into out (right-to-left binary method).
bool expMod(const Work& base, const Work& exponent, const Work& modulus, Work& out) {
    if (modulus.isZero()) return false;
    Work one, p, product, next;
    if (!one.reserve(1)) return false;
    one.d[0] = 1;
    one.n = 1;
    if (!divide(one, modulus, nullptr, out)) return false;  // 1 mod m (0 when m is 1)
    if (exponent.isZero()) return true;
    if (!divide(base, modulus, nullptr, p)) return false;
    const uint32_t bits = bitLength(exponent);
    for (uint32_t i = 0; i < bits; ++i) {
        if (exponent.d[i / 16] >> (i % 16) & 1) {
            if (!multiplyMod(out, p, modulus, product, next)) return false;
            std::swap(out, next);
        }
        if (i + 1 < bits) {
            if (!multiplyMod(p, p, modulus, product, next)) return false;
            std::swap(p, next);
        }
    }
    return true;
}

// Signed addition: a + sign * |b|.
BigInt* addSigned(const BigInt* a, const BigInt* b, int bSign) {
    if (!a || !b) return nullptr;
    Work x, y, sum;
    if (!load(a, x) || !load(b, y)) return nullptr;
    const int aSign = a->sign < 0 ? -1 : 1;
    if (aSign == bSign) {
        if (!sum.reserve(std::max(x.n, y.n) + 1)) return nullptr;
        sum.n = addDigits(x.d, x.n, y.d, y.n, sum.d);
        return store(sum, aSign);
    }
    const bool aLarger = compareMagnitudes(x, y) >= 0;
    const Work& larger = aLarger ? x : y;
    const Work& smaller = aLarger ? y : x;
    if (!sum.reserve(std::max<uint32_t>(larger.n, 1))) return nullptr;
    subtractDigits(larger.d, larger.n, smaller.d, smaller.n, sum.d);
    sum.n = larger.n;
    return store(sum, aLarger ? aSign : bSign);
}

bool validDest(const BigInt* dest) { return dest && (dest->count == 0 || dest->digits); }

}  // namespace

// ---- values ------------------------------------------------------------------------------

BigInt* BigInt_Create(uint32_t bits) {
    if (bits > kBigIntMaxBits) return nullptr;
    auto* v = static_cast<BigInt*>(LibMath_Malloc(sizeof(BigInt)));
    if (!v) return nullptr;
    *v = BigInt{nullptr, 0, 1};
    if (bits > 0 && !BigInt_SetSize(v, bits)) {
        LibMath_Free(v);
        return nullptr;
    }
    return v;
}

BigInt* BigInt_CreateFromInt(int32_t value) {
    BigInt* v = BigInt_Create(16);
    if (!v) return nullptr;
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    v->digits[0] = static_cast<Digit>(magnitude);
    v->sign = static_cast<int8_t>(value < 0 && v->digits[0] != 0 ? -1 : 1);
    return v;
}

BigInt* BigInt_Dup(const BigInt* value) {
    if (!value) return nullptr;
    Work w;
    if (!load(value, w)) return nullptr;
    return store(w, value->sign);
}

void BigInt_Destroy(BigInt** value) {
    if (!value || !*value) return;
    BigInt* v = *value;
    if (v->digits) OPENSSL_cleanse(v->digits, size_t{v->count} * sizeof(Digit));
    LibMath_Free(v->digits);
    LibMath_Free(v);
    *value = nullptr;
}

bool BigInt_SetSize(BigInt* value, uint32_t bits) {
    if (!value || bits > kBigIntMaxBits) return false;
    if (bits == 0) return true;
    const uint32_t count = (bits + 15) / 16;
    auto* digits = static_cast<Digit*>(LibMath_Malloc(size_t{count} * sizeof(Digit)));
    if (!digits) return false;
    std::memset(digits, 0, size_t{count} * sizeof(Digit));
    if (value->digits) OPENSSL_cleanse(value->digits, size_t{value->count} * sizeof(Digit));
    LibMath_Free(value->digits);
    value->digits = digits;
    value->count = static_cast<uint16_t>(count);
    return true;
}

void BigInt_Clear(BigInt* value) {
    if (!value) return;
    if (value->digits) std::memset(value->digits, 0, size_t{value->count} * sizeof(Digit));
    value->sign = 1;
}

void BigInt_SetFromInt(BigInt* value, int32_t v) {
    if (!value) return;
    const int8_t sign = value->sign;
    BigInt_Clear(value);
    if (value->count == 0) return;
    value->digits[value->count - 1] = static_cast<Digit>(static_cast<uint32_t>(v));
    value->sign = value->digits[value->count - 1] != 0 ? sign : 1;
}

// ---- raw operations ----------------------------------------------------------------------

bool BigInt_RawAdd(const BigInt* a, const BigInt* b, BigInt* dest) {
    Work x, y, sum;
    if (!a || !b || !validDest(dest) || !load(a, x) || !load(b, y)) return false;
    if (!sum.reserve(std::max(x.n, y.n) + 1)) return false;
    sum.n = addDigits(x.d, x.n, y.d, y.n, sum.d);
    writeRaw(sum, dest);
    return true;
}

bool BigInt_RawSub(const BigInt* a, const BigInt* b, BigInt* dest) {
    Work x, y;
    if (!a || !b || !validDest(dest) || !load(a, x) || !load(b, y)) return false;
    if (compareMagnitudes(x, y) < 0) return false;
    subtractDigits(x.d, x.n, y.d, y.n, x.d);
    writeRaw(x, dest);
    return true;
}

bool BigInt_RawlMulByNative(const BigInt* a, uint16_t digit, BigInt* dest) {
    Work x, y, product;
    if (!a || !validDest(dest) || !load(a, x) || !y.reserve(1)) return false;
    y.d[0] = digit;
    y.n = digit ? 1 : 0;
    if (!multiply(x, y, product)) return false;
    writeRaw(product, dest);
    return true;
}

bool BigInt_RawFullMul(const BigInt* a, const BigInt* b, BigInt* dest) {
    Work x, y, product;
    if (!a || !b || !validDest(dest) || !load(a, x) || !load(b, y) || !multiply(x, y, product)) return false;
    writeRaw(product, dest);
    return true;
}

bool BigInt_RawFullDiv(const BigInt* a, const BigInt* b, BigInt* quotient, BigInt* remainder) {
    Work x, y, q, r;
    if (!a || !b || !validDest(remainder) || (quotient && !validDest(quotient))) return false;
    if (!load(a, x) || !load(b, y) || !divide(x, y, quotient ? &q : nullptr, r)) return false;
    if (quotient) writeRaw(q, quotient);
    writeRaw(r, remainder);
    return true;
}

bool BigInt_RawLShift(const BigInt* a, uint32_t bits, BigInt* dest) {
    Work x, shifted;
    if (!a || !validDest(dest) || !load(a, x) || !shiftLeft(x, bits, dest->count, shifted)) return false;
    writeRaw(shifted, dest);
    return true;
}

bool BigInt_RawRShift(const BigInt* a, uint32_t bits, BigInt* dest) {
    Work x, shifted;
    if (!a || !validDest(dest) || !load(a, x) || !shiftRight(x, bits, shifted)) return false;
    writeRaw(shifted, dest);
    return true;
}

uint32_t BigInt_RawNumberOfDigits(const BigInt* a) { return significantDigits(a); }

uint32_t BigInt_GetBits2Fit(const BigInt* a) {
    const uint32_t n = significantDigits(a);
    if (n == 0) return 0;
    return 16 * (n - 1) + (16 - static_cast<uint32_t>(std::countl_zero(a->digits[a->count - n])));
}

bool BigInt_RawExpMod(const BigInt* base, const BigInt* exponent, const BigInt* modulus, BigInt* result) {
    Work b, e, m, out;
    if (!base || !exponent || !modulus || !validDest(result)) return false;
    if (!load(base, b) || !load(exponent, e) || !load(modulus, m)) return false;
    if (m.isZero() || result->count < m.n || !expMod(b, e, m, out)) return false;
    writeRaw(out, result);
    return true;
}

// ---- signed operations -------------------------------------------------------------------

BigInt* BigInt_Add(const BigInt* a, const BigInt* b) { return b ? addSigned(a, b, b->sign < 0 ? -1 : 1) : nullptr; }

BigInt* BigInt_Sub(const BigInt* a, const BigInt* b) { return b ? addSigned(a, b, b->sign < 0 ? 1 : -1) : nullptr; }

BigInt* BigInt_Mul(const BigInt* a, const BigInt* b) {
    Work x, y, product;
    if (!a || !b || !load(a, x) || !load(b, y)) return nullptr;
    // A product of n and m significant digits has at least n + m - 1.
    if (!x.isZero() && !y.isZero() && x.n + y.n - 1 > kBigIntMaxDigits) return nullptr;
    if (!multiply(x, y, product)) return nullptr;
    return store(product, (a->sign < 0) != (b->sign < 0) ? -1 : 1);
}

BigInt* BigInt_Div(const BigInt* a, const BigInt* b) {
    Work x, y, q, r;
    if (!a || !b || !load(a, x) || !load(b, y) || !divide(x, y, &q, r)) return nullptr;
    return store(q, (a->sign < 0) != (b->sign < 0) ? -1 : 1);
}

BigInt* BigInt_Mod(const BigInt* a, const BigInt* b) {
    Work x, y, r;
    if (!a || !b || !load(a, x) || !load(b, y) || !divide(x, y, nullptr, r)) return nullptr;
    return store(r, b->sign);
}

BigInt* BigInt_Lsh(const BigInt* a, int32_t bits) {
    Work x, shifted;
    if (!a || bits < 0 || !load(a, x)) return nullptr;
    if (x.isZero()) return store(x, 1);
    if (uint64_t{bitLength(x)} + static_cast<uint32_t>(bits) > kBigIntMaxBits) return nullptr;
    if (!shiftLeft(x, static_cast<uint32_t>(bits), kBigIntMaxDigits, shifted)) return nullptr;
    return store(shifted, 1);
}

BigInt* BigInt_Rsh(const BigInt* a, int32_t bits) {
    Work x, shifted;
    if (!a || bits < 0 || !load(a, x) || !shiftRight(x, static_cast<uint32_t>(bits), shifted)) return nullptr;
    return store(shifted, 1);
}

BigInt* BigInt_And(const BigInt* a, const BigInt* b) {
    Work x, y;
    if (!a || !b || !load(a, x) || !load(b, y)) return nullptr;
    Work& shorter = x.n <= y.n ? x : y;
    const Work& longer = x.n <= y.n ? y : x;
    for (uint32_t i = 0; i < shorter.n; ++i) shorter.d[i] &= longer.d[i];
    return store(shorter, 1);
}

BigInt* BigInt_Or(const BigInt* a, const BigInt* b) {
    Work x, y;
    if (!a || !b || !load(a, x) || !load(b, y)) return nullptr;
    const Work& shorter = x.n <= y.n ? x : y;
    Work& longer = x.n <= y.n ? y : x;
    for (uint32_t i = 0; i < shorter.n; ++i) longer.d[i] |= shorter.d[i];
    return store(longer, 1);
}

int BigInt_Cmp(const BigInt* a, const BigInt* b) {
    if (!a || !b) return 0;
    const uint32_t na = significantDigits(a), nb = significantDigits(b);
    int order = 0;
    if (na != nb) {
        order = na < nb ? -1 : 1;
    } else {
        for (uint32_t i = 0; i < na && order == 0; ++i) {
            const Digit x = a->digits[a->count - na + i], y = b->digits[b->count - nb + i];
            if (x != y) order = x < y ? -1 : 1;
        }
    }
    const bool aNegative = a->sign < 0, bNegative = b->sign < 0;
    if (order == 0) {
        if (na == 0 || aNegative == bNegative) return 0;
        return aNegative ? -1 : 1;
    }
    if (aNegative != bNegative) return aNegative ? -1 : 1;
    return aNegative ? -order : order;
}
