#include "config/DayText.h"

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace daytext
{

namespace
{
// "2026-12-17 15:03" and "13 h 24 min" with room to spare.
constexpr std::size_t kTextBytes = 64;
} // namespace

std::int64_t SecondsSince1970()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string UtcText(std::int64_t secondsSince1970)
{
    using namespace std::chrono;
    const sys_seconds time{seconds{secondsSince1970}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[kTextBytes];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()));
    return text;
}

std::string SpanText(std::int64_t seconds)
{
    constexpr std::int64_t kMinute = 60;
    constexpr std::int64_t kHour = 60 * kMinute;
    const std::int64_t minutes = (seconds + kMinute - 1) / kMinute; // never shown too short
    if (seconds < kMinute)
        return "less than a minute";
    char text[kTextBytes];
    if (minutes < 60)
        std::snprintf(text, sizeof text, "%d min", static_cast<int>(minutes));
    else
        std::snprintf(text, sizeof text, "%d h %d min", static_cast<int>(minutes * kMinute / kHour),
                      static_cast<int>(minutes % 60));
    return text;
}

} // namespace daytext
