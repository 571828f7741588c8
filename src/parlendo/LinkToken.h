#pragma once

#include <string_view>

// Whether `token` is the unsubscribe token of `address` under `key` (UnsubscribeLink: the
// lowercase-hex HMAC-SHA256 of the address as the member table holds it). The comparison
// takes the same time wherever the two differ, so that a guesser learns nothing from it.
bool IsLinkToken(std::string_view key, std::string_view address, std::string_view token);
