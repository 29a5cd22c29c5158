#pragma once
// A thread that runs the jobs handed to it one after another, in the order
// they were handed over. The scan engine gives it work that must not hold
// up the scan (decoding candidates, writing to the disk) but whose order
// matters (fragment ids, a resume point saved after the finds before it).

#include <QMutex>
#include <QWaitCondition>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

class QThread;

class CJobThread
{
public:
    // At most uMaxQueued jobs wait; posting more waits for room.
    explicit CJobThread(size_t uMaxQueued);
    // Runs what is still queued, then ends the thread.
    ~CJobThread();

    void mfPost(std::function<void()> fnJob);
    // Returns once every job posted so far has run.
    void mfFlush();
    // True when no job waits or runs. Telling only to the one thread that
    // posts: nothing new arrives until it posts again, and what the jobs
    // did is then visible to it, so it may do the next job itself.
    bool mfIsIdle();
    // Runs fnIdle on the thread once the queue has stayed empty for the
    // delay after a job ran (once per such stretch; not when the thread
    // ends), and never sooner than minSpacing after its previous run: jobs
    // that trickle in then share one idle run. Set before any job.
    void mfSetIdleJob(std::chrono::milliseconds delay, std::function<void()> fnIdle,
                      std::chrono::milliseconds minSpacing = std::chrono::milliseconds(0));
    // Time spent running jobs and the idle job, for benchmarks.
    int64_t mfBusyNs() const { return m_i64BusyNs; }
    // Processor time the thread used for them (user and system).
    int64_t mfCpuNs() const { return m_i64CpuNs; }
    // Processor time of the calling thread so far.
    static int64_t mfThreadCpuNs();

    CJobThread(const CJobThread &) = delete;
    CJobThread &operator=(const CJobThread &) = delete;

private:
    void mfLoop();

    const size_t m_uMaxQueued;
    QThread *m_pThread = nullptr;
    QMutex m_mutex;
    QWaitCondition m_condWork;
    QWaitCondition m_condSpace;
    QWaitCondition m_condIdle;
    std::deque<std::function<void()>> m_dqJobs;
    bool m_bBusy = false;
    bool m_bQuit = false;
    bool m_bIdleDue = false;
    std::chrono::milliseconds m_idleDelay{0};
    std::chrono::milliseconds m_idleSpacing{0};
    int64_t m_i64LastIdleNs = 0;
    std::function<void()> m_fnIdle;
    std::atomic<int64_t> m_i64BusyNs{0};
    std::atomic<int64_t> m_i64CpuNs{0};
};
