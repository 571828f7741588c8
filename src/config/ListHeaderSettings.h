#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/ListInfo.h"

// Reads the list-header keys of [LIST] (each given as written, or nothing when missing) into
// `info`, whose file path and LISTID are already read. Every value that is not one of the
// accepted forms adds a text to `info.m_invalidSettings` and leaves its fields empty:
// - UNSUBSCRIBE: one http or https URL and/or one mailto: address, separated by a comma
//   (a comma followed by the next target's scheme; other commas belong to the URL); no blank,
//   control character, byte above 0x7F, "<" or ">"; an http(s) URL with a host, a mailto:
//   with an address; no "[" or "]" but those of [EMAIL], [TOKEN] and [LIST] (and of an IPv6
//   host); [LIST] only with a LISTID; short enough that the member's address and token and the
//   list's encoded LISTID keep its header line within bounds.
// - UNSUBSCRIBEKEY: a secret of at least kMinUnsubscribeKeyLength characters; required when
//   a target holds [TOKEN]. Its value is never shown.
// - LISTIDDOMAIN: a domain name (letters, digits and hyphens in dot-separated labels). Set,
//   it makes the List-Id identifier from LISTID: each run of blanks becomes one "-", and the
//   result must be a dot-atom (RFC 5322 section 3.2.3), the whole identifier at most 255
//   characters (RFC 2919 section 3).
void ReadListHeaderSettings(const std::optional<std::string>& unsubscribe,
                            const std::optional<std::string>& key,
                            const std::optional<std::string>& domain, ListInfo& info);

// The shortest UNSUBSCRIBEKEY: keys shorter than the hash's output are strongly discouraged
// (RFC 2104 section 3), and SHA-256's is 32 bytes.
inline constexpr std::size_t kMinUnsubscribeKeyLength = 32;

// True for a domain name: letters, digits and hyphens in labels of at most 63 characters, no
// label starting or ending with a hyphen, joined by single dots, no final dot, at most 253
// characters (RFC 1035 section 2.3.4), or at most maxLength where a protocol sets its own.
bool IsDomainName(std::string_view domain);
bool IsDomainName(std::string_view domain, std::size_t maxLength);
