#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "app/CRenderAhead.h"
#include "app/CRenderPool.h"
#include "app/ISessionDesk.h"
#include "mime/CMailMessage.h"

// The members a session with a window takes before their turn, each one's message rendered
// and signed meanwhile on the run's pool, so that a window of n messages stays full while the
// signatures are made beside it. Without a pool (a list that does not sign) nothing is taken
// ahead. The members keep the order they were taken in; a message rendered ahead is held only
// until its member's turn, and a file it carries stays in the run's cache, not in the message.
class CMembersAhead
{
public:
    using Member = ISessionDesk::Member;
    // Renders a member's message; null when it cannot be built.
    using Render = std::function<std::unique_ptr<CMailMessage>(const Member&)>;

    // The desk and the pool (if any) must outlive this object; so must what `render` uses.
    CMembersAhead(ISessionDesk& desk, CRenderPool* pool, Render render);
    CMembersAhead(const CMembersAhead&) = delete;
    CMembersAhead& operator=(const CMembersAhead&) = delete;

    bool Empty() const { return m_members.empty(); }
    std::size_t Count() const { return m_members.size(); }

    // Once no more than half of `depth` members are held, takes members ahead
    // (ISessionDesk::TakeMemberAhead) until `depth` are and starts rendering their messages;
    // stops at the first member the desk does not give ahead, and takes none after an abort or
    // without a pool.
    void Fill(std::size_t depth);
    // Hands over the oldest member held and its message, once rendered (null when it could not
    // be built); false when none is held.
    bool Take(Member& member, std::unique_ptr<CMailMessage>& message);
    // Gives up every member held, oldest first, for the caller to deliver or give back; their
    // messages are dropped.
    std::deque<Member> Release();

private:
    ISessionDesk& m_desk;
    CRenderPool* m_pPool; // non-owning: the run's
    Render m_render;
    std::deque<Member> m_members; // taken ahead, oldest first; m_renders works in the same order
    CRenderAhead m_renders;
};
