// The PIN pad module, "package://libs#emv/pp.wmlsc", over the API of
// pinpad.h. Every function returns an integer status. Text arguments are
// converted to strings (11 when one does not convert); an out argument is a
// typed value (external kind 29) that receives the text as a longString when
// the status is 0 (a notification output: when it is 2) and is reset to
// none otherwise. Each output is read into a zeroed arena block of its
// maximum size, wiped again when the call ends: it may hold a PIN block or
// card data.
#include "libs/payment/payment_modules.h"

#include <cstring>

#include "core/qx_arena_buffer.h"
#include "libs/payment/pinpad.h"
#include "libs/typed/lib_type.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::ScriptText;

namespace {

constexpr const char* kPpUrl = "package://libs#emv/pp.wmlsc";
constexpr size_t kMaxStyleUrl = 512;

char gStyleUrl[kMaxStyleUrl + 1] = "";

// Calls a function of the style package ("style_callbacks") when the package
// has it with that many parameters. Its result is read and set aside: this
// terminal's PIN pad has no colours, font or entry position to set. A
// failure inside the package is the package's: the calling script goes on
// (a stop still ends it, after the native returns).
void styleCall(const char* name, int argc) {
    if (gStyleUrl[0] == '\0' || Wmls_utilGetArguments(gStyleUrl, name) != argc) return;
    WmlsValue zero{};
    wiSetInteger(&zero, 0);
    const bool called = argc == 0 ? VM_ScriptCallNativeParams(gStyleUrl, name, 0)
                                  : VM_ScriptCallNativeParams(gStyleUrl, name, 1, &zero);
    if (called) (void)VM_GetResultDWord();
    wiClearError();
}

// One out argument: the typed value and the block its text is read into.
class OutArg {
public:
    OutArg(WmlsValue* cell, size_t size) : typed_(GetAsQxType(cell)), block_(size + 1) {
        output_ = {block_.chars(), block_.failed() ? 0 : size + 1, 0};
    }
    ~OutArg() {
        if (block_.data()) std::memset(block_.data(), 0, block_.size());
    }
    OutArg(const OutArg&) = delete;
    OutArg& operator=(const OutArg&) = delete;

    bool typed() const { return typed_ != nullptr; }
    bool ready() const { return output_.size != 0; }
    PpOutput* output() { return &output_; }

    // The text as a longString when keep, else none.
    void finish(bool keep) {
        TypeDestroy(typed_->kind, &typed_->value);
        typed_->kind = QX_TYPE_NONE;
        typed_->value = nullptr;
        if (!keep) return;
        auto* text = static_cast<TLongString*>(TypeCreate(QX_TYPE_LONGSTRING));
        if (!text || !LongStringSet(text, output_.text)) {
            TypeDestroy(QX_TYPE_LONGSTRING, &text);
            return;
        }
        typed_->kind = QX_TYPE_LONGSTRING;
        typed_->value = text;
    }

private:
    TVariant* typed_;
    ArenaBuffer block_;
    PpOutput output_;
};

int status(WmlsValue* result, int32_t code) {
    wiSetInteger(result, code);
    return 0;
}

// Runs a call with one text in and one out (size bytes).
template <typename Call>
int textAndOut(WmlsValue* args, WmlsValue* result, size_t size, Call call) {
    ScriptText text(&args[0]);
    OutArg out(&args[1], size);
    if (!text.ok() || !out.typed()) return status(result, kPpBadArgument);
    if (!out.ready()) return status(result, kPpNoOutput);
    const int32_t code = call(text.view(), out.output());
    out.finish(code == kPpOk);
    return status(result, code);
}

// Runs a call with an out and a notification out (size bytes each).
template <typename Call>
int outAndNotice(WmlsValue* args, WmlsValue* result, size_t size, Call call) {
    OutArg out(&args[0], size);
    OutArg notice(&args[1], size);
    if (!out.typed() || !notice.typed()) return status(result, kPpBadArgument);
    if (!out.ready() || !notice.ready()) return status(result, kPpNoOutput);
    const int32_t code = call(out.output(), notice.output());
    out.finish(code == kPpOk);
    notice.finish(code == kPpNotification);
    return status(result, code);
}

template <typename Call>
int textOnly(WmlsValue* args, WmlsValue* result, Call call) {
    ScriptText text(&args[0]);
    if (!text.ok()) return status(result, kPpBadArgument);
    return status(result, call(text.view()));
}

// A text that may be invalid: empty when it is.
std::string_view optionalText(const WmlsValue* cell, ScriptText& text) {
    return cell->type == WMLS_INVALID || !text.ok() ? std::string_view{} : text.view();
}

int ppOpen(WmlsValue* args, WmlsValue* result) {
    return textAndOut(args, result, 512, [](std::string_view port, PpOutput* out) { return QX_PPOpen(port, out); });
}
int ppAbort(WmlsValue*, WmlsValue* result) { return status(result, QX_PPAbort()); }
int ppClose(WmlsValue* args, WmlsValue* result) { return textOnly(args, result, QX_PPClose); }
int ppInfo(WmlsValue* args, WmlsValue* result) { return textAndOut(args, result, 512, QX_PPInfo); }
int ppDisplay(WmlsValue* args, WmlsValue* result) { return textOnly(args, result, QX_PPDisplay); }

int ppTableInit(WmlsValue* args, WmlsValue* result) {
    ScriptText acquirer(&args[0]);
    ScriptText timestamp(&args[1]);
    if (!acquirer.ok()) return status(result, kPpBadArgument);
    return status(result, QX_PPTableLoadInit(acquirer.view(), optionalText(&args[1], timestamp)));
}

int ppTableLoad(WmlsValue* args, WmlsValue* result) { return textOnly(args, result, QX_PPTableLoadRec); }
int ppTableEnd(WmlsValue*, WmlsValue* result) { return status(result, QX_PPTableLoadEnd()); }
int ppTimestamp(WmlsValue* args, WmlsValue* result) { return textAndOut(args, result, 10, QX_PPGetTimeStamp); }
int ppEncrypt(WmlsValue* args, WmlsValue* result) { return textAndOut(args, result, 512, QX_PPGetEncrypt); }
int ppGetKsn(WmlsValue* args, WmlsValue* result) { return textAndOut(args, result, 128, QX_PPGetKSN); }
int ppStartRemoveCard(WmlsValue* args, WmlsValue* result) { return textOnly(args, result, QX_PPStartRemoveCard); }

// remove_card(text): the notification text is read into a block of its own
// and dropped; the script's string is never written.
int ppRemoveCard(WmlsValue* args, WmlsValue* result) {
    ScriptText text(&args[0]);
    if (!text.ok()) return status(result, kPpBadArgument);
    ArenaBuffer block(513);
    if (block.failed()) return status(result, kPpNoOutput);
    PpOutput notice{block.chars(), block.size(), 0};
    const int32_t code = QX_PPRemoveCard(&notice);
    std::memset(block.data(), 0, block.size());
    return status(result, code);
}

// PIN entry asks the style package for its colours and font first, the
// PIN read for the entry position (line 0).
int ppStartGetPin(WmlsValue* args, WmlsValue* result) {
    styleCall("get_pin_colors", 0);
    styleCall("get_pin_font", 0);
    return textOnly(args, result, QX_PPStartGetPin);
}

int ppGetPin(WmlsValue* args, WmlsValue* result) {
    styleCall("get_entry_pos", 1);
    return outAndNotice(args, result, 512, QX_PPGetPin);
}

int ppStartGetCard(WmlsValue* args, WmlsValue* result) {
    ScriptText request(&args[0]);
    ScriptText timestamp(&args[1]);
    if (!request.ok()) return status(result, kPpBadArgument);
    return status(result, QX_PPStartGetCard(request.view(), optionalText(&args[1], timestamp)));
}

int ppGetCard(WmlsValue* args, WmlsValue* result) { return outAndNotice(args, result, 512, QX_PPGetCard); }
int ppStartCheckEvent(WmlsValue* args, WmlsValue* result) { return textOnly(args, result, QX_PPStartCheckEvent); }

int ppCheckEvent(WmlsValue* args, WmlsValue* result) {
    OutArg out(&args[0], 512);
    if (!out.typed()) return status(result, kPpBadArgument);
    if (!out.ready()) return status(result, kPpNoOutput);
    const int32_t code = QX_PPCheckEvent(out.output());
    out.finish(code == kPpOk);
    return status(result, code);
}

int ppStartGetKey(WmlsValue*, WmlsValue* result) { return status(result, QX_PPStartGetKey()); }
int ppGetKey(WmlsValue*, WmlsValue* result) { return status(result, QX_PPGetKey()); }
int ppGet(WmlsValue* args, WmlsValue* result) { return textAndOut(args, result, 2048, QX_PPGetParameter); }

int ppSet(WmlsValue* args, WmlsValue* result) {
    return textOnly(args, result, [](std::string_view) { return int32_t{kPpNotSupported}; });
}

int ppStartChip(WmlsValue* args, WmlsValue* result) {
    ScriptText first(&args[0]);
    ScriptText second(&args[1]);
    if (!first.ok() || !second.ok()) return status(result, kPpBadArgument);
    return status(result, QX_PPStartGoOnChip(first.view(), second.view()));
}

// Chip processing may ask for a PIN: entry position, colours and font first.
int ppGetChip(WmlsValue* args, WmlsValue* result) {
    styleCall("get_entry_pos", 1);
    styleCall("get_pin_colors", 0);
    styleCall("get_pin_font", 0);
    return outAndNotice(args, result, 4096, QX_PPGoOnChip);
}

int ppFinishChip(WmlsValue* args, WmlsValue* result) {
    ScriptText first(&args[0]);
    ScriptText second(&args[1]);
    OutArg out(&args[2], 4096);
    if (!first.ok() || !second.ok() || !out.typed()) return status(result, kPpBadArgument);
    if (!out.ready()) return status(result, kPpNoOutput);
    const int32_t code = QX_PPFinishChip(first.view(), second.view(), out.output());
    out.finish(code == kPpOk);
    return status(result, code);
}

// style_callbacks(url): the URL is kept (PIN entry and chip processing call
// its get_pin_colors, get_pin_font and get_entry_pos); the PIN pad layer
// itself takes no callbacks, so the answer is "not supported".
int ppStyleCallbacks(WmlsValue* args, WmlsValue* result) {
    ScriptText url(&args[0]);
    if (!url.ok()) return status(result, kPpBadArgument);
    const size_t n = std::min(url.view().size(), kMaxStyleUrl);
    std::memcpy(gStyleUrl, url.c_str(), n);
    gStyleUrl[n] = '\0';
    return status(result, kPpNotSupported);
}

int ppSetLanguage(WmlsValue* args, WmlsValue* result) { return textOnly(args, result, QX_PPSetLanguage); }

// The functions this terminal does not have: 65535 once every argument is a value.
template <int N>
int ppStub(WmlsValue* args, WmlsValue* result) {
    for (int i = 0; i < N; ++i)
        if (args[i].type == WMLS_INVALID) return status(result, kPpBadArgument);
    return status(result, kPpNotSupported);
}

struct Row {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr Row kPpNatives[] = {
    {"open", 2, ppOpen},
    {"abort", 0, ppAbort},
    {"close", 1, ppClose},
    {"info", 2, ppInfo},
    {"display", 1, ppDisplay},
    {"table_init", 2, ppTableInit},
    {"table_load", 1, ppTableLoad},
    {"table_end", 0, ppTableEnd},
    {"timestamp", 2, ppTimestamp},
    {"encrypt", 2, ppEncrypt},
    {"getksn", 2, ppGetKsn},
    {"start_remove_card", 1, ppStartRemoveCard},
    {"remove_card", 1, ppRemoveCard},
    {"start_getpin", 1, ppStartGetPin},
    {"getpin", 2, ppGetPin},
    {"start_getcard", 2, ppStartGetCard},
    {"getcard", 2, ppGetCard},
    {"start_checkevent", 1, ppStartCheckEvent},
    {"checkevent", 1, ppCheckEvent},
    {"start_getkey", 0, ppStartGetKey},
    {"getkey", 0, ppGetKey},
    {"get", 2, ppGet},
    {"set", 1, ppSet},
    {"start_chip", 2, ppStartChip},
    {"getchip", 2, ppGetChip},
    {"finish_chip", 3, ppFinishChip},
    {"style_callbacks", 1, ppStyleCallbacks},
    {"set_language", 1, ppSetLanguage},
    {"crypt_block", 7, ppStub<7>},
    {"encrypt_mac", 4, ppStub<4>},
    {"define_wkpan", 2, ppStub<2>},
    {"certificate", 1, ppStub<1>},
    {"keyloader", 1, ppStub<1>},
    {"history", 1, ppStub<1>},
    {"dukpt_status", 1, ppStub<1>},
    {"confirm_screen", 1, ppStub<1>},
    {"style", 4, ppStub<4>},
    {"style_currency", 1, ppStub<1>},
    {"style_messages", 1, ppStub<1>},
    {"ctls_version", 1, ppStub<1>},
};

}  // namespace

bool VM_PP_Register() {
    for (const Row& row : kPpNatives)
        if (!wmlsRegisterNative(kPpUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
