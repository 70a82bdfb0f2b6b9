// The comm module, "package://libs#comm/comm.wmlsc": scripts open TCP (or
// UDP) connections and listening sockets as script streams (Part of the
// stream module's handles, type 3), wrap a modem device in a direct stream
// (type 11), look names up and ask a connection's status.
//
//   socket(host, port, protocol, timeout, secure, certificate, server, expected, cached)
//       a stream handle, or the integer result code (0: no record could be
//       made; -1003: the TLS setup failed). The host must be a dotted
//       address: names go through dnsLookup first.
//   direct(device)            a direct stream over a modem device, else invalid
//   disconnect(stream)        closes (hangs up a direct stream); invalid
//   connected(stream)         true while the stream's available method says so
//   isComm(value)             true for a stream of type 3 or 11
//   waitConnection(stream)    true once connected (a direct stream at once)
//   socketListen(protocol, port)  a listening stream (TCP), else invalid
//   dnsLookup(name)           the address as an integer (0: not resolved);
//                             128.0.0.0 and above are negative integers
//   status(stream, flags)     the connection's status code
#pragma once

#include <cstdint>

#include "vm/value.h"

struct DevDescriptor;

bool VM_Comm_register();

// What "direct" asks of a device handle: when the handle is a modem device
// (kind 2), its context and the timeout of its configuration. The device
// module installs it when it registers (until then "direct" gives invalid).
using CommModemOfDevice = bool (*)(const WmlsValue* handle, DevDescriptor** context, uint32_t* timeout);
void VM_Comm_SetModemOfDevice(CommModemOfDevice modemOf);
