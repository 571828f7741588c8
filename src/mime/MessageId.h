#pragma once

// The Message-ID of an outgoing message (RFC 5322 section 3.6.4).

#include <string>
#include <string_view>

// The right side of every Message-ID made when the sender's address gives no domain that can
// stand there (none, an address literal, a malformed one): ".invalid" is never a real domain
// (RFC 2606 section 2), so such an id cannot collide with one a real domain makes.
inline constexpr const char* kFallbackMessageIdDomain = "send.invalid";

// The domain of the sender's address as it goes into a Message-ID: its A-labels (RFC 5890)
// when it is an internationalised one, kFallbackMessageIdDomain when it is not a dot-atom.
std::string MessageIdDomain(const std::string& fromAddress);

// True when the text is an RFC 5322 dot-atom-text (section 3.2.3): atoms of atext joined by
// single dots, none at either end.
bool IsDotAtomText(std::string_view text);
