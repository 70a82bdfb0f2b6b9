// The HTTP module "package://libs#ms/http.wmlsc": HTTP/1.1 exchanges over a
// script stream the script opened (a socket or TLS stream of the comm
// module, a secure channel, any stream), with Basic, Digest and Bearer
// authorisation (the client is http_client.h).
#pragma once

bool VM_HTTP_Register();
