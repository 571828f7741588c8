#include "app/CRenderAhead.h"

#include <system_error>
#include <utility>

CRenderAhead::~CRenderAhead()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CRenderAhead::Start(Render render)
{
    m_bPending = true;
    if (!m_thread.joinable())
    {
        try
        {
            m_thread = std::thread(&CRenderAhead::Work, this);
        }
        catch (const std::system_error&)
        {
            // No thread: the message is rendered here and now.
            m_result = render();
            m_bDone = true;
            return;
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_job = std::move(render);
        m_bDone = false;
    }
    m_changed.notify_all();
}

std::unique_ptr<CMailMessage> CRenderAhead::Take()
{
    if (!m_bPending)
        return nullptr;
    m_bPending = false;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_bDone; });
    m_bDone = false;
    return std::move(m_result);
}

void CRenderAhead::Work()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_job || m_bStopping; });
        if (m_bStopping)
            return;
        Render job = std::move(m_job);
        m_job = nullptr;
        lock.unlock();
        std::unique_ptr<CMailMessage> message = job();
        lock.lock();
        m_result = std::move(message);
        m_bDone = true;
        m_changed.notify_all();
    }
}
