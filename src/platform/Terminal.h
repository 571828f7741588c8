#pragma once

#include <cstddef>

namespace platform
{

// The descriptors a process starts with.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// True when the descriptor is a terminal.
bool IsTerminal(int fd);

// The width in columns of the terminal on the descriptor; 0 when it does not tell.
std::size_t TerminalColumns(int fd);

// True when standard input and standard output are both a terminal and this process is in
// the terminal's foreground process group (a background job would be stopped as soon as it
// changes the terminal's mode).
bool IsForegroundTerminal();

} // namespace platform
