#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads that a run's sessions share for the work that can be done before its turn:
// rendering and signing the messages of members taken ahead, so that a session keeps its
// window full while the signatures are made beside it. Tasks start in the order they were
// posted; the threads start with the first task.
class CRenderPool
{
public:
    using Task = std::function<void()>;

    // A pool of up to `threads` threads; with none, every task is refused.
    explicit CRenderPool(std::size_t threads);
    // Tasks not started are dropped; those under way finish first.
    ~CRenderPool();
    CRenderPool(const CRenderPool&) = delete;
    CRenderPool& operator=(const CRenderPool&) = delete;

    // Queues the tasks, in their order; false when the pool has no thread (none asked for, or
    // none could be started), and the caller does the work itself. One thread is woken for
    // them, and each thread that takes a task wakes another while tasks are left: the wake-ups
    // are made by the pool's threads, not by the poster, for whom each would cost about as much
    // as rendering an unsigned message.
    bool Post(std::vector<Task> tasks);

    // The threads for a run that signs its messages: one a processor, up to kMaxSigningThreads.
    static std::size_t SigningThreads();

    // An RSA-2048 signature takes a processor about 0.25 ms, the rest of a message on loopback
    // about a third of that: four threads sign as fast as a window sends, and leave the other
    // processors to the sessions, the server and the database.
    static constexpr std::size_t kMaxSigningThreads = 4;

private:
    // Starts the threads once; false when none could be started.
    bool StartThreads();
    void Work();

    const std::size_t m_nThreads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
    std::size_t m_nIdle = 0; // threads waiting for a task
    bool m_bStarted = false;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};
