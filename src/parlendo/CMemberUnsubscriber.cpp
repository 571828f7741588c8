/*
 * Makes unsubscriptions one after another on a worker thread while the callers wait. Unsubscribe
 * queues a request with a deadline and a promise and blocks on its future; Work takes requests
 * from the front, lets Make try each one, reports a success and then answers the promise. The
 * mutex guards the queue and the stop flag and is free while a table is worked on. A request
 * points to its list, which therefore has to outlive it.
 */
#include "parlendo/CMemberUnsubscriber.h"

#include <algorithm>
#include <utility>

#include "parlendo/CMemberTable.h"
#include "parlendo/ToolText.h"

namespace
{

using std::chrono::milliseconds;

// The subscribed status, the only one an unsubscription changes.
constexpr std::int32_t kSubscribed = 0;
// The first pause after a busy table, doubled after each try up to the longest: a run of send
// holds SQLite's lock for one member's update (well below a millisecond), so most changes land
// at the second try; a table that stays busy is asked about once a second.
constexpr milliseconds kFirstPause{50};
constexpr milliseconds kLongestPause{1000};
constexpr const char* kTooMany = "%s changes are waiting for the member table already";
constexpr const char* kNoAnswer = "the member table did not take the change within %s ms";
constexpr const char* kStopping = "the service is stopping";

} // namespace

CMemberUnsubscriber::CMemberUnsubscriber(std::string dbLink, milliseconds maxWait, Report report)
    : m_strDbLink(std::move(dbLink)), m_maxWait(maxWait), m_report(std::move(report)),
      m_worker([this] { Work(); })
{
}

CMemberUnsubscriber::~CMemberUnsubscriber()
{
    {
        // Set without the lock, the flag could change between the worker's check and its sleep;
        // the wake-up would be lost and the join would hang.
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

CMemberUnsubscriber::Outcome CMemberUnsubscriber::Unsubscribe(const CServedLists::List& list,
                                                              const std::string& address)
{
    Outcome outcome;
    std::future<Outcome> answer;
    // Taken before the lock, so time spent waiting for the mutex and in the queue counts against
    // the wait.
    const Clock::time_point deadline = Clock::now() + m_maxWait;
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        if (m_bStopping || m_waiting.size() >= kMaxWaiting)
        {
            outcome.error = m_bStopping ? std::string(kStopping)
                                        : FormatToolText(kTooMany, {std::to_string(kMaxWaiting)});
            return outcome;
        }
        m_waiting.push_back({&list, address, deadline, {}});
        // The future is fetched under the lock, since the worker may take the request out of the
        // queue as soon as it is released.
        answer = m_waiting.back().answer.get_future();
    }
    m_wake.notify_one();
    if (answer.wait_until(deadline) == std::future_status::ready)
        return answer.get();
    outcome.error = FormatToolText(kNoAnswer, {std::to_string(m_maxWait.count())});
    return outcome;
}

void CMemberUnsubscriber::Work()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    while (true)
    {
        m_wake.wait(hold, [this] { return m_bStopping || !m_waiting.empty(); });
        if (m_bStopping)
            return;
        Request request = std::move(m_waiting.front());
        m_waiting.pop_front();
        hold.unlock();
        const Outcome outcome = Make(request);
        // Reported before the promise is answered, so a caller told of success knows the report
        // was made. A success that changed no row is reported too.
        if (outcome.done)
            m_report(*request.list, request.address, outcome);
        request.answer.set_value(outcome);
        hold.lock();
    }
}

// Pauses run 50, 100, 200, 400, 800, then 1000 ms. With a wait of 2000 ms and tries that fail at
// once, they start at 0, 50, 150, 350, 750 and 1550 ms; the next would fall at 2550, so it gives
// up without sleeping.
CMemberUnsubscriber::Outcome CMemberUnsubscriber::Make(const Request& request) const
{
    Outcome outcome;
    milliseconds pause = kFirstPause;
    // A try starts only while its request still waits for it.
    while (Clock::now() < request.deadline && !Attempt(request, outcome))
    {
        if (Clock::now() + pause >= request.deadline)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
    return outcome;
}

bool CMemberUnsubscriber::Attempt(const Request& request, Outcome& outcome) const
{
    const CServedLists::List& list = *request.list;
    outcome.changed.clear();
    CMemberTable table(m_strDbLink, list.table);
    std::vector<CMemberTable::Row> rows;
    if (!table.Open(outcome.error) || !table.FindMember(request.address, rows, outcome.error))
        return false;

    // The rows were read before the transaction begins, which is why each update checks the old
    // status again.
    platform::COdbcDatabase& database = table.Database();
    if (!database.BeginTransaction())
    {
        outcome.error = database.LastError();
        return false;
    }
    for (const CMemberTable::Row& row : rows)
    {
        bool changed = false;
        // A NULL status is an empty optional, which also differs from 0, so such rows are skipped.
        if (row.status != kSubscribed)
            continue;
        if (!table.UpdateStatusFrom(row.email, kSubscribed, list.statusUnsubscribed, changed,
                                    outcome.error))
        {
            database.Rollback();
            outcome.changed.clear();
            return false;
        }
        if (changed)
            outcome.changed.push_back({row.email, list.statusUnsubscribed});
    }
    if (!database.Commit())
    {
        outcome.error = database.LastError();
        database.Rollback();
        outcome.changed.clear();
        return false;
    }
    outcome.done = true;
    // An earlier try of the same request may have left its error here.
    outcome.error.clear();
    return true;
}
