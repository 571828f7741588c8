#pragma once

#include <string_view>

// True for a name fit to follow HELO or EHLO (RFC 5321 section 4.1.1.1): a domain name
// (letters, digits and hyphens in dot-separated labels of 1 to 63 characters, no label
// starting or ending with a hyphen, at most 255 characters, RFC 5321 section 4.5.3.1.2), or
// an address literal (section 4.1.3): "[192.0.2.1]" or "[IPv6:2001:db8::1]".
bool IsHeloName(std::string_view name);
