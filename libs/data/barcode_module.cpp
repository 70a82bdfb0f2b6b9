// The barcode script module ("package://libs#barcode/barcode.wmlsc"): one
// native, createBC, that encodes a Code 128 or Interleaved 2 of 5 symbol with
// zint and writes it to a stream as a 24-bit BMP (bmp_writer.h), without
// human-readable text under the bars. The result says whether the symbol
// was encoded and every byte of its image reached the stream.
#include <charconv>
#include <cstdint>
#include <cstring>

#include <zint.h>

#include "libs/data/bmp_writer.h"
#include "libs/data/utility_modules.h"
#include "libs/storage/stream_module.h"
#include "storage/qx_stream.h"
#include "vm/natives.h"
#include "vm/type_convert.h"
#include "vm/value.h"

namespace {

constexpr const char* kBarcodeUrl = "package://libs#barcode/barcode.wmlsc";

// The symbologies this build encodes (zint's numbers).
constexpr int kSymbologies[] = {BARCODE_CODE128, BARCODE_C25INTER};

bool supported(int symbology) {
    for (int s : kSymbologies)
        if (s == symbology) return true;
    return false;
}

// A scale text: a decimal number with '.' as separator, whatever the locale.
bool parseScale(std::string_view text, float* scale) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, *scale, std::chars_format::fixed);
    return error == std::errc() && at == end;
}

// zint's symbol, deleted with the object.
class Symbol {
public:
    Symbol() : symbol_(ZBarcode_Create()) {}
    ~Symbol() {
        if (symbol_) ZBarcode_Delete(symbol_);
    }
    Symbol(const Symbol&) = delete;
    Symbol& operator=(const Symbol&) = delete;
    zint_symbol* operator->() const { return symbol_; }
    zint_symbol* get() const { return symbol_; }

private:
    zint_symbol* symbol_;
};

// An upper bound of the raster's side in pixels for `modules` X-dimensions
// (zint draws an X-dimension as 2 x scale pixels, plus some rounding).
uint64_t rasterBound(float modules, float scale) { return static_cast<uint64_t>((modules + 20) * 2 * scale) + 2; }

// Encodes and renders the symbol, then writes its BMP; true when zint
// reported no error and the whole image was written and flushed.
bool createBarcode(std::string_view data, int symbology, float scale, QxStream* stream, bool inverse) {
    Symbol symbol;
    if (!symbol.get()) return false;
    symbol->symbology = symbology;
    symbol->scale = scale;
    symbol->show_hrt = 0;
    symbol->input_mode = DATA_MODE;
    if (inverse) {
        std::strcpy(symbol->fgcolour, "ffffff");
        std::strcpy(symbol->bgcolour, "000000");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (ZBarcode_Encode(symbol.get(), bytes, static_cast<int>(data.size())) >= ZINT_ERROR) return false;
    // The raster is drawn in host memory by zint: refuse a size the image
    // could not be written at before asking for it.
    const float across = static_cast<float>(symbol->width + 2 * (symbol->whitespace_width + symbol->border_width));
    const float down = symbol->height + 2.0f * (symbol->whitespace_height + symbol->border_width);
    if (!BmpSizeAllowed(rasterBound(across, scale), rasterBound(down, scale))) return false;
    if (ZBarcode_Buffer(symbol.get(), 0) >= ZINT_ERROR || !symbol->bitmap) return false;
    const auto width = static_cast<uint32_t>(symbol->bitmap_width);
    const auto height = static_cast<uint32_t>(symbol->bitmap_height);
    const unsigned char* pixels = symbol->bitmap;  // rows top-down, red, green, blue
    const bool written = BmpWrite(stream, width, height, [&](uint32_t x, uint32_t y) {
        const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    });
    // A stream without a flush operation (-7) has nothing waiting to flush.
    const int32_t flushed = QxStreamFlush(stream, 2);
    return written && (flushed >= 0 || flushed == QX_STREAM_E_NOTAVAIL);
}

// createBC(data, symbology, scale, stream, inverse): boolean.
int VM_BarCodeCreate(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t symbology = 0;
    float scale = 0;
    if (!wiToString(&args[0], true) || !typed_lib::IntArg(&args[1], &symbology)) return 0;
    if (!wiToString(&args[2], true) || !parseScale(wiStrView(&args[2]), &scale)) return 0;
    QxStream* stream = VM_StreamOf(&args[3]);
    if (!stream || !wiToBoolean(&args[4], true) || !supported(symbology)) return 0;
    const bool inverse = args[4].i != 0;
    wiSetBoolean(result, createBarcode(wiStrView(&args[0]), symbology, scale, stream, inverse));
    return 0;
}

}  // namespace

bool VM_BarCode_Register() { return wmlsRegisterNative(kBarcodeUrl, "createBC", 5, VM_BarCodeCreate); }
