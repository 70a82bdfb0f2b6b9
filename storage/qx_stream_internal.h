// Internals shared by the stream kinds and the terminal file API of this
// folder (not part of the public stream API).
#pragma once

#include <cstdint>

#include "storage/qx_stream.h"

// The stream a decorator wraps; null for a stream that wraps none.
inline QxStream* QxStreamParentOf(const QxStream* stream) {
    return stream->decoration ? stream->decoration->parent : nullptr;
}

// Writes the whole length, calling QxStreamWrite again for what a call did not
// take; stops at a call that takes nothing (or claims more than it was
// given). The count written.
uint32_t QxStreamWriteAll(QxStream* stream, const uint8_t* data, uint32_t length);

// Copies up to length bytes of the long blob from *position, never past end
// (at most blob->len), and moves *position on; the count (0 at the end).
int32_t LongBlobReadAt(const TLongBlob* blob, uint32_t end, uint32_t* position, void* buffer, uint32_t length);

// Configuration of a long-blob stream.
struct QxLblobCfg {
    TLongBlob* blob;
    uint32_t cursor;
    bool owned;         // the stream created the long blob and destroys it on close
    uint32_t maxWrite;  // highest position written so far
};

// True for streams made by LBLOB_CreateStream / LBLOB_CreateStreamDefault.
bool LBLOB_IsLongBlobStream(const QxStream* stream);
// Direct access to a long-blob stream's configuration (null for other streams).
QxLblobCfg* LBLOB_Config(const QxStream* stream);
// Empties the long blob and resets the cursor and the highest write position.
bool LBLOB_Reset(QxStream* stream);
// Writes any length at the cursor (no 16-bit cut); the count taken or -8.
int32_t LBLOB_WriteAll(QxStream* stream, const uint8_t* data, uint32_t length);
