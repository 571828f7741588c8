#pragma once

// What a server announces in its EHLO reply (RFC 5321 section 4.1.1.1) of the extensions the
// SMTP client uses. Read from the reply's text without I/O; the last EHLO of a connection
// counts (after STARTTLS the server's extensions may differ, RFC 3207 section 4.2).

#include <cstdint>
#include <string_view>

struct SmtpExtensions
{
    bool startTls = false;       // STARTTLS (RFC 3207)
    bool pipelining = false;     // PIPELINING (RFC 2920)
    bool chunking = false;       // CHUNKING (RFC 3030)
    bool enhancedCodes = false;  // ENHANCEDSTATUSCODES (RFC 2034)
    bool smtpUtf8 = false;       // SMTPUTF8 (RFC 6531)
    bool size = false;           // SIZE (RFC 1870)
    std::uint64_t sizeLimit = 0; // the largest message SIZE takes; 0: no fixed limit
};

SmtpExtensions ReadExtensions(std::string_view ehloReply);
