#include "app/CRenderAhead.h"

#include <condition_variable>
#include <mutex>
#include <utility>

struct CRenderAhead::Slot
{
    enum class State
    {
        Waiting, // not begun: whoever comes first renders it
        Rendering,
        Done,
        Dropped, // never to be rendered
    };
    Render render;
    std::unique_ptr<CMailMessage> message;
    State state = State::Waiting;
};

struct CRenderAhead::Shared
{
    std::mutex mutex;
    std::condition_variable done; // a slot became Done
};

CRenderAhead::CRenderAhead(CRenderPool* pool) : m_pShared(std::make_shared<Shared>()), m_pPool(pool)
{
}

CRenderAhead::~CRenderAhead()
{
    Drop();
    // Its thread, if it has one, ends here with nothing left but dropped slots.
    m_pOwnThread.reset();
}

void CRenderAhead::Start(Render render)
{
    std::vector<Render> renders;
    renders.push_back(std::move(render));
    Start(std::move(renders));
}

void CRenderAhead::Start(std::vector<Render> renders)
{
    if (m_pPool == nullptr)
    {
        m_pOwnThread = std::make_unique<CRenderPool>(1);
        m_pPool = m_pOwnThread.get();
    }
    std::vector<std::shared_ptr<Slot>> slots;
    std::vector<CRenderPool::Task> tasks;
    for (Render& render : renders)
    {
        auto slot = std::make_shared<Slot>();
        slot->render = std::move(render);
        m_slots.push_back(slot);
        // The task keeps the slot and the shared state alive: it may run after this object
        // has dropped the slot, and then does nothing.
        tasks.push_back([shared = m_pShared, slot] { RenderIfWaiting(*shared, *slot); });
        slots.push_back(std::move(slot));
    }
    if (!m_pPool->Post(std::move(tasks)))
        for (const std::shared_ptr<Slot>& slot : slots)
            RenderIfWaiting(*m_pShared, *slot); // no thread: here and now
}

std::unique_ptr<CMailMessage> CRenderAhead::Take()
{
    if (m_slots.empty())
        return nullptr;
    const std::shared_ptr<Slot> slot = std::move(m_slots.front());
    m_slots.pop_front();
    // A message the threads have not come to yet is not waited for.
    RenderIfWaiting(*m_pShared, *slot);
    std::unique_lock lock(m_pShared->mutex);
    m_pShared->done.wait(lock, [&slot] { return slot->state == Slot::State::Done; });
    return std::move(slot->message);
}

void CRenderAhead::Drop()
{
    std::unique_lock lock(m_pShared->mutex);
    for (const std::shared_ptr<Slot>& slot : m_slots)
    {
        if (slot->state == Slot::State::Waiting)
        {
            slot->state = Slot::State::Dropped;
            slot->render = nullptr;
        }
        m_pShared->done.wait(lock, [&slot] { return slot->state != Slot::State::Rendering; });
    }
    lock.unlock();
    m_slots.clear();
}

void CRenderAhead::RenderIfWaiting(Shared& shared, Slot& slot)
{
    Render render;
    {
        const std::lock_guard lock(shared.mutex);
        if (slot.state != Slot::State::Waiting)
            return;
        slot.state = Slot::State::Rendering;
        render = std::move(slot.render);
    }
    std::unique_ptr<CMailMessage> message = render();
    render = nullptr; // what it holds (a member, a reference to the run) goes with its work
    {
        const std::lock_guard lock(shared.mutex);
        slot.message = std::move(message);
        slot.state = Slot::State::Done;
    }
    shared.done.notify_all();
}
