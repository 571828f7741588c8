#pragma once

#include <string>

// The address as it goes into the envelope (`wire`), or why it cannot go: control characters
// or angle brackets, no conversion to its wire form, or a UTF-8 local part on a session whose
// server did not announce SMTPUTF8 (RFC 6531 section 3.2). Empty when it can go. With
// smtpUtf8 true it says whether any server at all could take the address, before a
// connection is made for it.
std::string EnvelopeAddressFault(const std::string& address, bool smtpUtf8, std::string& wire);
