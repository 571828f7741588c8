#pragma once

#include <array>
#include <string>

#include "platform/FileUpdate.h"

// The job file "<JOBID>.job": what the manager wrote about the job in [MESSAGE] and what
// the send run records in [SEND]. The three counters are the run's counters.
struct JobInfo
{
    // [MESSAGE], written by the manager
    std::string m_strDate;   // DATE, written back unchanged
    std::string m_strFile;   // FILE, written back unchanged
    std::string m_strListId; // LISTID, the job's list
    std::string m_strTime;   // TIME, written back unchanged
    std::string m_strJobId;  // JOBID, names the job's .job, .vmsg and .db files

    // [SEND], written by the send run
    std::string m_strStartDate; // START_DATE, YYYY-MM-DD of the first sending
    std::string m_strStartTime; // START_TIME, HH:MM of the first sending
    std::string m_strEndDate;   // END_DATE, YYYY-MM-DD of the end of the last run
    std::string m_strEndTime;   // END_TIME, HH:MM of the end of the last run
    int m_nRecipients = 0;      // RECIPIENTS, lines of the recipient status file
    int m_nSent = 0;            // SENT, recipients processed
    int m_nErrors = 0;          // ERRORS, recipients failed in the current or last pass

    // Reads all twelve keys; a missing file or key gives empty texts and zero counts.
    // Always true.
    bool Load(const std::string& path);

    // Writes all twelve keys into the file, leaving its other lines as they are, and
    // replaces the file atomically, so a crash leaves the previous or the new state.
    // False with the reason in `error` when the file could not be written. `durability`
    // says whether the new state must survive a power cut as well (see FileUpdate.h).
    bool Save(const std::string& path, std::string& error,
              platform::ReplaceDurability durability = platform::ReplaceDurability::Durable) const;

    // The number of keys Load reads and Save writes.
    static constexpr std::size_t kKeyCount = 12;

    // What the last successful Save wrote, and where: a later save that finds exactly this
    // text in the file need not write again the values it already holds.
    struct SavedFile
    {
        std::string path;
        std::string text;
        std::array<std::string, kKeyCount> values;
    };
    mutable SavedFile m_lastSaved;
};
