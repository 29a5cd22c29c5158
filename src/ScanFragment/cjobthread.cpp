#include "cjobthread.h"

#include <QMutexLocker>
#include <QThread>

#include <chrono>

namespace
{
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

CJobThread::CJobThread(size_t uMaxQueued)
    : m_uMaxQueued(uMaxQueued > 0 ? uMaxQueued : 1)
{
    m_pThread = QThread::create([this] { mfLoop(); });
    m_pThread->start();
}

CJobThread::~CJobThread()
{
    {
        QMutexLocker locker(&m_mutex);
        m_bQuit = true;
        m_condWork.wakeAll();
    }
    m_pThread->wait();
    delete m_pThread;
}

void CJobThread::mfPost(std::function<void()> fnJob)
{
    QMutexLocker locker(&m_mutex);
    while (m_dqJobs.size() >= m_uMaxQueued)
        m_condSpace.wait(&m_mutex);
    m_dqJobs.push_back(std::move(fnJob));
    m_condWork.wakeOne();
}

void CJobThread::mfFlush()
{
    QMutexLocker locker(&m_mutex);
    while (!m_dqJobs.empty() || m_bBusy)
        m_condIdle.wait(&m_mutex);
}

void CJobThread::mfSetIdleJob(std::chrono::milliseconds delay, std::function<void()> fnIdle)
{
    QMutexLocker locker(&m_mutex);
    m_idleDelay = delay;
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
            if (m_condWork.wait(&m_mutex, static_cast<unsigned long>(m_idleDelay.count())) || !m_dqJobs.empty())
                continue;
            // Counted as busy, so mfFlush does not return in the middle of it.
            m_bIdleDue = false;
            m_bBusy = true;
            locker.unlock();
            m_fnIdle();
            locker.relock();
            m_bBusy = false;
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
        fnJob();
        m_i64BusyNs += nowNs() - t0;
        locker.relock();
        m_bBusy = false;
        m_bIdleDue = true;
        if (m_dqJobs.empty())
            m_condIdle.wakeAll();
    }
}
