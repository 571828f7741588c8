#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// The two commands that look at a job before it is sent, as both programs start them: the
// job read as start-up reads it (CReadOnlyJob), the member table opened read-only, then the
// preview (CPreviewRun) or the test send (CTestSend). Neither changes a file of the data
// directory or a row of the member table.
struct CommandOutput
{
    std::function<void(const std::string& line)> line;  // progress and results
    std::function<void(const std::string& text)> error; // why the command could not be done
    std::function<void(std::size_t done, std::size_t total)> progress; // optional
    // The list's CHARSET, the charset of every text that follows, once the list is known;
    // optional (for output that converts texts to show them).
    std::function<void(const std::string& charset)> charset;
};

// `send --preview DIR JOBFILE`: the exit code (see CPreviewRun::Run).
int RunPreviewCommand(const std::string& iniPath, const std::optional<std::string>& jobPath,
                      const std::string& folder, const CommandOutput& output);

// `send --test-to ADDRESS [--as MEMBER] JOBFILE`: the exit code (see CTestSend::Run).
int RunTestSendCommand(const std::string& iniPath, const std::optional<std::string>& jobPath,
                       const std::string& to, const std::optional<std::string>& member,
                       const CommandOutput& output);
