// The script stream module: natives of the six stream URLs, the stream
// handle behind every stream external, and streams whose operations are
// WMLScript functions (type 0).
#include "libs/storage/stream_module.h"

#include <algorithm>
#include <cstring>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_gzip.h"
#include "storage/qx_stream_codec.h"
#include "storage/qx_stream_internal.h"
#include "storage/qx_tar.h"
#include "libs/typed/lib_type.h"
#include "typed/typed_compressed.h"
#include "vm/type_convert.h"
#include "vm/interpreter.h"
#include "vm/lib_buffer.h"
#include "vm/natives.h"

namespace {

using typed_lib::IntArg;
using typed_lib::ScriptText;

constexpr const char* kStreamUrl = "package://vm#stream/stream.wmlsc";
constexpr const char* kFileUrl = "package://vm#stream/file.wmlsc";
constexpr const char* kGzipUrl = "package://vm#stream/gzip.wmlsc";
constexpr const char* kTarUrl = "package://vm#stream/qxtar.wmlsc";
constexpr const char* kBufferedUrl = "package://vm#stream/buffered.wmlsc";
constexpr const char* kDataUrl = "package://vm#stream/data.wmlsc";

// Default result of the natives below when args[0] is not a stream handle or an argument fails to
// convert.
constexpr int32_t kNotAStream = QX_STREAM_E_WRITE;  // -8

// The object of a stream external.
struct VmStreamHandle {
    QxStream* stream;
    WmlsValue module;    // script streams: URL of the implementing module; else ""
    WmlsExternal* self;  // the stream's own external (not counted)
    WmlsValue parent;    // the parent stream's external (counted), or invalid
    WmlsValue feedback;  // URL whose "feedback" is installed, "" when none
    WmlsValue custom;    // any value given at creation (counted)
    WmlsValue source;    // a buffer the stream reads and writes (counted), or invalid
    // Run on the stream when the external is destroyed; every creation path in this file sets
    // destroyNative.
    void (*destroy)(QxStream* stream);
    bool closing;        // set while the handle is destroyed: no more script calls
};

// Keeps a copy of src in a long-lived cell; an external gains a reference.
void hold(WmlsValue* dst, const WmlsValue* src) {
    // The added count keeps a held external alive for as long as the cell holds it; drop releases
    // the cell again.
    wiValueCopy(dst, src);
    if (WmlsExternal* e = wiExternalOf(dst)) ++e->refs;
}

void drop(WmlsValue* cell) { wiValueRelease(cell, true); }

// Null for anything but a stream external with an object, so every native falls back to its
// default result on such arguments.
VmStreamHandle* handleOf(const WmlsValue* cell) {
    const WmlsExternal* e = wiExternalOf(cell);
    if (!e || e->kind != WMLS_EXT_STREAM || !e->object) return nullptr;
    return static_cast<VmStreamHandle*>(e->object);
}

// A handle is a script stream exactly when module holds a non-empty URL; newHandle starts it empty
// for all others.
bool isScript(const VmStreamHandle* h) { return wiStrLen(&h->module) > 0; }

// Keeps an external alive across a script call whatever its holders do meanwhile.
class Pin {
public:
    // The count is raised for the scope and lowered on exit, never below zero; the destructor
    // destroys nothing.
    explicit Pin(WmlsExternal* e) : e_(e) {
        if (e_) ++e_->refs;
    }
    ~Pin() {
        if (e_ && e_->refs > 0) --e_->refs;
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    WmlsExternal* e_;
};

// Whether the module defines name with exactly argc parameters.
bool defines(const WmlsValue* moduleUrl, const char* name, int argc) {
    // An empty URL never defines anything, so the empty module or feedback cells of native streams
    // short-circuit here.
    if (wiStrLen(moduleUrl) == 0) return false;
    // The parameter count must match exactly: a function with another arity counts as missing, and
    // the operation goes to the parent.
    return Wmls_utilGetArguments(wiStrData(moduleUrl), name) == argc;
}

void newHandle(VmStreamHandle* h) {
    *h = VmStreamHandle{};
    h->module.type = WMLS_INVALID;
    h->parent.type = WMLS_INVALID;
    h->feedback.type = WMLS_INVALID;
    h->custom.type = WMLS_INVALID;
    h->source.type = WMLS_INVALID;
    wiSetEmptyString(&h->module);
    wiSetEmptyString(&h->feedback);
}

// Releases the counted cells and the handle memory, but never h->stream; callers destroy the
// stream themselves.
void releaseHandle(VmStreamHandle* h) {
    drop(&h->module);
    drop(&h->feedback);
    drop(&h->custom);
    drop(&h->parent);
    drop(&h->source);
    QX_Delete(h);
}

// Wraps the handle in a new external stored in result; on failure the handle
// is released (not its stream) and false returned.
bool wrap(VmStreamHandle* h, WmlsValue* result) {
    // The external's destroy callback is QxVMStreamDestroy, so from here on the stream's lifetime
    // follows the external.
    WmlsExternal* e = wiCreateExternal(h, WMLS_EXT_STREAM, QxVMStreamDestroy);
    if (!e) {
        releaseHandle(h);
        return false;
    }
    h->self = e;
    wiSetExternal(result, e);
    return true;
}

void destroyNative(QxStream* stream) { QxStreamDestroy(stream); }

// ---- script streams (type 0) ------------------------------------------------------

VmStreamHandle* scriptHandle(const QxStream* stream) { return static_cast<VmStreamHandle*>(stream->specific); }

// Calls module#name(self, extra...) and gives the integer result; false when
// the function is missing (then the operation goes to the parent).
bool callScript(VmStreamHandle* h, const char* name, int argc, const WmlsValue* extra1, const WmlsValue* extra2,
                const WmlsValue* extra3, int32_t* result) {
    // closing blocks calls while the handle is destroyed; a null self means the handle is not
    // wrapped yet.
    if (h->closing || !h->self || !defines(&h->module, name, argc)) return false;
    WmlsValue self{};
    self.type = WMLS_INVALID;
    wiSetExternal(&self, h->self);
    // The pin keeps the external alive even if the script drops its last reference to the stream
    // during the call.
    Pin pin(h->self);
    const char* url = wiStrData(&h->module);
    bool ok;
    // argc picks how many extras follow self; any value above 3 passes all three.
    switch (argc) {
        case 1: ok = VM_ScriptCallNativeParams(url, name, 1, &self); break;
        case 2: ok = VM_ScriptCallNativeParams(url, name, 2, &self, extra1); break;
        case 3: ok = VM_ScriptCallNativeParams(url, name, 3, &self, extra1, extra2); break;
        default: ok = VM_ScriptCallNativeParams(url, name, 4, &self, extra1, extra2, extra3); break;
    }
    *result = ok ? static_cast<int32_t>(VM_GetResultDWord()) : QX_STREAM_E_NOTAVAIL;
    return true;
}

QxStream* parentOf(QxStream* stream) { return stream->decoration ? stream->decoration->parent : nullptr; }

// A fresh buffer external for a script call (pinned by the caller).
WmlsExternal* callBuffer(const uint8_t* data, uint32_t length) { return WmlsBufferCreate(data, length); }

// Undoes the extra count the caller added, then destroys the external.
void releaseCallBuffer(WmlsExternal* e) {
    if (e && e->refs > 0) --e->refs;
    wiDestroyExternal(&e);
}

int32_t scriptWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    VmStreamHandle* h = scriptHandle(stream);
    if (h && !h->closing && defines(&h->module, "write", 2)) {
        // The script gets its own copy of the bytes: what it does to the buffer
        // never reaches the caller's memory.
        WmlsExternal* buffer = callBuffer(data, length);
        if (!buffer) return QX_STREAM_E_WRITE;
        // The extra count keeps the buffer alive through the script call; releaseCallBuffer takes
        // it back.
        ++buffer->refs;
        WmlsValue cell{};
        cell.type = WMLS_INVALID;
        wiSetExternal(&cell, buffer);
        int32_t result = QX_STREAM_E_NOTAVAIL;
        callScript(h, "write", 2, &cell, nullptr, nullptr, &result);
        releaseCallBuffer(buffer);
        // The script's count is capped at the request, e.g. a script returning 100 for a 40-byte
        // write gives 40; negative error codes pass unchanged, and lengths above INT32_MAX are
        // capped to fit the result.
        return std::min<int32_t>(result, static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)));
    }
    QxStream* parent = parentOf(stream);
    return parent ? QxStreamWrite(parent, data, length) : QX_STREAM_E_NOTAVAIL;
}

int32_t scriptRead(uint8_t* out, uint32_t length, QxStream* stream) {
    VmStreamHandle* h = scriptHandle(stream);
    if (h && !h->closing && defines(&h->module, "read", 2)) {
        // An empty buffer of the requested length for the script to fill.
        WmlsExternal* buffer = callBuffer(nullptr, length);
        if (!buffer) return QX_STREAM_E_READ;
        ++buffer->refs;
        WmlsValue cell{};
        cell.type = WMLS_INVALID;
        wiSetExternal(&cell, buffer);
        int32_t result = QX_STREAM_E_NOTAVAIL;
        callScript(h, "read", 2, &cell, nullptr, nullptr, &result);
        // Zero or an error code is returned as it is, with nothing copied.
        if (result > 0) {
            // The count is clamped to the request and to what the buffer still holds.
            const TLongBlob* blob = static_cast<const TLongBlob*>(buffer->object);
            const uint32_t have = blob && blob->data ? blob->len : 0;
            // E.g. a request of 64 bytes, a script returning 100 and a buffer shrunk to 30 bytes
            // copy 30 bytes and return 30.
            result = static_cast<int32_t>(std::min({static_cast<uint32_t>(result), length, have}));
            if (result > 0) std::memcpy(out, blob->data, static_cast<size_t>(result));
        }
        releaseCallBuffer(buffer);
        return result;
    }
    QxStream* parent = parentOf(stream);
    // Without a script "read" the read goes to the parent stream; a stream with no parent reports
    // QX_STREAM_E_NOTAVAIL.
    return parent ? QxStreamRead(parent, out, length) : QX_STREAM_E_NOTAVAIL;
}

WmlsValue integerCell(int32_t value) {
    WmlsValue cell{};
    cell.type = WMLS_INTEGER;
    cell.i = value;
    return cell;
}

int32_t scriptFlush(int32_t flags, QxStream* stream) {
    VmStreamHandle* h = scriptHandle(stream);
    const WmlsValue f = integerCell(flags);
    int32_t result = 0;
    // With no script "flush(self, flags)", the parent is flushed and its last error becomes the
    // result.
    if (h && callScript(h, "flush", 2, &f, nullptr, nullptr, &result)) return result;
    QxStream* parent = parentOf(stream);
    if (!parent) return QX_STREAM_E_NOTAVAIL;
    QxStreamFlush(parent, flags);
    return QxStreamGetLastError(parent);
}

int32_t scriptSeek(int32_t offset, int32_t whence, QxStream* stream) {
    VmStreamHandle* h = scriptHandle(stream);
    const WmlsValue o = integerCell(offset), w = integerCell(whence);
    int32_t result = 0;
    // seek(self, offset, whence) gets both values as integer cells.
    if (h && callScript(h, "seek", 3, &o, &w, nullptr, &result)) return result;
    QxStream* parent = parentOf(stream);
    return parent ? QxStreamSeek(parent, offset, whence) : QX_STREAM_E_NOTAVAIL;
}

int32_t scriptAvailable(QxStream* stream) {
    VmStreamHandle* h = scriptHandle(stream);
    int32_t result = 0;
    if (h && callScript(h, "available", 1, nullptr, nullptr, nullptr, &result)) return result;
    QxStream* parent = parentOf(stream);
    return parent ? QxStreamAvailable(parent) : QX_STREAM_E_NOTAVAIL;
}

// The handle is released by the external, not by the stream.
void scriptClose(QxStream* stream) { stream->specific = nullptr; }

// Feedback callback installed by "setFeedback": calls feedback(self, kind, v1, v2).
bool scriptFeedback(uint8_t kind, uint16_t value1, uint16_t value2, void* context) {
    auto* h = static_cast<VmStreamHandle*>(context);
    // With no usable feedback function the callback answers true; a failed script call answers
    // false, and otherwise any non-zero script result counts as true.
    if (!h || h->closing || !h->self || !defines(&h->feedback, "feedback", 4)) return true;
    WmlsValue self{};
    self.type = WMLS_INVALID;
    wiSetExternal(&self, h->self);
    Pin pin(h->self);
    const WmlsValue k = integerCell(kind), a = integerCell(value1), b = integerCell(value2);
    if (!VM_ScriptCallNativeParams(wiStrData(&h->feedback), "feedback", 4, &self, &k, &a, &b)) return false;
    return VM_GetResultDWord() != 0;
}

// ---- argument helpers ----------------------------------------------------------------

bool intArg(WmlsValue* cell, int32_t* out) { return IntArg(cell, out); }

void setInt(WmlsValue* result, int32_t value) { wiSetInteger(result, value); }

// New stream external for a native stream made from args[0]'s stream (or
// none); destroys the stream when it can't be wrapped.
void setupResult(QxStream* stream, WmlsValue* result, const WmlsValue* owner) {
    // A null stream leaves the result as the caller set it, invalid.
    if (!stream) return;
    // When no external can be made, wrap has already released the handle, so only the stream is
    // left to destroy here.
    if (!VM_StreamExternalSetup(stream, result, owner)) QxStreamDestroy(stream);
}

// ---- "stream.wmlsc" ---------------------------------------------------------------------

int streamCreate(WmlsValue* args, WmlsValue* result) {
    // Arguments: an optional parent stream, then a buffer or a script module URL, then any custom
    // value.
    wiSetInvalid(result);
    VmStreamHandle* parent = handleOf(&args[0]);
    auto* h = QX_New<VmStreamHandle>();
    if (!h) return 0;
    newHandle(h);
    QxStream* stream = nullptr;
    // A buffer argument gives a stream over its blob; anything else is taken as the URL of a
    // module implementing the operations.
    if (TLongBlob* blob = WmlsBufferGetBlob(&args[1])) {
        stream = LBLOB_CreateStream(blob);
        hold(&h->source, &args[1]);  // the buffer lives as long as the stream
        h->destroy = destroyNative;
    } else {
        ScriptText url(&args[1]);
        // An empty or unconvertible URL leaves stream null, so creation fails with an invalid
        // result.
        if (url.ok() && !url.view().empty()) {
            // h goes in as the stream's specific data, which is how scriptHandle finds it in each
            // callback.
            stream = QxStreamCreate(scriptWrite, scriptRead, scriptFlush, QxStreamMalloc, scriptClose, h);
            if (stream) {
                stream->seek = scriptSeek;
                stream->available = scriptAvailable;
                stream->type = QX_STREAM_SCRIPT;
                wiSetString(&h->module, url.view());
            }
        }
        h->destroy = destroyNative;
    }
    // With a parent, the new stream must decorate it; on failure the stream is destroyed, the
    // handle released and the result stays invalid.
    if (!stream || (parent && !QxStreamDecorateWith(parent->stream, stream))) {
        if (stream) {
            stream->pending = 0;
            QxStreamDestroy(stream);
        }
        releaseHandle(h);
        return 0;
    }
    h->stream = stream;
    // The parent external is held so that it outlives the child, which may still flush into it
    // while being destroyed.
    if (parent) hold(&h->parent, &args[0]);
    hold(&h->custom, &args[2]);
    // If wrapping fails, wrap has released h; the stream is destroyed here.
    if (!wrap(h, result)) QxStreamDestroy(stream);
    return 0;
}

using StreamOp = int32_t (*)(QxStream* stream, uint8_t* data, uint32_t length);

int transfer(WmlsValue* args, WmlsValue* result, bool isWrite) {
    setInt(result, kNotAStream);
    VmStreamHandle* h = handleOf(&args[0]);
    TLongBlob* blob = WmlsBufferGetBlob(&args[1]);
    int32_t offset = 0, length = 0;
    if (!h || !blob || !intArg(&args[2], &offset) || !intArg(&args[3], &length)) return 0;
    // A negative offset is treated as 0; an offset at or past the buffer's end leaves kNotAStream.
    offset = std::max(offset, 0);
    const uint32_t size = WmlsBufferSize(blob);
    if (static_cast<uint32_t>(offset) >= size) return 0;
    // The length is masked to its low 16 bits and then limited to the room after offset, e.g. a
    // 100-byte buffer, offset 90 and length 70000 give 70000 & 0xFFFF = 4464, then 10.
    const uint32_t want = std::min<uint32_t>(static_cast<uint32_t>(length) & 0xFFFF, size - static_cast<uint32_t>(offset));
    // A non-positive length, or one whose low 16 bits are zero (such as 65536), gives 0 without
    // touching the stream.
    if (length <= 0 || want == 0) {
        setInt(result, 0);
        return 0;
    }
    uint8_t* at = blob->data + offset;
    setInt(result, isWrite ? QxStreamWrite(h->stream, at, want) : QxStreamRead(h->stream, at, want));
    return 0;
}

int streamWrite(WmlsValue* args, WmlsValue* result) { return transfer(args, result, true); }
int streamRead(WmlsValue* args, WmlsValue* result) { return transfer(args, result, false); }

int streamSeek(WmlsValue* args, WmlsValue* result) {
    setInt(result, kNotAStream);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t offset = 0, whence = 0;
    if (!h || !intArg(&args[1], &offset) || !intArg(&args[2], &whence)) return 0;
    setInt(result, QxStreamSeek(h->stream, offset, whence));
    return 0;
}

int streamFlush(WmlsValue* args, WmlsValue* result) {
    setInt(result, kNotAStream);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t flags = 0;
    if (!h || !intArg(&args[1], &flags)) return 0;
    QxStreamFlush(h->stream, flags);
    setInt(result, QxStreamGetLastError(h->stream));
    return 0;
}

int streamCopy(WmlsValue* args, WmlsValue* result) {
    setInt(result, kNotAStream);
    VmStreamHandle* destination = handleOf(&args[0]);
    VmStreamHandle* source = handleOf(&args[1]);
    int32_t total = 0, chunk = 0;
    if (!destination || !source || !intArg(&args[2], &total) || !intArg(&args[3], &chunk)) return 0;
    int32_t copied = 0;
    if (isScript(destination) &&
        callScript(destination, "copy", 4, &args[1], &args[2], &args[3], &copied)) {
        setInt(result, copied);
        return 0;
    }
    setInt(result, QxStreamCopy(destination->stream, source->stream, total, chunk));
    return 0;
}

int streamGetParent(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmStreamHandle* h = handleOf(&args[0]);
    // The parent is returned only while it is held as an external; otherwise the result stays
    // invalid.
    if (h && wiExternalOf(&h->parent)) wiValueCopy(result, &h->parent);
    return 0;
}

int streamAvailable(WmlsValue* args, WmlsValue* result) {
    setInt(result, kNotAStream);
    if (VmStreamHandle* h = handleOf(&args[0])) setInt(result, QxStreamAvailable(h->stream));
    return 0;
}

int streamGetType(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmStreamHandle* h = handleOf(&args[0]);
    if (!h) return 0;
    // Script streams report their module URL as a text; any other stream, or a script type without
    // a module, reports its integer type.
    if (QxStreamGetType(h->stream) == QX_STREAM_SCRIPT && isScript(h))
        wiSetString(result, wiStrView(&h->module));
    else
        setInt(result, QxStreamGetType(h->stream));
    return 0;
}

int streamGetCustom(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmStreamHandle* h = handleOf(&args[0])) wiValueCopy(result, &h->custom);
    return 0;
}

int streamGetTimeout(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmStreamHandle* h = handleOf(&args[0])) setInt(result, static_cast<int32_t>(QxStreamGetTimeout(h->stream)));
    return 0;
}

int streamSetTimeout(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t value = 0;
    if (!h || !intArg(&args[1], &value)) return 0;
    // The value is cast to unsigned, so a negative timeout becomes a large one.
    QxStreamSetTimeout(h->stream, static_cast<uint32_t>(value));
    wiSetBoolean(result, true);
    return 0;
}

int streamGetLastError(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmStreamHandle* h = handleOf(&args[0])) setInt(result, QxStreamGetLastError(h->stream));
    return 0;
}

int streamSetLastError(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t value = 0;
    if (!h || !intArg(&args[1], &value)) return 0;
    QxStreamSetLastError(h->stream, value);
    wiSetBoolean(result, true);
    return 0;
}

int streamSetFeedback(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    VmStreamHandle* h = handleOf(&args[0]);
    if (!h) return 0;
    ScriptText url(&args[1]);
    WmlsValue candidate{};
    candidate.type = WMLS_INVALID;
    // An unconvertible URL leaves candidate invalid, and the stream ends up with no feedback.
    if (url.ok()) wiSetString(&candidate, url.view());
    const bool usable = url.ok() && defines(&candidate, "feedback", 4);
    // The previous feedback URL is released before being replaced, whichever branch follows.
    drop(&h->feedback);
    if (usable) {
        h->feedback = candidate;
        // Installs scriptFeedback with h as its context; the unusable branch clears that method
        // again.
        QxStreamSetMethod(h->stream, 5, reinterpret_cast<void*>(scriptFeedback), h);
    } else {
        drop(&candidate);
        wiSetEmptyString(&h->feedback);
        QxStreamSetMethod(h->stream, 5, nullptr, nullptr);
    }
    wiSetBoolean(result, usable);
    return 0;
}

int streamGetFeedback(WmlsValue* args, WmlsValue* result) {
    wiSetEmptyString(result);
    if (VmStreamHandle* h = handleOf(&args[0])) wiSetString(result, wiStrView(&h->feedback));
    return 0;
}

int streamFeedback(WmlsValue* args, WmlsValue* result) {
    // Answers true when the arguments don't convert.
    wiSetBoolean(result, true);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t kind = 0, a = 0, b = 0;
    if (!h || !intArg(&args[1], &kind) || !intArg(&args[2], &a) || !intArg(&args[3], &b)) return 0;
    // kind is cut to 8 bits and the values to 16, e.g. a = 70000 passes 4464.
    wiSetBoolean(result, QxStreamFeedback(h->stream, static_cast<uint8_t>(kind), static_cast<uint16_t>(a),
                                          static_cast<uint16_t>(b)));
    return 0;
}

// ---- "file.wmlsc" ----------------------------------------------------------------------------

uint16_t openFlags(int32_t mode) {
    // Each mode bit in the table adds its open flag, e.g. mode 3 gives 0x0100 | 0x0001 = 0x0101;
    // bits missing from the table, such as 128, add nothing.
    static constexpr struct {
        int32_t bit;
        uint16_t flag;
    } kMap[] = {{1, 0x0100}, {2, 0x0001}, {16, 0x0008}, {32, 0x0200}, {64, 0x0010},
                {256, 0x1000}, {512, 0x2000}, {1024, 0x4000}};
    uint16_t flags = 0;
    for (const auto& m : kMap)
        if (mode & m.bit) flags |= m.flag;
    return flags;
}

// Mode bit for a name used as a host path, not resolved through the file resources.
constexpr int32_t kHostPath = 128;

int fileCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText name(&args[0]);
    int32_t mode = 0;
    if (!name.ok() || name.view().empty() || !intArg(&args[1], &mode)) return 0;
    const uint16_t flags = openFlags(mode);
    char trueName[QX_TRUE_NAME_SIZE];
    const char* path = name.c_str();
    // Unless the name is a host path or opened in memory, it is resolved to its resource's true
    // name.
    if (!(mode & kHostPath) && !(flags & QX_O_MEMORY)) {
        // An existing file is opened as it is; only a missing one is created.
        if (WS_FileResourceGet(path, trueName)) {
            path = trueName;
        } else if ((mode & 1) && WS_FileResourceCreate(path, trueName)) {
            path = trueName;
        } else {
            return 0;
        }
    }
    QxStream* stream = FILE_CreateStream(path, flags);
    // File streams are made with no owner.
    setupResult(stream, result, nullptr);
    return 0;
}

int fileErase(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    ScriptText name(&args[0]);
    int32_t mode = 0;
    if (!name.ok() || !intArg(&args[1], &mode)) return 0;
    if (mode & kHostPath) {
        wiSetBoolean(result, QX_DeleteExt(name.c_str(), 0) == 0);
    } else {
        char trueName[QX_TRUE_NAME_SIZE];
        // A resource that doesn't exist counts as erased and gives true.
        wiSetBoolean(result, !WS_FileResourceGet(name.c_str(), trueName) || WS_FileResourceDelete(name.c_str()));
    }
    return 0;
}

int fileRename(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    ScriptText from(&args[0]);
    ScriptText to(&args[1]);
    int32_t mode = 0;
    if (!from.ok() || !to.ok() || !intArg(&args[2], &mode)) return 0;
    if (mode & kHostPath) {
        wiSetBoolean(result, QX_Rename(from.c_str(), to.c_str()) == 0);
    } else {
        char trueName[QX_TRUE_NAME_SIZE];
        // Renaming a missing resource also reports true.
        wiSetBoolean(result, !WS_FileResourceGet(from.c_str(), trueName) ||
                                 WS_FileResourceRename(from.c_str(), to.c_str()));
    }
    return 0;
}

int fileGetRealName(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText name(&args[0]);
    if (!name.ok()) return 0;
    if (const char* trueName = WS_FileResourceTrueName(name.c_str())) wiSetCString(result, trueName);
    return 0;
}

int fileList(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    ScriptText pattern(&args[0]);
    bool directories = false;
    TVariant* typed = GetAsQxType(&args[2]);
    // args[2] must be a typed value; it is reset to a string list that QX_ListDir fills, and the
    // result becomes 0 once that list exists.
    if (!pattern.ok() || !typed_lib::ToBool(&args[1], &directories) || !typed) return 0;
    if (!VariantCreateData(typed, QX_TYPE_STRINGLIST)) return 0;
    QX_ListDir(pattern.c_str(), directories, static_cast<TList*>(typed->value));
    setInt(result, 0);
    return 0;
}

int fileCreateDir(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    ScriptText path(&args[0]);
    if (path.ok()) wiSetBoolean(result, QX_CreateDir(path.c_str()));
    return 0;
}

int fileGzip(WmlsValue* args, WmlsValue* result, bool compress) {
    wiSetBoolean(result, false);
    ScriptText from(&args[0]);
    ScriptText to(&args[1]);
    if (!from.ok() || !to.ok()) return 0;
    wiSetBoolean(result, compress ? ZLibDeflateGZipStream(from.c_str(), to.c_str())
                                  : ZLibInflateGZipStream(from.c_str(), to.c_str()));
    return 0;
}

int fileCompress(WmlsValue* args, WmlsValue* result) { return fileGzip(args, result, true); }
int fileUncompress(WmlsValue* args, WmlsValue* result) { return fileGzip(args, result, false); }

// ---- "gzip.wmlsc", "qxtar.wmlsc", "buffered.wmlsc" -------------------------------------------------

int gzipMake(WmlsValue* args, WmlsValue* result, bool compress) {
    wiSetInvalid(result);
    VmStreamHandle* parent = handleOf(&args[0]);
    int32_t size = 0;
    if (!parent || !intArg(&args[1], &size)) return 0;
    // Negative sizes become 0; args[0] is passed as owner so the parent stream stays held by the
    // new one.
    setupResult(GzCreateStream(parent->stream, static_cast<uint32_t>(std::max(size, 0)), compress), result, &args[0]);
    return 0;
}

// create passes false as GzCreateStream's compress argument; createExt takes it from args[2].
int gzipCreate(WmlsValue* args, WmlsValue* result) { return gzipMake(args, result, false); }

int gzipCreateExt(WmlsValue* args, WmlsValue* result) {
    bool compress = false;
    if (!typed_lib::ToBool(&args[2], &compress)) {
        wiSetInvalid(result);
        return 0;
    }
    return gzipMake(args, result, compress);
}

int gzipProcessed(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmStreamHandle* h = handleOf(&args[0])) setInt(result, GzStreamProcessed(h->stream));
    return 0;
}

int gzipFlushWrite(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmStreamHandle* h = handleOf(&args[0])) setInt(result, GzStreamFlushWrite(h->stream));
    return 0;
}

int tarCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (VmStreamHandle* parent = handleOf(&args[0]))
        setupResult(TAR_CreateStreamFromStream(parent->stream), result, &args[0]);
    return 0;
}

int tarSelect(WmlsValue* args, WmlsValue* result, bool first) {
    wiSetInvalid(result);
    VmStreamHandle* h = handleOf(&args[0]);
    // Only archive streams are walked; a null name from first or next leaves the result invalid.
    if (!h || QxStreamGetType(h->stream) != QX_STREAM_ARCHIVE) return 0;
    const char* name = first ? TAR_StreamFirst(h->stream) : TAR_StreamNext(h->stream);
    if (name) wiSetCString(result, name);
    return 0;
}

int tarFirst(WmlsValue* args, WmlsValue* result) { return tarSelect(args, result, true); }
int tarNext(WmlsValue* args, WmlsValue* result) { return tarSelect(args, result, false); }

int tarAdd(WmlsValue* args, WmlsValue* result) {
    wiSetBoolean(result, false);
    VmStreamHandle* h = handleOf(&args[0]);
    ScriptText source(&args[1]);
    ScriptText entry(&args[2]);
    if (!h || !source.ok() || !entry.ok()) return 0;
    wiSetBoolean(result, TAR_StreamAdd(h->stream, source.c_str(), entry.c_str()));
    return 0;
}

int bufferedCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmStreamHandle* parent = handleOf(&args[0]);
    int32_t size = 0;
    if (!parent || !intArg(&args[1], &size)) return 0;
    // Negative sizes become 0, and args[0] is held as the new stream's owner.
    setupResult(BufferedCreateStream(parent->stream, static_cast<uint32_t>(std::max(size, 0))), result, &args[0]);
    return 0;
}

int bufferedGetWriteBuffer(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmStreamHandle* h = handleOf(&args[0]);
    // Only buffered streams have a write buffer; any other gives an invalid result.
    if (!h || QxStreamGetType(h->stream) != QX_STREAM_BUFFERED) return 0;
    const TLongBlob* collected = BufferedGetWriteBufferStream(h->stream);
    if (!collected) return 0;
    // A buffer of its own holding the collected bytes: it stays valid after
    // the stream flushes them or is released.
    WmlsBufferSetResult(result, collected->data, collected->data ? collected->len : 0);
    return 0;
}

// ---- "data.wmlsc" --------------------------------------------------------------------------------

int dataWriteString(WmlsValue* args, WmlsValue* result) {
    setInt(result, kNotAStream);
    VmStreamHandle* h = handleOf(&args[0]);
    ScriptText text(&args[1]);
    if (!h || !text.ok()) return 0;
    const std::string_view bytes = text.view();
    // An empty text writes nothing and gives 0.
    if (bytes.empty()) {
        setInt(result, 0);
        return 0;
    }
    // An error already pending on the stream is returned without writing anything.
    const int32_t error = QxStreamGetLastError(h->stream);
    if (error != 0) {
        setInt(result, error);
        return 0;
    }
    const uint32_t written = QxStreamWriteAll(h->stream, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<uint32_t>(bytes.size()));
    // A write of zero bytes reports the stream's last error instead.
    setInt(result, written > 0 ? static_cast<int32_t>(written) : QxStreamGetLastError(h->stream));
    return 0;
}

int dataReadString(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t maximum = 0;
    if (!h || !intArg(&args[1], &maximum)) return 0;
    if (maximum <= 0) {
        wiSetEmptyString(result);
        return 0;
    }
    // At most 65535 bytes are read, one at a time; a zero byte ends the text and is consumed but
    // not stored.
    maximum = std::min<int32_t>(maximum, 65535);
    char* text = nullptr;
    if (!QX_MemMAlloc(&text, static_cast<size_t>(maximum) + 1)) return 0;
    int32_t count = 0;
    bool any = false;
    while (count < maximum) {
        uint8_t byte = 0;
        if (QxStreamRead(h->stream, &byte, 1) != 1) break;
        any = true;
        if (byte == 0) break;
        text[count++] = static_cast<char>(byte);
    }
    // If the very first read fails the result stays invalid; a leading zero byte gives an empty
    // text.
    if (any) wiSetString(result, text, static_cast<size_t>(count));
    QX_MemFree(&text);
    return 0;
}

int dataWriteInteger(WmlsValue* args, WmlsValue* result) {
    setInt(result, kNotAStream);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t value = 0, mode = 0;
    if (!h || !intArg(&args[1], &value) || !intArg(&args[2], &mode)) return 0;
    setInt(result, QxStreamWriteInt(h->stream, static_cast<uint32_t>(value), mode));
    return 0;
}

int dataReadInteger(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    VmStreamHandle* h = handleOf(&args[0]);
    int32_t mode = 0;
    if (!h || !intArg(&args[1], &mode)) return 0;
    uint32_t value = 0;
    // Mode bit 2 selects a 4-byte integer, otherwise 2 bytes; the result is set only when exactly
    // that many bytes were read.
    const int32_t want = (mode & 2) ? 4 : 2;
    if (QxStreamReadInt(h->stream, &value, mode) == want) setInt(result, static_cast<int32_t>(value));
    return 0;
}

int dataQxType(WmlsValue* args, WmlsValue* result, bool read) {
    setInt(result, kNotAStream);
    VmStreamHandle* h = handleOf(&args[0]);
    TVariant* typed = GetAsQxType(&args[1]);
    if (!h || !typed) return 0;
    // Before reading, the typed value is reset to the empty state of its kind; when that fails the
    // result is -4.
    if (read && !VariantCreateData(typed, typed->kind)) {  // the reset state of its kind
        setInt(result, -4);
        return 0;
    }
    // IOStreamType's result is passed through unchanged.
    setInt(result, IOStreamType(typed->kind, typed->value, read, h->stream));
    return 0;
}

int dataWriteQxType(WmlsValue* args, WmlsValue* result) { return dataQxType(args, result, false); }
int dataReadQxType(WmlsValue* args, WmlsValue* result) { return dataQxType(args, result, true); }

struct NativeRow {
    const char* url;
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

// Each row's argc is the exact parameter count scripts call the native with.
constexpr NativeRow kStreamNatives[] = {
    {kStreamUrl, "create", 3, streamCreate},
    {kStreamUrl, "write", 4, streamWrite},
    {kStreamUrl, "read", 4, streamRead},
    {kStreamUrl, "seek", 3, streamSeek},
    {kStreamUrl, "flush", 2, streamFlush},
    {kStreamUrl, "copy", 4, streamCopy},
    {kStreamUrl, "getParent", 1, streamGetParent},
    {kStreamUrl, "available", 1, streamAvailable},
    {kStreamUrl, "getType", 1, streamGetType},
    {kStreamUrl, "getCustom", 1, streamGetCustom},
    {kStreamUrl, "getTimeout", 1, streamGetTimeout},
    {kStreamUrl, "setTimeout", 2, streamSetTimeout},
    {kStreamUrl, "getLastError", 1, streamGetLastError},
    {kStreamUrl, "setLastError", 2, streamSetLastError},
    {kStreamUrl, "setFeedback", 2, streamSetFeedback},
    {kStreamUrl, "getFeedback", 1, streamGetFeedback},
    {kStreamUrl, "feedback", 4, streamFeedback},
    {kBufferedUrl, "create", 2, bufferedCreate},
    {kBufferedUrl, "getWriteBuffer", 1, bufferedGetWriteBuffer},
    {kFileUrl, "create", 2, fileCreate},
    {kFileUrl, "erase", 2, fileErase},
    {kFileUrl, "rename", 3, fileRename},
    {kFileUrl, "getRealName", 1, fileGetRealName},
    {kFileUrl, "list", 3, fileList},
    {kFileUrl, "createDir", 1, fileCreateDir},
    {kFileUrl, "compress", 2, fileCompress},
    {kFileUrl, "uncompress", 2, fileUncompress},
    {kGzipUrl, "create", 2, gzipCreate},
    {kGzipUrl, "createExt", 3, gzipCreateExt},
    {kGzipUrl, "processed", 1, gzipProcessed},
    {kGzipUrl, "flushWrite", 1, gzipFlushWrite},
    {kTarUrl, "create", 1, tarCreate},
    {kTarUrl, "first", 1, tarFirst},
    {kTarUrl, "next", 1, tarNext},
    {kTarUrl, "add", 3, tarAdd},
};

constexpr NativeRow kDataNatives[] = {
    {kDataUrl, "writeString", 2, dataWriteString},
    {kDataUrl, "readString", 2, dataReadString},
    {kDataUrl, "writeInteger", 3, dataWriteInteger},
    {kDataUrl, "readInteger", 2, dataReadInteger},
    {kDataUrl, "writeQxType", 2, dataWriteQxType},
    {kDataUrl, "readQxType", 2, dataReadQxType},
};

template <size_t N>
bool registerRows(const NativeRow (&rows)[N]) {
    // Registration stops at the first failure; rows already registered stay registered.
    for (const NativeRow& row : rows)
        if (!wmlsRegisterNative(row.url, row.name, row.argc, row.fn)) return false;
    return true;
}

}  // namespace

// On failure wrap has released the handle but never the stream, so callers must destroy the stream
// themselves, as setupResult does.
bool VM_StreamExternalSetup(QxStream* stream, WmlsValue* result, const WmlsValue* owner) {
    if (!stream || !result) return false;
    auto* h = QX_New<VmStreamHandle>();
    if (!h) return false;
    newHandle(h);
    h->stream = stream;
    h->destroy = destroyNative;
    // The owner is held only when it is an external; otherwise parent stays invalid.
    if (owner && wiExternalOf(owner)) hold(&h->parent, owner);
    return wrap(h, result);
}

void QxVMStreamDestroy(void* object) {
    auto* h = static_cast<VmStreamHandle*>(object);
    if (!h) return;
    // A script's close function receives the custom value, not the stream external, and runs
    // before closing is set.
    if (isScript(h) && defines(&h->module, "close", 1)) VM_ScriptCallNativeParams(wiStrData(&h->module), "close", 1, &h->custom);
    // From here callScript and scriptFeedback refuse script calls, so anything triggered by
    // destroying the stream (such as a flush) goes to the parent or is skipped.
    h->closing = true;
    if (h->stream && h->destroy) h->destroy(h->stream);  // before the parent goes: it may flush into it
    h->stream = nullptr;
    releaseHandle(h);
}

QxStream* VM_StreamOf(const WmlsValue* cell) {
    const VmStreamHandle* h = handleOf(cell);
    return h ? h->stream : nullptr;
}

bool VM_StreamDataRegister() { return registerRows(kDataNatives); }

// The data natives are registered only when every stream native succeeded.
bool VM_StreamRegister() { return registerRows(kStreamNatives) && VM_StreamDataRegister(); }

void VM_StreamServices(QxServices* services) {
    services->streamOf = VM_StreamOf;  // other modules read stream externals through it
    // These forward to CompressedGet and CompressedSet.
    services->compressedGet = [](TCompressed* compressed, TVariant* variant) {
        return CompressedGet(compressed, variant);
    };
    services->compressedSet = [](TCompressed* compressed, TVariant* variant) {
        return CompressedSet(compressed, variant);
    };
}
