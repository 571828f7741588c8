#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

// A sending rate as a sliding window: at most `messages` message starts in any span of
// `window`, counted when each message starts (its MAIL FROM goes out), so that the rate holds
// at the server whatever the number of connections. Not locked: its owner serialises the calls.
class CRateWindow
{
public:
    using Clock = std::chrono::steady_clock;

    // A window of zero messages sets no limit.
    CRateWindow(int messages, std::chrono::seconds window)
        : m_nMessages(messages > 0 ? static_cast<std::size_t>(messages) : 0), m_window(window)
    {
    }

    bool Limits() const { return m_nMessages > 0; }

    // Takes a place for a message starting at `now` when the window has one. Otherwise false
    // with the moment the next place frees in `freeAt`.
    bool TryStart(Clock::time_point now, Clock::time_point& freeAt);

private:
    std::size_t m_nMessages;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_starts; // the starts within the last window, oldest first
};
