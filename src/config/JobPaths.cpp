#include "config/JobPaths.h"

#include "base/TextPieces.h"
#include "platform/Files.h"

namespace
{
constexpr std::string_view kProgramName = "SEND.EXE";
constexpr const char* kInvalidJobId = "Invalid JOBID \"%s\" in the job file: it must be a plain "
                                      "file name (not empty, not \".\" or \"..\", without /, "
                                      "\\ or :).";
constexpr const char* kNoJobFile = "no such job file: ";

std::string FormatInvalid(const std::string& jobId)
{
    std::string shown = jobId;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?'; // the text goes to a message box or a terminal
    std::string text = kInvalidJobId;
    text.replace(text.find("%s"), 2, shown);
    return text;
}
} // namespace

bool JobPathFromCommandLine(const std::string& commandLine, std::string& jobPath)
{
    // Upper-casing stays in ASCII: bytes above 127 may be lead or trail bytes of
    // double-byte characters, and Windows paths match without regard to case anyway.
    std::string line;
    line.reserve(commandLine.size());
    for (const char c : commandLine)
    {
        if (c == '"')
            continue;
        line.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    }
    const size_t at = line.find(kProgramName);
    if (at == std::string::npos)
        return false;
    jobPath = std::string(base::Trim(std::string_view(line).substr(at + kProgramName.size())));
    return true;
}

bool CheckJobId(const std::string& jobId, std::string& error)
{
    bool plain = !jobId.empty() && jobId != "." && jobId != "..";
    for (const char c : jobId)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20)
            plain = false;
    if (!plain)
        error = FormatInvalid(jobId);
    return plain;
}

bool CheckJobFile(const std::string& path, std::string& error)
{
    platform::FileStatus status;
    if (platform::GetFileStatus(path, status))
        return true;
    error = kNoJobFile + path;
    return false;
}
