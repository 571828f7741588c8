#include "app/CDailyLedger.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/FileUpdate.h"
#include "platform/Files.h"

namespace
{

// Eighteen digits hold every time until long after the sun has gone; more is no time this
// ledger wrote, and stays within a 64-bit number.
constexpr std::size_t kMaxDigits = 18;

bool ParseTime(const std::string& line, CDailyLedger::Seconds& time)
{
    if (line.empty() || line.size() > kMaxDigits ||
        !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    time = std::stoll(line);
    return true;
}

std::string BadLineText(std::size_t number, const std::string& path, const std::string& line)
{
    constexpr std::size_t kShownBytes = 40;
    std::string shown;
    for (const char c : line.substr(0, kShownBytes))
        shown += c >= ' ' && c < 0x7f ? c : '?';
    return "line " + std::to_string(number) + " of " + path + " is not a time in seconds: \"" +
           shown + "\"";
}

// The whole file, read without following a link in its place; a missing file is empty.
bool ReadLedger(const std::string& path, std::string& text, std::string& error)
{
    platform::FileStatus status;
    if (!platform::GetFileStatus(path, status))
        return true;
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::Read, error);
    if (!file)
        return false;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        text.append(buffer, got);
    if (!std::ferror(file.get()))
        return true;
    error = "cannot read " + path;
    return false;
}

} // namespace

bool CDailyLedger::Load(Seconds now, std::string& error)
{
    m_times.clear();
    m_pFile.reset();
    std::string text;
    if (!ReadLedger(m_strPath, text, error))
        return false;
    std::size_t number = 0;
    bool dropped = false;
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = text.find('\n', start);
        ++number;
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        Seconds time = 0;
        if (end == std::string::npos && !ParseTime(line, time))
        {
            dropped = true; // an append cut short
            break;
        }
        if (!ParseTime(line, time))
        {
            error = BadLineText(number, m_strPath, line);
            return false;
        }
        if (now - time < kDay)
            m_times.push_back(time);
        else
            dropped = true;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(m_times.begin(), m_times.end());
    if (dropped)
    {
        std::string kept;
        for (const Seconds time : m_times)
            kept += std::to_string(time) + "\n";
        if (!platform::ReplaceFileAtomically(m_strPath, kept, error))
            return false;
    }
    m_pFile = platform::OpenRegularFile(m_strPath, platform::FileAccess::Append, error);
    return m_pFile != nullptr;
}

std::size_t CDailyLedger::CountWithinDay(Seconds now) const
{
    // The times are kept in order: the day's are those after now - kDay, found by halving.
    const auto first = std::upper_bound(m_times.begin(), m_times.end(), now - kDay);
    return static_cast<std::size_t>(m_times.end() - first);
}

CDailyLedger::Seconds CDailyLedger::FreesAt(Seconds now, std::size_t cap,
                                            std::size_t underWay) const
{
    const std::size_t count = CountWithinDay(now);
    if (count + underWay < cap)
        return now;
    // The day's lines are the last `count`, and the messages under way become lines now: once
    // the oldest `leave` of all these have left the day, the count is below the cap.
    const std::size_t leave = count + underWay - cap + 1;
    if (leave <= count)
        return m_times[m_times.size() - count + leave - 1] + kDay;
    return now + kDay;
}

bool CDailyLedger::Add(Seconds now, std::string& error)
{
    // In order even when the clock was set back.
    m_times.insert(std::upper_bound(m_times.begin(), m_times.end(), now), now);
    const std::string line = std::to_string(now) + "\n";
    errno = 0;
    if (m_pFile && std::fwrite(line.data(), 1, line.size(), m_pFile.get()) == line.size() &&
        std::fflush(m_pFile.get()) == 0)
        return true;
    error = "cannot write " + m_strPath +
            (errno != 0 ? ": " + std::generic_category().message(errno) : std::string());
    return false;
}

bool CDailyLedger::Sync()
{
    return !m_pFile || platform::SyncFileData(m_pFile.get());
}
