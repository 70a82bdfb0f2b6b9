// The input field module, "package://libs#ui/input.wmlsc": the title label,
// the scrolling hint, text and amount fields edited on the display, their
// read-only display and formatting, and the result constants. The field
// logic is terminal/input_field.h; this file turns argument cells into a
// field record, one per call, and the result into the script's holder.
//
// Arguments that do not convert leave their field at its default (options:
// every class of characters, left-aligned). The key callback is the
// function "onKeyPress" (id, key) of the package URL given as the script,
// when that package exports it with two arguments: every key read passes
// through it and its integer result is used instead. A callback that fails
// cancels the edit, and its run-time error stops the calling script as any
// failed call does.
#include "libs/ui/input_module.h"

#include <cstring>

#include "libs/typed/lib_type.h"
#include "libs/typed/ws_list.h"
#include "libs/typed/ws_struct.h"
#include "libs/ui/ui_args.h"
#include "terminal/input_field.h"
#include "terminal/keyboard.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/natives.h"

namespace {

constexpr const char* kKeyCallback = "onKeyPress";
constexpr int kKeyCallbackArgs = 2;

// The key callback's package URL, for the field's filter.
struct ScriptCallback {
    char url[kFieldTextSize];
};

uint8_t scriptKey(const InputField& field, uint8_t key) {
    const auto* callback = static_cast<const ScriptCallback*>(field.keyContext);
    WmlsValue id{}, code{};
    wiSetInteger(&id, field.id);
    wiSetInteger(&code, key);
    if (!VM_ScriptCallNativeParams(callback->url, kKeyCallback, kKeyCallbackArgs, &id, &code)) return kKeyEscape;
    return static_cast<uint8_t>(VM_GetResultDWord());
}

// Element i of a script list, a typed value of a list kind or a structure,
// into out (released first); false when there is none.
bool element(const WmlsValue* cell, uint32_t i, WmlsValue* out) {
    wiSetInvalid(out);
    if (WS_List* list = WS_ListOf(cell)) return i < WS_ListCount(list) && WS_ListGet(list, static_cast<int32_t>(i), out);
    if (WS_Struct* s = WS_StructOf(cell)) {
        const WS_Field* f = s->fields;
        for (uint32_t n = 0; f && n < i; ++n) f = f->next;
        const TVariant* typed = f ? WS_FieldTyped(f) : nullptr;
        return typed && WmlsLibVar2Value(typed, 0, out);
    }
    if (const TVariant* typed = GetAsQxType(cell)) return WmlsLibVar2Value(typed, i, out);
    return false;
}

int32_t elementInteger(const WmlsValue* cell, uint32_t i, bool* ok) {
    WmlsValue v{};
    int32_t n = 0;
    *ok = *ok && element(cell, i, &v) && ui_args::integer(&v, &n);
    wiSetInvalid(&v);
    return n;
}

// The options structure: members 0-5 are digits, lower-case, upper-case,
// symbols, centred, right-aligned.
uint8_t optionsOf(WmlsValue* cell) {
    if (!WS_StructOf(cell) && !WS_ListOf(cell) && !GetAsQxType(cell)) return 0x0F;
    uint8_t options = 0;
    bool member[6] = {};
    for (uint32_t i = 0; i < 6; ++i) {
        WmlsValue v{};
        bool b = false;
        member[i] = element(cell, i, &v) && ui_args::boolean(&v, &b) && b;
        wiSetInvalid(&v);
    }
    for (uint32_t i = 0; i < 4; ++i)
        if (member[i]) options |= static_cast<uint8_t>(1u << i);
    if (member[5]) options |= kAlignRightField << 4;
    else if (member[4]) options |= kAlignCentreField << 4;
    return options;
}

// The display list: column, line, width, height, then optionally a font
// name and a colour. Without all four numbers the box stays empty.
void displayOf(const WmlsValue* cell, InputField* f) {
    bool ok = true;
    const int32_t column = elementInteger(cell, 0, &ok), line = elementInteger(cell, 1, &ok);
    const int32_t width = elementInteger(cell, 2, &ok), height = elementInteger(cell, 3, &ok);
    if (!ok) return;
    f->column = static_cast<uint16_t>(column);
    f->line = static_cast<uint16_t>(line);
    f->width = static_cast<uint16_t>(width);
    f->height = static_cast<uint16_t>(height);
    WmlsValue v{};
    if (element(cell, 4, &v) && v.type == WMLS_STRING && wiStrLen(&v) > 0)
        std::snprintf(f->font, sizeof f->font, "%s", wiStrData(&v));
    bool colourOk = true;
    const int32_t colour = elementInteger(cell, 5, &colourOk);
    if (colourOk) f->colour = static_cast<uint32_t>(colour);
    wiSetInvalid(&v);
}

void textInto(WmlsValue* cell, char* out) {
    const char* text = nullptr;
    if (ui_args::text(cell, &text)) std::snprintf(out, kFieldTextSize, "%s", text);
}

char fillOf(WmlsValue* cell) {
    if (cell->type == WMLS_STRING) return wiStrData(cell)[0];
    int32_t code = 0;
    return cell->type == WMLS_INTEGER && ui_args::integer(cell, &code) ? static_cast<char>(code) : 0;
}

char separatorOf(WmlsValue* cell, char fallback) {
    const char c = fillOf(cell);
    return c ? c : fallback;
}

// The script and id arguments: the key callback when the package exports it.
void callbackOf(WmlsValue* script, WmlsValue* id, InputField* f, ScriptCallback* callback) {
    int32_t n = 0;
    if (ui_args::integer(id, &n)) f->id = n;
    const char* url = nullptr;
    if (!ui_args::text(script, &url) || !*url) return;
    std::snprintf(callback->url, sizeof callback->url, "%s", url);
    if (Wmls_utilGetArguments(callback->url, kKeyCallback) != kKeyCallbackArgs) return;
    f->keyFilter = scriptKey;
    f->keyContext = callback;
}

// The typed string the result goes to (a reference is followed), or null.
TVariant* holderOf(WmlsValue* cell) {
    const WmlsValue* target = wiReferenceOf(cell) ? wiReferenceOf(cell) : cell;
    TVariant* typed = GetAsQxType(target);
    return typed && (typed->kind == QX_TYPE_STRING || typed->kind == QX_TYPE_LONGSTRING) ? typed : nullptr;
}

void storeResult(TVariant* holder, const char* text) {
    if (holder->kind == QX_TYPE_STRING) StringSet(static_cast<TString*>(holder->value), text);
    else LongStringSet(static_cast<TLongString*>(holder->value), text);
}

uint8_t styleOf(WmlsValue* cell, uint8_t otherwise) {
    int32_t style = 0;
    return ui_args::integerIn(cell, 0, 2, &style) ? static_cast<uint8_t>(style) : otherwise;
}

int InShowLabel(WmlsValue* args, WmlsValue* result) {
    char text[kFieldTextSize] = {};
    textInto(&args[0], text);
    UIShowLabel(text, styleOf(&args[1], 2));
    wiSetBoolean(result, true);
    return 0;
}

int InStartHint(WmlsValue* args, WmlsValue* result) {
    char text[kFieldTextSize] = {};
    textInto(&args[0], text);
    UISetupHint(text, styleOf(&args[1], 0));
    wiSetBoolean(result, true);
    return 0;
}

int InRefreshHint(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    UIShowHint(true);
    return 0;
}

int InStopHint(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    UIDestroyHint();
    return 0;
}

// script, id, timeout, mode, initial text, maximum length, mask, fill
// character, options, display, result holder.
int InInputString(WmlsValue* args, WmlsValue* result) {
    wiSetInteger(result, kInputNone);
    if (!holderOf(&args[10])) return 0;  // nowhere to put the text: no edit
    InputField field;
    ScriptCallback callback{};
    callbackOf(&args[0], &args[1], &field, &callback);
    ui_args::integer(&args[2], &field.timeoutMs);
    ui_args::integer(&args[3], &field.mode);
    textInto(&args[4], field.initial);
    int32_t length = 0;
    if (ui_args::integerIn(&args[5], 0, kFieldMaxLength, &length)) field.maxLength = static_cast<uint8_t>(length);
    textInto(&args[6], field.mask);
    field.fill = fillOf(&args[7]);
    field.options = optionsOf(&args[8]);
    displayOf(&args[9], &field);
    char text[kFieldTextSize] = {};
    const int outcome = UIInputString(field, text);
    // The holder is looked up again: the key callback ran scripts meanwhile.
    TVariant* holder = holderOf(&args[10]);
    if (outcome == kInputOk && holder) storeResult(holder, text);
    wiSetInteger(result, outcome);
    return 0;
}

// script, id, timeout, mode, initial text, maximum digits, decimals, decimal
// separator, thousands separator, negative allowed, line, column, width,
// result holder.
int InInputNumber(WmlsValue* args, WmlsValue* result) {
    wiSetInteger(result, kInputNone);
    if (!holderOf(&args[13])) return 0;
    InputField field;
    ScriptCallback callback{};
    callbackOf(&args[0], &args[1], &field, &callback);
    ui_args::integer(&args[2], &field.timeoutMs);
    ui_args::integer(&args[3], &field.mode);
    textInto(&args[4], field.initial);
    int32_t v = 0;
    if (ui_args::integerIn(&args[5], 0, 0xFF, &v)) field.maxLength = static_cast<uint8_t>(v);
    if (ui_args::integerIn(&args[6], 0, kAmountMaxDigits, &v)) field.decimals = static_cast<uint8_t>(v);
    field.decimalSeparator = separatorOf(&args[7], ',');
    field.thousandsSeparator = separatorOf(&args[8], '.');
    bool negative = false;
    if (ui_args::boolean(&args[9], &negative)) field.negativeAllowed = negative;
    if (ui_args::integerIn(&args[10], 0, 0xFF, &v)) field.line = static_cast<uint16_t>(v);
    if (ui_args::integerIn(&args[11], 0, 0xFF, &v)) field.column = static_cast<uint16_t>(v);
    if (ui_args::integerIn(&args[12], 0, 0xFF, &v)) field.width = static_cast<uint16_t>(v);
    char text[kFieldTextSize] = {};
    const int outcome = UIInputNumber(field, text);
    TVariant* holder = holderOf(&args[13]);
    if (outcome == kInputOk && holder) storeResult(holder, text);
    wiSetInteger(result, outcome);
    return 0;
}

int InRealInputSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const char* mask = nullptr;
    int32_t length = 0;
    if (ui_args::text(&args[0], &mask) && ui_args::integer(&args[1], &length))
        wiSetInteger(result, UIRealInputSize(mask, length));
    return 0;
}

// display, mask, text, maximum length, options.
int InShowTextField(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    InputField field;
    const char* text = nullptr;
    if (!ui_args::text(&args[1], &text)) return 0;
    std::snprintf(field.mask, sizeof field.mask, "%s", text);
    if (!ui_args::text(&args[2], &text)) return 0;
    char value[kFieldTextSize];
    std::snprintf(value, sizeof value, "%s", text);
    int32_t length = 0;
    if (ui_args::integerIn(&args[3], 0, kFieldMaxLength, &length) && length > 0 && !field.mask[0])
        value[length] = '\0';
    field.options = optionsOf(&args[4]);
    displayOf(&args[0], &field);
    UIShowTextField(field, value);
    wiSetEmptyString(result);
    return 0;
}

// text, mask, options.
int InFormatTextField(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const char* text = nullptr;
    const char* mask = nullptr;
    if (!ui_args::text(&args[0], &text)) return 0;
    char value[kFieldTextSize];
    std::snprintf(value, sizeof value, "%s", text);
    if (!ui_args::text(&args[1], &mask)) return 0;
    char formatted[kFieldTextSize];
    UIFormatString(value, mask, 0, false, (optionsOf(&args[2]) >> 4) & 0x3, formatted);
    if (!wiSetCString(result, formatted)) wiSetInvalid(result);
    return 0;
}

int InCfgKeyboardAux(WmlsValue*, WmlsValue* result) {
    wiSetBoolean(result, false);
    return 0;
}

int InUnCfgKeyboardAux(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    return 0;
}

template <int Code>
int InResult(WmlsValue*, WmlsValue* result) {
    wiSetInteger(result, Code);
    return 0;
}

struct InputNative {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr InputNative kInputNatives[] = {
    {"showLabel", 2, InShowLabel},
    {"startHint", 2, InStartHint},
    {"refreshHint", 0, InRefreshHint},
    {"stopHint", 0, InStopHint},
    {"nativeInputString", 11, InInputString},
    {"nativeInputNumber", 14, InInputNumber},
    {"nativeRealInputSize", 2, InRealInputSize},
    {"nativeShowTextField", 5, InShowTextField},
    {"nativeFormatTextField", 3, InFormatTextField},
    {"nativeCfgKeyboardAux", 1, InCfgKeyboardAux},
    {"nativeUnCfgKeyboardAux", 0, InUnCfgKeyboardAux},
    {"RET_NONE", 0, InResult<kInputNone>},
    {"RET_OK", 0, InResult<kInputOk>},
    {"RET_CANCEL", 0, InResult<kInputCancel>},
    {"RET_TIMEOUT", 0, InResult<kInputTimeout>},
    {"RET_LEFT", 0, InResult<kInputLeft>},
    {"RET_RIGHT", 0, InResult<kInputRight>},
    {"RET_HOME", 0, InResult<kInputHome>},
};

}  // namespace

bool VM_Input_register() {
    for (const InputNative& n : kInputNatives)
        if (!wmlsRegisterNative(kInputModuleUrl, n.name, n.argc, n.fn)) return false;
    return true;
}
