#include "support/CMemoryStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

namespace testsupport
{

struct CMemoryStream::Conversation
{
    struct Piece
    {
        std::string text;
        bool arrived = false; // found by a look without waiting
    };
    std::deque<Piece> pieces; // the server's side still to be served
    bool silent = false;
    int failAt = 0; // the operation that fails, 0: none
    platform::SocketStop failWhy = platform::SocketStop::Closed;
    platform::SocketStop lastStop = platform::SocketStop::None;
    std::size_t sendLimit = 0;
    int operations = 0;
    std::string written;
    std::vector<std::string> writes;
    bool closed = false;
};

CMemoryStream::CMemoryStream() : m_pConversation(std::make_shared<Conversation>()) {}

CMemoryStream& CMemoryStream::Serve(std::string piece)
{
    m_pConversation->pieces.push_back({std::move(piece), false});
    return *this;
}

CMemoryStream& CMemoryStream::ServeWaiting(std::string piece)
{
    m_pConversation->pieces.push_back({std::move(piece), true});
    return *this;
}

CMemoryStream& CMemoryStream::StaySilent(bool silent)
{
    m_pConversation->silent = silent;
    return *this;
}

CMemoryStream& CMemoryStream::FailOperation(int n, platform::SocketStop why)
{
    m_pConversation->failAt = n;
    m_pConversation->failWhy = why;
    return *this;
}

CMemoryStream& CMemoryStream::LimitSends(std::size_t bytes)
{
    m_pConversation->sendLimit = bytes;
    return *this;
}

std::function<std::unique_ptr<platform::IByteStream>()>
CMemoryStream::Connector(int connections) const
{
    auto left = std::make_shared<int>(connections);
    return [self = *this, left]() -> std::unique_ptr<platform::IByteStream>
    {
        if (*left <= 0)
            return nullptr;
        --*left;
        self.m_pConversation->closed = false;
        return std::make_unique<CMemoryStream>(self);
    };
}

std::string CMemoryStream::Written() const
{
    return m_pConversation->written;
}

std::vector<std::string> CMemoryStream::Writes() const
{
    return m_pConversation->writes;
}

std::vector<std::string> CMemoryStream::Lines() const
{
    std::vector<std::string> lines;
    const std::string& text = m_pConversation->written;
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return lines;
}

int CMemoryStream::Operations() const
{
    return m_pConversation->operations;
}

bool CMemoryStream::WasClosed() const
{
    return m_pConversation->closed;
}

bool CMemoryStream::Fails()
{
    Conversation& c = *m_pConversation;
    ++c.operations;
    if (c.closed || c.operations == c.failAt)
    {
        c.lastStop = c.closed ? platform::SocketStop::Closed : c.failWhy;
        return true;
    }
    return false;
}

long CMemoryStream::SendSome(const char* data, std::size_t length)
{
    if (Fails())
        return -1;
    Conversation& c = *m_pConversation;
    const std::size_t taken = c.sendLimit == 0 ? length : std::min(length, c.sendLimit);
    c.written.append(data, taken);
    c.writes.emplace_back(data, taken);
    return static_cast<long>(taken);
}

int CMemoryStream::WaitWritable(unsigned)
{
    return Fails() ? -1 : 1;
}

long CMemoryStream::ReceiveSome(char* buffer, std::size_t size)
{
    if (Fails())
        return -1;
    Conversation& c = *m_pConversation;
    if (c.pieces.empty())
        return 0; // the server closed its side
    std::string& piece = c.pieces.front().text;
    const std::size_t taken = std::min(size, piece.size());
    std::memcpy(buffer, piece.data(), taken);
    piece.erase(0, taken);
    c.pieces.front().arrived = true; // its rest is there
    if (piece.empty())
        c.pieces.pop_front();
    return static_cast<long>(taken);
}

int CMemoryStream::WaitReadable(unsigned timeoutMs)
{
    if (Fails())
        return -1;
    const Conversation& c = *m_pConversation;
    if (c.pieces.empty() && c.silent)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    if (timeoutMs == 0 && !c.pieces.empty() && !c.pieces.front().arrived)
        return 0;
    return 1;
}

platform::SocketStop CMemoryStream::LastStop() const
{
    return m_pConversation->lastStop;
}

void CMemoryStream::Close()
{
    m_pConversation->closed = true;
}

} // namespace testsupport
