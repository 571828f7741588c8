#pragma once

#include <string>
#include <string_view>

// The lines that log a member whose message did not go through, and the reply or cause.
inline constexpr const char* kLogCannotSend = "Error: Could not send message to %s";
inline constexpr const char* kLogResponse = "Response: %s";

// printf-style formatting into a string of any length, for the run's log and window texts.
std::string FormatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The text as it is shown and logged: one line. Line ends at its very end are dropped (a server
// reply carries its own), and every other control character (bytes 0 to 31 and 127) is written
// as \xNN, so that nothing a member, a list or a server supplies can end the line early and
// forge another, or drive the terminal. Bytes above 127 pass unchanged: they are the texts'
// own charset.
std::string LogLineText(std::string_view text);

// A log line as shown in a message box: without its leading "Error: " or "Stopped: ", which
// the box's caption already says.
std::string MessageBoxText(const std::string& logLine);
