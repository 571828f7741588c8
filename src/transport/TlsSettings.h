#pragma once

// The TLS settings of a list: which kind of encrypted connection its SMTP and POP3 servers
// get (RFC 3207 STARTTLS, RFC 2595 STLS, or TLS from the first byte as on ports 465 and 995,
// RFC 8314) and how their certificates are checked.

#include <string>

#include "platform/TlsChannel.h"

#include "config/ListInfo.h"

enum class TlsMode
{
    none,     // the plain conversation
    upgrade,  // STARTTLS (SMTP) or STLS (POP3) before anything else is said; required
    implicit, // TLS from the first byte
    unknown,  // a setting this program does not know: such a connection is not attempted
};

// List TLS 0 none, 1 upgrade, 2 implicit; any other value unknown.
TlsMode TlsModeFromSetting(int value);

// The last response of a connection that was not attempted for an unknown TLS setting.
std::string UnknownTlsSettingText(int value);

// The session options for a server: the host name to check is the configured SERVER; any
// TLSVERIFY other than 0 checks.
platform::TlsOptions SmtpTlsOptions(const ListInfo& list, unsigned timeoutMs);
platform::TlsOptions PopTlsOptions(const ListInfo& list, unsigned timeoutMs);

// True when the list makes a TLS connection with the certificate checks turned off (the SMTP
// connection, or the POP3 login the list asks for).
bool ListSkipsCertificateChecks(const ListInfo& list);
