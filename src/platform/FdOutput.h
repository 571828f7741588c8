#pragma once

#include <string>

namespace platform
{

// Writes all of `text` to the descriptor, resuming after short writes and interrupts. A
// descriptor that fails (a closed pipe, a terminal that hung up) is given up on quietly: the
// run must go on.
void WriteAll(int fd, const std::string& text);

} // namespace platform
