#include <gtest/gtest.h>

#include <string>

#include "app/CHandBackQueue.h"

namespace
{

CHandBackQueue::Member MemberAt(const std::string& address, bool holdsDayPlace)
{
    CHandBackQueue::Member member;
    member.pending.address = address;
    member.name = address;
    member.holdsDayPlace = holdsDayPlace;
    return member;
}

} // namespace

// Sessions retire one by one until one is left, which never does: a server that takes fewer
// connections than the list asks for still gets every member. The members come back in the
// order they were handed back, without the places of the day they held.
TEST(HandBackQueue, TheLastSessionNeverRetires)
{
    CHandBackQueue queue;
    queue.Begin();
    queue.Join();
    queue.Join(); // three sessions at work

    EXPECT_TRUE(queue.HandBack(MemberAt("a@x", true)));
    queue.GiveBack(MemberAt("b@x", false)); // taken ahead by the session that retired
    EXPECT_TRUE(queue.HandBack(MemberAt("c@x", true)));
    EXPECT_FALSE(queue.HandBack(MemberAt("d@x", true))) << "the last session retired";

    for (const char* address : {"a@x", "b@x", "c@x"})
    {
        CHandBackQueue::Member member;
        ASSERT_TRUE(queue.Take(member)) << address;
        EXPECT_EQ(member.pending.address, address);
        EXPECT_FALSE(member.holdsDayPlace) << address;
    }
    CHandBackQueue::Member member;
    EXPECT_FALSE(queue.Take(member)) << "d@x stayed with its session";
}

// A member handed back after the other sessions found the pass at its end has one session
// at work again to deliver it, which may not retire in turn; a new pass forgets what the last
// one left.
TEST(HandBackQueue, AMemberHandedBackLateIsDeliveredByOneSessionAlone)
{
    CHandBackQueue queue;
    queue.Begin();
    queue.Join();
    EXPECT_FALSE(queue.ResumeAlone()) << "nothing handed back";

    ASSERT_TRUE(queue.HandBack(MemberAt("a@x", false)));
    queue.Leave(); // the other session found the pass at its end
    ASSERT_TRUE(queue.ResumeAlone());
    EXPECT_FALSE(queue.HandBack(MemberAt("b@x", false))) << "the session working alone retired";

    queue.Begin();
    CHandBackQueue::Member member;
    EXPECT_FALSE(queue.Take(member)) << "a member of the last pass came back";
    EXPECT_FALSE(queue.ResumeAlone());
}
