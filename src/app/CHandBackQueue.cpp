#include "app/CHandBackQueue.h"

#include <utility>

void CHandBackQueue::Begin()
{
    m_members.clear();
    m_nWorking = 1;
}

bool CHandBackQueue::HandBack(const Member& member)
{
    if (m_nWorking <= 1)
        return false;
    m_members.push_back(member);
    m_members.back().holdsDayPlace = false;
    --m_nWorking;
    return true;
}

void CHandBackQueue::GiveBack(const Member& member)
{
    m_members.push_back(member);
}

bool CHandBackQueue::Take(Member& member)
{
    if (m_members.empty())
        return false;
    member = std::move(m_members.front());
    m_members.pop_front();
    return true;
}

bool CHandBackQueue::ResumeAlone()
{
    if (m_members.empty())
        return false;
    m_nWorking = 1;
    return true;
}
