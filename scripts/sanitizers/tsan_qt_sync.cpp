// Preloaded into the test programs of the ThreadSanitizer build
// (scripts/test-tsan.sh). Debian's Qt is not built with ThreadSanitizer, and
// its mutex and semaphore wait on futexes inside the library, where the
// sanitizer cannot see them: every access guarded by a QMutex would look like
// a race. These wrappers call Qt's own functions and tell the sanitizer the
// order they establish (unlock before the next lock, release before the
// acquire that it lets through, a thread's end before the wait that sees
// it). They change nothing in what the program does.

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

extern "C" void __tsan_acquire(void *pAddr);
extern "C" void __tsan_release(void *pAddr);

class QMutex;
class QSemaphore;
class QThread;
class QWaitCondition;

namespace
{
template<typename F>
F real(const char *pName)
{
    void *p = dlsym(RTLD_NEXT, pName);
    if (!p) {
        std::fprintf(stderr, "tsan_qt_sync: %s not found\n", pName);
        std::abort();
    }
    return reinterpret_cast<F>(p);
}
} // namespace

// QMutex::lock()
extern "C" void _ZN6QMutex4lockEv(QMutex *pThis)
{
    static auto pReal = real<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    pReal(pThis);
    __tsan_acquire(pThis);
}

// QMutex::unlock()
extern "C" void _ZN6QMutex6unlockEv(QMutex *pThis)
{
    static auto pReal = real<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(pThis);
    pReal(pThis);
}

// QMutex::tryLock(int)
extern "C" bool _ZN6QMutex7tryLockEi(QMutex *pThis, int i32Timeout)
{
    static auto pReal = real<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool bLocked = pReal(pThis, i32Timeout);
    if (bLocked)
        __tsan_acquire(pThis);
    return bLocked;
}

// QSemaphore::acquire(int)
extern "C" void _ZN10QSemaphore7acquireEi(QSemaphore *pThis, int n)
{
    static auto pReal = real<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7acquireEi");
    pReal(pThis, n);
    __tsan_acquire(pThis);
}

// QSemaphore::tryAcquire(int)
extern "C" bool _ZN10QSemaphore10tryAcquireEi(QSemaphore *pThis, int n)
{
    static auto pReal = real<bool (*)(QSemaphore *, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool bAcquired = pReal(pThis, n);
    if (bAcquired)
        __tsan_acquire(pThis);
    return bAcquired;
}

// QSemaphore::tryAcquire(int, int)
extern "C" bool _ZN10QSemaphore10tryAcquireEii(QSemaphore *pThis, int n, int i32Timeout)
{
    static auto pReal = real<bool (*)(QSemaphore *, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool bAcquired = pReal(pThis, n, i32Timeout);
    if (bAcquired)
        __tsan_acquire(pThis);
    return bAcquired;
}

// QSemaphore::release(int)
extern "C" void _ZN10QSemaphore7releaseEi(QSemaphore *pThis, int n)
{
    static auto pReal = real<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(pThis);
    pReal(pThis, n);
}

// QWaitCondition::wait(QMutex *, unsigned long): the mutex is given up while
// waiting and held again on return.
extern "C" bool _ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition *pThis, QMutex *pMutex, unsigned long ulTime)
{
    static auto pReal = real<bool (*)(QWaitCondition *, QMutex *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(pMutex);
    const bool bWoken = pReal(pThis, pMutex, ulTime);
    __tsan_acquire(pMutex);
    return bWoken;
}

// QWaitCondition::wait(QMutex *, QDeadlineTimer). The deadline is passed on
// unchanged; a structure of the same layout carries it.
struct SDeadline
{
    long long i64Deadline;
    unsigned u32Fraction;
    int i32Type;
};
extern "C" bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(QWaitCondition *pThis, QMutex *pMutex,
                                                                    SDeadline sDeadline)
{
    static auto pReal =
        real<bool (*)(QWaitCondition *, QMutex *, SDeadline)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(pMutex);
    const bool bWoken = pReal(pThis, pMutex, sDeadline);
    __tsan_acquire(pMutex);
    return bWoken;
}

// QThread::wait() learns that a thread has ended from a flag that Qt sets
// under its own mutex, which the sanitizer cannot see. Threads that Qt starts
// (their start routine lies in QtCore and their argument is the QThread) are
// counted here as they start and end, under a mutex the sanitizer does see,
// and a wait that reports the end waits for that count too.
namespace
{
struct SRuns
{
    unsigned long long u64Started = 0;
    unsigned long long u64Ended = 0;
};
std::mutex s_mutexRuns;
std::unordered_map<const void *, SRuns> s_mapRuns;

struct SStart
{
    void *(*pRoutine)(void *);
    void *pArg;
};

void *startCounted(void *pStart)
{
    const SStart sStart = *static_cast<SStart *>(pStart);
    std::free(pStart);
    {
        std::lock_guard<std::mutex> lock(s_mutexRuns);
        ++s_mapRuns[sStart.pArg].u64Started;
    }
    void *pResult = sStart.pRoutine(sStart.pArg);
    {
        std::lock_guard<std::mutex> lock(s_mutexRuns);
        ++s_mapRuns[sStart.pArg].u64Ended;
    }
    return pResult;
}

bool inQtCore(void *pAddress)
{
    Dl_info sInfo;
    return dladdr(pAddress, &sInfo) && sInfo.dli_fname && std::strstr(sInfo.dli_fname, "libQt5Core.so");
}

void awaitEnd(const QThread *pThread)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s_mutexRuns);
            const auto it = s_mapRuns.find(pThread);
            if (it == s_mapRuns.end() || it->second.u64Ended == it->second.u64Started)
                return;
        }
        sched_yield();
    }
}
} // namespace

extern "C" int pthread_create(pthread_t *pThread, const pthread_attr_t *pAttr, void *(*pRoutine)(void *), void *pArg)
{
    static auto pReal = real<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>("pthread_create");
    if (!inQtCore(reinterpret_cast<void *>(pRoutine)))
        return pReal(pThread, pAttr, pRoutine, pArg);
    auto *pStart = static_cast<SStart *>(std::malloc(sizeof(SStart)));
    if (!pStart)
        return pReal(pThread, pAttr, pRoutine, pArg);
    *pStart = SStart{pRoutine, pArg};
    const int i32Result = pReal(pThread, pAttr, startCounted, pStart);
    if (i32Result != 0)
        std::free(pStart);
    return i32Result;
}

// QThread::wait(QDeadlineTimer)
extern "C" bool _ZN7QThread4waitE14QDeadlineTimer(QThread *pThis, SDeadline sDeadline)
{
    static auto pReal = real<bool (*)(QThread *, SDeadline)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool bEnded = pReal(pThis, sDeadline);
    if (bEnded)
        awaitEnd(pThis);
    return bEnded;
}

// QThread::wait(unsigned long)
extern "C" bool _ZN7QThread4waitEm(QThread *pThis, unsigned long ulTime)
{
    static auto pReal = real<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool bEnded = pReal(pThis, ulTime);
    if (bEnded)
        awaitEnd(pThis);
    return bEnded;
}
