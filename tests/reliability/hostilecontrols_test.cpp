// A thousand seeded start, pause, continue and stop calls from the
// interface thread while the engine scans: most follow the results page's
// rules, the rest break them. A watchdog aborts the process if the calls
// stop making progress, so a deadlock fails loudly instead of hanging CI.

#include "Save/cschedule_video.h"
#include "arwfixture.h"
#include "reliabilitysupport.h"
#include "testsupport.h"

#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

using namespace ArwFixture;
using namespace Reliability;

namespace
{
// Aborts the process with a message when beat() has not been called for
// i32Seconds.
class CWatchdog
{
public:
    explicit CWatchdog(int i32Seconds)
        : m_i32Seconds(i32Seconds)
        , m_thread([this] { mfLoop(); })
    {
    }
    ~CWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }
    void beat(const char *pWhat, int i32Call)
    {
        m_pWhat = pWhat;
        m_i32Call = i32Call;
        ++m_i64Beats;
    }

private:
    void mfLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        int64_t i64Seen = -1;
        auto tLast = std::chrono::steady_clock::now();
        while (!m_bQuit) {
            m_cond.wait_for(lock, std::chrono::milliseconds(200));
            const int64_t i64Beats = m_i64Beats.load();
            const auto tNow = std::chrono::steady_clock::now();
            if (i64Beats != i64Seen) {
                i64Seen = i64Beats;
                tLast = tNow;
            } else if (!m_bQuit && tNow - tLast > std::chrono::seconds(m_i32Seconds)) {
                std::fprintf(stderr, "watchdog: no progress for %d s since call %d (%s); aborting\n", m_i32Seconds,
                             m_i32Call.load(), m_pWhat.load());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const int m_i32Seconds;
    std::atomic<int64_t> m_i64Beats{0};
    std::atomic<const char *> m_pWhat{"nothing yet"};
    std::atomic<int> m_i32Call{0};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bQuit = false;
    std::thread m_thread;
};

enum Op
{
    Start,
    Pause,
    Continue,
    Stop,
};
const char *const g_apOpNames[] = {"mfStart", "mfPause", "mfContinue", "mfStop"};

// The results page's rules: start only when stopped, pause only when
// running, continue only when paused, stop only when not stopped.
bool allowed(Op eOp, int32_t i32State)
{
    switch (eOp) {
    case Start:
        return i32State == 0;
    case Pause:
        return i32State == 2;
    case Continue:
        return i32State == 1;
    case Stop:
        return i32State != 0;
    }
    return false;
}

// A call the results page could make in this state.
Op allowedOp(int32_t i32State, std::mt19937 &rng)
{
    if (i32State == 0)
        return Start;
    if (i32State == 1)
        return rng() % 3 ? Continue : Stop;
    return rng() % 4 ? Pause : Stop;
}
} // namespace

TEST(HostileControls, ThousandRandomCallsNeitherDeadlockNorLoseFragments)
{
    if (!g_pSchedule)
        g_pSchedule = new CSchedule;
    ScopedWorkDir dir;
    CImageBuilder builder(4242, Filler::Random);
    qint64 i64At = 777;
    for (uint32_t u32Seed = 600; u32Seed < 612; ++u32Seed) {
        ASSERT_TRUE(builder.addArw(i64At, u32Seed, 2 * MiB + u32Seed));
        i64At = builder.usedEnd() + 300000 + 977 * u32Seed;
    }
    ASSERT_TRUE(builder.writeTo(dir.file("card.img"), builder.usedEnd() + 3 * MiB));

    // What one undisturbed run finds.
    newHistory({item(dir.file("card.img"))});
    QList<SStored> qlExpected;
    {
        CEngineRun run;
        ASSERT_TRUE(run.openAndStart());
        run.waitOver();
        qlExpected = storedFragments();
    }
    ASSERT_GE(qlExpected.size(), 20);

    newHistory({item(dir.file("card.img"))});
    CEngineRun run;
    CScanFragment &engine = run.engine();
    delete g_pSchedule->mfLoadResult();
    ASSERT_TRUE(engine.mfLoadTask());

    CWatchdog watchdog(120);
    std::mt19937 rng(1000);
    int i32Starts = 0, i32RuleBreaking = 0;
    int aCalls[4] = {0, 0, 0, 0};
    for (int i = 0; i < 1000; ++i) {
        const int32_t i32Before = engine.mfGetState();
        const bool bObey = rng() % 4 != 0;
        const Op eOp = bObey ? allowedOp(i32Before, rng) : Op(rng() % 4);
        i32RuleBreaking += allowed(eOp, i32Before) ? 0 : 1;
        ++aCalls[eOp];
        watchdog.beat(g_apOpNames[eOp], i);
        switch (eOp) {
        case Start:
            EXPECT_TRUE(engine.mfStart());
            ++i32Starts;
            break;
        case Pause:
            engine.mfPause();
            break;
        case Continue:
            engine.mfContinue();
            break;
        case Stop:
            engine.mfStop();
            break;
        }
        const int32_t i32After = engine.mfGetState();
        ASSERT_TRUE(i32After == 0 || i32After == 1 || i32After == 2) << "call " << i << ": state " << i32After;
        // A run may end by itself at any moment; nothing else changes the
        // state but the call just made.
        if (eOp == Start) {
            EXPECT_NE(i32After, 1) << "call " << i;
        } else if (i32Before == 0) {
            EXPECT_EQ(i32After, 0) << "call " << i << ": " << g_apOpNames[eOp] << " woke a stopped engine";
        }
        if (eOp == Stop) {
            EXPECT_EQ(i32After, 0) << "call " << i;
            EXPECT_FALSE(engine.isRunning()) << "call " << i;
        }
        if (eOp == Pause && i32Before == 2) {
            EXPECT_NE(i32After, 2) << "call " << i;
        }
        if (eOp == Continue && i32Before == 1) {
            EXPECT_NE(i32After, 1) << "call " << i;
        }

        // The page asks for a resume point now and then, and handles its
        // queued signals; time passes between clicks.
        if (rng() % 16 == 0)
            engine.m_bSaveProgress = true;
        if (rng() % 4 == 0)
            run.pump();
        QThread::usleep(rng() % 8 == 0 ? 5000 + rng() % 20000 : rng() % 1500);
    }

    watchdog.beat("last mfStop", 1000);
    engine.mfStop();
    watchdog.beat("waiting for one end per run", 1001);
    run.waitOver(i32Starts);
    EXPECT_EQ(run.i32Over, i32Starts) << "one signalScanIsOver per run";

    // The runs stored what they found once each; one more run completes it.
    const QList<SStored> qlDuring = storedFragments();
    EXPECT_TRUE(duplicateStarts(qlDuring).isEmpty());
    watchdog.beat("final run", 1002);
    ASSERT_TRUE(engine.mfStart());
    run.waitOver(i32Starts + 1);
    const QList<SStored> qlFinal = storedFragments();
    EXPECT_EQ(qlFinal, qlExpected);
    QSet<long> setIds;
    for (const SStored &s : qlFinal)
        setIds.insert(s.lId);
    EXPECT_EQ(setIds.size(), qlFinal.size());
    EXPECT_TRUE(setIds.contains(1) && setIds.contains(long(qlFinal.size())));
    std::cout << "[ controls ] 1000 calls: " << aCalls[Start] << " start, " << aCalls[Pause] << " pause, "
              << aCalls[Continue] << " continue, " << aCalls[Stop] << " stop; " << i32RuleBreaking
              << " against the page's rules; " << i32Starts << " runs, " << run.i32Over - 1 << " ends; "
              << qlDuring.size() << " of " << qlExpected.size() << " fragments found during them" << std::endl;
    g_pSchedule->mfCloseDatabase();
}

// The guard itself: a call that never returns ends the process with a
// message naming it, rather than hanging the test run.
TEST(HostileControlsDeathTest, WatchdogAbortsWhenCallsStopReturning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CWatchdog watchdog(1);
            watchdog.beat("a call that never returns", 7);
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        "no progress for 1 s since call 7 \\(a call that never returns\\)");
}
