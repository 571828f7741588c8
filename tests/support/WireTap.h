#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport
{

// A loopback relay that records the bytes on the wire: a client connects to Port(), and every
// byte is passed on to 127.0.0.1:targetPort and back, unchanged, one connection after another.
// What the client sent is what a capture of the loopback traffic would show.
class CWireTap
{
public:
    explicit CWireTap(int targetPort);
    ~CWireTap();
    CWireTap(const CWireTap&) = delete;
    CWireTap& operator=(const CWireTap&) = delete;

    int Port() const { return m_nPort; }
    // Every byte the clients sent, all connections in order.
    std::string ClientBytes() const;
    int Connections() const { return m_nConnections; }

private:
    void Run();
    void Relay(int client);

    int m_nListen = -1;
    int m_nPort = 0;
    int m_nTargetPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_strClientBytes;
};

} // namespace testsupport
