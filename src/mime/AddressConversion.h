#pragma once

// Internationalised mail addresses (RFC 6530): the form an address takes in the envelope
// (RFC 5321, RFC 6531) and in the header block (RFC 5322, RFC 6532).

#include <string>
#include <string_view>

// An address as it goes on the wire.
struct AddressForm
{
    std::string text;  // the local part, "@" and the domain in ASCII (A-labels)
    bool utf8 = false; // the local part is not ASCII: only SMTPUTF8 carries it (RFC 6531)
};

// True when every byte of the text is ASCII.
bool IsAsciiText(std::string_view text);

// True when the text is well-formed UTF-8 (RFC 3629 section 4): no stray continuation byte,
// no overlong form, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Where the first byte that breaks those rules is (the start of the sequence it belongs to),
// or std::string_view::npos when the text is well-formed UTF-8.
std::size_t FirstInvalidUtf8(std::string_view text);

// True when the address holds nothing that would break out of "<...>" in MAIL FROM or RCPT
// TO, or out of the command line: no control character, no DEL, no angle bracket.
bool IsSafeEnvelopeAddress(std::string_view address);

// The address for a log line: control characters shown as \xNN, and every byte above 0x7F
// too when the address is not valid UTF-8.
std::string PrintableAddress(std::string_view address);

// The wire form of an address: a local part before the last "@" and a domain after it. A
// local part that is neither a dot-string nor a quoted string is written quoted (RFC 5321
// section 4.1.2: "a b@example.org" goes as "\"a b\"@example.org"); an ASCII domain must be an
// address literal or labels without blanks. An address that is not ASCII must be valid UTF-8;
// it is put into normalization form C,
// so that one person is one address whichever form the member table holds, and a domain that
// is not ASCII becomes its A-labels (IDNA 2008 with the UTS #46 mapping). The local part stays
// UTF-8 and marks the form as needing SMTPUTF8. False, with the reason in `reason`, when the
// address cannot be converted.
bool ConvertAddress(std::string_view address, AddressForm& form, std::string& reason);

// The address for the header block: its wire form, or the address unchanged when it has none
// (such an address is refused before a message carrying it is sent).
std::string HeaderAddress(const std::string& address);
