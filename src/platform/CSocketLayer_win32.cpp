#include "platform/CSocketLayer.h"

#include <winsock2.h>

namespace platform
{

namespace
{
// Windows Sockets 2.2: present on every supported Windows, and a superset of the 1.1 calls.
constexpr BYTE kWinsockMajor = 2;
constexpr BYTE kWinsockMinor = 2;
} // namespace

CSocketLayer::CSocketLayer()
{
    WSADATA data{};
    m_nError = WSAStartup(MAKEWORD(kWinsockMajor, kWinsockMinor), &data);
    if (m_nError != 0)
        return;
    // WSAStartup succeeds with a lower version when the system has nothing better.
    if (LOBYTE(data.wVersion) != kWinsockMajor || HIBYTE(data.wVersion) != kWinsockMinor)
    {
        WSACleanup();
        m_nError = WSAVERNOTSUPPORTED;
        return;
    }
    m_bReady = true;
}

CSocketLayer::~CSocketLayer()
{
    if (m_bReady)
        WSACleanup();
}

} // namespace platform
