// The terminal bitmap module, "package://libs#ui/tbitmap.wmlsc" (see
// tbitmap_module.h). A bitmap value is a typed value of the bitmap kind held
// by a typed-value external; format 0 is the terminal bitmap format (pages
// of 8 rows, one byte per column, bit 0 the top row, a set bit black).
//
// Each native checks and converts its arguments first and answers false or
// invalid for what does not convert. Sources of bytes (a BMP stream, a file
// stream's rest) are read up to what the arena can hold.
#include "libs/ui/tbitmap_module.h"

#include <cstring>

#include "core/qx_arena_buffer.h"
#include "libs/storage/stream_module.h"
#include "libs/typed/lib_type.h"
#include "libs/ui/ui_args.h"
#include "storage/qx_stream.h"
#include "terminal/graphics.h"
#include "terminal/image_table.h"
#include "terminal/raster_bmp.h"
#include "typed/typed_value.h"
#include "vm/natives.h"

namespace {

constexpr int32_t kMaxSide = 0xFFFF;
constexpr uint32_t kReadChunk = 32 * 1024;
constexpr int32_t kCurrentCanvas = 1;

// The bitmap value of an argument cell, or null.
TBitmap* bitmapOf(const WmlsValue* cell) {
    const TVariant* typed = GetAsQxType(cell);
    return typed && typed->kind == QX_TYPE_BITMAP ? static_cast<TBitmap*>(typed->value) : nullptr;
}

// A new bitmap value holding a copy of the bytes, into result.
bool newBitmap(uint16_t width, uint16_t height, uint32_t format, const uint8_t* bytes, uint32_t length,
               WmlsValue* result) {
    auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    if (!bitmap || !BitmapResize(bitmap, length)) {
        TypeDestroy(QX_TYPE_BITMAP, &bitmap);
        return false;
    }
    if (length) std::memcpy(bitmap->data->data, bytes, length);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->type = format;
    return WmlsLibTypeNewExternal(QX_TYPE_BITMAP, bitmap, result);
}

// The bytes a cell stands for: a Buffer, a typed value holding a blob (or a
// bitmap's data), or a string's bytes. False for anything else.
bool bytesOf(WmlsValue* cell, const uint8_t** bytes, uint32_t* length) {
    if (const TLongBlob* buffer = WmlsLibBufferOf(cell)) {
        *bytes = buffer->data;
        *length = buffer->len;
        return true;
    }
    if (const TVariant* typed = GetAsQxType(cell)) {
        switch (typed->kind) {
            case QX_TYPE_BLOB:
            case QX_TYPE_ITEMARRAY: {
                const auto* blob = static_cast<const TBlob*>(typed->value);
                *bytes = blob ? blob->data : nullptr;
                *length = blob ? blob->len : 0;
                return true;
            }
            case QX_TYPE_LONGBLOB: {
                const auto* blob = static_cast<const TLongBlob*>(typed->value);
                *bytes = blob ? blob->data : nullptr;
                *length = blob ? blob->len : 0;
                return true;
            }
            default: return false;
        }
    }
    if (cell->type == WMLS_STRING) {
        *bytes = reinterpret_cast<const uint8_t*>(wiStrData(cell));
        *length = wiStrLen(cell);
        return true;
    }
    return false;
}

// The rest of a stream, from its position to its end, into `out`.
bool readRest(QxStream* stream, ArenaBuffer* out) {
    *out = ArenaBuffer::text(kRasterMaxImageBytes);
    ArenaBuffer chunk(kReadChunk);
    if (chunk.failed()) return false;
    for (;;) {
        const int32_t got = QxStreamRead(stream, chunk.data(), kReadChunk);
        if (got < 0) return false;
        if (got == 0) return !out->failed() && !out->cut();
        if (!out->append(std::string_view(chunk.chars(), static_cast<size_t>(got)))) return false;
    }
}

int TbmCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t height = 0, width = 0, format = 0;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!ui_args::integerIn(&args[0], 0, kMaxSide, &height) || !ui_args::integerIn(&args[1], 0, kMaxSide, &width))
        return 0;
    if (args[2].type == WMLS_INVALID || !bytesOf(&args[2], &bytes, &length)) return 0;
    if (!ui_args::integer(&args[3], &format)) format = 0;
    newBitmap(static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint32_t>(format), bytes, length,
              result);
    return 0;
}

int TbmLoad(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    TBitmap* bitmap = bitmapOf(&args[0]);
    if (!bitmap) return 0;
    if (const TBitmap* source = bitmapOf(&args[1])) {
        if (source != bitmap) TypeAssign(QX_TYPE_BITMAP, bitmap, source);
        wiSetBoolean(result, true);
        return 0;
    }
    int32_t id = 0;
    if (ui_args::integer(&args[1], &id)) wiSetBoolean(result, imageTableRead(static_cast<uint32_t>(id), bitmap));
    return 0;
}

bool store(int32_t id, uint16_t width, uint16_t height, uint32_t format, const uint8_t* bytes, uint32_t length) {
    ImgFileData data;
    data.id = static_cast<uint32_t>(id);
    data.width = width;
    data.height = height;
    data.type = static_cast<uint16_t>(format);
    return ImgSet(data, bytes, length);
}

int TbmSave(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    const TBitmap* bitmap = bitmapOf(&args[0]);
    int32_t id = 0;
    if (!bitmap || !ui_args::integer(&args[1], &id)) return 0;
    const TLongBlob* data = bitmap->data;
    wiSetBoolean(result, store(id, bitmap->width, bitmap->height, bitmap->type, data ? data->data : nullptr,
                               data ? data->len : 0));
    return 0;
}

int TbmSaveExt(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    int32_t id = 0, height = 0, width = 0, format = 0;
    if (!ui_args::integer(&args[1], &id) || !ui_args::integerIn(&args[2], 0, kMaxSide, &height) ||
        !ui_args::integerIn(&args[3], 0, kMaxSide, &width) || !ui_args::integer(&args[4], &format))
        return 0;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    ArenaBuffer rest;
    if (const TBitmap* bitmap = bitmapOf(&args[0])) {
        // A bitmap's own data, when the sizes asked for are its own (or 0).
        if ((width != 0 && width != bitmap->width) || (height != 0 && height != bitmap->height)) return 0;
        width = bitmap->width;
        height = bitmap->height;
        bytes = bitmap->data ? bitmap->data->data : nullptr;
        length = bitmap->data ? bitmap->data->len : 0;
    } else if (QxStream* stream = VM_StreamOf(&args[0])) {
        if (QxStreamGetType(stream) != QX_STREAM_FILE || !readRest(stream, &rest)) return 0;
        bytes = rest.data();
        length = static_cast<uint32_t>(rest.size());
    } else if (!bytesOf(&args[0], &bytes, &length) || args[0].type == WMLS_STRING) {
        return 0;
    }
    wiSetBoolean(result, store(id, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                               static_cast<uint32_t>(format), bytes, length));
    return 0;
}

// A BMP picture read from a stream (palette honoured), or the current
// canvas, as a new bitmap value.
int convert(WmlsValue* args, WmlsValue* result, bool rotate) {
    wiSetInvalid(result);
    auto* bitmap = static_cast<TBitmap*>(TypeCreate(QX_TYPE_BITMAP));
    if (!bitmap) return 0;
    bool made = false;
    int32_t which = 0;
    if (QxStream* stream = VM_StreamOf(&args[0])) {
        EzdImage* picture = LoadImageBMPFromStream(stream);
        made = picture && LUI_BMP2QxBMP(bitmap, picture, rotate);
        ezd_destroy_ext(picture);
    } else if (ui_args::integer(&args[0], &which) && which == kCurrentCanvas && LUI_Current()) {
        made = LUI_BMP2QxBMP(bitmap, LUI_Current()->canvas, rotate);
    }
    if (!made) {
        TypeDestroy(QX_TYPE_BITMAP, &bitmap);
        return 0;
    }
    WmlsLibTypeNewExternal(QX_TYPE_BITMAP, bitmap, result);
    return 0;
}

int TbmBmp2QxBmp(WmlsValue* args, WmlsValue* result) { return convert(args, result, false); }
int TbmBmp2QxBmpRotate(WmlsValue* args, WmlsValue* result) { return convert(args, result, true); }

int TbmAttr(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TBitmap* bitmap = bitmapOf(&args[0]);
    int32_t which = 0;
    if (!bitmap || !ui_args::integer(&args[1], &which)) return 0;
    switch (which) {
        case 0: wiSetInteger(result, bitmap->width); break;
        case 1: wiSetInteger(result, bitmap->height); break;
        case 2: wiSetInteger(result, static_cast<int32_t>(bitmap->type)); break;
        default: break;
    }
    return 0;
}

struct BitmapNative {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr BitmapNative kBitmapNatives[] = {
    {"create", 4, TbmCreate},           {"load", 2, TbmLoad},
    {"save", 2, TbmSave},               {"saveExt", 5, TbmSaveExt},
    {"bmp2QxBmp", 1, TbmBmp2QxBmp},     {"bmp2QxBmpRotate", 1, TbmBmp2QxBmpRotate},
    {"attr", 2, TbmAttr},
};

}  // namespace

bool VM_TBitmap_register() {
    for (const BitmapNative& n : kBitmapNatives)
        if (!wmlsRegisterNative(kTBitmapModuleUrl, n.name, n.argc, n.fn)) return false;
    return true;
}
