#pragma once

#include <string>

// printf-style formatting into a string of any length, for the run's log and window texts.
std::string FormatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
