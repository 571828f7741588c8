#pragma once

#include <string_view>

// What the subject of a message in a list's mailbox says by itself.

// The subject without the reply and forward marks mail clients put before it ("Re:", "Fwd:",
// "Fw:", and the German "AW:" and "WG:", in any letter case, any number of them) and without
// the blanks around it.
std::string_view WithoutReplyPrefixes(std::string_view subject);

// A removal request: after its marks, the subject is the list's removal subject (its
// [SUBJECT] REMOVE, in any letter case), or starts with "unsubscribe" as the mailto: targets of
// List-Unsubscribe (RFC 2369 section 3.2) ask. An empty removal subject matches nothing.
bool IsRemovalSubject(std::string_view subject, std::string_view removeSubject);

// The subject an out-of-office or other automatic answer gives itself: it starts with one of
// the words mail programs use for that ("Out of Office", "Automatic reply", "Autoreply",
// "Abwesenheitsnotiz", "Absence", "Vacation" …) or says the writer is out of the office.
bool IsOutOfOfficeSubject(std::string_view subject);
