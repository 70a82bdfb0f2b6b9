// Decoding pictures from outside with their declared size checked first (see
// picture.h). The loader announces the size in its "size-prepared" signal
// before it allocates; asking it for a size of 0 x 0 there makes it stop
// without allocating, which is how GdkPixbuf itself reads a file's size.
#include "terminal/picture.h"

#include "core/qx_cli.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Headers whose own lengths reach past the end of the data. The BMP and icon
// decoders allocate what these lengths say before they read the pixels, so
// a few bytes could ask for gigabytes: they are checked against the size
// of the data first.
//   BMP:  "BM", file header (14 bytes: the pixels' offset at 10), then the
//         info header, whose first 4 bytes are its length.
//   icon: reserved 0, type 1 or 2, count; 16-byte entries whose data length
//         (at 8) and offset (at 12) must lie within the file.
bool lengthsFit(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        if (size < 18) return false;
        return le32(data + 10) <= size && le32(data + 14) <= size - 14;
    }
    if (size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0) {
        if (size < 6) return false;
        const size_t count = data[4] | data[5] << 8;
        if (6 + 16 * count > size) return false;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* entry = data + 6 + 16 * i;
            const uint64_t length = le32(entry + 8), offset = le32(entry + 12);
            if (offset > size || length > size - offset) return false;
        }
    }
    return true;
}

struct Declared {
    int width = 0, height = 0;
    bool refused = false;
};

void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* declared = static_cast<Declared*>(data);
    declared->width = width;
    declared->height = height;
    if (width > kPictureMaxSide || height > kPictureMaxSide || width <= 0 || height <= 0) {
        declared->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

}  // namespace

GdkPixbuf* pictureDecode(const uint8_t* data, size_t size, const std::string& what, std::string* error) {
    if (!lengthsFit(data, size)) {
        if (error) *error = what + " is damaged: its header gives lengths beyond its " + std::to_string(size) + " bytes";
        return nullptr;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Declared declared;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &declared);
    GError* err = nullptr;
    bool written = size > 0 && gdk_pixbuf_loader_write(loader, data, size, &err);
    // Closing ends the loader's work; its error matters only when the writing went well.
    bool closed = gdk_pixbuf_loader_close(loader, written ? &err : nullptr);
    GdkPixbuf* pixbuf = written && closed && !declared.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    if (!pixbuf && error) {
        if (declared.refused)
            *error = what + " declares " + std::to_string(declared.width) + " x " + std::to_string(declared.height) +
                     " pixels; pictures may have at most " + std::to_string(kPictureMaxSide) + " pixels on a side";
        else if (size == 0)
            *error = what + " is empty";
        else
            *error = what + " cannot be decoded" + (err ? ": " + std::string(err->message) : "");
    }
    if (err) g_error_free(err);
    g_object_unref(loader);
    return pixbuf;
}

GdkPixbuf* pictureLoadFile(const std::string& path, std::string* error) {
    std::string bytes;
    if (!qxcli::readRegularFile(path, kPictureFileLimit, bytes, error)) return nullptr;
    return pictureDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path, error);
}
