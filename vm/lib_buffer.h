// Buffers: byte arrays that scripts hold as externals of kind 27. The object
// is a long-blob typed value (a 32-bit size and the bytes); the external's
// destroy function releases it. Every function that takes a buffer accepts any
// external of kind 27, whoever made it (Buffer library, streams, devices,
// cipher and hash modules).
#pragma once

#include <cstdint>

#include "typed/typed_value.h"
#include "vm/value.h"

// Destroy function of buffer externals: releases the long blob.
void WmlsBufferDestroy(void* object);

// New buffer external (refs 0) holding a copy of len bytes, or len zero bytes
// when data is null. Null when memory runs out (error 10 is set).
WmlsExternal* WmlsBufferCreate(const uint8_t* data, uint32_t len);
// New buffer external that takes over an existing long blob (made with
// TypeCreate(QX_TYPE_LONGBLOB)). Null when memory runs out (error 10 is set;
// the blob then still belongs to the caller).
WmlsExternal* WmlsBufferFromBlob(TLongBlob* blob);
// Stores a new buffer of len bytes (copied; zeros when data is null) in a
// result cell. Out of memory: the cell is invalid, error 10 is set, false.
bool WmlsBufferSetResult(WmlsValue* result, const uint8_t* data, uint32_t len);

// True when the cell holds a buffer external.
bool WmlsBufferIs(const WmlsValue* v);
// The long blob of a buffer cell, or null when the cell is not a buffer.
TLongBlob* WmlsBufferGetBlob(const WmlsValue* v);
// Byte count of a buffer's blob (a blob without bytes has size 0).
inline uint32_t WmlsBufferSize(const TLongBlob* blob) { return blob->data ? blob->len : 0; }
