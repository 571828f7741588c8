#include "app/CRunLog.h"

#include <cstdio>
#include <memory>

#include "app/DataPaths.h"

namespace
{

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file for appending. Text written through AppendText gets CR LF line ends whatever
// the platform, so a data directory reads the same whoever wrote it.
FilePtr OpenForAppend(const std::string& path)
{
    return FilePtr(std::fopen(path.c_str(), "ab"));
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
        return WriteOut::Failed;
    if (flush)
        return WriteOut::Final;
    m_lines.clear();
    return WriteOut::Cleared;
}

bool CRunLog::WriteBuffer(bool final)
{
    // The date is the one of the write, not of the lines: a run across midnight lands in the
    // file of the day it ended.
    const FilePtr file = OpenForAppend(FilePath(m_clock()));
    if (!file)
        return false;
    for (const std::string& line : m_lines)
    {
        if (!line.empty())
            AppendText(file.get(), line + "\n");
    }
    if (final)
        AppendText(file.get(), "\n");
    // A full disk shows only here: the writes themselves went to the stream's buffer.
    return std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
}

void CRunLog::WriteHeader(const platform::LocalTime& now, const std::string& subject,
                          const std::string& listName, const std::string& jobId) const
{
    const FilePtr file = OpenForAppend(FilePath(now));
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
