#pragma once

#include <string_view>
#include <vector>

#include "parlendo/ReturnedMessage.h"

// The failed recipients a bounce without a delivery-status part names in its text, as mail
// servers write them: an entry that starts with the address, on a line of its own or before the
// server's answer, and holds an SMTP code. An entry runs to a blank line or to the next line
// that starts with an address:
//
//   <ann@example.org>: host mx.example.org[192.0.2.1] said: 550 5.1.1 <ann@example.org>:
//       Recipient address rejected: User unknown (in reply to RCPT TO command)
//
//   <ann@example.org>:
//   Sorry, no mailbox here by that name. (#5.1.1)
//
//   ann@example.org ... 550 User unknown
//
// An address named without a code beside it ("The email address couldn't be found") is not
// taken: words alone never make a failure. Each address comes once, with its first code.
std::vector<ReturnedRecipient> FindFailedRecipients(std::string_view text);
