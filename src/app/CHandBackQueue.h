#pragma once

#include <deque>

#include "app/ISessionDesk.h"

// The members that sessions retiring from a pass handed back, for the sessions still at work
// to deliver, and how many sessions are at work: the last one never retires, so a server that
// takes fewer parallel connections than the list asks for gets as many as it takes and the
// pass still reaches its end. Not locked: the run calls it under its own lock.
class CHandBackQueue
{
public:
    using Member = ISessionDesk::Member;

    // A pass begins: its first session is at work, nothing is handed back.
    void Begin();
    // Another session of the pass is at work.
    void Join() { ++m_nWorking; }
    // A session ended its work, with nothing to hand back.
    void Leave() { --m_nWorking; }
    // Takes the member of a session that cannot connect and retires it; false (and nothing
    // taken) for the last session at work. The member's place of the day is not handed on:
    // the session that takes it over takes a place of its own.
    bool HandBack(const Member& member);
    // Takes back the member a retiring session had taken ahead of the one it handed back.
    void GiveBack(const Member& member);
    // The member handed back first; false when none is waiting.
    bool Take(Member& member);
    // Once every session ended: true when a member was handed back after the others had found
    // the pass at its end, and one session is at work again to deliver it.
    bool ResumeAlone();

private:
    std::deque<Member> m_members;
    int m_nWorking = 0; // the sessions of the pass not yet ended or retired
};
