#pragma once

// The judgement of POP3 replies (RFC 1939 section 3): pure functions over a reply's text as
// the reply collector hands it over. A POP3 status line's indicator is "+OK" or "-ERR"; the
// answers to LIST and UIDL (sections 5 and 7) go on with one line per message.

#include <cstdint>
#include <string>
#include <string_view>

// True when the reply begins with "+OK" in any letter case; anything else ("-ERR", garbage)
// is a refusal.
bool IsPositivePop3Reply(std::string_view reply);

// One line of a LIST or UIDL answer: the message number and its size or unique id.
struct Pop3Entry
{
    unsigned number = 0;
    std::string value;
};

// Reads "n value": a message number (1 or more) and, after one or more blanks, a value of
// printable characters (RFC 1939 section 7: a unique id is 1 to 70 characters 0x21 to 0x7E);
// anything after the value is ignored, as section 5 allows for LIST. False for any other line.
bool ParsePop3Entry(std::string_view line, Pop3Entry& entry);

// The size of a LIST entry's value in octets; false when it is no decimal number.
bool ParsePop3Size(std::string_view value, std::uint64_t& size);
