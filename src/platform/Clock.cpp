#include "platform/Clock.h"

#include <array>

namespace platform
{

namespace
{
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

const char* EnglishDayAbbrev(int weekday)
{
    return (weekday >= 0 && weekday < 7) ? kDays[static_cast<size_t>(weekday)] : "???";
}

const char* EnglishMonthAbbrev(int month)
{
    return (month >= 1 && month <= 12) ? kMonths[static_cast<size_t>(month - 1)] : "???";
}

} // namespace platform
