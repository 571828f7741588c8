#include "app/CMembersAhead.h"

#include <utility>

CMembersAhead::CMembersAhead(ISessionDesk& desk, CRenderPool* pool, Render render)
    : m_desk(desk), m_pPool(pool), m_render(std::move(render)), m_renders(pool)
{
}

void CMembersAhead::Fill(std::size_t depth)
{
    // Members are taken half the depth at a time, so that the pool's threads are woken once
    // for several messages rather than for each.
    if (m_pPool == nullptr || m_members.size() > depth / 2)
        return;
    std::vector<CRenderAhead::Render> renders;
    while (m_members.size() < depth && !m_desk.Aborted())
    {
        Member member;
        if (!m_desk.TakeMemberAhead(member))
            break;
        renders.push_back([this, member] { return m_render(member); });
        m_members.push_back(std::move(member));
    }
    if (!renders.empty())
        m_renders.Start(std::move(renders));
}

bool CMembersAhead::Take(Member& member, std::unique_ptr<CMailMessage>& message)
{
    if (m_members.empty())
        return false;
    member = std::move(m_members.front());
    m_members.pop_front();
    message = m_renders.Take();
    return true;
}

std::deque<CMembersAhead::Member> CMembersAhead::Release()
{
    m_renders.Drop();
    return std::exchange(m_members, {});
}
