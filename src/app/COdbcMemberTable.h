#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CCountJournal.h"
#include "app/IMemberTable.h"
#include "app/IUpcomingMembers.h"
#include "platform/COdbcDatabase.h"

class CRecipientSet;

// The list's member table in an ODBC data source: a connection opened for each pass, the
// pending selection, and the look-ups and received counts of CRecipientSet, made in batches.
//
// Look-ups: when the run asks for a member not looked up yet, that member and the next ones of
// the walk (see LookAheadIn) are looked up with one statement, and the run's next questions are
// answered from that batch while it is fresh (kLookAheadAge): a member's status, or its removal
// from the table, is seen at most that long after it changed.
//
// Received counts: the first of a pass goes at once, the next ones wait until kCountBatch of
// them are due or kCountAge has passed since the last batch, and then go in one transaction;
// the rest go when the pass's connection closes. While
// they wait they are also in a file of the job's (see KeepCountsIn and CCountJournal), which
// the next run writes to the table first, so that a kill of the program takes none back. The
// status file remains the record of who was reached: a power cut can take back the counts
// still waiting, never a status mark.
//
// Calls may come from several threads at once. The object's own lock is held only to read and
// change the batches in hand, never across the database's work, which one connection does one
// statement at a time under a lock of its own.
class COdbcMemberTable : public IMemberTable
{
public:
    // Members looked up with one statement: a batch of CRecipientSet's largest size.
    static constexpr std::size_t kLookAhead = 64;
    // How long a batch's answers stand: a status that changes while the job runs is seen this
    // late at most, and a run slower than a member a second looks every member up on its own.
    static constexpr std::chrono::milliseconds kLookAheadAge{1000};
    // Received counts written together: 64 members cost about as much as two on their own.
    static constexpr std::size_t kCountBatch = 64;
    // The longest a count waits for the others of its batch: a count that comes this long
    // after the last batch goes at once.
    static constexpr std::chrono::milliseconds kCountAge{1000};

    // `access` ReadOnly for the runs that only look (preview, test send): the data source is
    // asked for a read-only connection, and IncrementReceived changes nothing.
    COdbcMemberTable(
        std::string dbLink, std::string table,
        platform::COdbcDatabase::Access access = platform::COdbcDatabase::Access::ReadWrite);
    ~COdbcMemberTable() override;
    COdbcMemberTable(const COdbcMemberTable&) = delete;
    COdbcMemberTable& operator=(const COdbcMemberTable&) = delete;

    // How long a look-up's batch stands and when the counts go (the constants above, unless a
    // test chooses its own).
    struct Batching
    {
        std::chrono::milliseconds lookAheadAge = kLookAheadAge;
        std::size_t countBatch = kCountBatch;
        std::chrono::milliseconds countAge = kCountAge;
    };
    void SetBatching(const Batching& batching) { m_batching = batching; }

    // The name of the counts' file beside the job's other files in the outbox.
    static constexpr const char* kCountsExt = ".counts";

    // Where the members asked for next come from; none (the default): each look-up is its own.
    // `upcoming` must outlive every look-up.
    void LookAheadIn(IUpcomingMembers* upcoming) { m_pUpcoming = upcoming; }
    // Keeps the counts that wait for their batch in the file at `path` (see CCountJournal),
    // and writes those that an earlier run left there when a pass opens; the file goes with
    // this object. None (the default): they wait in memory only.
    void KeepCountsIn(const std::string& path);

    bool Open(std::string& failure) override;
    // Writes the counts still waiting, then ends the connection.
    void Close() override;
    bool ReadPending(const PendingMemberHandlers& handlers, std::string& error) override;
    bool FindMember(const std::string& address, std::string& name, int& status) override;
    // Takes the count for its batch: true when the table is written to (the row's absence is
    // only found out when the batch is written, and then changes nothing).
    bool IncrementReceived(const std::string& address) override;

private:
    using Clock = std::chrono::steady_clock;

    struct LookedUp
    {
        bool found = false;
        std::string name;
        int status = 0;
    };

    // The answer for `address` from the batch in hand, if it has one and is fresh.
    bool FromLookAhead(const std::string& address, LookedUp& member);
    // Looks `address` and the members after it up, keeps the batch and answers for `address`.
    bool LookUpBatch(const std::string& address, LookedUp& member);
    // Whether the counts waiting are due to be written (see CountsDue in the .cpp), or any
    // at all with `all`. Under m_mutex.
    bool CountsDue(bool all) const;
    // Writes the counts waiting when they are due, in the order they were taken.
    void WriteDueCounts(bool all);
    // Writes counts to the table; under m_dbMutex.
    void WriteCounts(const std::map<std::string, int>& counts);

    std::string m_strDbLink;
    std::string m_strTable;
    platform::COdbcDatabase::Access m_access;
    IUpcomingMembers* m_pUpcoming = nullptr; // non-owning: the run's status file
    Batching m_batching;

    // The pass's connection and the statements on it; the set refers to the database, so it
    // goes first. One statement at a time, under m_dbMutex.
    std::mutex m_dbMutex;
    std::unique_ptr<platform::COdbcDatabase> m_pDatabase;
    std::unique_ptr<CRecipientSet> m_pMembers;

    // The batches in hand, under m_mutex.
    std::mutex m_mutex;
    bool m_bOpen = false; // a pass's connection is open: counts are taken
    std::map<std::string, LookedUp> m_lookedUp;
    Clock::time_point m_lookedUpAt;
    std::map<std::string, int> m_counts; // deliveries not counted in the table yet
    std::size_t m_nCountsWaiting = 0;
    bool m_bCountsWritten = false; // a batch of this pass has been taken to the table
    Clock::time_point m_countsWrittenAt;
    std::unique_ptr<CCountJournal> m_pJournal; // the same counts on the disk, if kept
};
