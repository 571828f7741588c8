#include "platform/Clock.h"

#include <ctime>

namespace platform
{

LocalTime LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    LocalTime result;
    if (localtime_r(&now, &tm) == nullptr)
        return result;
    result.year = tm.tm_year + 1900;
    result.month = tm.tm_mon + 1;
    result.day = tm.tm_mday;
    result.hour = tm.tm_hour;
    result.minute = tm.tm_min;
    result.second = tm.tm_sec;
    result.weekday = tm.tm_wday;
    // tm_gmtoff is the offset east of UTC with daylight saving already applied.
    result.biasMinutes = static_cast<int>(-tm.tm_gmtoff / 60);
    return result;
}

} // namespace platform
