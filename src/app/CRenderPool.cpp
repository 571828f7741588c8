#include "app/CRenderPool.h"

#include <algorithm>
#include <system_error>
#include <utility>

CRenderPool::CRenderPool(std::size_t threads) : m_nThreads(threads) {}

CRenderPool::~CRenderPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
        m_tasks.clear();
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

std::size_t CRenderPool::SigningThreads()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxSigningThreads);
}

bool CRenderPool::Post(std::vector<Task> tasks)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!StartThreads())
            return false;
        for (Task& task : tasks)
            m_tasks.push_back(std::move(task));
    }
    m_changed.notify_one();
    return true;
}

bool CRenderPool::StartThreads()
{
    if (!m_bStarted)
    {
        m_bStarted = true;
        try
        {
            while (m_threads.size() < m_nThreads)
                m_threads.emplace_back(&CRenderPool::Work, this);
        }
        catch (const std::system_error&)
        {
            // Fewer threads than asked for share the work; with none the callers do it.
        }
    }
    return !m_threads.empty();
}

void CRenderPool::Work()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        ++m_nIdle;
        m_changed.wait(lock, [this] { return !m_tasks.empty() || m_bStopping; });
        --m_nIdle;
        if (m_bStopping)
            return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        const bool more = !m_tasks.empty() && m_nIdle > 0;
        lock.unlock();
        if (more)
            m_changed.notify_one();
        task();
        task = nullptr; // what the task holds goes before the lock is taken again
        lock.lock();
    }
}
