#pragma once

// The judgement of POP3 replies (RFC 1939 section 3): a pure function over a reply's text as
// the reply collector hands it over. A POP3 reply is one line; its status indicator is "+OK"
// or "-ERR".

#include <string_view>

// True when the reply begins with "+OK" in any letter case; anything else ("-ERR", garbage)
// is a refusal.
bool IsPositivePop3Reply(std::string_view reply);
