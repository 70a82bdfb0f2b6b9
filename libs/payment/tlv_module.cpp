// The TLV module, "package://libs#tlv/tlv.wmlsc": BER-TLV data objects as
// script values. A TLV handle is an external of kind 37 whose object is a
// TlvObject (the tag and a longBlob value in the arena). "load" decodes the
// objects of a stream one after the other with the codec of tlv_codec.h and
// "save" writes them; a decoding error is left as the stream's last error.
#include "libs/payment/payment_modules.h"

#include <cstring>

#include "core/qx_mem.h"
#include "libs/payment/tlv_codec.h"
#include "libs/storage/stream_module.h"
#include "libs/typed/ws_list.h"
#include "storage/qx_stream.h"
#include "typed/typed_value.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"
#include "vm/type_convert.h"

using typed_lib::IntArg;

namespace {

constexpr const char* kTlvUrl = "package://libs#tlv/tlv.wmlsc";

struct TlvObject {
    uint32_t tag;
    TLongBlob* value;
};

void destroyTlv(void* object) {
    auto* tlv = static_cast<TlvObject*>(object);
    TypeDestroy(QX_TYPE_LONGBLOB, &tlv->value);
    QX_Delete(tlv);
}

TlvObject* tlvOf(const WmlsValue* cell) {
    const WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_TLV ? static_cast<TlvObject*>(e->object) : nullptr;
}

// A new TLV handle with a copy of the bytes into out; false (error 10) when
// memory runs out.
bool newTlv(uint32_t tag, const uint8_t* bytes, uint32_t length, WmlsValue* out) {
    auto* tlv = QX_New<TlvObject>();
    auto* value = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!tlv || !value || !LongBlobResize(value, length)) {
        TypeDestroy(QX_TYPE_LONGBLOB, &value);
        QX_Delete(tlv);
        wiSetError(WI_E_MEMORY);
        return false;
    }
    if (length) std::memcpy(value->data, bytes, length);
    *tlv = {tag, value};
    WmlsExternal* e = wiCreateExternal(tlv, WMLS_EXT_TLV, destroyTlv);
    if (!e) {
        destroyTlv(tlv);
        return false;
    }
    wiSetExternal(out, e);
    return true;
}

// A script stream as the codec's byte source.
struct StreamSource final : TlvByteSource {
    explicit StreamSource(QxStream* stream) : stream_(stream) {}
    bool next(uint8_t* byte) override { return QxStreamRead(stream_, byte, 1) == 1; }
    QxStream* stream_;
};

// One object of the stream into out; false (with the stream's last error
// set on a decoding error) when there is none.
bool readObject(QxStream* stream, WmlsValue* out) {
    StreamSource source(stream);
    TlvHeader header{};
    switch (tlvReadHeader(source, &header)) {
        case TlvHeaderRead::None: return false;
        case TlvHeaderRead::ShortLength: QxStreamSetLastError(stream, kTlvErrorShortLength); return false;
        case TlvHeaderRead::Object: break;
    }
    auto* tlv = QX_New<TlvObject>();
    auto* value = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!tlv || !value || !LongBlobResize(value, header.length)) {
        TypeDestroy(QX_TYPE_LONGBLOB, &value);
        QX_Delete(tlv);
        QxStreamSetLastError(stream, kTlvErrorMemory);
        return false;
    }
    *tlv = {header.tag, value};
    if (header.length && QxStreamRead(stream, value->data, header.length) != static_cast<int32_t>(header.length)) {
        destroyTlv(tlv);
        QxStreamSetLastError(stream, kTlvErrorShortValue);
        return false;
    }
    WmlsExternal* e = wiCreateExternal(tlv, WMLS_EXT_TLV, destroyTlv);
    if (!e) {
        destroyTlv(tlv);
        return false;
    }
    wiSetExternal(out, e);
    return true;
}

// Writes one object; true when every byte went out.
bool writeObject(QxStream* stream, const TlvObject* tlv) {
    uint8_t header[kTlvMaxHeader];
    const uint32_t length = WmlsBufferSize(tlv->value);
    const size_t n = tlvWriteHeader(tlv->tag, length, header);
    if (n == 0) {
        QxStreamSetLastError(stream, kTlvErrorBadObject);
        return false;
    }
    if (QxStreamWrite(stream, header, static_cast<uint32_t>(n)) != static_cast<int32_t>(n)) return false;
    return length == 0 || QxStreamWrite(stream, tlv->value->data, length) == static_cast<int32_t>(length);
}

// create(tag, buffer)
int tlvCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    int32_t tag = 0;
    const TLongBlob* buffer = WmlsBufferGetBlob(&args[1]);
    if (!IntArg(&args[0], &tag) || !buffer) return 0;
    newTlv(static_cast<uint32_t>(tag), buffer->data, WmlsBufferSize(buffer), result);
    return 0;
}

// set(tlv, buffer): the TLV handle again.
int tlvSet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    TlvObject* tlv = tlvOf(&args[0]);
    const TLongBlob* buffer = WmlsBufferGetBlob(&args[1]);
    if (!tlv || !buffer) return 0;
    const uint32_t length = WmlsBufferSize(buffer);
    auto* value = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    if (!value || !LongBlobResize(value, length)) {
        TypeDestroy(QX_TYPE_LONGBLOB, &value);
        wiSetError(WI_E_MEMORY);
        return 0;
    }
    if (length) std::memcpy(value->data, buffer->data, length);
    TypeDestroy(QX_TYPE_LONGBLOB, &tlv->value);
    tlv->value = value;
    wiValueCopy(result, &args[0]);
    return 0;
}

int tlvGet(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const TlvObject* tlv = tlvOf(&args[0]);
    if (tlv) WmlsBufferSetResult(result, tlv->value->data, WmlsBufferSize(tlv->value));
    return 0;
}

int tlvGetTag(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (const TlvObject* tlv = tlvOf(&args[0])) wiSetInteger(result, static_cast<int32_t>(tlv->tag));
    return 0;
}

// load(stream): the list of the objects decoded, invalid when none is.
int tlvLoad(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxStream* stream = VM_StreamOf(&args[0]);
    if (!stream) return 0;
    WmlsValue object{};
    object.type = WMLS_INVALID;
    if (!readObject(stream, &object)) return 0;
    WmlsValue plain{};
    plain.type = WMLS_INVALID;
    if (!WS_NewList(&plain, result)) {
        wiSetInvalid(&object);
        return 0;
    }
    WS_List* list = WS_ListOf(result);
    do {
        const bool added = WS_ListAdd(list, &object) == WS_LIST_TRUE;
        wiSetInvalid(&object);
        if (!added) break;
    } while (readObject(stream, &object));
    return 0;
}

// save(stream, tlv or list): the number of objects written completely.
int tlvSave(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    QxStream* stream = VM_StreamOf(&args[0]);
    if (!stream) return 0;
    if (const TlvObject* tlv = tlvOf(&args[1])) {
        wiSetInteger(result, writeObject(stream, tlv) ? 1 : 0);
        return 0;
    }
    WS_List* list = WS_ListOf(&args[1]);
    if (!list) return 0;
    int32_t written = 0;
    const int32_t count = static_cast<int32_t>(WS_ListCount(list));
    WmlsValue item{};
    item.type = WMLS_INVALID;
    for (int32_t i = 0; i < count; ++i) {
        if (!WS_ListGet(list, i, &item)) continue;
        if (const TlvObject* tlv = tlvOf(&item)) {
            if (!writeObject(stream, tlv)) {
                wiSetInvalid(&item);
                break;
            }
            ++written;
        }
        wiSetInvalid(&item);
    }
    wiSetInteger(result, written);
    return 0;
}

struct Row {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr Row kTlvNatives[] = {
    {"create", 2, tlvCreate}, {"set", 2, tlvSet},   {"get", 1, tlvGet},
    {"getTag", 1, tlvGetTag}, {"load", 1, tlvLoad}, {"save", 2, tlvSave},
};

}  // namespace

bool VM_TLV_Register() {
    for (const Row& row : kTlvNatives)
        if (!wmlsRegisterNative(kTlvUrl, row.name, row.argc, row.fn)) return false;
    return true;
}
