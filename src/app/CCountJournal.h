#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "platform/RegularFile.h"

// The received counts that a run has taken but not yet written to the member table, kept in a
// file beside the job's status file ("<JOBID>.counts") while they wait for their batch: one
// line per delivery, the member's address. A run killed before its batch is written leaves
// them there, and the next run of the job writes them first, so that a kill takes back no
// count (unless it falls between a batch's commit and the file's next write: that batch is
// then counted twice). Each write is handed to the system at once but not synced: a power cut
// can still take back the counts of the batch that was open.
//
// Once a batch is in the table its lines are overwritten by those still waiting and blank
// lines, in place: the file keeps the room it has, so that a disk that fills meanwhile gains
// no room from it and it needs none to go on. It goes when the run is over. Used under its
// owner's lock.
class CCountJournal
{
public:
    explicit CCountJournal(std::string path) : m_strPath(std::move(path)) {}
    // The file goes: every count is in the table, or given up.
    ~CCountJournal();
    CCountJournal(const CCountJournal&) = delete;
    CCountJournal& operator=(const CCountJournal&) = delete;

    const std::string& Path() const { return m_strPath; }

    // The counts that an earlier run left, by address (none when there is no file). The file
    // keeps them until Written is called with the counts waiting after they are in the table.
    std::map<std::string, int> TakeLeft();
    // Keeps one more count. A file that cannot be written is given up: the counts then only
    // wait in memory, as they would without it.
    void Add(const std::string& address);
    // The counts written to the table are gone from the file, which keeps those still waiting.
    void Written(const std::map<std::string, int>& waiting);

private:
    bool Start();
    bool WriteAt(std::uint64_t offset, const std::string& text);
    void GiveUp();

    std::string m_strPath;
    platform::FilePtr m_pFile;
    std::uint64_t m_nEnd = 0;  // just after the last line still waiting
    bool m_bTakenOver = false; // the file is this run's: read by TakeLeft or made by it
    bool m_bGivenUp = false;
};
