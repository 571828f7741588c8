#pragma once

#include <functional>
#include <string>

// Moves a file to a new name that must be free, as platform::MoveFileNoReplace does.
using FileMove = std::function<bool(const std::string& from, const std::string& to)>;

// Puts the filed job `jobId` back into the outbox so that the next run of send goes on with
// the members its status file still has pending ("0"), and with nobody else: its files
// (<JOBID>.job, .vmsg, .db and a list of failures) go from sent to the outbox as they are,
// each by a rename that never replaces a file. The job's lock is held meanwhile, so no run of
// send starts on it half-moved; the job file moves last, so that the outbox never holds a job
// file without its message file (send would drop it). When a move fails, those done are moved
// back.
//
// True with the number of members pending. False, with nothing moved (unless a move back
// failed as well, which the reason names), the exit code (ToolExit) in `exitCode` and the
// reason in `error`: kToolUsage for a JOBID that is no plain file name; kToolNotFound for no
// such filed job, a job never counted or with nothing pending, or one without its status file
// or a usable message file; kToolInput for a job file that names another JOBID; kToolBusy
// while a run holds the job's lock; kToolFiles when a name in the outbox is taken, or a move
// or the lock fails. `move` stands in for platform::MoveFileNoReplace where it is given.
bool ResumeFiledJob(const std::string& dataDir, const std::string& jobId, int& pending,
                    int& exitCode, std::string& error, const FileMove& move = {});
