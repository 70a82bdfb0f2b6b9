// Decoding pictures from outside with their declared size checked first (see
// picture.h). The loader announces the size in its "size-prepared" signal
// before it allocates; asking it for a size of 0 x 0 there makes it stop
// without allocating, which is how GdkPixbuf itself reads a file's size.
#include "terminal/picture.h"

#include "core/qx_cli.h"

namespace {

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
