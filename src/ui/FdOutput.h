#pragma once

#include <string>

// Output to a file descriptor for the character-based views.
namespace fdoutput
{

// Writes all of `text`, resuming after short writes and interrupts. A descriptor that fails
// (a closed pipe, a terminal that hung up) is given up on quietly: the run must go on.
void WriteAll(int fd, const std::string& text);

// "<caption>: <text>" as lines ending with a line feed, control characters made visible.
std::string MessageBoxLines(const std::string& text, const std::string& caption);

} // namespace fdoutput
