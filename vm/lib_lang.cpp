// The Lang library (library 0). There is no floating point: parseFloat and
// isFloat give invalid and float() answers false.
#include <climits>
#include <cstdint>

#include "core/qx_terminal.h"
#include "vm/type_convert.h"
#include "vm/interpreter.h"
#include "vm/library_table.h"

using typed_lib::IntArg;

namespace {

constexpr int32_t kRandMax = 32767;
constexpr int32_t kUtf8MibEnum = 106;

}  // namespace

int WmlsLibLangAbs(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t v = 0;
    if (!IntArg(&args[0], &v)) return 0;
    wiSetInteger(result, v == INT32_MIN ? v : (v < 0 ? -v : v));  // the smallest integer stays as it is
    return 0;
}

int WmlsLibLangMin(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t a = 0, b = 0;
    if (!IntArg(&args[0], &a) || !IntArg(&args[1], &b)) return 0;
    wiSetInteger(result, b < a ? b : a);
    return 0;
}

int WmlsLibLangMax(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t a = 0, b = 0;
    if (!IntArg(&args[0], &a) || !IntArg(&args[1], &b)) return 0;
    wiSetInteger(result, b > a ? b : a);
    return 0;
}

int WmlsLibLangParseInt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t v = 0;
    if (IntArg(&args[0], &v)) wiSetInteger(result, v);
    return 0;
}

int WmlsLibLangParseFloat(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibLangIsInt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (args[0].type == WMLS_INVALID) return 0;
    wiSetBoolean(result, wiToInteger(&args[0], true));
    return 0;
}

int WmlsLibLangIsFloat(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

int WmlsLibLangMaxInt(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, INT32_MAX);
    return 0;
}

int WmlsLibLangMinInt(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, INT32_MIN);
    return 0;
}

int WmlsLibLangFloat(WmlsValue*, WmlsValue* result) {
    wiSetBoolean(result, false);
    return 0;
}

// exit(v): the result is v; error 11 ends the whole script call chain.
int WmlsLibLangExit(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    wiValueCopy(result, &args[0]);
    wiSetError(WI_E_EXIT);
    return 0;
}

// abort(s): the result is s as a string ("invalid" when it has none); error 8.
int WmlsLibLangAbort(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (wiToString(&args[0], true))
        wiValueCopy(result, &args[0]);
    else
        wiSetCString(result, "invalid");
    wiSetError(WI_E_ABORT);
    return 0;
}

// random(n): 0..n from the terminal's 15-bit generator; negative n gives invalid.
int WmlsLibLangRandom(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t n = 0;
    if (!IntArg(&args[0], &n) || n < 0) return 0;
    uint32_t r = static_cast<uint32_t>(QX_Rand());
    if (n >= kRandMax) r *= static_cast<uint32_t>(n / kRandMax);
    uint32_t range = static_cast<uint32_t>(n) + 1u;  // 2^31 for the largest n
    wiSetInteger(result, static_cast<int32_t>(r % range));
    return 0;
}

// seed(n): n < 0 seeds with the seconds of the current day.
int WmlsLibLangSeed(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t n = 0;
    if (!IntArg(&args[0], &n)) return 0;
    uint32_t seed = static_cast<uint32_t>(n);
    if (n < 0) {
        uint8_t h = 0, m = 0, s = 0, hundredths = 0;
        QX_GetTime(&h, &m, &s, &hundredths);
        seed = uint32_t{h} * 3600u + uint32_t{m} * 60u + s;
    }
    QX_SRand(seed);
    wiSetEmptyString(result);
    return 0;
}

int WmlsLibLangCharacterSet(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, kUtf8MibEnum);
    return 0;
}
