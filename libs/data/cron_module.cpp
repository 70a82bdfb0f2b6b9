// The cron script module ("package://libs#cron/cron.wmlsc"): scripts make
// cron expression objects (external kind 40) and ask them for the next fire
// time after a date and time. Both natives check their argument cells and
// call the expression code of cron_expression.h, which knows nothing of
// cells. Date-time values are the typed values of kind datetime: a date word
// (year - 1980 in bits 15-9, month in 8-5, day in 4-0) and a time word (hour
// in 15-11, minute in 10-5, seconds / 2 in 4-0).
#include <cstdint>

#include "libs/data/cron_expression.h"
#include "libs/data/utility_modules.h"
#include "libs/typed/lib_type.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr const char* kCronUrl = "package://libs#cron/cron.wmlsc";

CronExpressionObject* expressionOf(const WmlsValue* cell) {
    WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_CRON ? static_cast<CronExpressionObject*>(e->object) : nullptr;
}

// The datetime a typed value holds, looking through variants (a fire time
// found before is a variant holding a datetime).
const TDateTime* dateTimeOf(const WmlsValue* cell) {
    const TVariant* v = GetAsQxType(cell);
    while (v && v->kind == QX_TYPE_VARIANT) v = static_cast<const TVariant*>(v->value);
    return v && v->kind == QX_TYPE_DATETIME ? static_cast<const TDateTime*>(v->value) : nullptr;
}

CronInstant fromWords(const TDateTime& dt) {
    return CronInstant{1980 + (dt.date >> 9), (dt.date >> 5) & 0x0F, dt.date & 0x1F,
                       dt.time >> 11, (dt.time >> 5) & 0x3F, (dt.time & 0x1F) * 2};
}

// A new variant holding a new datetime of the instant (seconds rounded down
// to an even number), wrapped in a typed-value external.
bool setFireTime(const CronInstant& t, WmlsValue* result) {
    auto* held = static_cast<TVariant*>(TypeCreate(QX_TYPE_VARIANT));
    if (!held || !VariantCreateData(held, QX_TYPE_DATETIME)) {
        TypeDestroy(QX_TYPE_VARIANT, &held);
        wiSetError(WI_E_MEMORY);
        return false;
    }
    auto* dt = static_cast<TDateTime*>(held->value);
    dt->date = static_cast<uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    dt->time = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    return WmlsLibTypeNewExternal(QX_TYPE_VARIANT, held, result);
}

// cronExpression(text): an expression object, or the error text of an
// expression that is not valid.
int CronExpressionCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (!wiToString(&args[0], true)) return 0;
    CronExpressionObject* ce = CronExpression(wiStrView(&args[0]));
    if (!ce) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    if (!ce->valid) {
        if (!wiSetCString(result, ce->error)) wiSetError(WI_E_MEMORY);
        CE_CronExpressionDestroy(ce);
        return 0;
    }
    WmlsExternal* e = wiCreateExternal(ce, WMLS_EXT_CRON, CE_CronExpressionDestroy);
    if (!e) {
        CE_CronExpressionDestroy(ce);
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    wiSetExternal(result, e);
    return 0;
}

// cronNextFireDate(expression, datetime): the next fire time at or after the
// given instant; the expression's error text when the search met one.
int CronExpressionNextFireDate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    CronExpressionObject* ce = expressionOf(&args[0]);
    const TDateTime* from = dateTimeOf(&args[1]);
    if (!ce || !from) return 0;
    CronInstant next{};
    if (CE_getExpressionNextFireDate(ce, fromWords(*from), &next)) {
        setFireTime(next, result);
    } else if (ce->error[0] != 0 && !wiSetCString(result, ce->error)) {
        wiSetError(WI_E_MEMORY);
    }
    return 0;
}

struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr NativeRow kCronNatives[] = {
    {"cronExpression", 1, CronExpressionCreate},
    {"cronNextFireDate", 2, CronExpressionNextFireDate},
};

}  // namespace

bool VM_CronExpressionRegister() {
    for (const NativeRow& row : kCronNatives)
        if (!wmlsRegisterNative(kCronUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
