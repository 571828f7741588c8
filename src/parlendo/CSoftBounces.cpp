/*
 * Remembers, for each member key, the days on which mail bounced softly, as one text of dates
 * separated by spaces. Count adds a day, drops those outside the window and returns how many
 * different days remain; Prune does the same dropping for all entries. Both rely on DayNumber to
 * turn dates into numbers that can be compared.
 */
#include "parlendo/CSoftBounces.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

namespace
{

constexpr std::size_t kDayLength = 10; // "YYYY-MM-DD"

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The zero padding matters: it makes the order of the texts the order of the dates, which
// DaysWithin's sort relies on.
std::string DayText(long number)
{
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{number}}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

} // namespace

// A limit or window below 1 is raised to 1; with a window of 0 not even today's bounce would be
// kept.
CSoftBounces::CSoftBounces(std::string path, int limit, int windowDays)
    : m_file(std::move(path)), m_nLimit(std::max(limit, 1)), m_nWindowDays(std::max(windowDays, 1))
{
}

bool CSoftBounces::DayNumber(const std::string& text, long& number)
{
    if (text.size() != kDayLength || text[4] != '-' || text[7] != '-')
        return false;
    // std::stoi would throw on letters and accept a sign or leading spaces, so only digits may
    // reach it.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const std::chrono::year_month_day date{
        std::chrono::year{std::stoi(text.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(std::stoi(text.substr(5, 2)))},
        std::chrono::day{static_cast<unsigned>(std::stoi(text.substr(8, 2)))}};
    // Catches dates with the right form that do not exist, such as 2027-02-30. `number` is left
    // untouched on failure.
    if (!date.ok())
        return false;
    number = std::chrono::sys_days{date}.time_since_epoch().count();
    return true;
}

std::string CSoftBounces::DaysWithin(const std::string& days, long today) const
{
    std::vector<std::string> kept;
    for (const std::string& day : Words(days))
    {
        long number = 0;
        // With a window of 30 days and today 2027-01-31, 2027-01-02 is 29 days back and stays,
        // while 2027-01-01 is 30 back and goes.
        if (DayNumber(day, number) && number <= today && today - number < m_nWindowDays)
            kept.push_back(day);
    }
    // std::unique removes only neighbours that are equal, hence the sort first.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return Joined(kept);
}

int CSoftBounces::Count(const std::string& key, const std::string& day, const std::string& today)
{
    long todayNumber = 0;
    // Without a valid today no window can be placed, so nothing is stored.
    if (!DayNumber(today, todayNumber))
        return 0;
    long number = todayNumber;
    // A day that is missing, malformed or in the future counts as today.
    if (!DayNumber(day, number) || number > todayNumber)
        number = todayNumber;
    const std::string* known = m_file.Find(key);
    std::string days = known ? *known : std::string();
    if (todayNumber - number < m_nWindowDays)
        days += " " + DayText(number);
    days = DaysWithin(days, todayNumber);
    // Happens when the report is older than the window and no other day is left.
    if (days.empty())
        m_file.Erase(key);
    else
        m_file.Set(key, days);
    return static_cast<int>(Words(days).size());
}

void CSoftBounces::Prune(const std::string& today)
{
    long todayNumber = 0;
    if (!DayNumber(today, todayNumber))
        return;
    std::map<std::string, std::string>& entries = m_file.Entries();
    for (auto it = entries.begin(); it != entries.end();)
    {
        it->second = DaysWithin(it->second, todayNumber);
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = it->second.empty() ? entries.erase(it) : std::next(it);
    }
}
