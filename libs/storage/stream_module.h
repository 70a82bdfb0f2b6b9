// The script stream module: streams of every kind reach scripts as externals
// of kind 207 whose object is a stream handle. Six package URLs:
//   "package://vm#stream/stream.wmlsc"    the stream operations and script streams
//   "package://vm#stream/file.wmlsc"      terminal files
//   "package://vm#stream/gzip.wmlsc"      gzip decorators
//   "package://vm#stream/qxtar.wmlsc"     archive decorators
//   "package://vm#stream/buffered.wmlsc"  buffered decorators
//   "package://vm#stream/data.wmlsc"      texts, integers and typed values on streams
// Other native modules (devices, sockets, the secure channel) wrap their
// streams with VM_StreamExternalSetup and find them with VM_StreamOf.
#pragma once

#include "core/qx_services.h"
#include "storage/qx_stream.h"
#include "vm/value.h"

bool VM_StreamRegister();
bool VM_StreamDataRegister();
// Fills the slots of the services table the stream code answers: the stream
// of a stream external (streamOf) and the packing of compressed typed values
// (compressedGet, compressedSet).
void VM_StreamServices(QxServices* services);

// Wraps a native stream in a new stream external (refs 0) stored in result.
// owner: when it holds an external, the stream decorates the stream of that
// external, which gets one reference so it lives as long as the new one.
// False when memory runs out: nothing is stored and the caller still owns
// the stream.
bool VM_StreamExternalSetup(QxStream* stream, WmlsValue* result, const WmlsValue* owner);
// Destroy action of stream externals.
void QxVMStreamDestroy(void* object);
// The native stream of a stream external, or null for any other cell.
QxStream* VM_StreamOf(const WmlsValue* cell);
