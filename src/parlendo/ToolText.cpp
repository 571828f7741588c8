/*
 * Fills the places of a format from left to right, each search starting behind the value just put
 * in.
 */
#include "parlendo/ToolText.h"

std::string FormatToolText(const char* format, const std::vector<std::string>& values)
{
    std::string text = format;
    std::size_t from = 0;
    for (const std::string& value : values)
    {
        const std::size_t at = text.find("%s", from);
        // Values beyond the last place are dropped.
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}
