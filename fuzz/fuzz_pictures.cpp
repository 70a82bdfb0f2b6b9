// Fuzzes the decoding of pictures from outside (skin pictures out of the
// image list file, the tray icon): arbitrary bytes through the declared-size
// check and GdkPixbuf's loaders. A picture that decodes must keep within the
// size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "terminal/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::string error;
    GdkPixbuf* picture = pictureDecode(data, size, "the picture", &error);
    if (picture) {
        if (gdk_pixbuf_get_width(picture) > kPictureMaxSide || gdk_pixbuf_get_height(picture) > kPictureMaxSide)
            std::abort();
        g_object_unref(picture);
    } else if (error.empty()) {
        std::abort();  // every refusal says why
    }
    return 0;
}
