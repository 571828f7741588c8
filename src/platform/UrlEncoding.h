#pragma once

// Pieces of URL text (RFC 3986) that the system's HTTP libraries leave to the program: the
// scheme check, and percent-encoding (section 2.1) of form bodies and query strings (WinHTTP,
// the redirect listener).

#include <map>
#include <string>
#include <string_view>

namespace platform
{

// Whether the address starts with the scheme (given in lower case) and "://", in any letter
// case (RFC 3986 section 3.1), with something after it.
bool HasScheme(std::string_view url, std::string_view scheme);

// Every byte but the unreserved characters of RFC 3986 section 2.3 as %XX with upper-case
// digits: safe as a field name or value of an application/x-www-form-urlencoded body (RFC 6749
// appendix B) and of a query string.
std::string PercentEncode(std::string_view text);

// The name=value pairs of a query string (the text after '?'), decoded as an
// application/x-www-form-urlencoded text: '+' is a space, %XX the byte it names; a '%' not
// followed by two hexadecimal digits stays as it is. A name without '=' has an empty value; a
// name given twice keeps its first value.
std::map<std::string, std::string> ParseQuery(std::string_view query);

} // namespace platform
