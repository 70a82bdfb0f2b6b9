// Fuzzes the BMP reader of the raster engine (pictures from packages, files
// and scripts): arbitrary bytes read from a long blob stream, with the
// palette honoured or ignored. A picture that is read must be exactly what
// its rows need, must write back as a BMP that reads again the same, and
// must copy onto canvases of each pixel format at any position, and convert
// to a terminal bitmap, within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "storage/qx_stream.h"
#include "terminal/graphics.h"
#include "terminal/raster_bmp.h"
#include "terminal/raster_image.h"

namespace {

EzdImage* read(TLongBlob* blob, bool ignorePalette, uint32_t* size) {
    QxStream* stream = LBLOB_CreateStream(blob);
    if (!stream) return nullptr;
    EzdImage* image = LoadImageBMPFromStreamExt(stream, size, ignorePalette);
    QxStreamDestroy(stream);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size > (1u << 20)) return 0;
    TLongBlob* blob = fuzzLongBlobOf(data, size);
    if (!blob) return 0;
    const bool ignorePalette = size > 6 && (data[6] & 1);
    uint32_t pixels = 0;
    EzdImage* image = read(blob, ignorePalette, &pixels);
    TypeDestroy(QX_TYPE_LONGBLOB, &blob);
    if (!image) return 0;
    const uint64_t rows = ezdRowLength(image->bitsPerPixel, image->width) * static_cast<uint64_t>(ezdAbs(image->height));
    if (image->width <= 0 || image->height == 0 || rows != static_cast<uint64_t>(image->imageSize) || rows != pixels ||
        rows > kRasterMaxImageBytes)
        std::abort();

    // Written back, it reads the same.
    if (TLongBlob* file = BmpToLongBlob(image)) {
        uint32_t again = 0;
        EzdImage* copy = read(file, false, &again);
        if (!copy || again != pixels || std::memcmp(copy->pixels, image->pixels, pixels) != 0) std::abort();
        ezd_destroy_ext(copy);
        TypeDestroy(QX_TYPE_LONGBLOB, &file);
    }
    // Copies at positions from the input, on each format; the terminal bitmap of a small picture.
    const int32_t x = size > 7 ? static_cast<int8_t>(data[7]) : 0, y = size > 8 ? static_cast<int8_t>(data[8]) : 0;
    for (int bpp : {1, 24, 32}) {
        EzdImage* canvas = ezd_create(40, 30, bpp, 0);
        if (!canvas) continue;
        ezd_draw_img(canvas, image, x, y);
        ezd_destroy(canvas);
    }
    if (ezd_get_width(image) <= 512 && ezd_get_height(image) <= 512) {
        auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
        for (bool rotate : {false, true}) {
            if (bitmap && LUI_BMP2QxBMP(bitmap, image, rotate) &&
                bitmap->data->len != static_cast<uint32_t>(bitmap->width) * bitmap->height / 8)
                std::abort();
        }
        TypeDestroy(QX_TYPE_BITMAP, &bitmap);
    }
    ezd_destroy_ext(image);
    return 0;
}
