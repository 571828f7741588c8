/*
 * Turns each reading of a returned message into a change of status, a counted soft bounce or a
 * line for a person. LoadMembers must run first: it fills m_members, which FindMember searches and
 * SetStatus keeps in step with the table. Apply chooses by the message's kind: reports go
 * recipient by recipient through ApplyReport to Hard or Soft, complaints and removal requests
 * through ApplyRequest. Note collects the lines and counts on the way. The Handling returned tells
 * the caller whether the message is done with, must stay, or must be read again.
 */
#include "parlendo/CReturnsRun.h"

#include <algorithm>
#include <utility>

#include "mime/AddressConversion.h"

#include "parlendo/MemberAddress.h"
#include "parlendo/ToolText.h"

namespace
{

// Indexed by Tally, so the order must be that of the enum. The assertion below catches a missing
// or extra name, but not two names that changed places.
constexpr const char* kTallyNames[] = {
    "bounced",
    "soft bounces counted",
    "bounced after soft bounces",
    "complained",
    "unsubscribed",
    "no longer subscribed, left as they are",
    "not members",
    "refused for the sender's sake",
    "automatic replies ignored",
    "left in the mailbox for a person",
    "unreadable, left in the mailbox",
    "deleted from the mailbox",
};
static_assert(std::size(kTallyNames) == CReturnsRun::kTallies);

// The callers list their values in the order of the %s in these texts, so moving a placeholder
// means changing the call as well.
constexpr const char* kSummaryLine = "%s: %s";
constexpr const char* kLineBounced = "bounced: %s (%s, %s)";
// "soft bounce: ann@example.org on 2027-01-05, day 1 of 3 within 30 days (message 3, …)"
constexpr const char* kLineSoft = "soft bounce: %s on %s, day %s of %s within %s days (%s)";
constexpr const char* kLineSoftBounced =
    "bounced: %s after soft bounces on %s of the last %s days (%s)";
constexpr const char* kLineRequest = "%s: %s (%s)";
constexpr const char* kLineNotSubscribed =
    "no longer subscribed (status %s), left as it is: %s (%s)";
constexpr const char* kLineNotMember = "no member: %s (%s)";
constexpr const char* kLineNobody = "left in the mailbox: a %s that names no member, from %s (%s)";
constexpr const char* kLineSenderProblem =
    "refused for the sender's sake, not held against %s: %s %s (%s)";
constexpr const char* kLineAutomatic = "automatic reply ignored: from %s, \"%s\" (%s)";
constexpr const char* kLineOther = "left in the mailbox: from %s, \"%s\" (%s)";
constexpr const char* kLineNoRecipient = "left in the mailbox: a bounce that names no recipient, "
                                         "from %s, \"%s\" (%s)";
// Stands in the bounced line where a report gave no status code, so that the brackets never start
// with an empty value.
constexpr const char* kHardStatus = "a failure for good";

// What a member's address may have gone out as, and come back as: the stored address, its
// wire form (A-label domain, a local part quoted where it needs it), either in any letter
// case. A report may also put angle brackets around it.
std::vector<std::string> LookupKeys(std::string_view address)
{
    // The brackets must go before the test for quotes below, which looks at the first character.
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>')
        address = address.substr(1, address.size() - 2);
    std::vector<std::string> keys{MemberKey(address)};
    // A local part that went quoted ("ann smith"@example.org) stands for its unquoted text.
    const std::size_t at = address.rfind('@');
    // With `at` at least 2, the opening and the closing quote are two different characters. For
    // "ann smith"@example.org `at` is 11, and the loop copies positions 1 to 9, the text between
    // the quotes.
    if (at != std::string_view::npos && at >= 2 && address.front() == '"' && address[at - 1] == '"')
    {
        std::string local;
        for (std::size_t i = 1; i + 1 < at; ++i)
        {
            // A backslash is dropped and the character after it taken as it is. The bound keeps
            // the step from running onto the closing quote.
            if (address[i] == '\\' && i + 2 < at)
                ++i;
            local += address[i];
        }
        keys.push_back(MemberKey(local + std::string(address.substr(at))));
    }
    return keys;
}

} // namespace

// The list, the table and the soft bounces are held by reference and must outlive the run. Nothing
// is read here: before LoadMembers every address counts as no member.
CReturnsRun::CReturnsRun(const ListInfo& list, CMemberTable& table, CSoftBounces& soft,
                         std::string today, bool dryRun)
    : m_list(list), m_table(table), m_soft(soft), m_strToday(std::move(today)), m_bDryRun(dryRun)
{
}

// Starts afresh on each call. Rows whose addresses give the same MemberKey are gathered under one
// entry, so a single report changes them all. An entry comes into being only with its first row,
// which is why other methods may use front() unchecked. After a false return the map may hold only
// some of the members.
bool CReturnsRun::LoadMembers(std::string& error)
{
    m_members.clear();
    return m_table.ReadRows(
        std::nullopt, false,
        [this](const CMemberTable::Row& row)
        {
            // A NULL status is no subscribed member: send takes status 0 only.
            m_members[MemberKey(row.email)].push_back(
                {row.email, row.status ? *row.status : m_list.m_nStatusBounced});
            return true;
        },
        error);
}

void CReturnsRun::Note(Tally tally, const std::string& line)
{
    ++m_counts[tally];
    m_lines.push_back(line);
}

std::vector<std::string> CReturnsRun::Summary() const
{
    std::vector<std::string> lines;
    for (int tally = 0; tally < kTallies; ++tally)
        if (m_counts[tally] > 0)
            lines.push_back(FormatToolText(kSummaryLine,
                                           {kTallyNames[tally], std::to_string(m_counts[tally])}));
    return lines;
}

std::vector<std::string> CReturnsRun::TakeNewLines()
{
    // m_nLogged is the number of lines already handed out. With 5 lines and m_nLogged at 3, the
    // fourth and fifth are returned and the next call starts after them; m_lines itself stays
    // whole for Lines().
    std::vector<std::string> lines(m_lines.begin() + static_cast<long>(m_nLogged), m_lines.end());
    m_nLogged = m_lines.size();
    return lines;
}

std::vector<std::string> CReturnsRun::TakeWarnings()
{
    return std::exchange(m_warnings, {});
}

std::vector<CReturnsRun::Member>* CReturnsRun::FindMember(const std::string& address)
{
    // The address as given is tried first, then its unquoted form. The pointer leads into
    // m_members and holds until LoadMembers is called again.
    for (const std::string& key : LookupKeys(address))
        if (const auto found = m_members.find(key); found != m_members.end())
            return &found->second;
    return nullptr;
}

// Done means that at least one row changed, NotSubscribed that none did. On Failed the reason is
// in m_strError, and rows changed before the failing one keep their new status, both in the table
// and in memory.
CReturnsRun::Change CReturnsRun::SetStatus(std::vector<Member>& rows,
                                           const std::vector<std::int32_t>& from,
                                           std::int32_t status)
{
    Change change = Change::NotSubscribed;
    for (Member& row : rows)
    {
        if (std::find(from.begin(), from.end(), row.status) == from.end())
            continue;
        bool changed = true;
        // The row's present status goes along as the one to be replaced, and `changed` reports
        // whether the table did so. A dry run skips the update but leaves `changed` true, so the
        // copy in memory moves on and a second report on the same member is treated as in a real
        // run.
        if (!m_bDryRun &&
            !m_table.UpdateStatusFrom(row.stored, row.status, status, changed, m_strError))
            return Change::Failed;
        if (changed)
        {
            row.status = status;
            change = Change::Done;
        }
    }
    return change;
}

void CReturnsRun::NotSubscribed(const std::vector<Member>& rows, const std::string& address,
                                const std::string& where)
{
    // A member may have several rows with different statuses; the line shows the first one's.
    Note(kNotSubscribed, FormatToolText(kLineNotSubscribed, {std::to_string(rows.front().status),
                                                             PrintableAddress(address), where}));
}

CReturnsRun::Handling CReturnsRun::Apply(const ReturnedMessage& reading, const std::string& where)
{
    switch (reading.kind)
    {
    case ReturnKind::DeliveryReport:
    case ReturnKind::PlainBounce:
        return ApplyReport(reading, where);
    case ReturnKind::Complaint:
        // A complaint is the stronger word: it also marks a member who had unsubscribed, so
        // that the table tells who called the list's mail spam. A bounced member stays bounced.
        return ApplyRequest(reading,
                            {m_list.m_nStatusComplained,
                             {0, m_list.m_nStatusUnsubscribed},
                             kComplained,
                             "complained",
                             "complaint"},
                            where);
    case ReturnKind::Unsubscribe:
        // Request holds only a reference to the vector built from {0}. That temporary lives until
        // the call returns, so ApplyRequest may use it but must not keep it.
        return ApplyRequest(
            reading,
            {m_list.m_nStatusUnsubscribed, {0}, kUnsubscribed, "unsubscribed", "removal request"},
            where);
    case ReturnKind::AutomaticReply:
        Note(kAutomaticReply,
             FormatToolText(kLineAutomatic, {reading.from, reading.subject, where}));
        return Handling::Kept;
    case ReturnKind::Other:
        break;
    }
    Note(kLeft, FormatToolText(kLineOther, {reading.from, reading.subject, where}));
    return Handling::Kept;
}

CReturnsRun::Handling CReturnsRun::ApplyRequest(const ReturnedMessage& reading,
                                                const Request& request, const std::string& where)
{
    const std::string& address = reading.member;
    // Without an address there is nobody to look up, so the message is left for a person to work
    // out who was meant.
    if (address.empty())
    {
        Note(kLeft, FormatToolText(kLineNobody, {request.what, reading.from, where}));
        return Handling::Kept;
    }
    std::vector<Member>* rows = FindMember(address);
    if (rows == nullptr)
    {
        Note(kNotMember, FormatToolText(kLineNotMember, {PrintableAddress(address), where}));
        return Handling::Kept;
    }
    switch (SetStatus(*rows, request.from, request.status))
    {
    case Change::Done:
        Note(request.tally,
             FormatToolText(kLineRequest, {request.done, PrintableAddress(address), where}));
        return Handling::Acted;
    // Nothing changed because no row had a status the request replaces, for instance when someone
    // already unsubscribed asks again. Nothing is left to do, so this counts as Acted.
    case Change::NotSubscribed:
        NotSubscribed(*rows, address, where);
        return Handling::Acted;
    // SetStatus does not return this value; the case is there to cover the whole enum.
    case Change::NotMember:
        break;
    case Change::Failed:
        return Handling::Failed;
    }
    return Handling::Kept;
}

CReturnsRun::Change CReturnsRun::Hard(const std::string& address, const std::string& status,
                                      const std::string& where)
{
    std::vector<Member>* rows = FindMember(address);
    if (rows == nullptr)
    {
        Note(kNotMember, FormatToolText(kLineNotMember, {PrintableAddress(address), where}));
        return Change::NotMember;
    }
    // Only status 0 is replaced, so a bounce never overwrites an unsubscription or a complaint.
    const Change change = SetStatus(*rows, {0}, m_list.m_nStatusBounced);
    if (change == Change::Done)
    {
        // The member is now bounced for good, so the soft bounce days gathered so far have no more
        // use. They are filed under the stored address, as in Soft, not under the form the report
        // named.
        m_soft.Forget(MemberKey(rows->front().stored));
        Note(kBounced,
             FormatToolText(kLineBounced, {PrintableAddress(address),
                                           status.empty() ? kHardStatus : status, where}));
    }
    else if (change == Change::NotSubscribed)
        NotSubscribed(*rows, address, where);
    return change;
}

CReturnsRun::Change CReturnsRun::Soft(const std::string& address, const std::string& day,
                                      const std::string& where)
{
    std::vector<Member>* rows = FindMember(address);
    if (rows == nullptr)
    {
        Note(kNotMember, FormatToolText(kLineNotMember, {PrintableAddress(address), where}));
        return Change::NotMember;
    }
    // Tested before counting, so that members who are no longer subscribed gather no soft bounce
    // days. One subscribed row among several is enough to go on.
    if (std::none_of(rows->begin(), rows->end(), [](const Member& row) { return row.status == 0; }))
    {
        NotSubscribed(*rows, address, where);
        return Change::NotSubscribed;
    }
    // Counted under the stored form, whatever form the report names.
    const std::string key = MemberKey(rows->front().stored);
    // The result is the number of different days within the window, this one included, not the
    // number of messages: two soft bounces on one day count once.
    const int days = m_soft.Count(key, day, m_strToday);
    const std::string shownDay = day.empty() ? m_strToday : day;
    if (!m_soft.ReachesLimit(days))
    {
        Note(kSoftCounted,
             FormatToolText(kLineSoft, {PrintableAddress(address), shownDay, std::to_string(days),
                                        std::to_string(m_list.m_nSoftLimit),
                                        std::to_string(m_list.m_nSoftDays), where}));
        return Change::Done;
    }
    // The days are forgotten only after the status has changed. If the table fails, they stay, and
    // the message read again reaches this point once more.
    const Change change = SetStatus(*rows, {0}, m_list.m_nStatusBounced);
    if (change == Change::Done)
    {
        m_soft.Forget(key);
        Note(kSoftBounced,
             FormatToolText(kLineSoftBounced, {PrintableAddress(address), std::to_string(days),
                                               std::to_string(m_list.m_nSoftDays), where}));
    }
    return change;
}

CReturnsRun::Handling CReturnsRun::ApplyReport(const ReturnedMessage& reading,
                                               const std::string& where)
{
    // `member` becomes true once a recipient was found among the members, `keep` once something
    // calls for a person: an unknown address or a sender problem. Both are gathered over all
    // recipients, since one report may name several and the message can only be kept or given up
    // whole.
    bool member = false;
    bool keep = false;
    for (const ReturnedRecipient& recipient : reading.recipients)
    {
        Change change = Change::NotMember;
        switch (recipient.fate)
        {
        case RecipientFate::Hard:
            change = Hard(recipient.address, recipient.status, where);
            break;
        case RecipientFate::Soft:
            change = Soft(recipient.address, reading.day, where);
            break;
        case RecipientFate::SenderProblem:
        {
            // Never the member's fault: the list's sending must be put right, and a person
            // must hear of it at once.
            const std::string line =
                FormatToolText(kLineSenderProblem, {PrintableAddress(recipient.address),
                                                    recipient.status, recipient.diagnostic, where});
            Note(kSenderProblem, line);
            m_warnings.push_back(line);
            keep = true;
            continue;
        }
        // A recipient whose delivery did not fail changes neither flag. A report with no other
        // recipients therefore ends as Kept, without a line.
        case RecipientFate::NotFailed:
            continue;
        }
        // Stops at the first failure so that the whole message is read again. Recipients already
        // made bounced are then found no longer subscribed, and a soft bounce day counted before
        // is not counted twice.
        if (change == Change::Failed)
            return Handling::Failed;
        member = member || change != Change::NotMember;
        keep = keep || change == Change::NotMember;
    }
    if (reading.recipients.empty())
        Note(kLeft, FormatToolText(kLineNoRecipient, {reading.from, reading.subject, where}));
    // Two recipients, one a member now bounced and one unknown, give member and keep both true, so
    // the message stays. With the member alone it is Acted.
    return member && !keep ? Handling::Acted : Handling::Kept;
}

// The reply takes the place of the status in Hard's line. There is no mailbox message to hold back
// here, so an address that is no member also counts as Acted, and only a failing table asks for
// another try.
CReturnsRun::Handling CReturnsRun::ApplyRefusal(const std::string& address,
                                                const std::string& reply, const std::string& where)
{
    const Change change = Hard(address, reply, where);
    return change == Change::Failed ? Handling::Failed : Handling::Acted;
}
