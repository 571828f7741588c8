#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/CRenderPool.h"
#include "mime/CMailMessage.h"

// Renders messages before their turn, so that a session sends one message while the next ones
// are rendered and signed: a signature costs more than the rest of a message's rendering, and
// would otherwise keep the connection idle. The messages are handed over in the order they
// were started. With the run's pool several are rendered at once; without one they are
// rendered one at a time on a thread of this object's own, started with the first message. A
// message whose rendering has not begun when it is taken is rendered by the caller at once
// rather than waited for, and so is every message when no thread can be started.
class CRenderAhead
{
public:
    // Renders a message; null when it cannot be built.
    using Render = std::function<std::unique_ptr<CMailMessage>()>;

    // `pool` (the run's, if it has one) must outlive this object.
    explicit CRenderAhead(CRenderPool* pool = nullptr);
    // Drops what was not taken (see Drop).
    ~CRenderAhead();
    CRenderAhead(const CRenderAhead&) = delete;
    CRenderAhead& operator=(const CRenderAhead&) = delete;

    // Starts rendering a message after those started before.
    void Start(Render render);
    // Starts rendering the messages, in their order, after those started before.
    void Start(std::vector<Render> renders);
    // Whether a message was started and not taken yet.
    bool Pending() const { return !m_slots.empty(); }
    // How many were started and not taken yet.
    std::size_t Count() const { return m_slots.size(); }
    // Hands over the oldest message started and not taken, once it is rendered (null when it
    // could not be built, or when none is pending).
    std::unique_ptr<CMailMessage> Take();
    // Drops every message started and not taken: a rendering not begun never runs, one under
    // way is waited for, so that nothing it uses is left in use.
    void Drop();

private:
    struct Slot;
    struct Shared;

    // Renders the slot's message now, on this thread, unless another thread has begun it.
    static void RenderIfWaiting(Shared& shared, Slot& slot);

    // Owned by the caller's thread alone; the slots' states are shared under m_pShared's lock.
    std::deque<std::shared_ptr<Slot>> m_slots; // started and not taken, oldest first
    std::shared_ptr<Shared> m_pShared;
    CRenderPool* m_pPool;                      // non-owning: the run's, or m_pOwnThread
    std::unique_ptr<CRenderPool> m_pOwnThread; // without the run's pool: a thread of its own
};
