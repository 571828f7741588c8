#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a list may hold as a member's address, and when two addresses are one member.

// The longest address a member may have: RFC 5321 section 4.5.3.1.3 allows 256 octets for a
// path, the angle brackets included.
inline constexpr std::size_t kMaxMemberAddressBytes = 254;

// Checks the address by the rules send applies before it sends (no control character or angle
// bracket, and a form it can put on the wire: AddressConversion), and by two of a list's own:
// one "@" only and no blank, which send would quote (RFC 5321 section 4.1.2) but which in a
// list are a typing error nearly always. True with the member's `key`; false with the reason.
bool CheckMemberAddress(std::string_view address, std::string& key, std::string& reason);

// The member an address stands for: its wire form (Unicode NFC, the domain in A-labels) with
// the ASCII letters in lower case, the local part's included, since mail systems practically
// never tell "Ann@" from "ann@" and a list holding both sends one person two copies. An
// address without a wire form stands for itself, in lower case. Trailing white space is not
// part of a stored address, as send reads them.
std::string MemberKey(std::string_view address);
