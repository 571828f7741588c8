/*
 * Turns lines of text into stamped log lines and appends them to the day's file in a single write.
 * The clock is passed in, so the time and the file name can be set from outside.
 */
#include "parlendo/CToolLog.h"

#include <cstdio>

#include "platform/RegularFile.h"

#include "config/DataPaths.h"

#include "parlendo/ToolText.h"

namespace
{

constexpr const char* kNotWritten = "the log file %s could not be written";

std::string OneLine(const std::string& text)
{
    std::string line = text;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be
    // negative there and turn into blanks.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return line;
}

} // namespace

CToolLog::CToolLog(std::string dataDir, std::string source, Clock clock)
    : m_strDataDir(std::move(dataDir)), m_strSource(std::move(source)), m_clock(std::move(clock))
{
}

std::string CToolLog::FilePath(const platform::LocalTime& now) const
{
    // The name send's run log gives the day's file.
    char name[32];
    std::snprintf(name, sizeof name, "%02d %s %04d.txt", now.day,
                  platform::EnglishMonthAbbrev(now.month), now.year);
    return datapaths::LogsPrefix(m_strDataDir) + name;
}

bool CToolLog::AddLines(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return true;
    // One reading of the clock serves both the stamps and the file name, so a write around
    // midnight cannot mix two days.
    const platform::LocalTime now = m_clock();
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d ", now.hour, now.minute, now.second);
    std::string text;
    for (const std::string& line : lines)
        text += time + m_strSource + ": " + OneLine(line) + "\r\n";

    const std::string path = FilePath(now);
    std::string error;
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::Append, error);
    // The flush is part of the test, since fwrite may only fill a buffer and a full disk shows up
    // later.
    if (file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
        std::fflush(file.get()) == 0)
        return true;
    m_strError = FormatToolText(kNotWritten, {path}) + (error.empty() ? "" : ": " + error);
    return false;
}
