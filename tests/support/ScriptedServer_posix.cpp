#include "support/ScriptedServer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackListener.h"

namespace testsupport
{

namespace
{

using Clock = std::chrono::steady_clock;

// Granularity of every wait, so that Finish is noticed quickly.
constexpr int kSliceMs = 20;
// A script serves one client at a time; a few more may wait to be accepted.
constexpr int kListenBacklog = 8;

bool Matches(const std::string& pattern, const std::string& line)
{
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == line;
}

} // namespace

CScriptedServer::CScriptedServer()
{
    m_nListen = ListenOnLoopback(kListenBacklog, m_nPort);
    if (m_nListen < 0)
        m_strFailure = "cannot listen on 127.0.0.1";
}

CScriptedServer::~CScriptedServer()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    CloseClient();
    if (m_nListen >= 0)
        ::close(m_nListen);
}

CScriptedServer& CScriptedServer::Reply(std::string text)
{
    m_steps.push_back({StepKind::Reply, std::move(text)});
    return *this;
}

CScriptedServer& CScriptedServer::Expect(std::string line)
{
    m_steps.push_back({StepKind::Expect, std::move(line)});
    return *this;
}

CScriptedServer& CScriptedServer::ExpectData()
{
    m_steps.push_back({StepKind::Data, {}});
    return *this;
}

CScriptedServer& CScriptedServer::Pause(std::chrono::milliseconds time)
{
    m_steps.push_back({StepKind::Pause, {}, time});
    return *this;
}

CScriptedServer& CScriptedServer::Trickle(std::string text, std::chrono::milliseconds gap)
{
    m_steps.push_back({StepKind::Trickle, std::move(text), gap});
    return *this;
}

CScriptedServer& CScriptedServer::Hangup()
{
    m_steps.push_back({StepKind::Hangup, {}});
    return *this;
}

CScriptedServer& CScriptedServer::Accept()
{
    m_steps.push_back({StepKind::Accept, {}});
    return *this;
}

void CScriptedServer::Start()
{
    m_thread = std::thread([this] { Run(); });
}

bool CScriptedServer::Finish(std::chrono::milliseconds wait)
{
    const auto until = Clock::now() + wait;
    while (!m_bDone && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_strFailure.empty();
}

std::string CScriptedServer::Failure() const
{
    std::lock_guard lock(m_mutex);
    return m_strFailure;
}

std::vector<std::string> CScriptedServer::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::string CScriptedServer::Data() const
{
    std::lock_guard lock(m_mutex);
    return m_strData;
}

void CScriptedServer::Fail(const std::string& why)
{
    std::lock_guard lock(m_mutex);
    if (m_strFailure.empty())
        m_strFailure = why;
}

void CScriptedServer::Record(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    m_received.push_back(line);
}

void CScriptedServer::CloseClient()
{
    if (m_nClient >= 0)
        ::close(m_nClient);
    m_nClient = -1;
    m_strInbox.clear();
}

void CScriptedServer::Run()
{
    if (m_nListen < 0 || !AcceptClient())
    {
        m_bDone = true;
        return;
    }
    for (const Step& step : m_steps)
    {
        bool ok = true;
        switch (step.kind)
        {
        case StepKind::Reply:
            ok = ::send(m_nClient, step.text.data(), step.text.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(step.text.size());
            if (!ok)
                Fail("could not send \"" + step.text + "\"");
            break;
        case StepKind::Expect:
        {
            std::string line;
            ok = ReadLine(line);
            if (!ok)
                Fail("expected \"" + step.text + "\", got nothing");
            else if (!Matches(step.text, line))
            {
                Fail("expected \"" + step.text + "\", got \"" + line + "\"");
                ok = false;
            }
            break;
        }
        case StepKind::Data:
            ok = ReadData();
            if (!ok)
                Fail("message data did not end");
            break;
        case StepKind::Pause:
            std::this_thread::sleep_for(step.time);
            break;
        case StepKind::Trickle:
            ok = TrickleOut(step);
            break;
        case StepKind::Hangup:
            CloseClient();
            break;
        case StepKind::Accept:
            CloseClient();
            ok = AcceptClient();
            break;
        }
        if (!ok || m_bStop)
            break;
    }
    Drain();
    m_bDone = true;
}

bool CScriptedServer::TrickleOut(const Step& step)
{
    for (const char byte : step.text)
    {
        const auto until = Clock::now() + step.time;
        while (!m_bStop && Clock::now() < until)
            std::this_thread::sleep_for(std::min<Clock::duration>(
                until - Clock::now(), std::chrono::milliseconds(kSliceMs)));
        if (m_bStop || ::send(m_nClient, &byte, 1, MSG_NOSIGNAL) != 1)
            return false;
    }
    return true;
}

bool CScriptedServer::AcceptClient()
{
    const auto until = Clock::now() + m_stepTimeout;
    while (!m_bStop && Clock::now() < until)
    {
        pollfd entry{m_nListen, POLLIN, 0};
        if (::poll(&entry, 1, kSliceMs) > 0)
        {
            m_nClient = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
            return m_nClient >= 0;
        }
    }
    Fail("no client connected");
    return false;
}

// Takes one line from the inbox, receiving more until it holds a CR LF or the wait runs out.
bool CScriptedServer::ReadLine(std::string& line)
{
    const auto until = Clock::now() + m_stepTimeout;
    for (;;)
    {
        const std::size_t end = m_strInbox.find("\r\n");
        if (end != std::string::npos)
        {
            line = m_strInbox.substr(0, end);
            m_strInbox.erase(0, end + 2);
            Record(line);
            return true;
        }
        if (m_nClient < 0 || m_bStop || Clock::now() >= until)
            return false;
        pollfd entry{m_nClient, POLLIN, 0};
        if (::poll(&entry, 1, kSliceMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_nClient, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_strInbox.append(buffer, static_cast<std::size_t>(n));
    }
}

bool CScriptedServer::ReadData()
{
    static constexpr std::string_view kEnd = "\r\n.\r\n";
    std::string data;
    for (;;)
    {
        // The header and body arrive in pieces: only a whole "." line ends them.
        const std::size_t end = m_strInbox.find(kEnd);
        if (end != std::string::npos)
        {
            data += m_strInbox.substr(0, end + kEnd.size());
            m_strInbox.erase(0, end + kEnd.size());
            break;
        }
        const std::size_t keep = m_strInbox.size() < kEnd.size() ? m_strInbox.size() : kEnd.size();
        data += m_strInbox.substr(0, m_strInbox.size() - keep);
        m_strInbox.erase(0, m_strInbox.size() - keep);
        if (m_nClient < 0 || m_bStop)
            return false;
        pollfd entry{m_nClient, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(m_stepTimeout.count()));
        if (ready <= 0)
            return false;
        char buffer[16384];
        const ssize_t n = ::recv(m_nClient, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_strInbox.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(m_mutex);
    m_strData = std::move(data);
    return true;
}

// After the script: records whatever else the client sends until it closes or Finish is called.
void CScriptedServer::Drain()
{
    while (m_nClient >= 0 && !m_bStop)
    {
        std::string line;
        if (ReadLine(line))
            continue;
        pollfd entry{m_nClient, POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0)
        {
            char byte;
            if (::recv(m_nClient, &byte, 1, MSG_PEEK) <= 0)
                break;
        }
    }
    if (!m_strInbox.empty())
        Record(m_strInbox);
    CloseClient();
}

} // namespace testsupport
