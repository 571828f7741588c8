#pragma once

#include <string>

#include "app/CRunLog.h"
#include "ui/IProgressView.h"

// The lines of a run: each one is shown in the view (as its status text and a log row) and
// kept in the run log, whose batches go to the day's log file. A log file that cannot be
// written is said once, on the screen only, and the lines it lost at the end.
class CRunLogLines
{
public:
    explicit CRunLogLines(IProgressView& view) : m_view(view) {}

    // The data directory whose logs folder takes the log file.
    void SetDataDir(const std::string& dataDir);

    // Adds one line (control characters shown escaped; see LogLineText); `flush` writes the
    // run log out now.
    void Add(const std::string& raw, bool flush);

    // Writes the lines so far out to the log file now (see CRunLog::WriteSoFar).
    void WriteSoFar() { m_log.WriteSoFar(); }

    // At the end of the program: writes out what the log file has not taken yet (the disk may
    // have room again), and when it still cannot, says in a box (on standard error on POSIX)
    // how many lines were lost and the system's reason. Nothing when every line is written.
    void ReportUnwritten();

    // Writes the run header straight into the day's log file (see CRunLog::WriteHeader).
    void WriteHeader(const platform::LocalTime& now, const std::string& subject,
                     const std::string& listName, const std::string& jobId) const
    {
        m_log.WriteHeader(now, subject, listName, jobId);
    }

private:
    IProgressView& m_view;
    std::string m_strDataDir;
    CRunLog m_log;
    bool m_bErrorShown = false;
};
