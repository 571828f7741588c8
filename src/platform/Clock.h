#pragma once

#include <string>

namespace platform
{

// One reading of the clock, in local time, with the zone in force at that moment.
struct LocalTime
{
    int year = 1970;
    int month = 1; // 1 to 12
    int day = 1;   // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4; // 0 = Sunday
    // Minutes to add to the local time to get UTC, daylight saving included
    // (Central European Summer Time gives -120).
    int biasMinutes = 0;
};

// Reads the clock once.
LocalTime LocalNow();

// "Sun" to "Sat" and "Jan" to "Dec", whatever the process locale says.
const char* EnglishDayAbbrev(int weekday);
const char* EnglishMonthAbbrev(int month);

} // namespace platform
