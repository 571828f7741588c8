#pragma once

#include <string>
#include <vector>

#include "parlendo/CJobRecord.h"

// How parlendo shows jobs: one line each in a table (job list), or all that is known of one
// (job show).
namespace jobreport
{

// "waiting", "being sent", "paused by the daily cap", "stopped", "status file lost",
// "done, not filed", "filed", "filed, 3 pending".
std::string StateText(const CJobRecord& record);

// The command that sends the job of the outbox at `jobPath` with the settings file
// `settingsPath`, quoted for a POSIX shell where a path needs it.
std::string SendCommand(const std::string& settingsPath, const std::string& jobPath);

// A header line and one line per job: JOBID, STATE, RCPT, SENT, ERR, PEND, LIST, SUBJECT, in
// columns (RCPT, SENT and ERR from the job file, SENT being those reached; PEND the members its
// status file still has pending, "-" for a job not counted yet).
std::vector<std::string> JobTable(const std::vector<CJobRecord>& records);

// Every detail of one job: its folder and state, list, subject, files, dates, both files'
// counts and what to run to go on with it.
std::vector<std::string> JobDetails(const CJobRecord& record, const std::string& settingsPath);

} // namespace jobreport
