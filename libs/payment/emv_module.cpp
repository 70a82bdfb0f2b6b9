// The EMV module, "package://libs#emv/emv.wmlsc", over the simulated kernel
// of the PC terminal: there is no card reader, so the card's data objects
// come from the chip card file chosen in the folders "CHIP" and "MAG" (or
// inserted through the control channel), the PIN is entered on the terminal
// keyboard and the kernel's decisions are fixed answers.
//
// An EMV handle is an external of kind 12 holding the last result code. The
// kernel's state (candidates, the selected flag, the data objects the
// application set, the current card file, the key serial counter) is one per
// process, as a card reader is. Neither card data nor PIN digits are logged.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/qx_mem.h"
#include "core/qx_terminal.h"
#include "libs/payment/card_files.h"
#include "libs/payment/payment_modules.h"
#include "libs/typed/ws_list.h"
#include "storage/qx_file.h"
#include "terminal/keyboard.h"
#include "terminal/qx_display.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;
using typed_lib::ScriptText;

namespace {

constexpr const char* kEmvUrl = "package://libs#emv/emv.wmlsc";

enum : int32_t {
    kEmvOk = 0,
    kEmvNoCard = -1100,
    kEmvNoCandidate = -1203,
    kEmvNoObject = -1205,
    kEmvNoFolder = -5000,
    kEmvNoListing = -5001,
    kEmvBadArgument = -5002,
    kEmvNoMemory = -5003,
};

constexpr size_t kMaxCandidates = 32;
constexpr size_t kMaxObjects = 50;
constexpr size_t kMaxFolders = 64;  // card folders of one kind offered in the menu
constexpr size_t kPinDigits = 8;
constexpr size_t kKsnSize = 10;
constexpr int kMenuSeconds = 30;

struct DataObject {
    uint32_t tag;
    uint8_t length;
    uint8_t value[kCardMaxValue];
};

struct Kernel {
    std::array<std::pair<int32_t, int32_t>, kMaxCandidates> candidates{};
    size_t candidateCount = 0;
    bool selected = false;
    std::array<DataObject, kMaxObjects> objects{};
    size_t objectCount = 0;
    char cardFile[QX_MAX_PATH + 1] = "";
    uint8_t ksnCounter = 0;
};
Kernel gKernel;

int32_t* handleOf(const WmlsValue* cell) {
    const WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_EMV ? static_cast<int32_t*>(e->object) : nullptr;
}

void destroyHandle(void* object) {
    auto* last = static_cast<int32_t*>(object);
    QX_Delete(last);
}

// ---- card choice ----

// Folder names of one kind (entries longer than 2 characters), sorted.
struct FolderList {
    char names[kMaxFolders][kCardNameMax + 1];
    size_t count = 0;
};

bool listFolders(const char* root, FolderList* out) {
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "%s/", root);
    QX_CreateDir(pattern);  // makes the folders before each '/'
    auto* list = static_cast<TList*>(TypeCreate(QX_TYPE_STRINGLIST));
    if (!list) return false;
    std::snprintf(pattern, sizeof pattern, "%s/*.*", root);
    QX_ListDir(pattern, true, list);
    for (uint32_t i = 0; i < list->count && out->count < kMaxFolders; ++i) {
        const auto* s = static_cast<const TString*>(list->items[i]);
        const std::string_view name(reinterpret_cast<const char*>(s->data), s->len);
        if (name.size() <= 2 || !cardNameValid(name)) continue;
        std::memcpy(out->names[out->count], name.data(), name.size());
        out->names[out->count][name.size()] = '\0';
        ++out->count;
    }
    TypeDestroy(QX_TYPE_STRINGLIST, &list);
    return true;
}

void setCardFile(const char* root, std::string_view name) {
    std::snprintf(gKernel.cardFile, sizeof gKernel.cardFile, "%s/%.*s/CARD.DAT", root, static_cast<int>(name.size()),
                  name.data());
}

// Chooses the card of the kind wanted: the card the control channel
// inserted, else the one folder there is, else the user's choice in a menu.
int32_t chooseCard(CardKind wanted) {
    const char* root = wanted == CardKind::Mag ? "MAG" : "CHIP";
    gKernel.cardFile[0] = '\0';
    std::string inserted;
    const CardKind kind = QX_CardInserted(&inserted);
    if (kind != CardKind::None) {
        const bool chipLike = kind == CardKind::Chip || kind == CardKind::Contactless;
        if ((wanted == CardKind::Mag) == chipLike) return kEmvNoCard;
        setCardFile(root, inserted);
        return kEmvOk;
    }
    if (QX_CardReaderDriven()) return kEmvNoCard;  // the control channel took the card out
    FolderList chip, mag;
    if (!listFolders("CHIP", &chip) || !listFolders("MAG", &mag)) return kEmvNoMemory;
    const FolderList& mine = wanted == CardKind::Mag ? mag : chip;
    const size_t total = chip.count + mag.count;
    if (total == 0) return kEmvNoFolder;
    if (mine.count == 0) return kEmvNoCard;
    if (total == 1) {
        setCardFile(root, mine.names[0]);
        return kEmvOk;
    }
    const char* items[kMaxFolders + 1];
    items[0] = "Nenhum";
    for (size_t i = 0; i < mine.count; ++i) items[i + 1] = mine.names[i];
    const KeybMenu menu{wanted == CardKind::Mag ? "Pasta MAG" : "Pasta CHIP", items,
                        static_cast<uint8_t>(mine.count + 1)};
    const uint8_t choice = keybMenu(&menu, 1, kMenuSeconds);
    if (choice < 2 || choice > mine.count + 1) return kEmvNoCard;
    setCardFile(root, mine.names[choice - 2]);
    return kEmvOk;
}

// True when a card is in the reader: the card the control channel inserted;
// once the control channel drives the reader, nothing else; otherwise a card
// folder whose "CARD.DAT" opens.
bool cardPresent() {
    if (QX_CardInserted(nullptr) != CardKind::None) return true;
    if (QX_CardReaderDriven()) return false;
    for (const char* root : {"CHIP", "MAG"}) {
        FolderList folders;
        if (!listFolders(root, &folders)) return false;
        for (size_t i = 0; i < folders.count; ++i) {
            char path[QX_MAX_PATH + 1];
            std::snprintf(path, sizeof path, "%s/%s/CARD.DAT", root, folders.names[i]);
            const int32_t fd = QX_Open(path, 0);
            if (fd >= 0) {
                QX_Close(fd);
                return true;
            }
        }
    }
    return false;
}

// The first line of the current chip card file with the tag.
bool cardObject(uint32_t tag, ChipObject* out) {
    if (!gKernel.cardFile[0]) return false;
    CardLineReader reader(gKernel.cardFile, kCardMaxLine);
    char line[kCardMaxLine + 1];
    size_t length = 0;
    while (reader.next(line, &length))
        if (chipParseLine({line, length}, out) && out->tag == tag) return true;
    return false;
}

// ---- results ----

// A new plain list into result; false (error 10) without memory.
WS_List* newList(WmlsValue* result) {
    WmlsValue plain{};
    plain.type = WMLS_INVALID;
    return WS_NewList(&plain, result) ? WS_ListOf(result) : nullptr;
}

// Appends a buffer of the bytes (zeros when null) to the list.
bool addBuffer(WS_List* list, const uint8_t* bytes, uint32_t length) {
    WmlsValue cell{};
    cell.type = WMLS_INVALID;
    bool ok = WmlsBufferSetResult(&cell, bytes, length) && WS_ListAdd(list, &cell) == WS_LIST_TRUE;
    wiSetInvalid(&cell);
    return ok;
}

bool addInteger(WS_List* list, int32_t value) {
    WmlsValue cell{};
    wiSetInteger(&cell, value);
    return WS_ListAdd(list, &cell) == WS_LIST_TRUE;
}

// The handle's result: code into the handle and, as an integer, the result.
int answer(int32_t* last, int32_t code, WmlsValue* result) {
    *last = code;
    wiSetInteger(result, code);
    return 0;
}

// A list (or buffer) result that could not be made: -5003 and invalid.
int noMemory(int32_t* last, WmlsValue* result) {
    *last = kEmvNoMemory;
    wiSetInvalid(result);
    return 0;
}

#define EMV_HANDLE(last)                    \
    wiSetInvalid(result);                   \
    int32_t* last = handleOf(&args[0]);     \
    if (!last) return 0

// ---- natives ----

int emvOpen(WmlsValue*, WmlsValue* result) {
    wiSetInvalid(result);
    auto* last = QX_New<int32_t>();
    if (!last) {
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    *last = kEmvOk;
    WmlsExternal* e = wiCreateExternal(last, WMLS_EXT_EMV, destroyHandle);
    if (!e) {
        destroyHandle(last);
        return 0;
    }
    wiSetExternal(result, e);
    return 0;
}

int emvClose(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    return answer(last, kEmvOk, result);
}

int emvCheck(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t code = chooseCard(CardKind::Chip);
    if (code == kEmvOk) {
        const int32_t fd = QX_Open(gKernel.cardFile, 0);
        if (fd < 0) code = kEmvNoCard;
        else QX_Close(fd);
    }
    if (code == kEmvNoFolder || code == kEmvNoMemory) code = kEmvNoCard;
    return answer(last, code, result);
}

// waitcard(emv, ms): 0 once a card is in the reader, the code of a key that
// came first (taken from the keyboard), or -1 when neither came in time. The
// control channel's "card" op ends the wait at once; nothing polls.
int emvWaitcard(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t ms = 0;
    if (!IntArg(&args[1], &ms)) {
        *last = kEmvBadArgument;
        return 0;
    }
    const QxDeadline deadline = QxDeadline::in(static_cast<uint32_t>(std::clamp(ms, 0, 3600 * 1000)));
    const auto inserted = [] { return QX_CardInserted(nullptr) != CardKind::None; };
    for (;;) {
        if (cardPresent()) return answer(last, kEmvOk, result);
        if (const uint8_t key = keybGetKeyOr(deadline, qxWaitEvent(inserted))) {
            wiSetInteger(result, key);
            *last = kEmvNoCard;
            return 0;
        }
        if (inserted()) continue;
        if (QX_StopPending() || deadline.passed(QX_Clock().ticks())) break;
    }
    wiSetInteger(result, -1);
    *last = kEmvNoCard;
    return 0;
}

int emvStart(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    gKernel.candidateCount = 0;
    gKernel.selected = false;
    gKernel.objectCount = 0;
    return answer(last, kEmvOk, result);
}

int emvAdd(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t a = 0, b = 0;
    if (!IntArg(&args[1], &a) || !IntArg(&args[2], &b) || !WmlsBufferIs(&args[3])) {
        *last = kEmvBadArgument;
        return 0;
    }
    if (gKernel.candidateCount >= kMaxCandidates) return answer(last, kEmvNoMemory, result);
    gKernel.candidates[gKernel.candidateCount++] = {a, b};
    return answer(last, kEmvOk, result);
}

int emvSet(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t tag = 0;
    if (!IntArg(&args[1], &tag)) {
        *last = kEmvBadArgument;
        return 0;
    }
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    ScriptText text(&args[2]);
    if (const TLongBlob* buffer = WmlsBufferGetBlob(&args[2])) {
        bytes = buffer->data;
        length = WmlsBufferSize(buffer);
    } else if (args[2].type == WMLS_STRING && text.ok()) {
        bytes = reinterpret_cast<const uint8_t*>(text.c_str());
        length = text.view().size();
    } else {
        *last = kEmvBadArgument;
        return 0;
    }
    length = std::min(length, kCardMaxValue);
    DataObject* slot = nullptr;
    for (size_t i = 0; i < gKernel.objectCount && !slot; ++i)
        if (gKernel.objects[i].tag == static_cast<uint32_t>(tag)) slot = &gKernel.objects[i];
    if (!slot) {
        if (gKernel.objectCount >= kMaxObjects) return answer(last, kEmvNoMemory, result);
        slot = &gKernel.objects[gKernel.objectCount++];
    }
    slot->tag = static_cast<uint32_t>(tag);
    slot->length = static_cast<uint8_t>(length);
    if (length) std::memcpy(slot->value, bytes, length);
    return answer(last, kEmvOk, result);
}

int emvCandidates(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    if (gKernel.candidateCount == 0) {
        *last = kEmvNoCandidate;
        return 0;
    }
    WS_List* list = newList(result);
    if (!list) return noMemory(last, result);
    for (size_t i = 0; i < gKernel.candidateCount; ++i) {
        uint8_t entry[18] = {};
        entry[0] = static_cast<uint8_t>(gKernel.candidates[i].first);
        entry[1] = static_cast<uint8_t>(gKernel.candidates[i].second);
        char label[17];
        std::snprintf(label, sizeof label, "%9d: LABEL", static_cast<int>(i + 1));
        std::memcpy(entry + 2, label, 16);
        if (!addBuffer(list, entry, sizeof entry)) return noMemory(last, result);
    }
    *last = kEmvOk;
    return 0;
}

int emvError(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    wiSetInteger(result, *last);
    return 0;
}

int emvSelect(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t a = 0, b = 0;
    if (!IntArg(&args[1], &a) || !IntArg(&args[2], &b)) {
        *last = kEmvBadArgument;
        return 0;
    }
    gKernel.selected = true;
    *last = kEmvOk;
    return 0;
}

int emvGet(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t tag = 0;
    if (!IntArg(&args[1], &tag)) {
        *last = kEmvBadArgument;
        return 0;
    }
    if (!gKernel.selected) {
        *last = kEmvNoObject;
        return 0;
    }
    ChipObject object{};
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (cardObject(static_cast<uint32_t>(tag), &object)) {
        bytes = object.value;
        length = object.length;
    } else {
        for (size_t i = 0; i < gKernel.objectCount && !bytes; ++i) {
            if (gKernel.objects[i].tag != static_cast<uint32_t>(tag)) continue;
            bytes = gKernel.objects[i].value;
            length = gKernel.objects[i].length;
        }
    }
    if (!bytes) {
        *last = kEmvNoObject;
        return 0;
    }
    if (!WmlsBufferSetResult(result, bytes, length)) return noMemory(last, result);
    *last = kEmvOk;
    return 0;
}

int emvMagcard(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t code = chooseCard(CardKind::Mag);
    uint8_t tracks[3][110] = {};
    if (code == kEmvOk) {
        CardLineReader reader(gKernel.cardFile, kCardMaxLine);
        if (!reader.opened()) code = kEmvNoCard;
        char line[kCardMaxLine + 1];
        size_t length = 0;
        for (int n = 0; code == kEmvOk && n < 3 && reader.next(line, &length);) {
            int track = 0;
            std::string_view text;
            const int parsed = magParseLine({line, length}, &track, &text);
            if (parsed == 1) continue;
            if (parsed != 0) code = kEmvBadArgument;
            else std::memcpy(tracks[track - 1], text.data(), text.size());
            ++n;
        }
    }
    if (code != kEmvOk) {
        *last = code;
        return 0;
    }
    WS_List* list = newList(result);
    if (!list) return noMemory(last, result);
    for (int t = 0; t < 3; ++t)
        if (!addBuffer(list, tracks[t], static_cast<uint32_t>(kCardTrackSize[t]))) return noMemory(last, result);
    std::memset(tracks, 0, sizeof tracks);
    *last = kEmvOk;
    return 0;
}

int emvFallback(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    *last = kEmvOk;
    wiSetBoolean(result, false);
    return 0;
}

// The prompt line by line (ending at CR or LF) until the line holding '@',
// which marks where the digits go (the text before it is shown); the entry
// line and column into row and column (the line after the prompt without '@'),
// the text shown before the digits into label.
void showPrompt(std::string_view prompt, uint8_t* row, uint8_t* column, std::string* label) {
    QX_DispClear();
    uint8_t line = 0;
    *column = 0;
    label->clear();
    while (line < 16) {
        const size_t end = prompt.find_first_of("\r\n");
        const std::string_view text = prompt.substr(0, end);
        const size_t at = text.find('@');
        char shown[64];
        const size_t visible = std::min<size_t>(std::min(at, text.size()), 40);
        std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(visible), text.data());
        QX_StrOut(line, 0, 0, shown);
        if (at != std::string_view::npos) {
            *column = static_cast<uint8_t>(visible);
            label->assign(shown, visible);
            break;
        }
        ++line;
        if (end == std::string_view::npos) break;
        prompt.remove_prefix(end + 1);
    }
    *row = line;
}

// Simulated PIN entry: 0 with the digits (at most 8), or -5002 when the
// user cancels or no key can come any more.
int32_t enterPin(uint32_t timeoutSeconds, std::string_view prompt, uint8_t* digits) {
    uint8_t row = 0, column = 0;
    // The entry line is written whole, the label and a '*' per digit: a
    // graphic display fills a line white before text of style 0, so a '*'
    // written alone at its column would wipe what stands left of it.
    std::string label;
    showPrompt(prompt, &row, &column, &label);
    size_t count = 0;
    const uint32_t waitMs = std::max<uint32_t>(timeoutSeconds, 1) * 1000;
    for (;;) {
        const uint8_t key = QX_GetKey(waitMs);
        if (key == 0) {
            if (!QX_KeybKeysCanCome()) return kEmvBadArgument;
            continue;
        }
        if (key >= '0' && key <= '9') {
            if (count < kPinDigits) {
                digits[count] = key;
                ++count;
                const std::string line = label + std::string(count, '*');
                QX_StrOut(row, 0, 0, line.c_str());
                QX_Beep(200);
            }
        } else if (key == kKeyBackspace) {
            std::memset(digits, 0, kPinDigits);
            count = 0;
            QX_LineClear(row, 0);
            label.assign(column, ' ');  // the cleared line keeps no label
        } else if (key == kKeyEnter && count > 0) {
            return kEmvOk;
        } else if (key == kKeyEscape) {
            return kEmvBadArgument;
        }
    }
}

int emvGetpin(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t timeout = 0, a = 0, b = 0;
    ScriptText prompt(&args[5]);
    if (!IntArg(&args[1], &timeout) || !IntArg(&args[2], &a) || !IntArg(&args[3], &b) || !prompt.ok()) {
        *last = kEmvBadArgument;
        return 0;
    }
    uint8_t digits[kPinDigits] = {};
    const int32_t code = enterPin(static_cast<uint32_t>(std::clamp(timeout, 1, 3600)), prompt.view(), digits);
    if (code != kEmvOk) {
        *last = code;
        return 0;
    }
    uint8_t ksn[kKsnSize];
    std::memset(ksn, 'k', sizeof ksn);
    WS_List* list = newList(result);
    const bool ok = list && addBuffer(list, digits, sizeof digits) && addBuffer(list, ksn, sizeof ksn);
    std::memset(digits, 0, sizeof digits);
    if (!ok) return noMemory(last, result);
    *last = kEmvOk;
    return 0;
}

int emvEncrypt(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t a = 0, b = 0;
    const TLongBlob* data = WmlsBufferGetBlob(&args[3]);
    if (!IntArg(&args[1], &a) || !IntArg(&args[2], &b) || !data) {
        *last = kEmvBadArgument;
        return 0;
    }
    const uint32_t length = WmlsBufferSize(data);
    WS_List* list = newList(result);
    if (!list) return noMemory(last, result);
    WmlsValue cell{};
    cell.type = WMLS_INVALID;
    bool ok = WmlsBufferSetResult(&cell, nullptr, length);
    if (ok) {
        TLongBlob* made = WmlsBufferGetBlob(&cell);
        if (length) std::memset(made->data, 'b', length);
        ok = WS_ListAdd(list, &cell) == WS_LIST_TRUE;
    }
    wiSetInvalid(&cell);
    uint8_t ksn[kKsnSize];
    std::memset(ksn, 'k', sizeof ksn);
    if (!ok || !addBuffer(list, ksn, sizeof ksn)) return noMemory(last, result);
    *last = kEmvOk;
    return 0;
}

int emvGetksn(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t a = 0, b = 0;
    if (!IntArg(&args[1], &a) || !IntArg(&args[2], &b)) {
        *last = kEmvBadArgument;
        return 0;
    }
    uint8_t ksn[kKsnSize];
    for (uint8_t& byte : ksn) byte = gKernel.ksnCounter++;
    if (!WmlsBufferSetResult(result, ksn, sizeof ksn)) return noMemory(last, result);
    *last = kEmvOk;
    return 0;
}

int emvCertificate(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    if (!WmlsBufferIs(&args[1]) || !WS_ListOf(&args[2])) {
        *last = kEmvBadArgument;
        return 0;
    }
    return answer(last, kEmvOk, result);
}

int emvKeyloader(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t a = 0, b = 0, c = 0;
    if (!IntArg(&args[1], &a) || !IntArg(&args[2], &b) || !IntArg(&args[3], &c) || !WmlsBufferIs(&args[4]) ||
        !WmlsBufferIs(&args[5])) {
        *last = kEmvBadArgument;
        return 0;
    }
    return answer(last, kEmvOk, result);
}

int emvProcess(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t a = 0;
    if (!IntArg(&args[1], &a)) {
        *last = kEmvBadArgument;
        return 0;
    }
    WS_List* list = newList(result);
    if (!list || !addInteger(list, 2) || !addInteger(list, 2)) return noMemory(last, result);
    *last = kEmvOk;
    return 0;
}

int emvComplete(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t decision = 0;
    if (!IntArg(&args[1], &decision)) {
        *last = kEmvBadArgument;
        return 0;
    }
    *last = kEmvOk;
    wiSetInteger(result, decision == 1 ? 1 : 0);
    return 0;
}

int emvGetinfo(WmlsValue* args, WmlsValue* result) {
    EMV_HANDLE(last);
    int32_t item = 0, size = 0;
    if (!IntArg(&args[1], &item) || !IntArg(&args[2], &size)) {
        *last = kEmvBadArgument;
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(std::clamp(size, 128, 65535));
    if (!WmlsBufferSetResult(result, nullptr, length)) return noMemory(last, result);
    *last = kEmvOk;
    return 0;
}

struct Row {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr Row kEmvNatives[] = {
    {"open", 1, emvOpen},           {"close", 2, emvClose},         {"check", 1, emvCheck},
    {"start", 1, emvStart},         {"add", 4, emvAdd},             {"set", 3, emvSet},
    {"candidates", 1, emvCandidates}, {"error", 1, emvError},       {"select", 3, emvSelect},
    {"get", 2, emvGet},             {"magcard", 1, emvMagcard},     {"fallback", 1, emvFallback},
    {"getpin", 6, emvGetpin},       {"encrypt", 4, emvEncrypt},     {"getksn", 3, emvGetksn},
    {"certificate", 3, emvCertificate}, {"keyloader", 6, emvKeyloader}, {"process", 2, emvProcess},
    {"complete", 2, emvComplete},   {"getinfo", 3, emvGetinfo},     {"waitcard", 2, emvWaitcard},
};

}  // namespace

bool VM_EMV_Register() {
    for (const Row& row : kEmvNatives)
        if (!wmlsRegisterNative(kEmvUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
