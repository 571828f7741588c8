#pragma once

#include <array>
#include <string_view>

// The marker lines of the message file "<JOBID>.vmsg": a line that, trimmed, equals one of them
// opens the part it names.
inline constexpr std::string_view kInfoMarker = "<<<__VESK__INFO__PART__>>>";
inline constexpr std::string_view kTextMarker = "<<<__VESK__TEXT__PART__>>>";
inline constexpr std::string_view kHtmlMarker = "<<<__VESK__HTML__PART__>>>";
inline constexpr std::string_view kFileMarker = "<<<__VESK__FILE__PART__>>>";
inline constexpr std::string_view kCidMarker = "<<<__VESK__CID__PART__>>>";

inline constexpr std::array<std::string_view, 5> kMessageFileMarkers = {
    kInfoMarker, kTextMarker, kHtmlMarker, kFileMarker, kCidMarker};

// True when the line, trimmed as the reader trims it, is one of the markers.
inline bool IsMessageFileMarker(std::string_view trimmedLine)
{
    for (const std::string_view marker : kMessageFileMarkers)
        if (trimmedLine == marker)
            return true;
    return false;
}
