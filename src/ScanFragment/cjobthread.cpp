/*
 * Runs posted jobs in order on one worker thread. Posting blocks while the queue is full, and the
 * worker wakes posters as it takes jobs. Each job and idle run is marked busy, so mfFlush waits
 * for it as well as for the queue. After each job the idle job becomes due; it runs once the queue
 * has stayed empty for the delay and the spacing. Busy and processor time are added outside the
 * lock into atomics, which the counters can read from any thread.
 */
#include "cjobthread.h"

#include "ScanFragment/steadyclock.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <ctime>

// A limit of 0 becomes 1: with 0, the size check in mfPost would always hold and every post would
// wait forever.
CJobThread::CJobThread(size_t uMaxQueued)
    : m_uMaxQueued(uMaxQueued > 0 ? uMaxQueued : 1)
{
    m_pThread = QThread::create([this] { mfLoop(); });
    m_pThread->start();
}

CJobThread::~CJobThread()
{
    {
        // m_bQuit only ends the wait; the loop still runs every queued job and returns only once
        // the queue is empty, without a final idle run.
        QMutexLocker locker(&m_mutex);
        m_bQuit = true;
        m_condWork.wakeAll();
    }
    m_pThread->wait();
    delete m_pThread;
}

int64_t CJobThread::mfThreadCpuNs()
{
    timespec sNow;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &sNow);
    // Whole seconds go to nanoseconds before the remainder is added, so 2 s and 500 ns gives
    // 2000000500.
    return int64_t(sNow.tv_sec) * 1000000000 + sNow.tv_nsec;
}

void CJobThread::mfPost(std::function<void()> fnJob)
{
    QMutexLocker locker(&m_mutex);
    // The worker wakes m_condSpace after each job it takes from the queue.
    while (m_dqJobs.size() >= m_uMaxQueued)
        m_condSpace.wait(&m_mutex);
    m_dqJobs.push_back(std::move(fnJob));
    m_condWork.wakeOne();
}

void CJobThread::mfFlush()
{
    QMutexLocker locker(&m_mutex);
    // The busy flag covers a job that has already left the queue but is still running.
    while (!m_dqJobs.empty() || m_bBusy)
        m_condIdle.wait(&m_mutex);
}

bool CJobThread::mfIsIdle()
{
    QMutexLocker locker(&m_mutex);
    return m_dqJobs.empty() && !m_bBusy;
}

void CJobThread::mfSetIdleJob(std::chrono::milliseconds delay, std::function<void()> fnIdle,
                              std::chrono::milliseconds minSpacing)
{
    QMutexLocker locker(&m_mutex);
    m_idleDelay = delay;
    m_idleSpacing = minSpacing;
    m_fnIdle = std::move(fnIdle);
}

void CJobThread::mfLoop()
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        while (m_dqJobs.empty() && !m_bQuit) {
            if (!m_bIdleDue || !m_fnIdle) {
                m_condWork.wait(&m_mutex);
                continue;
            }
            // This rounds up to whole milliseconds so the wait never ends early. With 100 ms
            // spacing and the last run 30.5 ms ago, 69.5 ms is left and the wait is 70 ms.
            const int64_t i64SpacingLeftMs =
                (m_i64LastIdleNs + m_idleSpacing.count() * 1000000 - nowNs() + 999999) / 1000000;
            const int64_t i64WaitMs = std::max<int64_t>(m_idleDelay.count(), i64SpacingLeftMs);
            // A wake-up means a new job, quit, or a spurious wake; each goes back to the checks. A
            // timeout with a job already queued skips the idle run.
            if (m_condWork.wait(&m_mutex, static_cast<unsigned long>(i64WaitMs)) || !m_dqJobs.empty())
                continue;
            // Counted as busy, so mfFlush does not return in the middle of it.
            m_bIdleDue = false;
            m_bBusy = true;
            locker.unlock();
            const int64_t t0 = nowNs();
            const int64_t c0 = mfThreadCpuNs();
            m_fnIdle();
            m_i64CpuNs += mfThreadCpuNs() - c0;
            m_i64LastIdleNs = nowNs();
            m_i64BusyNs += m_i64LastIdleNs - t0;
            locker.relock();
            m_bBusy = false;
            // mfFlush waits for an empty queue and a worker that is not busy, so it is woken only
            // when both hold.
            if (m_dqJobs.empty())
                m_condIdle.wakeAll();
        }
        if (m_dqJobs.empty())
            return;
        std::function<void()> fnJob = std::move(m_dqJobs.front());
        m_dqJobs.pop_front();
        m_bBusy = true;
        m_condSpace.wakeAll();
        locker.unlock();
        const int64_t t0 = nowNs();
        const int64_t c0 = mfThreadCpuNs();
        fnJob();
        m_i64CpuNs += mfThreadCpuNs() - c0;
        m_i64BusyNs += nowNs() - t0;
        locker.relock();
        m_bBusy = false;
        // Each job makes the idle job due again; the idle run clears this, so an empty stretch
        // gets at most one run.
        m_bIdleDue = true;
        if (m_dqJobs.empty())
            m_condIdle.wakeAll();
    }
}
