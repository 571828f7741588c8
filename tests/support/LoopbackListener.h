#pragma once

namespace testsupport
{

// A TCP socket listening on 127.0.0.1 at a port the system picks, not inherited by child
// processes, and that port; -1 (port 0) when the system refuses. The caller closes it.
int ListenOnLoopback(int backlog, int& port);

// A loopback port that was free a moment ago (0 when none could be found); another process
// may take it before it is used.
int FreeLoopbackPort();

} // namespace testsupport
