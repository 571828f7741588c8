#pragma once

namespace platform
{

// Text of the warning box shown when the socket layer cannot be started; the program then ends
// without showing its window.
inline constexpr const char* kSocketLayerFailedText =
    "Fehler beim Initialisieren der Windows-Sockets.";

// Starts the system's socket layer for as long as the object lives. Create one at program
// start, before any socket is opened, and keep it until every socket is closed.
// Windows: Windows Sockets 2.2 (WSAStartup / WSACleanup).
// POSIX: there is nothing to start; writing to a connection the peer has closed is made to
// fail with EPIPE instead of ending the process with SIGPIPE.
class CSocketLayer
{
public:
    CSocketLayer();
    ~CSocketLayer();
    CSocketLayer(const CSocketLayer&) = delete;
    CSocketLayer& operator=(const CSocketLayer&) = delete;

    // False when the layer could not be started; ErrorCode() then holds the system's reason.
    bool IsReady() const { return m_bReady; }
    int ErrorCode() const { return m_nError; }

private:
    bool m_bReady = false;
    int m_nError = 0;
};

} // namespace platform
