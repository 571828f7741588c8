#pragma once

#include <string>
#include <string_view>

namespace platform
{

// The UTF-8 text in Unicode normalization form C (UAX #15), so that an address typed with
// combining marks and the same address with precomposed letters are one address. False, with
// `nfc` empty, when the system cannot normalise it. The text must be valid UTF-8.
bool NormalizeNfc(std::string_view text, std::string& nfc);

// The UTF-8 domain as ASCII: every label that is not ASCII becomes its A-label ("xn--...")
// under IDNA 2008 (RFC 5890, 5891) with the UTS #46 non-transitional mapping (letter case
// folded, NFC). False, with the system's reason in `reason`, for a domain that cannot be
// converted: a label longer than 63 octets, a disallowed character, a malformed bidirectional
// label. The result is not checked for the host-name form (STD 3: letters, digits, '-'); the
// caller does that. The domain must be valid UTF-8. POSIX: libidn2; Windows: IdnToAscii.
bool DomainToAscii(std::string_view domain, std::string& ascii, std::string& reason);

} // namespace platform
