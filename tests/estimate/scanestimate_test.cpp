// Speed, time left and time spent of a scan, driven by sample sequences
// like those of a real scan: steady, noisy, slowing down, paused, resumed.
#include "ScanFragment/cscanestimate.h"

#include <QList>
#include <QPair>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr int64_t g_i64MB = 1000 * 1000;
constexpr int64_t g_i64Total = 2000LL * 1000 * g_i64MB; // 2 TB

// Feeds one sample every 50 ms, as the scan page's refresh tick does, with
// the bytes read so far from fBytesAt(ms), for i64Ms from i64From to i64To.
template<typename F> void feed(CScanEstimate &estimate, int64_t i64From, int64_t i64To, F fBytesAt)
{
    for (int64_t t = i64From; t <= i64To; t += 50)
        estimate.mfUpdate(double(fBytesAt(t)) / double(g_i64Total), t);
}
} // namespace

TEST(ScanEstimate, SteadySpeedGivesTheExactTimeLeft)
{
    CScanEstimate estimate;
    estimate.mfStart(g_i64Total, 0.0, 0);
    EXPECT_EQ(estimate.mfSecondsLeft(), -1); // nothing known yet
    feed(estimate, 0, 2950, [](int64_t t) { return t * 150 * g_i64MB / 1000; });
    EXPECT_EQ(estimate.mfSecondsLeft(), -1); // still warming up
    feed(estimate, 3000, 60000, [](int64_t t) { return t * 150 * g_i64MB / 1000; });

    EXPECT_NEAR(estimate.mfBytesPerSecond(), 150.0 * g_i64MB, 1.0 * g_i64MB);
    // 2 TB at 150 MB/s is 13,333 s; one minute of it is done.
    EXPECT_NEAR(double(estimate.mfSecondsLeft()), 13333.0 - 60.0, 30.0);
    EXPECT_EQ(estimate.mfSecondsSpent(60000), 60);
    EXPECT_EQ(CScanEstimate::mfClockText(estimate.mfSecondsLeft()).left(2), QString("3:"));
}

TEST(ScanEstimate, NoisyProgressDoesNotMakeTheTimeLeftJump)
{
    // Reads arrive in lumps: 3 MiB windows at irregular moments, the speed
    // varying by half either way from one second to the next.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> speed(75.0, 225.0);
    CScanEstimate estimate;
    estimate.mfStart(g_i64Total, 0.0, 0);
    double dBytes = 0;
    int64_t i64Previous = -1;
    int64_t i64LargestStep = 0;
    for (int64_t t = 0; t <= 600000; t += 50) {
        if (t % 1000 == 0)
            dBytes += speed(random) * g_i64MB;
        const double dWindow = 3.0 * 1024 * 1024;
        estimate.mfUpdate(std::floor(dBytes / dWindow) * dWindow / double(g_i64Total), t);
        const int64_t i64Left = estimate.mfSecondsLeft();
        if (t >= 10000 && i64Previous >= 0)
            i64LargestStep = std::max(i64LargestStep, std::abs(i64Left - i64Previous));
        i64Previous = i64Left;
    }
    // Without smoothing one second of 75 MB/s after one of 225 MB/s moves a
    // four-hour estimate by hours; smoothed it moves by minutes at most.
    EXPECT_LT(i64LargestStep, 10 * 60) << "largest change from one tick to the next, in seconds";
    EXPECT_NEAR(estimate.mfBytesPerSecond(), 150.0 * g_i64MB, 30.0 * g_i64MB);
}

TEST(ScanEstimate, FollowsARealChangeOfSpeedWithinAMinuteOrTwo)
{
    CScanEstimate estimate;
    estimate.mfStart(g_i64Total, 0.0, 0);
    feed(estimate, 0, 120000, [](int64_t t) { return t * 150 * g_i64MB / 1000; });
    const int64_t i64Slow = 120000 * 150 * g_i64MB / 1000;
    // The disk's inner tracks: from here on 50 MB/s.
    feed(estimate, 120050, 300000, [&](int64_t t) { return i64Slow + (t - 120000) * 50 * g_i64MB / 1000; });
    EXPECT_NEAR(estimate.mfBytesPerSecond(), 50.0 * g_i64MB, 5.0 * g_i64MB);
}

TEST(ScanEstimate, PausesCountNeitherAsTimeSpentNorAsASlowStretch)
{
    CScanEstimate estimate;
    estimate.mfStart(g_i64Total, 0.0, 0);
    feed(estimate, 0, 30000, [](int64_t t) { return t * 100 * g_i64MB / 1000; });
    const int64_t i64Bytes = 30000 * 100 * g_i64MB / 1000;
    const int64_t i64LeftBefore = estimate.mfSecondsLeft();
    estimate.mfPause(30000);
    feed(estimate, 30050, 630000, [&](int64_t) { return i64Bytes; }); // ten minutes paused
    EXPECT_EQ(estimate.mfSecondsSpent(630000), 30);
    EXPECT_EQ(estimate.mfSecondsLeft(), i64LeftBefore);
    estimate.mfContinue(630000);
    feed(estimate, 630050, 660000, [&](int64_t t) { return i64Bytes + (t - 630000) * 100 * g_i64MB / 1000; });
    EXPECT_NEAR(estimate.mfBytesPerSecond(), 100.0 * g_i64MB, 1.0 * g_i64MB);
    EXPECT_EQ(estimate.mfSecondsSpent(660000), 60);

    // A run that ends while paused stops its clock at the pause; its speed
    // is then the run's average.
    estimate.mfPause(661000);
    estimate.mfFinish(700000);
    EXPECT_EQ(estimate.mfSecondsSpent(900000), 61);
    EXPECT_NEAR(estimate.mfBytesPerSecond(), double(estimate.mfBytesDone()) / 61.0, 1.0 * g_i64MB);
}

TEST(ScanEstimate, AResumedScanCountsOnlyTheBytesOfThisRun)
{
    CScanEstimate estimate;
    estimate.mfStart(g_i64Total, 0.4, 0); // 800 GB were read in an earlier run
    feed(estimate, 0, 30000, [](int64_t t) { return int64_t(0.4 * double(g_i64Total)) + t * 200 * g_i64MB / 1000; });
    EXPECT_NEAR(estimate.mfBytesPerSecond(), 200.0 * g_i64MB, 1.0 * g_i64MB);
    // 1.2 TB less the 6 GB of this run, at 200 MB/s.
    EXPECT_NEAR(double(estimate.mfSecondsLeft()), 5970.0, 5.0);
}

TEST(ScanEstimate, EndsAndOddInput)
{
    CScanEstimate estimate;
    estimate.mfStart(g_i64Total, 0.0, 0);
    estimate.mfUpdate(1.0, 500); // done before any speed is known
    EXPECT_EQ(estimate.mfSecondsLeft(), 0);
    estimate.mfFinish(800);
    EXPECT_EQ(estimate.mfSecondsSpent(5000), 0);
    EXPECT_NEAR(estimate.mfBytesPerSecond(), double(g_i64Total) / 0.8, 1.0); // 2 TB in 0.8 s
    estimate.mfUpdate(0.5, 6000);                                            // after the end nothing moves
    EXPECT_DOUBLE_EQ(estimate.mfFraction(), 1.0);

    CScanEstimate stalled; // a failing disk: no byte for a while
    stalled.mfStart(g_i64Total, 0.0, 0);
    feed(stalled, 0, 60000, [](int64_t) { return int64_t(0); });
    EXPECT_EQ(stalled.mfSecondsLeft(), -1);
    stalled.mfUpdate(std::nan(""), 61000); // ignored, not propagated
    EXPECT_DOUBLE_EQ(stalled.mfFraction(), 0.0);

    CScanEstimate empty; // a task of no bytes
    empty.mfStart(0, 0.0, 0);
    EXPECT_EQ(empty.mfSecondsLeft(), 0);
}

TEST(ScanEstimate, Texts)
{
    const QList<QPair<int64_t, QString>> qlClocks = {{0, "0:00:00"},     {59, "0:00:59"}, {3600, "1:00:00"},
                                                     {13333, "3:42:13"}, {-5, "0:00:00"}, {360000, "100:00:00"}};
    for (const auto &c : qlClocks)
        EXPECT_EQ(CScanEstimate::mfClockText(c.first), c.second) << c.first;
    // Tenths of a second under a minute, so a fast scan does not take 0:00:00.
    const QList<QPair<int64_t, QString>> qlSpent = {{0, "0:00:00.0"},     {740, "0:00:00.7"}, {1499, "0:00:01.4"},
                                                    {59999, "0:00:59.9"}, {60000, "0:01:00"}, {-3, "0:00:00.0"}};
    for (const auto &c : qlSpent)
        EXPECT_EQ(CScanEstimate::mfSpentText(c.first), c.second) << c.first;
    const QList<QPair<double, QString>> qlBytes = {{0, "0 B"},          {999, "999 B"},    {1000, "1.0 KB"},
                                                   {150e6, "150.0 MB"}, {1.4e9, "1.4 GB"}, {2e12, "2.0 TB"}};
    for (const auto &c : qlBytes)
        EXPECT_EQ(CScanEstimate::mfBytesText(c.first), c.second) << c.first;
}

TEST(ScanEstimate, ResumedFractionCountsFinishedItemsAndTheOffsetReached)
{
    QList<STaskInfo> qlTask;
    for (int64_t i64Size : {1000, 3000, 0, 4000}) {
        STaskInfo sItem;
        sItem.i64TaskSize = i64Size;
        qlTask.append(sItem);
    }
    struct SCase
    {
        SScanProgressInfo sProgress;
        double dExpected;
    };
    const QList<SCase> qlCases = {
        {{0, 0}, 0.0},    {{0, 500}, 0.0625}, {{1, 1500}, 0.3125}, {{2, 0}, 0.5},
        {{3, 4000}, 1.0}, {{4, 0}, 1.0},      {{1, 99999}, 0.5},   {{0, -7}, 0.0}, // beyond an item: clamped
    };
    for (const SCase &c : qlCases)
        EXPECT_DOUBLE_EQ(CScanEstimate::mfResumedFraction(qlTask, c.sProgress), c.dExpected)
            << c.sProgress.i32FinishTaskNumber << " " << c.sProgress.i64ScanTaskFinishSize;
    EXPECT_DOUBLE_EQ(CScanEstimate::mfResumedFraction({}, {0, 0}), 0.0);
}
