#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/CMembersAhead.h"
#include "app/CRenderAhead.h"
#include "app/CRenderPool.h"
#include "app/ISessionDesk.h"
#include "mime/CMailMessage.h"

namespace
{

// Holds the threads that wait on it until it is opened.
class CGate
{
public:
    void Open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_bOpen = true;
        }
        m_opened.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_bOpen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

std::unique_ptr<CMailMessage> MessageWithSubject(const std::string& subject)
{
    auto message = std::make_unique<CMailMessage>();
    message->m_strSubject = subject;
    return message;
}

std::string SubjectOf(const std::unique_ptr<CMailMessage>& message)
{
    return message ? message->m_strSubject : "(none)";
}

// Keeps the pool's only thread busy until the gate opens.
void Occupy(CRenderPool& pool, CGate& gate)
{
    std::vector<CRenderPool::Task> tasks;
    tasks.push_back([&gate] { gate.Wait(); });
    ASSERT_TRUE(pool.Post(std::move(tasks)));
}

} // namespace

// Messages come out in the order they were started, whatever order their renderings end in;
// one that could not be built comes out as null in its place.
TEST(RenderAhead, MessagesComeOutInTheOrderTheyWereStarted)
{
    constexpr int kCount = 6;
    CRenderPool pool(4);
    CGate gates[kCount];
    CRenderAhead ahead(&pool);
    std::vector<CRenderAhead::Render> renders;
    for (int i = 0; i < kCount; ++i)
        renders.push_back(
            [&gates, i]
            {
                gates[i].Wait();
                return i == 2 ? nullptr : MessageWithSubject("message " + std::to_string(i));
            });
    ahead.Start(std::move(renders));
    EXPECT_EQ(ahead.Count(), static_cast<std::size_t>(kCount));
    // The later ones finish first; a message not begun yet is rendered by the taker.
    std::thread opener(
        [&gates]
        {
            for (int i = kCount - 1; i >= 0; --i)
                gates[i].Open();
        });
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(SubjectOf(ahead.Take()), i == 2 ? "(none)" : "message " + std::to_string(i));
    opener.join();
    EXPECT_FALSE(ahead.Pending());
    EXPECT_EQ(ahead.Take(), nullptr);
}

// A message the pool has not come to when it is taken is rendered by the taker at once, not
// waited for behind the pool's other work; without a thread to render on every message is
// rendered as it is started.
TEST(RenderAhead, AMessageNotBegunIsRenderedByTheTaker)
{
    const std::thread::id caller = std::this_thread::get_id();
    {
        CRenderPool pool(1);
        CGate busy;
        Occupy(pool, busy);
        CRenderAhead ahead(&pool);
        std::thread::id renderedOn;
        ahead.Start(
            [&renderedOn]
            {
                renderedOn = std::this_thread::get_id();
                return MessageWithSubject("taken");
            });
        EXPECT_EQ(SubjectOf(ahead.Take()), "taken");
        EXPECT_EQ(renderedOn, caller);
        busy.Open();
    }
    CRenderPool none(0);
    CRenderAhead ahead(&none);
    int rendered = 0;
    ahead.Start(
        [&rendered]
        {
            ++rendered;
            return MessageWithSubject("at once");
        });
    EXPECT_EQ(rendered, 1);
    EXPECT_EQ(SubjectOf(ahead.Take()), "at once");
}

// Without the run's pool the messages are rendered on a thread of the object's own, in order.
TEST(RenderAhead, WithoutAPoolItRendersOnAThreadOfItsOwn)
{
    CRenderAhead ahead;
    CGate started;
    CGate finish;
    std::thread::id renderedOn;
    ahead.Start(
        [&]
        {
            renderedOn = std::this_thread::get_id();
            started.Open();
            finish.Wait();
            return MessageWithSubject("first");
        });
    ahead.Start([] { return MessageWithSubject("second"); });
    started.Wait();
    finish.Open();
    EXPECT_EQ(SubjectOf(ahead.Take()), "first");
    EXPECT_NE(renderedOn, std::this_thread::get_id());
    EXPECT_EQ(SubjectOf(ahead.Take()), "second");
}

// What is dropped and not begun never runs, and a rendering under way is waited for, so that
// nothing it uses is left in use; the pool may still hold the dropped tasks, and runs them
// harmlessly after the object is gone.
TEST(RenderAhead, DroppedRenderingsNeverRunAndOneUnderWayIsWaitedFor)
{
    std::atomic<int> ran = 0;
    {
        CRenderPool pool(1);
        CGate busy;
        Occupy(pool, busy);
        {
            CRenderAhead ahead(&pool);
            for (int i = 0; i < 3; ++i)
                ahead.Start(
                    [&ran]
                    {
                        ++ran;
                        return MessageWithSubject("dropped");
                    });
            ahead.Drop();
            EXPECT_FALSE(ahead.Pending());
            ahead.Start([] { return MessageWithSubject("after the drop"); });
            EXPECT_EQ(SubjectOf(ahead.Take()), "after the drop");
            for (int i = 0; i < 2; ++i)
                ahead.Start(
                    [&ran]
                    {
                        ++ran;
                        return MessageWithSubject("never taken");
                    });
        } // the object goes with two renderings queued in the pool behind the busy task
        busy.Open();
    } // the pool ends after its queue: the dropped tasks do nothing
    EXPECT_EQ(ran, 0);

    CRenderPool pool(2);
    CGate started;
    CGate finish;
    std::atomic<bool> finished = false;
    {
        CRenderAhead ahead(&pool);
        ahead.Start(
            [&]
            {
                started.Open();
                finish.Wait();
                finished = true;
                return MessageWithSubject("under way");
            });
        started.Wait();
        std::thread opener(
            [&finish]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                finish.Open();
            });
        ahead.Drop();
        EXPECT_TRUE(finished);
        opener.join();
    }
}

// Several objects share one pool from threads of their own, as the sessions of a run do: each
// gets its own messages, in its own order.
TEST(RenderAhead, SessionsShareOnePool)
{
    constexpr int kSessions = 3;
    constexpr int kMessages = 200;
    CRenderPool pool(CRenderPool::SigningThreads());
    std::vector<std::thread> sessions;
    std::atomic<int> wrong = 0;
    for (int s = 0; s < kSessions; ++s)
        sessions.emplace_back(
            [&pool, &wrong, s]
            {
                CRenderAhead ahead(&pool);
                int taken = 0;
                for (int i = 0; i < kMessages; ++i)
                {
                    ahead.Start([s, i]
                                { return MessageWithSubject(std::to_string(s * 1000 + i)); });
                    if (ahead.Count() > 8 &&
                        SubjectOf(ahead.Take()) != std::to_string(s * 1000 + taken++))
                        ++wrong;
                }
                while (ahead.Pending())
                    if (SubjectOf(ahead.Take()) != std::to_string(s * 1000 + taken++))
                        ++wrong;
            });
    for (std::thread& session : sessions)
        session.join();
    EXPECT_EQ(wrong, 0);
}

namespace
{

// A desk that hands out its members in order; one whose address begins with "log" is not
// given ahead (its turn brings log lines of its own), as the run does.
class CAheadDesk : public ISessionDesk
{
public:
    explicit CAheadDesk(std::vector<std::string> addresses)
        : m_addresses(addresses.begin(), addresses.end())
    {
    }

    bool aborted = false;
    int aheadTakes = 0; // members handed out ahead

    bool TakeMember(Member& member) override { return Next(member); }
    bool TakeMemberAhead(Member& member) override
    {
        if (m_addresses.empty() || m_addresses.front().starts_with("log"))
            return false;
        ++aheadTakes;
        return Next(member);
    }
    bool GoesOn() const override { return !aborted; }
    void Starting(const Member&) override {}
    bool HandBack(const Member&) override { return false; }
    void GiveBack(const Member&) override {}
    bool WaitToStart(Member&, bool& waitedLong) override
    {
        waitedLong = false;
        return true;
    }
    bool MayStartNow(Member&) override { return true; }
    void WentOut(Member&) override {}
    BackOffEnd BackOff(const std::string&) override { return BackOffEnd::Fail; }
    void Record(const Member&, Outcome, const std::string&, FollowUps&) override {}
    bool SetsLimits() const override { return false; }
    void Log(const std::string&) override {}
    bool ConnectFailed(CConnectFailureStreak::Server, SessionStep, const std::string&) override
    {
        return false;
    }
    bool MayOpen(bool& trial) override
    {
        trial = false;
        return true;
    }
    void Opened(bool, bool, SessionStep) override {}
    void SignInLost(const std::string&) override {}
    void WarnUncheckedCertificates() override {}
    void WarnUnverifiedUpgrade() override {}
    void WarnNoWindow(const std::string&) override {}
    bool Aborted() const override { return aborted; }
    void CatchUp() override {}

private:
    bool Next(Member& member)
    {
        if (m_addresses.empty())
            return false;
        member = {};
        member.pending.address = m_addresses.front();
        member.pending.line = ++m_nLine;
        member.name = "Name of " + m_addresses.front();
        m_addresses.pop_front();
        return true;
    }

    std::deque<std::string> m_addresses;
    std::uint64_t m_nLine = 0;
};

std::vector<std::string> Addresses(int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("m" + std::to_string(i) + "@example.org");
    return addresses;
}

// The member's message names its member, so that a message handed over with another member
// shows.
CMembersAhead::Render RenderForMember()
{
    return [](const ISessionDesk::Member& member)
    { return MessageWithSubject(member.name + " " + std::to_string(member.pending.line)); };
}

} // namespace

// Members are taken ahead in their order, half the depth at a time, each handed over with its
// own message; the fill stops at a member the desk keeps for its turn, and after an abort.
TEST(MembersAhead, TakesMembersInOrderWithTheirOwnMessages)
{
    CRenderPool pool(2);
    CAheadDesk desk(Addresses(10));
    CMembersAhead ahead(desk, &pool, RenderForMember());
    ahead.Fill(4);
    EXPECT_EQ(ahead.Count(), 4u);
    std::vector<std::string> seen;
    ISessionDesk::Member member;
    std::unique_ptr<CMailMessage> message;
    for (int i = 0; i < 7; ++i)
    {
        ahead.Fill(4);
        // Never more than the depth, and refilled once half of it is left.
        EXPECT_LE(ahead.Count(), 4u);
        EXPECT_GT(ahead.Count(), 2u);
        ASSERT_TRUE(ahead.Take(member, message));
        seen.push_back(member.pending.address);
        EXPECT_EQ(SubjectOf(message), member.name + " " + std::to_string(member.pending.line));
    }
    const std::vector<std::string> all = Addresses(10);
    EXPECT_EQ(seen, std::vector<std::string>(all.begin(), all.begin() + 7));
    EXPECT_EQ(desk.aheadTakes, 10);
    // The rest, once the desk has none left.
    ahead.Fill(4);
    for (int i = 7; i < 10; ++i)
    {
        ASSERT_TRUE(ahead.Take(member, message));
        EXPECT_EQ(member.pending.address, all[static_cast<std::size_t>(i)]);
    }
    EXPECT_FALSE(ahead.Take(member, message));

    CAheadDesk logs({"a@example.org", "b@example.org", "log@example.org", "c@example.org"});
    CMembersAhead stops(logs, &pool, RenderForMember());
    stops.Fill(16);
    EXPECT_EQ(stops.Count(), 2u);

    CAheadDesk aborted(Addresses(3));
    aborted.aborted = true;
    CMembersAhead none(aborted, &pool, RenderForMember());
    none.Fill(16);
    EXPECT_TRUE(none.Empty());
}

// Without a pool (a list that does not sign) nothing is taken ahead; members given up come
// back in order without their messages, for the session to deliver or give back.
TEST(MembersAhead, NothingAheadWithoutAPoolAndReleaseGivesTheMembersBack)
{
    CAheadDesk unsignedDesk(Addresses(3));
    CMembersAhead unsignedAhead(unsignedDesk, nullptr, RenderForMember());
    unsignedAhead.Fill(16);
    EXPECT_TRUE(unsignedAhead.Empty());
    EXPECT_EQ(unsignedDesk.aheadTakes, 0);

    CRenderPool pool(1);
    CGate busy;
    Occupy(pool, busy);
    CAheadDesk desk(Addresses(5));
    std::atomic<int> rendered = 0;
    CMembersAhead ahead(desk, &pool,
                        [&rendered](const ISessionDesk::Member& member)
                        {
                            ++rendered;
                            return MessageWithSubject(member.pending.address);
                        });
    ahead.Fill(4);
    const std::deque<ISessionDesk::Member> released = ahead.Release();
    busy.Open();
    ASSERT_EQ(released.size(), 4u);
    for (std::size_t i = 0; i < released.size(); ++i)
        EXPECT_EQ(released[i].pending.address, Addresses(5)[i]);
    EXPECT_TRUE(ahead.Empty());
    // The next fill goes on with the desk's next member.
    ahead.Fill(4);
    ISessionDesk::Member member;
    std::unique_ptr<CMailMessage> message;
    ASSERT_TRUE(ahead.Take(member, message));
    EXPECT_EQ(member.pending.address, Addresses(5)[4]);
    EXPECT_EQ(SubjectOf(message), Addresses(5)[4]);
    EXPECT_EQ(rendered, 1);
}
