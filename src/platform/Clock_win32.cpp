#include "platform/Clock.h"

#include <windows.h>

namespace platform
{

LocalTime LocalNow()
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    TIME_ZONE_INFORMATION tzi{};
    const DWORD zone = GetTimeZoneInformation(&tzi);

    LocalTime result;
    result.year = st.wYear;
    result.month = st.wMonth;
    result.day = st.wDay;
    result.hour = st.wHour;
    result.minute = st.wMinute;
    result.second = st.wSecond;
    result.weekday = st.wDayOfWeek;
    // Standard bias, plus the daylight bias only while daylight saving is in effect.
    result.biasMinutes = static_cast<int>(tzi.Bias);
    if (zone == TIME_ZONE_ID_DAYLIGHT)
        result.biasMinutes += static_cast<int>(tzi.DaylightBias);
    return result;
}

} // namespace platform
