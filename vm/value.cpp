// Value cells (see value.h): string blocks in the arena with shared
// reference counts and copy-on-write, externals and the cells that name
// them, and the conversions between integers, booleans, strings, invalid and
// externals (typed-value externals convert through the services table).
#include "vm/value.h"

#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_log.h"
#include "core/qx_services.h"
#include "vm/interpreter.h"

uint32_t gWiNativeDepth = 0;
WmlsExternal* gWiPendingExternals = nullptr;

namespace {

WmlsStr* newBlock(size_t n) {
    if (n > 0xFFFFFFF0u) return nullptr;
    WmlsStr* b = nullptr;
    if (!QX_MemMAlloc(&b, offsetof(WmlsStr, data) + n + 1)) return nullptr;
    b->refs = 1;
    b->len = static_cast<uint32_t>(n);
    b->data[n] = 0;
    return b;
}

void releaseBlock(uint32_t off) {
    if (!off) return;
    WmlsStr* b = QX_ArenaPtr<WmlsStr>(off);
    QX_ASSERT(b->refs > 0);  // a cell that still holds a block counts among its holders
    if (--b->refs == 0) QX_MemFree(&b);
}

void pendingAdd(WmlsExternal* e) {
    e->state |= WMLS_EXT_PENDING;
    e->pendingPrev = nullptr;
    e->pendingNext = gWiPendingExternals;
    if (gWiPendingExternals) gWiPendingExternals->pendingPrev = e;
    gWiPendingExternals = e;
}

void pendingRemove(WmlsExternal* e) {
    if (e->pendingPrev)
        e->pendingPrev->pendingNext = e->pendingNext;
    else
        gWiPendingExternals = e->pendingNext;
    if (e->pendingNext) e->pendingNext->pendingPrev = e->pendingPrev;
    e->pendingNext = e->pendingPrev = nullptr;
    e->state &= static_cast<uint8_t>(~WMLS_EXT_PENDING);
}

// Frees a record no cell names any longer.
void freeRecord(WmlsExternal* e) {
    QX_ASSERT(e->cells == 0);
    if (e->state & WMLS_EXT_PENDING) pendingRemove(e);
    QX_MemFree(&e->operators);
    QX_MemFree(&e);
}

// Destroys the object of e and marks the record released; the record goes
// too when no cell names it.
void releaseObject(WmlsExternal* e) {
    void* object = e->object;
    WmlsDestroyFn destroy = e->destroy;
    e->state |= WMLS_EXT_RELEASED;
    e->object = nullptr;
    e->destroy = nullptr;
    QX_MemFree(&e->operators);
    // The destroy action may drop cells that name e (an object holding its own
    // external): the pin keeps the record until the action is over. It is
    // native code, so no safe point runs inside it.
    ++e->cells;
    ++gWiNativeDepth;
    if (destroy && object) destroy(object);
    --gWiNativeDepth;
    --e->cells;
    if (e->cells == 0) freeRecord(e);
}

// After a cell or a holder let go of e: the object goes when refs is 0 and no
// cell names the record; when cells still name it, a safe point decides.
void externalLetGo(WmlsExternal* e) {
    if (e->state & WMLS_EXT_RELEASED) {
        if (e->cells == 0) freeRecord(e);
        return;
    }
    if (e->refs != 0) return;
    if (e->cells == 0) {
        releaseObject(e);
        return;
    }
    if (!(e->state & WMLS_EXT_PENDING)) pendingAdd(e);
}

// Whether a live cell of the operand stack (variable or temporary) names e.
bool stackNames(const WmlsExternal* e) {
    const WIState& S = gWIState;
    if (!S.base) return false;
    const uint32_t off = QX_ArenaOff(e);
    for (const WmlsValue* c = S.base + 1; c <= S.top; ++c)
        if (c->type == WMLS_EXTERNAL && c->off == off) return true;
    return false;
}

}  // namespace

WmlsExternal* wiExternalReleasedUse(const WmlsExternal* e) {
    wiSetError(WI_E_RELEASED);
    WI_LOG(WI_TRACE_ERROR, 0, "Error: external of kind %u used after it was released", unsigned{e->kind});
    (void)e;
    return nullptr;
}

void wiCollectExternals() {
    // A destroy action may add records (or take its own): take them one by one.
    while (WmlsExternal* e = gWiPendingExternals) {
        pendingRemove(e);
        // A waiting record has cells (its last one would have freed it) and a live object.
        QX_ASSERT(e->cells > 0 && !(e->state & WMLS_EXT_RELEASED));
        // Held again, or still named by the stack: the release of that cell
        // brings the record back here.
        if (e->refs != 0 || stackNames(e)) continue;
        releaseObject(e);
    }
}

void wiValueReleaseOwned(WmlsValue* v, bool releaseRef) {
    if (v->type == WMLS_STRING) {
        releaseBlock(v->off);
    } else if (WmlsExternal* e = wiExternalRecord(v)) {
        QX_ASSERT(e->cells > 0);
        if (releaseRef && e->refs > 0) --e->refs;
        --e->cells;
        externalLetGo(e);
    }
    v->type = WMLS_INVALID;
    v->off = 0;
}

void wiSetInteger(WmlsValue* v, int32_t i) {
    wiValueRelease(v, false);
    v->type = WMLS_INTEGER;
    v->i = i;
}

void wiSetBoolean(WmlsValue* v, bool b) {
    wiValueRelease(v, false);
    v->type = WMLS_BOOLEAN;
    v->i = b ? 1 : 0;
}

void wiSetInvalid(WmlsValue* v) { wiValueRelease(v, false); }

void wiSetEmptyString(WmlsValue* v) {
    wiValueRelease(v, false);
    v->type = WMLS_STRING;
    v->off = 0;
}

char* wiStrAlloc(WmlsValue* v, size_t n) {
    wiSetEmptyString(v);
    if (n == 0) return const_cast<char*>("");
    WmlsStr* b = newBlock(n);
    if (!b) return nullptr;
    v->off = QX_ArenaOff(b);
    return b->data;
}

bool wiSetString(WmlsValue* v, const char* s, size_t n) {
    if (n == 0) {
        wiSetEmptyString(v);
        return true;
    }
    // s may point into the cell's own block: build the new block first.
    WmlsStr* b = newBlock(n);
    if (!b) {
        wiSetEmptyString(v);
        return false;
    }
    std::memcpy(b->data, s, n);
    wiValueRelease(v, false);
    v->type = WMLS_STRING;
    v->off = QX_ArenaOff(b);
    return true;
}

bool wiSetCString(WmlsValue* v, const char* s) { return wiSetString(v, s ? s : "", s ? std::strlen(s) : 0); }

void wiSetExternal(WmlsValue* v, WmlsExternal* ext) {
    wiValueRelease(v, false);
    if (!ext) return;
    v->type = WMLS_EXTERNAL;
    v->off = QX_ArenaOff(ext);
    ++ext->cells;
}

char* wiStrMutable(WmlsValue* v) {
    if (v->type != WMLS_STRING || v->off == 0) return nullptr;
    WmlsStr* b = wiStrBlock(v);
    QX_ASSERT(b->refs > 0);
    if (b->refs == 1) return b->data;
    WmlsStr* c = newBlock(b->len);
    if (!c) return nullptr;
    std::memcpy(c->data, b->data, b->len);
    --b->refs;
    v->off = QX_ArenaOff(c);
    return c->data;
}

// ---- conversions ----

bool wiParseInteger(const char* s, size_t n, int32_t* out) {
    size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < n && isSpace(s[i])) ++i;
    bool neg = false, sign = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        sign = true;
        ++i;
    }
    size_t digits = 0;
    int64_t acc = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        if (acc <= int64_t{INT32_MAX} + 1) acc = acc * 10 + (s[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 && sign) return false;
    if (i < n) {
        char c = s[i];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return false;
    }
    if (neg) acc = -acc;
    if (acc > INT32_MAX) acc = INT32_MAX;
    if (acc < INT32_MIN) acc = INT32_MIN;
    *out = static_cast<int32_t>(acc);
    return true;
}

bool wiToInteger(WmlsValue* v, bool releaseRef) {
    switch (v->type) {
        case WMLS_INTEGER:
            return true;
        case WMLS_BOOLEAN:
            v->type = WMLS_INTEGER;
            v->i = v->i ? 1 : 0;
            return true;
        case WMLS_STRING: {
            int32_t r;
            if (v->off == 0 || !wiParseInteger(wiStrData(v), wiStrLen(v), &r)) {
                wiValueRelease(v, releaseRef);
                return false;
            }
            wiSetInteger(v, r);
            return true;
        }
        case WMLS_EXTERNAL: {
            WmlsExternal* e = wiExternalOf(v);
            if (e && e->kind == WMLS_EXT_TYPE && QX_Services().typedToString) {
                WmlsValue text{};
                text.type = WMLS_INVALID;
                bool ok = QX_Services().typedToString(e, &text);
                wiValueRelease(v, releaseRef);
                if (!ok) {
                    wiValueRelease(&text, false);
                    return false;
                }
                *v = text;
                return wiToInteger(v, false);
            }
            wiValueRelease(v, releaseRef);
            return false;
        }
        default:
            wiValueRelease(v, releaseRef);
            return false;
    }
}

bool wiToBoolean(WmlsValue* v, bool releaseRef) {
    switch (v->type) {
        case WMLS_BOOLEAN:
            return true;
        case WMLS_INTEGER:
            v->type = WMLS_BOOLEAN;
            v->i = v->i != 0;
            return true;
        case WMLS_STRING: {
            bool b = v->off != 0 && wiStrLen(v) != 0;
            wiSetBoolean(v, b);
            return true;
        }
        case WMLS_EXTERNAL: {
            WmlsExternal* e = wiExternalOf(v);
            if (e && e->kind == WMLS_EXT_TYPE && QX_Services().typedBoolean) {
                int b = QX_Services().typedBoolean(e);
                if (b >= 0) {
                    wiValueRelease(v, releaseRef);
                    v->type = WMLS_BOOLEAN;
                    v->i = b;
                    return true;
                }
                if (!wiToInteger(v, releaseRef)) return false;
                v->type = WMLS_BOOLEAN;
                v->i = v->i != 0;
                return true;
            }
            wiValueRelease(v, releaseRef);
            return false;
        }
        default:
            wiValueRelease(v, releaseRef);
            return false;
    }
}

bool wiToString(WmlsValue* v, bool releaseRef) {
    switch (v->type) {
        case WMLS_STRING:
            return true;
        case WMLS_INTEGER: {
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, v->i);  // decimal, "-" for negatives
            wiSetString(v, buf, static_cast<size_t>(r.ptr - buf));
            return true;
        }
        case WMLS_BOOLEAN:
            wiSetString(v, v->i ? std::string_view("true") : std::string_view("false"));
            return true;
        case WMLS_EXTERNAL: {
            if (!wiToType(v, releaseRef)) return false;
            WmlsExternal* e = wiExternalOf(v);
            WmlsValue text{};
            text.type = WMLS_INVALID;
            bool ok = e && QX_Services().typedToString && QX_Services().typedToString(e, &text) &&
                      text.type == WMLS_STRING;
            wiValueRelease(v, releaseRef);
            if (!ok) {
                wiValueRelease(&text, false);
                return false;
            }
            *v = text;
            return true;
        }
        default:
            wiValueRelease(v, releaseRef);
            return false;
    }
}

bool wiToType(WmlsValue* v, bool releaseRef) {
    if (WmlsExternal* e = wiExternalOf(v); e && e->kind == WMLS_EXT_TYPE) return true;
    bool convertible = v->type == WMLS_INTEGER || v->type == WMLS_BOOLEAN ||
                       (v->type == WMLS_STRING && v->off != 0) ||
                       (v->type == WMLS_EXTERNAL && wiExternalOf(v) && wiExternalOf(v)->kind == WMLS_EXT_LIST);
    WmlsValue made{};
    made.type = WMLS_INVALID;
    bool ok = convertible && QX_Services().makeType && QX_Services().makeType(v, &made) &&
              wiExternalOf(&made) != nullptr;
    wiValueRelease(v, releaseRef);
    if (!ok) {
        wiValueRelease(&made, false);
        return false;
    }
    *v = made;
    if (releaseRef) ++wiExternalRecord(v)->refs;
    return true;
}

int wiIntConvTo6(WmlsValue* left, WmlsValue* right) {
    bool a = wiToInteger(left, false);
    bool b = wiToInteger(right, false);
    if (a && b) return 0;
    wiValueRelease(left, false);
    return 4;
}

int wiIntConvTo7(WmlsValue* left, WmlsValue* right) {
    if (left->type == WMLS_STRING || right->type == WMLS_STRING) {
        bool a = wiToString(left, false);
        bool b = wiToString(right, false);
        if (a && b) return 2;
    } else {
        bool a = wiToInteger(left, false);
        bool b = wiToInteger(right, false);
        if (a && b) return 0;
    }
    wiValueRelease(left, false);
    return 4;
}

char* wiValueToCStr(const WmlsValue* v) {
    // The conversion works on an uncounted copy: pin an external while it
    // runs, so that dropping the copy cannot destroy what the cell still holds.
    WmlsExternal* pinned = wiExternalRecord(v);
    if (pinned) ++pinned->refs;
    WmlsValue tmp;
    wiValueCopy(&tmp, v);
    bool ok = wiToString(&tmp, false);
    if (pinned) --pinned->refs;
    if (!ok) return nullptr;
    uint32_t n = wiStrLen(&tmp);
    char* out = nullptr;
    if (!QX_MemMAlloc(&out, n + 1)) {
        wiValueRelease(&tmp, false);
        return nullptr;
    }
    std::memcpy(out, wiStrData(&tmp), n);
    out[n] = 0;
    wiValueRelease(&tmp, false);
    return out;
}

// ---- texts ----

char* wiStrCopy(const char* text) {
    if (!text || !*text) return nullptr;
    size_t n = std::strlen(text);
    char* out = nullptr;
    if (!QX_MemMAlloc(&out, n + 1)) return nullptr;
    std::memcpy(out, text, n + 1);
    return out;
}

void wiStrFree(char** text) { QX_MemFree(text); }

bool wiStrCat(WmlsValue* left, const WmlsValue* right) {
    uint32_t rn = wiStrLen(right);
    if (rn == 0) return true;
    uint32_t ln = wiStrLen(left);
    if (ln == 0) {
        wiValueCopy(left, right);  // left held the empty string: nothing to release
        left->type = WMLS_STRING;
        return true;
    }
    size_t need = offsetof(WmlsStr, data) + size_t{ln} + rn + 1;
    WmlsStr* b = wiStrBlock(left);
    QX_ASSERT(b->refs > 0);
    if (b->refs == 1) {
        // Only a block no other cell holds is written in place (the
        // shared-append rule): any other holder would see the append.
        // Grow geometrically so that repeated appends stay linear; a block that
        // already has room is written in place.
        if (!md_FitsInPlace(b, need)) {
            WmlsStr* nb = nullptr;
            if (!QX_MemRAlloc(b, need + need / 2, &nb) && !QX_MemRAlloc(b, need, &nb)) return false;
            b = nb;
            left->off = QX_ArenaOff(b);
        }
        // right may share this very block (s + s): its bytes are still in place.
        std::memmove(b->data + ln, right->off == left->off ? b->data : wiStrData(right), rn);
        b->len = ln + rn;
        b->data[b->len] = 0;
        return true;
    }
    WmlsStr* nb = newBlock(size_t{ln} + rn);
    if (!nb) return false;
    std::memcpy(nb->data, b->data, ln);
    std::memcpy(nb->data + ln, wiStrData(right), rn);
    --b->refs;
    left->off = QX_ArenaOff(nb);
    return true;
}

int wiStrCmp(const WmlsValue* left, const WmlsValue* right) {
    uint32_t a = wiStrLen(left) & 0xFFFFu, b = wiStrLen(right) & 0xFFFFu;
    if (wiStrLen(left) && wiStrLen(right)) return std::strcmp(wiStrData(left), wiStrData(right));
    return static_cast<int>(a) - static_cast<int>(b);
}

// ---- externals ----

WmlsExternal* wiCreateExternal(void* object, uint16_t kind, WmlsDestroyFn destroy) {
    if (!object || !destroy) return nullptr;
    WmlsExternal* e = nullptr;
    if (!QX_MemMAlloc(&e, sizeof(WmlsExternal))) {
        wiSetError(WI_E_MEMORY);
        return nullptr;
    }
    e->refs = 0;
    e->kind = kind;
    e->cells = 0;
    e->object = object;
    e->destroy = destroy;
    e->operators = nullptr;
    e->pendingNext = nullptr;
    e->pendingPrev = nullptr;
    e->state = 0;
    return e;
}

void wiDestroyExternal(WmlsExternal** ext) {
    if (!ext || !*ext) return;
    WmlsExternal* e = *ext;
    *ext = nullptr;
    externalLetGo(e);
}

bool wiSetExternalOperators(WmlsExternal* ext, const WmlsNativeFn* table) {
    if (!ext || (ext->state & WMLS_EXT_RELEASED)) return false;
    if (!ext->operators && !QX_MemCAlloc(&ext->operators, WMLS_OP_COUNT, sizeof(WmlsNativeFn))) return false;
    for (int i = 0; i < WMLS_OP_COUNT; ++i) ext->operators[i] = table ? table[i] : nullptr;
    return true;
}

// ---- temporary argument lists ----

WmlsValue* wiCreateVListOfArgs(int count, const WmlsValue* const* cells) {
    int n = count > 0 ? count : 1;
    WmlsValue* list = nullptr;
    if (!QX_MemCAlloc(&list, static_cast<size_t>(n), sizeof(WmlsValue))) {
        wiSetError(WI_E_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < n; ++i) list[i].type = WMLS_INVALID;
    for (int i = 0; i < count; ++i) {
        if (!cells || !cells[i]) continue;
        wiValueCopy(&list[i], cells[i]);
        if (WmlsExternal* e = wiExternalRecord(&list[i])) ++e->refs;
    }
    return list;
}

WmlsValue* wiCreateListOfArgs(int count, ...) {
    const WmlsValue* cells[256] = {};
    if (count > 256) return nullptr;
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) cells[i] = va_arg(ap, const WmlsValue*);
    va_end(ap);
    return wiCreateVListOfArgs(count, cells);
}

void wiDestroyListOfArgs(WmlsValue** list, int count) {
    if (!list || !*list) return;
    for (int i = 0; i < count; ++i) wiValueRelease(&(*list)[i], true);
    QX_MemFree(list);
}

std::string qxLatin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
