#include "app/CRunLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/FileUpdate.h"
#include "platform/RegularFile.h"

#include "config/DataPaths.h"

namespace
{

// Opens for the first line of a write-out after batches were dropped; %zu is their line count,
// %s the system's reason why they could not be written.
constexpr const char* kNotWritten = "the file could not be written";
constexpr const char* kDroppedNote =
    "(%zu log lines could not be written to the log file and were dropped: %s)";

// Opens the file for appending, never through a link put in its place (whoever can write into
// the logs folder must not be able to make the run append to another file). The stream is not
// buffered: each AppendText is one write straight to the file, so a full disk shows at that
// write, and nothing is left in a buffer to be written after a failure has been dealt with.
platform::FilePtr OpenForAppend(const std::string& path, std::string& error)
{
    platform::FilePtr file = platform::OpenRegularFile(path, platform::FileAccess::Append, error);
    if (file)
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

// Appends the text with CR LF line ends whatever the platform, so a data directory reads the
// same whoever wrote it. False with the system's reason in `failure`.
bool AppendText(std::FILE* file, const std::string& text, std::string& failure)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 8);
    for (const char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    errno = 0;
    if (std::fwrite(out.data(), 1, out.size(), file) == out.size() && std::fflush(file) == 0)
        return true;
    failure = errno != 0 ? std::strerror(errno) : kNotWritten;
    return false;
}

// The lines of [first, last) that a write-out puts into the file: the empty ones never go there.
std::size_t TextLines(std::vector<std::string>::const_iterator first,
                      std::vector<std::string>::const_iterator last)
{
    std::size_t count = 0;
    for (auto it = first; it != last; ++it)
        count += it->empty() ? 0 : 1;
    return count;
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
        {
            m_bFinalDue = m_bFinalDue || flush;
            return WriteOut::Failed;
        }
        m_nDropped +=
            TextLines(m_lines.begin() + static_cast<std::ptrdiff_t>(m_nWritten), m_lines.end());
        m_strDropReason = m_strError;
        m_lines.clear();
        m_nWritten = 0;
        return WriteOut::Cleared;
    }
    m_nDropped = 0;
    m_bFinalDue = false;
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
    if (m_nWritten == m_lines.size() && m_nDropped == 0)
        return true;
    // A final write-out that failed still owes the file the line end that closes the run.
    if (!WriteBuffer(m_bFinalDue))
        return false;
    m_nDropped = 0;
    m_bFinalDue = false;
    m_nWritten = m_lines.size();
    return true;
}

std::size_t CRunLog::UnwrittenLines() const
{
    return m_nDropped +
           TextLines(m_lines.begin() + static_cast<std::ptrdiff_t>(m_nWritten), m_lines.end());
}

bool CRunLog::WriteBuffer(bool final)
{
    // The date is the one of the write, not of the lines: a run across midnight lands in the
    // file of the day it ended.
    const platform::FilePtr file = OpenForAppend(FilePath(m_clock()), m_strError);
    if (!file)
        return false;
    // The write-out is one write. When the disk is full part of it may have got in: the file
    // is cut back to its length before, so that the next try neither repeats those lines nor
    // goes on from a torn one.
    std::uint64_t before = 0;
    std::string why;
    const bool sized = platform::OpenFileSize(file.get(), before, why);
    std::string text;
    if (m_nDropped > 0)
        text += DroppedNote() + "\n";
    for (std::size_t i = m_nWritten; i < m_lines.size(); ++i)
    {
        if (!m_lines[i].empty())
            text += m_lines[i] + "\n";
    }
    if (final)
        text += "\n";
    // The system's reason goes on the screen: without it the line ends at its colon.
    if (AppendText(file.get(), text, m_strError))
        return true;
    if (sized)
        platform::CutBackOpenFile(file.get(), before);
    return false;
}

std::string CRunLog::DroppedNote() const
{
    char note[256];
    std::snprintf(note, sizeof note, kDroppedNote, m_nDropped, m_strDropReason.c_str());
    return note;
}

void CRunLog::WriteHeader(const platform::LocalTime& now, const std::string& subject,
                          const std::string& listName, const std::string& jobId) const
{
    std::string error;
    const platform::FilePtr file = OpenForAppend(FilePath(now), error);
    if (!file)
        return;
    // Like its opening, a header that does not fit on the disk is left out without a report.
    const std::string rule(kRuleWidth, '/');
    std::string failure;
    AppendText(file.get(),
               rule + "\nSend Message " + FormatLogTime(now) + "\n" + rule +
                   "\n\nSubject: " + subject + "\nList: " + listName + "\nJobID: " + jobId + "\n",
               failure);
}
