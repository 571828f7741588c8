#include <gtest/gtest.h>

#include <future>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "support/CFakeRun.h"
#include "ui/CTerminalProgressView.h"

namespace
{

using namespace std::chrono_literals;

// A pseudo-terminal whose output side is read continuously, so that the view never blocks on
// a full terminal buffer, and whose keyboard side the test types on.
class CPseudoTerminal
{
public:
    CPseudoTerminal()
    {
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = 80;
        m_bOpen = ::openpty(&m_nMaster, &m_nSlave, nullptr, nullptr, &size) == 0;
        if (m_bOpen)
            m_reader = std::thread([this] { Read(); });
    }
    ~CPseudoTerminal()
    {
        m_bStop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_bOpen)
        {
            ::close(m_nSlave);
            ::close(m_nMaster);
        }
    }

    bool IsOpen() const { return m_bOpen; }
    int Slave() const { return m_nSlave; }
    void Type(const std::string& keys) const
    {
        ASSERT_EQ(::write(m_nMaster, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Keys typed before the view switches the terminal to key-at-a-time mode would go through
    // the line discipline (Ctrl-C dropped, 'a' echoed and held until a line end).
    bool WaitForKeyMode() const
    {
        const auto deadline = std::chrono::steady_clock::now() + CFakeRun::kMaxWait;
        termios now = {};
        while (::tcgetattr(m_nSlave, &now) == 0 && (now.c_lflag & ICANON) != 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return (now.c_lflag & ICANON) == 0;
    }
    std::string Screen()
    {
        std::lock_guard lock(m_mutex);
        return m_strOutput;
    }
    bool WaitForText(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + CFakeRun::kMaxWait;
        while (Screen().find(text) == std::string::npos)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    void Read()
    {
        while (!m_bStop)
        {
            pollfd fd = {m_nMaster, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(m_nMaster, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_strOutput.append(buffer, static_cast<size_t>(got));
        }
    }

    bool m_bOpen = false;
    int m_nMaster = -1;
    int m_nSlave = -1;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::string m_strOutput;
    std::thread m_reader;
};

struct KeyCase
{
    const char* name;
    const char* open; // the key that asks the question
    const char* answer;
    int aborts;
    int completed; // of 100 items, the run held inside the third
};

TEST(TerminalProgressView, FooterAndAbortQuestionThroughAPseudoTerminal)
{
    const KeyCase cases[] = {
        {"a then y aborts", "a", "y", 1, 3},
        {"Ctrl-C then y aborts", "\x03", "y", 1, 3},
        // A 'y' after the 'n' finds the question closed and must not abort either.
        {"a then n goes on", "a", "ny", 0, 100},
    };
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPseudoTerminal tty;
        ASSERT_TRUE(tty.IsOpen());
        termios before = {};
        ASSERT_EQ(::tcgetattr(tty.Slave(), &before), 0);

        CTerminalProgressView view(tty.Slave(), tty.Slave(), tty.Slave());
        CFakeRun run(view, 100, 3);
        auto modal = std::async(std::launch::async, [&] { return view.RunModal(run.Control()); });
        run.Start();
        const CFakeRun::CUnblock unblock(run, view);

        // Held inside the third item: the footer shows the counts before it and 2 of 100.
        ASSERT_TRUE(run.WaitUntilHeld());
        EXPECT_TRUE(tty.WaitForText("List: Members"));
        EXPECT_TRUE(tty.WaitForText(CFakeRun::Counter(2, 100)));
        EXPECT_TRUE(tty.WaitForText("]   2%"));

        ASSERT_TRUE(tty.WaitForKeyMode());
        tty.Type(c.open);
        ASSERT_TRUE(tty.WaitForText(
            "Abort Send: Are you sure you want to abort the current send process?"));
        ASSERT_TRUE(tty.WaitForText("Abort? [y/n]"));
        tty.Type(c.answer);
        if (c.aborts > 0)
        {
            ASSERT_TRUE(tty.WaitForText("Abort requested"));
        }
        run.Release();

        ASSERT_EQ(modal.wait_for(CFakeRun::kMaxWait), std::future_status::ready);
        EXPECT_EQ(modal.get(), IProgressView::ModalEnd::Finished);
        EXPECT_EQ(run.AbortRequests(), c.aborts);
        EXPECT_EQ(run.Completed(), c.completed);
        EXPECT_TRUE(tty.WaitForText(CFakeRun::Counter(c.completed, 100)));

        termios after = {};
        ASSERT_EQ(::tcgetattr(tty.Slave(), &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

} // namespace
