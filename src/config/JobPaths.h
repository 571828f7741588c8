#pragma once

#include <string>

// The job file path in a Windows command line: the text after the first "SEND.EXE"
// of the upper-cased line with every double quote removed, trimmed. False when the line
// holds no "SEND.EXE". (Only the Windows entry point takes its job path this way.)
bool JobPathFromCommandLine(const std::string& commandLine, std::string& jobPath);

// True when `jobId` can name files in the outbox: not empty, not "." or "..", and
// without '/', '\\', ':' or control characters. Otherwise false with a text for the user.
bool CheckJobId(const std::string& jobId, std::string& error);

// True when something is at `path`, the job file named on the command line. Otherwise false
// with a text for the user ("no such job file: PATH"): a missing job file would read as a job
// without keys, and be refused for its empty JOBID.
bool CheckJobFile(const std::string& path, std::string& error);
