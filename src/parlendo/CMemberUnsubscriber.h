#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parlendo/CServedLists.h"

// Unsubscribes members in their list's table for the unsubscribe service: every row of the
// member (MemberKey) whose status is 0 gets the list's UNSUBSCRIBED status, in one
// transaction; rows of any other status stay as they are.
//
// The changes are made one at a time by a thread of their own, so that the service's requests
// never stand in each other's way at the table. A table that is busy (a run of send writing,
// SQLite's "database is locked", a PostgreSQL lock or serialisation failure) or out of reach
// is tried again with a growing pause. A request waits for its change at most the wait it is
// allowed, however long the driver itself would wait (SQLite's waits up to 100 seconds for a
// lock, in every statement and in connecting): then it is told "not now", and its change is
// tried no more once the try in hand has ended. So a change is either made, and reported, or
// its request is answered "not now", never lost between the two.
class CMemberUnsubscriber
{
public:
    struct Change
    {
        std::string stored; // the address as the table holds it
        std::int32_t status = 0;
    };
    struct Outcome
    {
        bool done = false;           // false: the table could not be written in time
        std::vector<Change> changed; // the rows unsubscribed; none when none was subscribed
        std::string error;           // why not done (the last failure)
    };
    // Told of every change made, on the thread that made it, also of one whose request had
    // stopped waiting (its try was in hand then).
    using Report = std::function<void(const CServedLists::List& list, const std::string& address,
                                      const Outcome& outcome)>;

    // Changes waiting for their turn; past that, a request is told "not now" at once.
    static constexpr std::size_t kMaxWaiting = 256;

    CMemberUnsubscriber(std::string dbLink, std::chrono::milliseconds maxWait, Report report);
    // Ends the thread once the try in hand has ended; the changes waiting are not made.
    ~CMemberUnsubscriber();
    CMemberUnsubscriber(const CMemberUnsubscriber&) = delete;
    CMemberUnsubscriber& operator=(const CMemberUnsubscriber&) = delete;

    // Asks for the change and waits for it, at most the wait allowed.
    Outcome Unsubscribe(const CServedLists::List& list, const std::string& address);

private:
    using Clock = std::chrono::steady_clock;
    struct Request
    {
        const CServedLists::List* list = nullptr;
        std::string address;
        Clock::time_point deadline;
        std::promise<Outcome> answer;
    };

    void Work();
    Outcome Make(const Request& request) const;
    bool Attempt(const Request& request, Outcome& outcome) const;

    std::string m_strDbLink;
    std::chrono::milliseconds m_maxWait;
    Report m_report;
    std::mutex m_mutex; // guards the two below
    std::condition_variable m_wake;
    std::deque<Request> m_waiting;
    bool m_bStopping = false;
    std::thread m_worker; // last: it starts once everything else is there
};
