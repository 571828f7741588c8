#pragma once

#include <string>
#include <string_view>

// The member a removal request names by the token of its List-Unsubscribe target: a mail client
// that follows the mailto: puts the "[EMAIL]" and "[TOKEN]" filled in (content/UnsubscribeLink.h)
// into the subject or the body it writes.

// The address in `text` whose token under `key` also stands in `text`, compared in constant
// time. False when no address and token in it belong together, or the key is empty.
bool FindTokenAddress(std::string_view text, std::string_view key, std::string& address);
