#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Hmac.h"

// The member's own unsubscribe targets: the list's List-Unsubscribe URLs (RFC 2369) with the
// list's LISTID, the member's address and a token that proves the request came from that
// member's message. One service may answer for every list of a site: the LISTID tells it which.

// Placeholders of an unsubscribe target (case-sensitive, as in the message texts).
inline constexpr std::string_view kEmailPlaceholder = "[EMAIL]";
inline constexpr std::string_view kTokenPlaceholder = "[TOKEN]";
inline constexpr std::string_view kListPlaceholder = "[LIST]";

// A token is the HMAC-SHA256 of the address in lowercase hex: two digits per byte.
inline constexpr std::size_t kTokenLength = 2 * platform::kSha256Bytes;

// The longest address a server takes: a path holds at most 256 octets with its angle brackets
// (RFC 5321 section 4.5.3.1.3); percent-encoded, each byte may take three characters (RFC 3986
// section 2.1).
inline constexpr std::size_t kMaxAddressLength = 254;
inline constexpr std::size_t kMaxEncodedAddressLength = 3 * kMaxAddressLength;

// The text with every byte other than the unreserved characters of RFC 3986 section 2.3
// (letters, digits, "-", ".", "_", "~") written as "%" and two uppercase hex digits.
std::string PercentEncode(std::string_view text);

// The token of an address: HMAC-SHA256 of the address's bytes, exactly as the member table
// holds them, under `key`, in lowercase hex. False when it cannot be computed.
bool UnsubscribeToken(std::string_view key, std::string_view address, std::string& token);

// `target` with every "[LIST]" replaced by the percent-encoded `listId`, every "[EMAIL]" by the
// percent-encoded address and every "[TOKEN]" by the address's token under `key`, all in one
// pass from left to right (an inserted value is never searched again). False when a token is
// needed and cannot be computed.
bool FillUnsubscribeTarget(std::string_view target, std::string_view listId,
                           std::string_view address, std::string_view key, std::string& filled);
