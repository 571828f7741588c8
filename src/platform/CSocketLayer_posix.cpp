#include "platform/CSocketLayer.h"

#include <cerrno>
#include <csignal>

namespace platform
{

CSocketLayer::CSocketLayer()
{
    // A peer that drops the connection must show up as a failed send, not end the process.
    // The disposition is left in place afterwards: other threads may still hold sockets.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    {
        m_nError = errno;
        return;
    }
    m_bReady = true;
}

CSocketLayer::~CSocketLayer() = default;

} // namespace platform
