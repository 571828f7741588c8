#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/ListInfo.h"

#include "parlendo/CMemberTable.h"
#include "parlendo/CSoftBounces.h"
#include "parlendo/ReturnedMessage.h"

// What the returns command does with what comes back to a list: each reading of a message of
// the list's mailbox, and each member a run of send saw refused for good, becomes a change of
// the member's status (only of a subscribed member: status 0), a soft bounce counted, or a
// line for a person to read. It keeps the lines and the counts of one run; the mailbox and the
// files it keeps are the command's.
class CReturnsRun
{
public:
    // What became of one message.
    enum class Handling
    {
        Acted,  // it named members and what it asked for is done: it may be deleted
        Kept,   // nothing to do, or for a person to look at: it stays in the mailbox
        Failed, // the table could not be changed: the message must be read again
    };

    // The kinds of outcome counted, in the order of the summary.
    enum Tally
    {
        kBounced,        // made bounced by a hard bounce
        kSoftCounted,    // a soft bounce counted, below the limit
        kSoftBounced,    // made bounced by the soft bounce that reached the limit
        kComplained,     // made complained
        kUnsubscribed,   // made unsubscribed
        kNotSubscribed,  // a member no longer subscribed: left as it is
        kNotMember,      // an address that is no member
        kSenderProblem,  // refused for the sender's sake
        kAutomaticReply, // ignored
        kLeft,           // left in the mailbox for a person
        kUnreadable,     // could not be read
        kDeleted,        // deleted from the mailbox
        kTallies
    };

    // today: "YYYY-MM-DD" (UTC), the day a report without one counts on.
    CReturnsRun(const ListInfo& list, CMemberTable& table, CSoftBounces& soft, std::string today,
                bool dryRun);

    // Reads every member's address and status once; false with the reason.
    bool LoadMembers(std::string& error);

    // Applies a message's reading; `where` names it in the lines ("message 3, UIDL abc").
    Handling Apply(const ReturnedMessage& reading, const std::string& where);
    // Applies a refusal for good at RCPT (a 5.1.x reply) that a run of send recorded.
    Handling ApplyRefusal(const std::string& address, const std::string& reply,
                          const std::string& where);
    // Adds a line and counts it.
    void Note(Tally tally, const std::string& line);

    int Count(Tally tally) const { return m_counts[tally]; }
    // The counts, one line per kind that occurred.
    std::vector<std::string> Summary() const;
    // Every line of the run, in order.
    const std::vector<std::string>& Lines() const { return m_lines; }
    // The lines since the last call, for the day's log.
    std::vector<std::string> TakeNewLines();
    // The lines a person must see at once (sender problems), since the last call.
    std::vector<std::string> TakeWarnings();
    // Why the last Failed came about.
    const std::string& Error() const { return m_strError; }

private:
    struct Member
    {
        std::string stored;
        std::int32_t status = 0;
    };
    // How a member's change went.
    enum class Change
    {
        Done,          // changed
        NotSubscribed, // every row had another status already
        NotMember,
        Failed,
    };

    std::vector<Member>* FindMember(const std::string& address);
    // Sets the status of every row of the member whose status is one of `from`.
    Change SetStatus(std::vector<Member>& rows, const std::vector<std::int32_t>& from,
                     std::int32_t status);
    Handling ApplyReport(const ReturnedMessage& reading, const std::string& where);
    // A hard bounce of one recipient; true when it named a member.
    Change Hard(const std::string& address, const std::string& status, const std::string& where);
    Change Soft(const std::string& address, const std::string& day, const std::string& where);
    // What a complaint or a removal request asks for.
    struct Request
    {
        std::int32_t status;                   // the member's new status
        const std::vector<std::int32_t>& from; // the statuses it replaces
        Tally tally;
        const char* done; // the line's word for it done
        const char* what; // what the message is
    };
    Handling ApplyRequest(const ReturnedMessage& reading, const Request& request,
                          const std::string& where);
    void NotSubscribed(const std::vector<Member>& rows, const std::string& address,
                       const std::string& where);

    const ListInfo& m_list;
    CMemberTable& m_table;
    CSoftBounces& m_soft;
    std::string m_strToday;
    bool m_bDryRun;
    std::unordered_map<std::string, std::vector<Member>> m_members; // by MemberKey
    std::array<int, kTallies> m_counts{};
    std::vector<std::string> m_lines;
    std::size_t m_nLogged = 0;
    std::vector<std::string> m_warnings;
    std::string m_strError;
};
