#include "app/COdbcMemberTable.h"

#include <algorithm>
#include <utility>

#include "recipients/CRecipientSet.h"
#include "recipients/CountCommits.h"
#include "recipients/DataSourceText.h"

static_assert(COdbcMemberTable::kLookAhead <= CRecipientSet::kMaxBatch,
              "a look-ahead is one batched statement");

COdbcMemberTable::COdbcMemberTable(std::string dbLink, std::string table,
                                   platform::COdbcDatabase::Access access)
    : m_strDbLink(std::move(dbLink)), m_strTable(std::move(table)), m_access(access)
{
}

COdbcMemberTable::~COdbcMemberTable()
{
    Close();
    // The counts' file goes with the run: every count is in the table by now.
    m_pJournal.reset();
}

bool COdbcMemberTable::Open(std::string& failure)
{
    Close();
    auto database = std::make_unique<platform::COdbcDatabase>();
    if (!database->Open(m_strDbLink, m_access))
    {
        // The connection string is shown with its password masked.
        failure = DataSourceOpenFailureMessage(m_strDbLink);
        return false;
    }
    // A pass commits its received counts batch by batch. Where the server would wait for its
    // disk at each of them, it need not: a count is safe on the server once committed, and
    // the status marks are kept elsewhere. A refusal leaves the commits as they were.
    if (m_access == platform::COdbcDatabase::Access::ReadWrite)
        CommitCountsWithoutDiskWait(*database);
    {
        const std::lock_guard db(m_dbMutex);
        m_pDatabase = std::move(database);
        m_pMembers = std::make_unique<CRecipientSet>(*m_pDatabase);
        // A run killed with counts waiting left them in its file: they go first.
        if (m_pJournal && m_access == platform::COdbcDatabase::Access::ReadWrite)
        {
            WriteCounts(m_pJournal->TakeLeft());
            const std::lock_guard lock(m_mutex);
            m_pJournal->Written(m_counts);
        }
    }
    const std::lock_guard lock(m_mutex);
    m_bOpen = true;
    m_bCountsWritten = false;
    return true;
}

void COdbcMemberTable::KeepCountsIn(const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    m_pJournal = std::make_unique<CCountJournal>(path);
}

void COdbcMemberTable::Close()
{
    // The counts still waiting go first, on the connection they were taken for.
    {
        const std::lock_guard lock(m_mutex);
        m_bOpen = false;
        m_lookedUp.clear();
    }
    WriteDueCounts(true);
    const std::lock_guard db(m_dbMutex);
    m_pMembers.reset();
    m_pDatabase.reset();
}

bool COdbcMemberTable::ReadPending(const PendingMemberHandlers& handlers, std::string& error)
{
    const std::lock_guard db(m_dbMutex);
    return m_pDatabase != nullptr && ReadPendingMembers(*m_pDatabase, m_strTable, handlers, error);
}

bool COdbcMemberTable::FindMember(const std::string& address, std::string& name, int& status)
{
    name.clear();
    status = 0;
    LookedUp member;
    const bool answered = FromLookAhead(address, member) || LookUpBatch(address, member);
    // Counts that have waited long enough go at the next question too.
    WriteDueCounts(false);
    if (!answered || !member.found)
        return false;
    name = member.name;
    status = member.status;
    return true;
}

bool COdbcMemberTable::FromLookAhead(const std::string& address, LookedUp& member)
{
    const std::lock_guard lock(m_mutex);
    const auto known = m_lookedUp.find(address);
    if (known == m_lookedUp.end() || Clock::now() - m_lookedUpAt >= m_batching.lookAheadAge)
        return false;
    member = known->second;
    return true;
}

bool COdbcMemberTable::LookUpBatch(const std::string& address, LookedUp& member)
{
    // The member asked for, then the walk's next ones, each once.
    std::vector<std::string> addresses{address};
    if (m_pUpcoming != nullptr)
    {
        std::vector<std::string> next;
        m_pUpcoming->Upcoming(kLookAhead - 1, next);
        for (std::string& upcoming : next)
            if (std::find(addresses.begin(), addresses.end(), upcoming) == addresses.end())
                addresses.push_back(std::move(upcoming));
    }
    std::vector<CRecipientSet::MemberFound> found;
    {
        const std::lock_guard db(m_dbMutex);
        if (m_pMembers == nullptr || !m_pMembers->FindMembers(m_strTable, addresses, found))
            return false;
    }
    std::map<std::string, LookedUp> batch;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        batch[addresses[i]] = {found[i].found, std::move(found[i].name), found[i].status};
    member = batch[address];
    const std::lock_guard lock(m_mutex);
    if (m_bOpen)
    {
        m_lookedUp = std::move(batch);
        m_lookedUpAt = Clock::now();
    }
    return true;
}

bool COdbcMemberTable::IncrementReceived(const std::string& address)
{
    if (m_access != platform::COdbcDatabase::Access::ReadWrite)
        return false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_bOpen)
            return false;
        ++m_counts[address];
        ++m_nCountsWaiting;
        if (m_pJournal)
            m_pJournal->Add(address);
    }
    WriteDueCounts(false);
    return true;
}

bool COdbcMemberTable::CountsDue(bool all) const
{
    // The first count of a pass, and the first after a quiet spell, go at once: a run slower
    // than a member per countAge writes every count as it comes, where that costs next to
    // nothing, and the oldest count of a batch never waits longer than countAge.
    return m_nCountsWaiting > 0 &&
           (all || m_nCountsWaiting >= m_batching.countBatch || !m_bCountsWritten ||
            Clock::now() - m_countsWrittenAt >= m_batching.countAge);
}

void COdbcMemberTable::WriteDueCounts(bool all)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!CountsDue(all))
            return;
    }
    // A batch is taken and written under the connection's lock, so that batches reach the
    // table, and leave the counts' file, in the order they were taken.
    const std::lock_guard db(m_dbMutex);
    std::map<std::string, int> counts;
    {
        const std::lock_guard lock(m_mutex);
        if (!CountsDue(all))
            return;
        m_nCountsWaiting = 0;
        counts = std::exchange(m_counts, {});
        m_bCountsWritten = true;
        m_countsWrittenAt = Clock::now();
    }
    WriteCounts(counts);
    const std::lock_guard lock(m_mutex);
    if (m_pJournal)
        m_pJournal->Written(m_counts);
}

void COdbcMemberTable::WriteCounts(const std::map<std::string, int>& counts)
{
    if (counts.empty() || m_pMembers == nullptr)
        return;
    // The outcome is not looked at, as a count on its own was not: a member whose row is gone
    // simply gets none.
    const std::vector<std::pair<std::string, int>> batch(counts.begin(), counts.end());
    std::size_t changed = 0;
    m_pMembers->AddReceived(m_strTable, batch, changed);
}
