#pragma once

#include <string>

#include "parlendo/CStateFile.h"

// The soft bounces of a list's members: per member (MemberKey), the days a report said a
// message to it was delayed or refused for now, each day once, so that a report read twice
// counts once. SOFTLIMIT such days within SOFTDAYS days make the member bounced ([RETURNS]).
// Days are "YYYY-MM-DD" (UTC), kept in "<DATADIR>returns/<list file name>.soft".
class CSoftBounces
{
public:
    CSoftBounces(std::string path, int limit, int windowDays);

    bool Load(std::string& error) { return m_file.Load(error); }
    bool Save(std::string& error) const { return m_file.Save(error); }

    // Counts a soft bounce of the member on `day` as of `today`: a day after today counts as
    // today, an empty or unreadable one as today, one older than the window not at all. The
    // number of different days the member has within the window.
    int Count(const std::string& key, const std::string& day, const std::string& today);
    // Whether that many days make the member bounced.
    bool ReachesLimit(int days) const { return days >= m_nLimit; }
    // Forgets a member (once bounced, its days are of no more use).
    void Forget(const std::string& key) { m_file.Erase(key); }
    // Drops the days that have left the window, and the members left without any.
    void Prune(const std::string& today);

    // The day `text` stands for as days since 1970-01-01; false when it is no such date.
    static bool DayNumber(const std::string& text, long& number);

private:
    // The member's days within the window as of `today`, as written.
    std::string DaysWithin(const std::string& days, long today) const;

    CStateFile m_file;
    int m_nLimit;
    int m_nWindowDays;
};
