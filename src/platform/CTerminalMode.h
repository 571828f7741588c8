#pragma once

namespace platform
{

// Switches a terminal to key-at-a-time input without echo and without signal keys (Ctrl-C
// arrives as a byte) while it lives, and puts the saved settings back on every way out: its
// destruction, exit() from any thread, and fatal signals (the handler restores the terminal,
// then hands the signal on to the handler that was there before). One instance at a time; a
// second one, or one on a descriptor that is not a terminal, stays inactive.
class CTerminalMode
{
public:
    explicit CTerminalMode(int fd);
    ~CTerminalMode();
    CTerminalMode(const CTerminalMode&) = delete;
    CTerminalMode& operator=(const CTerminalMode&) = delete;

    bool IsActive() const { return m_bActive; }

private:
    bool m_bActive = false;
};

} // namespace platform
