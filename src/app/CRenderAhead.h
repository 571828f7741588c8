#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "mime/CMailMessage.h"

// Renders one message at a time on a thread of its own, so that a session sends a message
// while the next one is rendered and signed: a signature costs more than the rest of a
// message's rendering, and would otherwise keep the connection idle. The thread starts with
// the first message asked for; a thread that cannot be started leaves the rendering to the
// caller's thread, as before.
class CRenderAhead
{
public:
    // Renders a message; null when it cannot be built.
    using Render = std::function<std::unique_ptr<CMailMessage>()>;

    CRenderAhead() = default;
    ~CRenderAhead();
    CRenderAhead(const CRenderAhead&) = delete;
    CRenderAhead& operator=(const CRenderAhead&) = delete;

    // Starts rendering a message; the one started before must have been taken.
    void Start(Render render);
    // Whether a message was started and not taken yet.
    bool Pending() const { return m_bPending; }
    // Waits for the message started last and hands it over (null when it could not be built).
    std::unique_ptr<CMailMessage> Take();

private:
    void Work();

    // Owned by the caller's thread alone.
    bool m_bPending = false;
    // Shared with the rendering thread, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Render m_job; // waiting for the thread
    std::unique_ptr<CMailMessage> m_result;
    bool m_bDone = false; // m_result holds the last job's message
    bool m_bStopping = false;
    std::thread m_thread;
};
