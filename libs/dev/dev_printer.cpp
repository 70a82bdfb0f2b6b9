// The printer kind module "package://libs#dev/printer.wmlsc": printer
// devices (kind 5) over the printing layer (terminal/printing.h), and the
// printer functions scripts call with or without a device.
//
// "write" lays a text out in a line of W characters, W being the printer's
// width for its model plus 1 (the alignment functions' field size), and
// prints the W bytes: the text and the NUL that ends it. W is at most 255,
// so a printer of many columns still gets whole lines.
#include <algorithm>
#include <cstring>

#include "core/qx_arena_buffer.h"
#include "core/qx_text.h"
#include "libs/dev/dev_kinds.h"
#include "libs/storage/qx_db_module.h"
#include "libs/typed/lib_type.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "terminal/printing.h"
#include "terminal/qx_printer.h"
#include "vm/type_convert.h"

namespace {

using namespace dev_kinds;

// The widest line "write" lays out (the field size of the alignment functions).
constexpr uint32_t kMaxWriteWidth = 255;
// Alignment used when the third argument of "write" is not an integer. Text and file writes refuse
// it, while a bitmap passes it on to prtTypeBitmap.
constexpr int kAlignNone = 5;

// The printer's record: its descriptor, whose model may come from the "type" field, and whether
// printing goes to a file, which prtInit receives on turn-on.
struct PrinterContext {
    DevDescriptor descriptor;
    bool printToFile;
};

// Declared ahead because printerOf identifies printer devices by comparing against this function.
void printerDestroy(void* context);

// A device counts as a printer only when its destroy operation is printerDestroy. Handles of other
// kinds give null, and the printer natives then leave their result invalid.
PrinterContext* printerOf(VmDevice* d) {
    return d && d->destroy == printerDestroy && d->context ? static_cast<PrinterContext*>(d->context) : nullptr;
}

bool printerOn(void* context) {
    auto* p = static_cast<PrinterContext*>(context);
    return p && prtInit(&p->descriptor, 1, p->printToFile);
}

// Turning off closes the printing layer as a whole, whichever printer device asks.
bool printerOff(void* context) {
    if (!context) return false;
    prtClose();
    return true;
}

// A printer never reports itself as connected, and its error is always -1.
bool printerActive(void*) { return false; }
int32_t printerError(void*) { return -1; }

bool printerInfo(void* context, uint32_t tag, uint32_t* kind, void** value) {
    auto* p = static_cast<PrinterContext*>(context);
    if (!p) return false;
    // Tag 500 gives the model's width as a word and 501 the count of printed lines as a dword. Any
    // other tag, including the common 0 and 1, gives false.
    if (tag == 500) return infoWord(QX_PrtWidth(p->descriptor.model), kind, value);
    if (tag == 501) return infoDWord(QX_PrtGetPrintedLines(), kind, value);
    return false;
}

// Runs when the handle is released: it closes printing again and frees the context.
void printerDestroy(void* context) {
    prtClose();
    QX_MemFree(&context);
}

int PrinterCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    WS_Struct* config = VM_ConfigOf(&args[0]);
    // The argument must be a configuration structure or an empty string. With the empty string
    // config is null, so each reader below gives its default.
    if (!config && !(args[0].type == WMLS_STRING && wiStrLen(&args[0]) == 0)) return 0;
    auto* p = static_cast<PrinterContext*>(VM_DevNewContext(QX_DEV_PRINTER, sizeof(PrinterContext)));
    if (!p) return 0;
    p->printToFile = VM_ConfigGetAsBoolean(config, "printToFile", false);
    // A "type" of 0, or none at all, keeps the model that QX_DevDefault chose.
    if (const uint8_t type = VM_ConfigGetAsByte(config, "type", 0)) p->descriptor.model = type;
    VmDevice* d = VM_DevCreate(result, p, printerDestroy);
    // VM_DevCreate leaves the context to the caller on failure, so it is freed here.
    if (!d) {
        QX_MemFree(&p);
        return 0;
    }
    d->turnOn = printerOn;
    d->turnOff = printerOff;
    d->active = printerActive;
    d->error = printerError;
    d->getInfo = printerInfo;
    return 0;
}

// A text laid out in a line of `width` bytes (the last one the NUL).
bool printText(const char* text, uint32_t width, int alignment) {
    ArenaBuffer line(width);
    if (!line.data()) return false;
    char* out = line.chars();
    // Width counts the NUL. 1 centres, 3 left-aligns, 4 justifies, and any other value, including
    // 0 and 2, right-aligns; all width bytes are printed.
    switch (alignment) {
        case 1: strCentre(text, width, out); break;
        case 3: strLeft(text, width, out, ' '); break;
        case 4: strJustify(text, width, out); break;
        default: strRight(text, width, out, ' '); break;
    }
    return prtPrintN(out, width);
}

int PrinterWrite(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    PrinterContext* p = printerOf(VM_DeviceOf(&args[0]));
    if (!p) return 0;
    int alignment = kAlignNone;
    // An integer outside 0 to 4 becomes 0, which right-aligns text; a non-integer keeps
    // kAlignNone.
    if (args[2].type == WMLS_INTEGER) alignment = args[2].i >= 0 && args[2].i <= 4 ? args[2].i : 0;
    bool ok = false;
    if (QxStream* stream = WmlsStreamOf(&args[1])) {
        if (alignment == kAlignNone) return 0;
        const int32_t handle = FILE_GetHandle(stream);
        uint8_t type = 0;
        // After seeking to the start, the file's first byte is read as its type, and prtFDType
        // prints the file by that type with the alignment.
        ok = handle >= 0 && QX_Seek(handle, 0, 0) == 0 && QX_Read(handle, &type, 1) == 1 &&
             prtFDType(handle, type, alignment);
        wiValueRelease(&args[1], true);
    } else if (TVariant* typed = GetAsQxType(&args[1]); typed && typed->kind == QX_TYPE_BITMAP) {
        ok = prtTypeBitmap(&p->descriptor, static_cast<const TBitmap*>(typed->value), alignment);
        wiValueRelease(&args[1], true);
    } else {
        if (alignment == kAlignNone || !wiToString(&args[1], true)) return 0;
        // Example: a model 32 characters wide gives 33 bytes, the 32 characters and the NUL; a
        // width of 300 would be cut to 255.
        const uint32_t width = std::min<uint32_t>(QX_PrtWidth(p->descriptor.model) + 1u, kMaxWriteWidth);
        ok = printText(wiStrData(&args[1]), width, alignment);
    }
    wiSetBoolean(result, ok);
    return 0;
}

int PrinterCheckPaper(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    // checkPaper asks about this printer's descriptor, while flush acts on the printing layer and
    // only needs some printer device.
    if (PrinterContext* p = printerOf(VM_DeviceOf(&args[0]))) wiSetBoolean(result, QX_PrtCheckPaper(&p->descriptor));
    return 0;
}

int PrinterFlush(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (printerOf(VM_DeviceOf(&args[0]))) wiSetBoolean(result, QX_PrtFlush());
    return 0;
}

// The font functions take no device, just a font name, and report whether the layer accepted it.
int PrinterSetFont(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    typed_lib::ScriptText name(&args[0]);
    if (name.ok()) wiSetBoolean(result, QX_PrtSetFont(name.c_str()) != 0);
    return 0;
}

int PrinterSetFontSize(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    typed_lib::ScriptText name(&args[0]);
    int32_t width = 0, height = 0;
    if (name.ok() && typed_lib::IntArg(&args[1], &width) && typed_lib::IntArg(&args[2], &height))
        wiSetBoolean(result, QX_PrtSetFontSize(name.c_str(), width, height) != 0);
    return 0;
}

int PrinterSetContrast(WmlsValue* args, WmlsValue* result) {
    int32_t level = 0;
    // A non-integer argument leaves level at 0. Only the low byte of the level is passed, and the
    // result is always true.
    typed_lib::IntArg(&args[0], &level);
    QX_PrtContrast(static_cast<uint8_t>(level));
    wiSetBoolean(result, true);
    return 0;
}

constexpr NativeRow kPrinterNatives[] = {
    {"create", 1, PrinterCreate},
    {"write", 3, PrinterWrite},
    {"checkPaper", 1, PrinterCheckPaper},
    {"setFont", 1, PrinterSetFont},
    {"setFontSize", 3, PrinterSetFontSize},
    {"flush", 1, PrinterFlush},
    {"setContrast", 1, PrinterSetContrast},
};

}  // namespace

bool VM_Dev_PrinterRegister() { return registerRows(kDevPrinterUrl, kPrinterNatives); }
