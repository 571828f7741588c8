#pragma once

#include <string>
#include <string_view>

#include "parlendo/ReturnedMessage.h"

// SMTP status codes in the text of a report: basic reply codes (RFC 5321 section 4.2, "550")
// and enhanced status codes (RFC 3463 section 2, "5.1.1"), and what each says of a recipient.

// The first enhanced code in `text` whose class is one of `classes` ("45": failures only),
// standing on its own: no digit, letter or dot right before it, and no digit or dot-digit right
// after it, so that neither an IP address nor a version number reads as one. Empty if none.
std::string FindEnhancedCode(std::string_view text, std::string_view classes);

// The first basic reply code in `text` whose first digit is one of `classes`, standing on its
// own as a word of three digits. Empty if none.
std::string FindBasicCode(std::string_view text, std::string_view classes);

// The code a failure rests on, failures only: the first enhanced code of `text` that names a
// cause (a "550 5.0.0" server may say "5.1.1" further on), else its first enhanced code, else
// its first basic code.
std::string FindFailureCode(std::string_view text);

// A code that names no cause: x.0.0 ("other undefined status"), or the protocol class 5.5.x,
// which servers use for refusals of every kind.
bool IsVagueCode(std::string_view code);

// What a failure with `code` (enhanced or basic) says of the recipient:
//  5.1.x  Hard: no such mailbox or domain (RFC 3463 section 3.2), but 5.1.7 and 5.1.8, which
//         are the sender's address;
//  5.2.x, 5.3.x, 5.4.x, 4.x.x  Soft: the mailbox, the system or the network for now;
//  5.6.x, 5.7.x  SenderProblem: the message's content or the sender's standing (spam,
//         blocklists, DMARC, relaying), never the member's fault;
//  2.x.x  NotFailed.
// Every other failure (5.0.0, 5.5.x, a basic code or none) is Soft: it counts, and bounces the
// member only when it comes again, since nothing in it says the mailbox is gone.
RecipientFate FateOfCode(std::string_view code);
