#pragma once

#include <chrono>
#include <cstddef>
#include <set>

// A sending rate as a sliding window: at most `messages` message starts in any span of
// `window`, whatever the number of connections. A place is taken before the message's MAIL
// FROM is written and counted again from the moment the call that wrote it returned
// (Restamp), so that the starts hold the rate at the server's clock too, however long each
// one took to reach it. Not locked: its owner serialises the calls.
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

    // Takes a place for a message starting at `now` when the window has one (or, without
    // `take`, only says whether it has one). Otherwise false with the moment the next place
    // frees in `freeAt`.
    bool TryStart(Clock::time_point now, Clock::time_point& freeAt, bool take = true);
    // The place taken at `taken` counts from `sent` on.
    void Restamp(Clock::time_point taken, Clock::time_point sent);

private:
    std::size_t m_nMessages;
    Clock::duration m_window;
    std::multiset<Clock::time_point> m_starts; // the starts within the last window
};
