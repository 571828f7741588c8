#pragma once

// A one-shot loopback peer for the protocol fuzz targets: it accepts one connection, sends
// the fuzz input as the server's whole side of the dialogue, closes its sending side and
// reads until the client hangs up. The client under test thus reads real socket data.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class CLoopbackPeer
{
public:
    explicit CLoopbackPeer(std::string script) : m_strScript(std::move(script))
    {
        m_nListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_nListen, 1);
        ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &length);
        m_nPort = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CLoopbackPeer()
    {
        m_thread.join();
        ::close(m_nListen);
    }
    CLoopbackPeer(const CLoopbackPeer&) = delete;
    CLoopbackPeer& operator=(const CLoopbackPeer&) = delete;

    int Port() const { return m_nPort; }

private:
    void Serve()
    {
        const int peer = ::accept(m_nListen, nullptr, nullptr);
        if (peer < 0)
            return;
        std::size_t done = 0;
        while (done < m_strScript.size())
        {
            const ssize_t sent =
                ::send(peer, m_strScript.data() + done, m_strScript.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            done += static_cast<std::size_t>(sent);
        }
        ::shutdown(peer, SHUT_WR);
        char sink[4096];
        while (::recv(peer, sink, sizeof sink, 0) > 0)
        {
        }
        ::close(peer);
    }

    std::string m_strScript;
    int m_nListen = -1;
    int m_nPort = 0;
    std::thread m_thread;
};
