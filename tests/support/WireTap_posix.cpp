#include "support/WireTap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackListener.h"

namespace testsupport
{

namespace
{

// How often the relay looks at its stop flag while nothing happens.
constexpr int kPollMs = 50;
// The relay serves one client at a time; a few more may wait to be accepted.
constexpr int kListenBacklog = 4;

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool SendAll(int fd, const char* data, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

CWireTap::CWireTap(int targetPort) : m_nTargetPort(targetPort)
{
    m_nListen = ListenOnLoopback(kListenBacklog, m_nPort);
    if (m_nListen < 0)
        return;
    m_thread = std::thread([this] { Run(); });
}

CWireTap::~CWireTap()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_nListen >= 0)
        ::close(m_nListen);
}

std::string CWireTap::ClientBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_strClientBytes;
}

void CWireTap::Run()
{
    while (!m_bStop)
    {
        pollfd entry{m_nListen, POLLIN, 0};
        if (::poll(&entry, 1, kPollMs) <= 0)
            continue;
        const int client = ::accept(m_nListen, nullptr, nullptr);
        if (client < 0)
            continue;
        ++m_nConnections;
        Relay(client);
        ::close(client);
    }
}

void CWireTap::Relay(int client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = Loopback(m_nTargetPort);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    {
        if (server >= 0)
            ::close(server);
        return;
    }
    pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    while (!m_bStop)
    {
        if (::poll(entries, 2, kPollMs) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            if (entries[i].revents == 0)
                continue;
            const ssize_t n = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                ::close(server);
                return;
            }
            if (i == 0)
            {
                std::lock_guard lock(m_mutex);
                m_strClientBytes.append(buffer, static_cast<std::size_t>(n));
            }
            if (!SendAll(entries[1 - i].fd, buffer, static_cast<std::size_t>(n)))
            {
                ::close(server);
                return;
            }
        }
    }
    ::close(server);
}

} // namespace testsupport
