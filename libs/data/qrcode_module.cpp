// The QR code script module ("package://libs#qrcode/qrcode.wmlsc"): scripts
// make a QR object (external kind 46) holding their data and the symbol's
// parameters, change the parameters, and encode the symbol into a stream in
// one of eight formats. libqrencode builds the symbol (ISO/IEC 18004); the
// renderings are dumps of its module grid with a quiet zone of 4 modules:
//
//   0, 1, 2, 4  BMP, 24 bits, black modules on white, `magnification` pixels
//               a module (bmp_writer.h)
//   3           plain PBM: "P1\n<side> <side>\n", then one '1' (black) or '0'
//               per pixel, each row ending in a line feed and broken into
//               lines of at most 70 characters
//   5           JSON: {"version":V,"width":W,"margin":4,"modules":[...]}, one
//               text of '1' and '0' per row of the symbol (quiet zone not
//               included)
//   6           digits: one '1' or '0' per module, quiet zone included, each
//               row ending in a line feed
//   7           ASCII art: "##" for a black module and two blanks for a white
//               one, `magnification` times across and down, quiet zone
//               included, each line ending in a line feed
//
// The magnification (1 or more) sizes the BMP, PBM and ASCII renderings; the
// JSON one reports it. An image whose side passes 16384 pixels (or whose
// pixels pass 12 Mi) is refused. Images reach the stream in writes of at most
// 65535 bytes, and "encode" answers true only when every byte got there.
//
// A mask pattern other than automatic is applied to the symbol libqrencode
// chose its own mask for: the data and error-correction modules are unmasked
// and masked again, and both copies of the format information rewritten.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <qrencode.h>

#include "core/qx_log.h"
#include "core/qx_mem.h"
#include "libs/data/bmp_writer.h"
#include "libs/data/qrcode_symbol.h"
#include "libs/data/utility_modules.h"
#include "libs/storage/stream_module.h"
#include "storage/qx_stream.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/type_convert.h"
#include "vm/value.h"

namespace {

constexpr const char* kQrUrl = "package://libs#qrcode/qrcode.wmlsc";
constexpr uint32_t kQuietZone = 4;

// The object of a QR external.
struct QrObject {
    char* data;  // arena copy with a NUL after it
    uint32_t length;
    QrParameters parameters;
};

void qrDestroy(void* object) {
    auto* qr = static_cast<QrObject*>(object);
    if (!qr) return;
    QX_MemFree(&qr->data);
    QX_Delete(qr);
}

QrObject* qrOf(const WmlsValue* cell) {
    WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_QRCODE ? static_cast<QrObject*>(e->object) : nullptr;
}

// The encoder's message for the errno it left.
const char* encoderMessage(int error) {
    switch (error) {
        case ERANGE: return "Input data too large";
        case EINVAL: return "Invalid input data";
        case ENOMEM: return "Out of memory";
        default: return "Encoding failed";
    }
}

// ---- renderings --------------------------------------------------------------------------

// The module grid with its quiet zone: is the module at (x, y) black?
class Grid {
public:
    explicit Grid(const QRcode* code) : code_(code), side_(static_cast<uint32_t>(code->width) + 2 * kQuietZone) {}
    uint32_t side() const { return side_; }
    bool black(uint32_t x, uint32_t y) const {
        if (x < kQuietZone || y < kQuietZone) return false;
        x -= kQuietZone;
        y -= kQuietZone;
        const auto width = static_cast<uint32_t>(code_->width);
        return x < width && y < width && (code_->data[y * width + x] & 1) != 0;
    }

private:
    const QRcode* code_;
    uint32_t side_;
};

bool writeBmp(const Grid& grid, uint32_t magnification, QxStream* stream) {
    const uint64_t side = static_cast<uint64_t>(grid.side()) * magnification;
    if (!BmpSizeAllowed(side, side)) return false;
    const auto pixels = static_cast<uint32_t>(side);
    return BmpWrite(stream, pixels, pixels, [&](uint32_t x, uint32_t y) {
        return grid.black(x / magnification, y / magnification) ? 0x000000u : 0xFFFFFFu;
    });
}

bool writePbm(const Grid& grid, uint32_t magnification, QxStream* stream) {
    const uint64_t side = static_cast<uint64_t>(grid.side()) * magnification;
    if (!BmpSizeAllowed(side, side)) return false;
    char header[32];
    const int headerLength = std::snprintf(header, sizeof header, "P1\n%u %u\n", static_cast<unsigned>(side),
                                           static_cast<unsigned>(side));
    const uint64_t lineFeeds = side * ((side + 69) / 70);
    StreamPieceWriter out(stream, static_cast<uint64_t>(headerLength) + side * side + lineFeeds);
    out.put(reinterpret_cast<const uint8_t*>(header), static_cast<size_t>(headerLength));
    for (uint64_t y = 0; y < side && !out.failed(); ++y) {
        for (uint64_t x = 0; x < side; ++x) {
            out.put(grid.black(static_cast<uint32_t>(x / magnification), static_cast<uint32_t>(y / magnification)) ? '1'
                                                                                                                  : '0');
            if ((x + 1) % 70 == 0 || x + 1 == side) out.put('\n');
        }
    }
    return out.finish();
}

bool writeJson(const QRcode* code, uint32_t magnification, QxStream* stream) {
    const auto width = static_cast<uint32_t>(code->width);
    char head[128];
    const int headLength = std::snprintf(head, sizeof head, "{\"version\":%d,\"width\":%u,\"margin\":%u,\"magnification\":%u,\"modules\":[",
                                         code->version, static_cast<unsigned>(width), static_cast<unsigned>(kQuietZone),
                                         static_cast<unsigned>(magnification));
    StreamPieceWriter out(stream, static_cast<uint64_t>(headLength) + static_cast<uint64_t>(width) * (width + 3) + 2);
    out.put(reinterpret_cast<const uint8_t*>(head), static_cast<size_t>(headLength));
    for (uint32_t y = 0; y < width; ++y) {
        if (y > 0) out.put(',');
        out.put('"');
        for (uint32_t x = 0; x < width; ++x) out.put((code->data[y * width + x] & 1) ? '1' : '0');
        out.put('"');
    }
    out.put(']');
    out.put('}');
    return out.finish();
}

bool writeDigits(const Grid& grid, QxStream* stream) {
    const uint32_t side = grid.side();
    StreamPieceWriter out(stream, static_cast<uint64_t>(side) * (side + 1));
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) out.put(grid.black(x, y) ? '1' : '0');
        out.put('\n');
    }
    return out.finish();
}

bool writeAscii(const Grid& grid, uint32_t magnification, QxStream* stream) {
    const uint64_t lines = static_cast<uint64_t>(grid.side()) * magnification;
    if (!BmpSizeAllowed(2 * lines, lines)) return false;
    StreamPieceWriter out(stream, lines * (2 * lines + 1));
    for (uint64_t y = 0; y < lines && !out.failed(); ++y) {
        for (uint64_t x = 0; x < lines; ++x) {
            const char c = grid.black(static_cast<uint32_t>(x / magnification), static_cast<uint32_t>(y / magnification))
                               ? '#'
                               : ' ';
            out.put(c);
            out.put(c);
        }
        out.put('\n');
    }
    return out.finish();
}

bool render(const QRcode* code, int32_t format, int32_t magnification, QxStream* stream) {
    const Grid grid(code);
    if (magnification < 1) return false;
    const auto mag = static_cast<uint32_t>(magnification);
    switch (format) {
        case 0:
        case 1:
        case 2:
        case 4: return writeBmp(grid, mag, stream);
        case 3: return writePbm(grid, mag, stream);
        case 5: return writeJson(code, mag, stream);
        case 6: return writeDigits(grid, stream);
        case 7: return writeAscii(grid, mag, stream);
        default: return false;
    }
}

// ---- natives ------------------------------------------------------------------------------

// create(data): a QR object, or the encoder's message when it refuses the data.
int VM_QRCodeCreate(WmlsValue* args, WmlsValue* result) {
    WI_LOG(WI_TRACE_NATIVE, 0, "VM_QRCodeCreate");
    wiSetInvalid(result);
    if (!wiToString(&args[0], true)) return 0;
    const std::string_view data = wiStrView(&args[0]);
    auto* qr = QX_New<QrObject>();
    if (!qr || !QX_MemMAlloc(&qr->data, data.size() + 1)) {
        qrDestroy(qr);
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    std::memcpy(qr->data, data.data(), data.size());
    qr->data[data.size()] = 0;
    qr->length = static_cast<uint32_t>(data.size());
    qr->parameters = QrParameters{};
    // The data goes into the encoder now, with the settings a new object
    // starts with, so data it refuses is reported here.
    int error = 0;
    QRcode* trial = QrEncode(qr->data, qr->length, qr->parameters, &error);
    QRcode_free(trial);
    if (!trial) {
        if (!wiSetCString(result, encoderMessage(error))) wiSetError(WI_E_MEMORY);
        qrDestroy(qr);
        WI_LOG(WI_TRACE_NATIVE, 0, "VM_QRCodeCreate %u", 0u);
        return 0;
    }
    WmlsExternal* e = wiCreateExternal(qr, WMLS_EXT_QRCODE, qrDestroy);
    if (!e) {
        qrDestroy(qr);
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    wiSetExternal(result, e);
    WI_LOG(WI_TRACE_NATIVE, 0, "VM_QRCodeCreate %u", 1u);
    return 0;
}

// encode(qr, format, magnification, stream): true when the whole image was written.
int VM_QRCodeEncode(WmlsValue* args, WmlsValue* result) {
    WI_LOG(WI_TRACE_NATIVE, 0, "VM_QRCodeEncode");
    wiSetBoolean(result, false);
    QrObject* qr = qrOf(&args[0]);
    int32_t format = 0, magnification = 0;
    QxStream* stream = VM_StreamOf(&args[3]);
    if (!qr || !stream || !typed_lib::IntArg(&args[1], &format) || !typed_lib::IntArg(&args[2], &magnification)) return 0;
    if (format < 0 || format > 7) return 0;
    int error = 0;
    QRcode* code = QrEncode(qr->data, qr->length, qr->parameters, &error);
    if (!code) return 0;
    const bool written = render(code, format, magnification, stream);
    QRcode_free(code);
    wiSetBoolean(result, written);
    WI_LOG(WI_TRACE_NATIVE, 0, "VM_QRCodeEncode %u", written ? 1u : 0u);
    return 0;
}

// setParam(qr, parameter, value): true when the value was in range and stored.
int VM_QRCodeSetParam(WmlsValue* args, WmlsValue* result) {
    WI_LOG(WI_TRACE_NATIVE, 0, "VM_QRCodeSetParam");
    wiSetBoolean(result, false);
    QrObject* qr = qrOf(&args[0]);
    int32_t parameter = 0, value = 0;
    if (!qr || !typed_lib::IntArg(&args[1], &parameter) || !typed_lib::IntArg(&args[2], &value)) return 0;
    const bool stored = QrSetParameter(&qr->parameters, parameter, value);
    wiSetBoolean(result, stored);
    WI_LOG(WI_TRACE_NATIVE, 0, "VM_QRCodeSetParam %u", stored ? 1u : 0u);
    return 0;
}

struct NativeRow {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr NativeRow kQrNatives[] = {
    {"create", 1, VM_QRCodeCreate},
    {"encode", 4, VM_QRCodeEncode},
    {"setParam", 3, VM_QRCodeSetParam},
};

}  // namespace

bool VM_QRCode_Register() {
    for (const NativeRow& row : kQrNatives)
        if (!wmlsRegisterNative(kQrUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
