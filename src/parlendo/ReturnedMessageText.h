#pragma once

#include <string>
#include <string_view>

// Text taken from a message in a list's mailbox is shown on a terminal: what a sender wrote must
// not move its cursor, change its colours or set its title.

// The text on one line: tabs and line breaks become blanks, every other control byte (C0, DEL,
// and the C1 controls U+0080 to U+009F in UTF-8) is removed, runs of blanks become one, and the
// ends are trimmed.
std::string ShownText(std::string_view text);

// True when the text holds a control byte: an address that does would be no address.
bool HasControlBytes(std::string_view text);
