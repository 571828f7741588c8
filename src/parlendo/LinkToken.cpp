/*
 * Computes the expected token afresh and collects the differences of all bytes with OR before
 * judging, instead of stopping at the first mismatch; unequal lengths are refused beforehand.
 */
#include "parlendo/LinkToken.h"

#include <string>

#include "content/UnsubscribeLink.h"

bool IsLinkToken(std::string_view key, std::string_view address, std::string_view token)
{
    std::string expected;
    if (!UnsubscribeToken(key, address, expected) || token.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ token[i]);
    return difference == 0;
}
