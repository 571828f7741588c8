#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"

// The day's log of what a parlendo command did to a list, in the files send writes its run
// log to: "<DATADIR>logs/<dd Mon yyyy>.txt". Each line is appended as
// "HH:MM:SS <source>: <text>" with CR LF, the file opened anew for each write and never
// through a link put in its place, so that send and several commands can add to one day's
// file. Control characters in a text become blanks: a line is one line.
class CToolLog
{
public:
    using Clock = std::function<platform::LocalTime()>;

    // source: who writes, "parlendo returns", "parlendo serve".
    CToolLog(std::string dataDir, std::string source, Clock clock = platform::LocalNow);

    // Appends the lines in one write. False with the reason (LastError) when the file could
    // not be written; the lines are then not kept.
    bool AddLines(const std::vector<std::string>& lines);
    bool Add(const std::string& line) { return AddLines({line}); }

    const std::string& LastError() const { return m_strError; }

    // "<DATADIR>logs/<dd Mon yyyy>.txt" for the given day.
    std::string FilePath(const platform::LocalTime& now) const;

private:
    std::string m_strDataDir;
    std::string m_strSource;
    Clock m_clock;
    std::string m_strError;
};
