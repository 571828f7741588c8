#pragma once

#include <functional>
#include <string>
#include <string_view>

// The members a run of send could not reach, as it lists them in "<JOBID>.failed.csv" (send(1),
// FAILURE SUMMARY: every field quoted, CR LF line ends, "address,name,pass,last reply").

// Hands each record's address and last reply to `each`, the header skipped and the
// apostrophe that shields a would-be formula removed (base/CsvText). False when the text is
// not such a file (a quote left open).
bool ReadFailureList(
    std::string_view text,
    const std::function<void(const std::string& address, const std::string& reply)>& each);

// Whether a reply refused the address for good: a 5xx reply whose enhanced status code says
// the address is bad (RFC 3463 section 3.2: 5.1.x, no such mailbox or domain, bad syntax,
// moved). A full mailbox (5.2.2), a policy refusal (5.7.x) and a reply without an enhanced
// code are no such refusal.
bool IsRefusedForGood(std::string_view reply);
