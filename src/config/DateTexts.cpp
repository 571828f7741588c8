#include "config/DateTexts.h"

#include <cstdio>

namespace
{
// Room for "%.4d-%.2d-%.2d" of any int values, so nothing is ever cut.
constexpr size_t kDateTextSize = 40;
} // namespace

std::string FormatDate(const platform::LocalTime& time)
{
    char text[kDateTextSize];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d", time.year, time.month, time.day);
    return text;
}

std::string FormatTime(const platform::LocalTime& time)
{
    char text[kDateTextSize];
    std::snprintf(text, sizeof text, "%.2d:%.2d", time.hour, time.minute);
    return text;
}
