// The TLS module "package://libs#tls/tls.wmlsc": the session cache and the
// protocol version of the TLS layer (security/qx_tls.h). Secure connections
// themselves are made by the comm module's "socket".
#pragma once

bool VM_TLS_Register();
