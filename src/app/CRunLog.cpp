#include "app/CRunLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/RegularFile.h"

#include "config/DataPaths.h"

namespace
{

// Opens for the first line of a write-out after batches were dropped; %zu is their line count.
constexpr const char* kNotWritten = "the file could not be written";
constexpr const char* kDroppedNote =
    "(%zu log lines could not be written to the log file and were dropped)";

// Opens the file for appending, never through a link put in its place (whoever can write into
// the logs folder must not be able to make the run append to another file). Text written
// through AppendText gets CR LF line ends whatever the platform, so a data directory reads the
// same whoever wrote it.
platform::FilePtr OpenForAppend(const std::string& path, std::string& error)
{
    return platform::OpenRegularFile(path, platform::FileAccess::Append, error);
}

void AppendText(std::FILE* file, const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    std::fwrite(out.data(), 1, out.size(), file);
}

} // namespace

std::string FormatLogTime(const platform::LocalTime& now)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d",
                  platform::EnglishDayAbbrev(now.weekday), now.day,
                  platform::EnglishMonthAbbrev(now.month), now.year, now.hour, now.minute);
    return text;
}

CRunLog::CRunLog(std::string dataDir, Clock clock)
    : m_strDataDir(std::move(dataDir)), m_clock(std::move(clock))
{
}

std::string CRunLog::FilePath(const platform::LocalTime& now) const
{
    char name[32];
    std::snprintf(name, sizeof name, "%02d %s %04d.txt", now.day,
                  platform::EnglishMonthAbbrev(now.month), now.year);
    return datapaths::LogsPrefix(m_strDataDir) + name;
}

CRunLog::WriteOut CRunLog::Add(const std::string& text, bool flush)
{
    m_lines.push_back(text);
    if (m_lines.size() < kBatchLines && !flush)
        return WriteOut::None;
    if (!WriteBuffer(flush))
    {
        // A whole batch stays held after a failed write-out, so the next line tries again. Past
        // that the batch is dropped rather than held without end (a run of a million members
        // with no logs folder would otherwise keep every line), and the view lets its rows go
        // with it; the count goes into the file with the next write-out that succeeds.
        if (m_lines.size() <= kBatchLines)
            return WriteOut::Failed;
        m_nDropped += m_lines.size() - m_nWritten;
        m_lines.clear();
        m_nWritten = 0;
        return WriteOut::Cleared;
    }
    m_nDropped = 0;
    if (flush)
    {
        m_nWritten = m_lines.size();
        return WriteOut::Final;
    }
    m_lines.clear();
    m_nWritten = 0;
    return WriteOut::Cleared;
}

bool CRunLog::WriteSoFar()
{
    if (m_nWritten == m_lines.size())
        return true;
    if (!WriteBuffer(false))
        return false;
    m_nDropped = 0;
    m_nWritten = m_lines.size();
    return true;
}

bool CRunLog::WriteBuffer(bool final)
{
    // The date is the one of the write, not of the lines: a run across midnight lands in the
    // file of the day it ended.
    const platform::FilePtr file = OpenForAppend(FilePath(m_clock()), m_strError);
    if (!file)
        return false;
    if (m_nDropped > 0)
    {
        char note[128];
        std::snprintf(note, sizeof note, kDroppedNote, m_nDropped);
        AppendText(file.get(), std::string(note) + "\n");
    }
    for (std::size_t i = m_nWritten; i < m_lines.size(); ++i)
    {
        if (!m_lines[i].empty())
            AppendText(file.get(), m_lines[i] + "\n");
    }
    if (final)
        AppendText(file.get(), "\n");
    // A full disk shows only here: the writes themselves went to the stream's buffer.
    errno = 0;
    if (std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0)
        return true;
    // The reason goes on the screen: without it the line ends at its colon.
    m_strError = errno != 0 ? std::strerror(errno) : kNotWritten;
    return false;
}

void CRunLog::WriteHeader(const platform::LocalTime& now, const std::string& subject,
                          const std::string& listName, const std::string& jobId) const
{
    std::string error;
    const platform::FilePtr file = OpenForAppend(FilePath(now), error);
    if (!file)
        return;
    const std::string rule(kRuleWidth, '/');
    AppendText(file.get(), rule + "\n");
    AppendText(file.get(), "Send Message " + FormatLogTime(now) + "\n");
    AppendText(file.get(), rule + "\n\n");
    AppendText(file.get(), "Subject: " + subject + "\n");
    AppendText(file.get(), "List: " + listName + "\n");
    AppendText(file.get(), "JobID: " + jobId + "\n");
}
