#pragma once

// The kinds of encrypted connection the SMTP and POP3 sessions make (RFC 3207 STARTTLS,
// RFC 2595 STLS, or TLS from the first byte as on ports 465 and 995, RFC 8314) and how their
// certificates are checked.

#include <string>

#include "platform/TlsChannel.h"

enum class TlsMode
{
    None,     // the plain conversation
    Upgrade,  // STARTTLS (SMTP) or STLS (POP3) before anything else is said; required
    Implicit, // TLS from the first byte
    Unknown,  // a setting this program does not know: such a connection is not attempted
};

// The session options for a server: the host name to check is the configured server.
platform::TlsOptions TlsOptionsFor(const std::string& server, bool verify,
                                   const std::string& caFile, unsigned timeoutMs);
