// TLS for https: the session on a connected socket, with the certificate checks, as a layer
// of the connection so that timed reads and writes, headers and bodies work unchanged.
#pragma once

#include <string>

#include "vorn.h"

// Wraps the connected socket fd in a TLS session with host (the name the user gave, used
// for server name indication and checked against the certificate). Unless the
// checkcertificate setting is off, the server's chain must lead to a trusted certificate
// (cacertificate and cadirectory, else the system's store) and name host; with it off,
// the session goes on with a warning line. The whole handshake is bounded by the
// connecttimeout setting. Afterwards iread and iwrite on fd carry the session's plain text.
//   CONNOK;
//   CONNFAIL with errno set: the network failed or the time ran out during the handshake
//     (the caller reports and retries it like a failed connect);
//   TLSFAIL after its own message: what no retry can cure (a certificate that does not
//     verify, a peer that does not speak TLS, trusted certificates that cannot be read).
[[nodiscard]] retr_code tls_connect(int fd, const char *host);
// Ends the use of TLS for this run: the trusted certificates are read again by the next
// run's first https connection, with that run's settings.
void tls_cleanup();
// The OpenSSL library that https would use, as it names itself ("OpenSSL 3.0.15"), loaded
// for the question if need be; "" when it cannot be loaded (https is then unavailable).
std::string tls_library_version();
