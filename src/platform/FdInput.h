#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform
{

// Waits, with no time limit, until one of the descriptors has something to read or has ended
// (a hang-up or an error counts: the read that follows tells). A negative descriptor is left
// out. `ready` gets one flag a descriptor, in order. False when the wait itself failed; an
// interrupted wait answers true with no flag set, so that the caller looks around and waits
// again.
bool WaitForInput(const std::vector<int>& fds, std::vector<bool>& ready);

// Reads at most maxBytes that the descriptor has now and appends them to `bytes`. False when
// its input has ended: end of file, or a failure other than an interrupt or "nothing yet".
bool ReadSome(int fd, std::size_t maxBytes, std::string& bytes);

} // namespace platform
