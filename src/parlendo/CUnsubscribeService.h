#pragma once

#include <functional>
#include <string>
#include <vector>

#include "parlendo/CMemberUnsubscriber.h"
#include "parlendo/CServedLists.h"
#include "parlendo/HttpExchange.h"

// The one-click unsubscribe service of parlendo serve, on requests as values: which list and
// member a link names, whether its token is the member's, and the answer. A GET shows a page
// with a button and never changes anything (link scanners follow links); a one-click POST
// (RFC 8058) unsubscribes at once. A link whose token is right gets the same answer whether
// or not the address is a member, so the service tells nobody who is on a list.
class CUnsubscribeService
{
public:
    // Changes the member's rows in the list's table (CMemberUnsubscriber::Unsubscribe).
    using Unsubscribe = std::function<CMemberUnsubscriber::Outcome(const CServedLists::List&,
                                                                   const std::string& address)>;
    // Takes one line of what was done, for the day's log and standard output.
    using Note = std::function<void(const std::string& line)>;

    // Seconds a provider is asked to wait before it posts again when the table is busy.
    static constexpr int kRetryAfterSeconds = 120;

    CUnsubscribeService(const CServedLists& lists, Unsubscribe unsubscribe, Note note);

    HttpAnswer Answer(const HttpRequest& request) const;

    // The lines of the log that tell of a change made (CMemberUnsubscriber's report).
    static std::vector<std::string> ChangeLines(const CServedLists::List& list,
                                                const std::string& address,
                                                const CMemberUnsubscriber::Outcome& outcome);

private:
    HttpAnswer OneClick(const CServedLists::List& list, const std::string& address) const;

    const CServedLists& m_lists;
    Unsubscribe m_unsubscribe;
    Note m_note;
};
