/*
 * Tracks a scan's progress as a fraction of its total bytes and estimates the time left. The speed
 * is first averaged over a warm-up, then moved toward speeds measured at least a second apart,
 * weighted as if it remembered 30 seconds. Pauses are cut out of both clocks, and finishing
 * replaces the speed with the whole run's average. Static helpers give a resumed run's starting
 * fraction and format times and sizes.
 */
#include "ScanFragment/cscanestimate.h"

#include <algorithm>
#include <cmath>

namespace
{
// The speed is first taken as the average of this much of the run...
constexpr int64_t g_i64WarmUpMs = 3000;
// ...and then updated from samples at least this far apart...
constexpr int64_t g_i64SampleMs = 1000;
// ...each weighing in as if the speed had this much memory.
constexpr double g_dMemorySeconds = 30.0;
} // namespace

// This resets every field first, so a new run keeps nothing from the previous one. The start and
// first sample both begin at the resumed fraction's bytes, so bytes done before the resume never
// count toward the speed.
void CScanEstimate::mfStart(int64_t i64TotalBytes, double dFraction, int64_t i64NowMs)
{
    *this = CScanEstimate();
    m_i64Total = std::max<int64_t>(0, i64TotalBytes);
    m_dFraction = std::clamp(dFraction, 0.0, 1.0);
    m_i64StartMs = i64NowMs;
    m_dStartBytes = mfBytesDone();
    m_i64SampleMs = i64NowMs;
    m_dSampleBytes = m_dStartBytes;
}

void CScanEstimate::mfUpdate(double dFraction, int64_t i64NowMs)
{
    // The negated comparison also turns away NaN, not just negative fractions.
    if (m_bFinished || !(dFraction >= 0.0))
        return;
    m_dFraction = std::clamp(dFraction, 0.0, 1.0);
    // While paused, the fraction still moves but the speed is not changed.
    if (m_bPaused)
        return;
    const double dBytes = mfBytesDone();
    if (!m_bRateKnown) {
        const int64_t i64Spent = i64NowMs - m_i64StartMs;
        if (i64Spent < g_i64WarmUpMs)
            return;
        // This gives bytes per second. For example, 300 MB more after 3000 ms gives 100 MB/s.
        m_dRate = std::max(0.0, dBytes - m_dStartBytes) * 1000.0 / double(i64Spent);
        m_bRateKnown = true;
    } else {
        const int64_t i64Since = i64NowMs - m_i64SampleMs;
        // A sample under a second leaves the sample point alone, so it builds up until the gap
        // reaches a second.
        if (i64Since < g_i64SampleMs)
            return;
        const double dRecent = std::max(0.0, dBytes - m_dSampleBytes) * 1000.0 / double(i64Since);
        // With a 1 s gap the weight is about 0.033. A rate of 100 MB/s with a recent 130 MB/s
        // becomes about 101 MB/s.
        const double dWeight = 1.0 - std::exp(-double(i64Since) / 1000.0 / g_dMemorySeconds);
        m_dRate += dWeight * (dRecent - m_dRate);
    }
    m_i64SampleMs = i64NowMs;
    m_dSampleBytes = dBytes;
}

void CScanEstimate::mfPause(int64_t i64NowMs)
{
    if (m_bPaused || m_bFinished)
        return;
    m_bPaused = true;
    m_i64PausedAtMs = i64NowMs;
}

void CScanEstimate::mfContinue(int64_t i64NowMs)
{
    if (!m_bPaused || m_bFinished)
        return;
    m_bPaused = false;
    // The pause is cut out of the run: both clocks move on by its length.
    const int64_t i64Pause = std::max<int64_t>(0, i64NowMs - m_i64PausedAtMs);
    // A pause from 10000 to 25000 ms moves both clock points 15000 ms later, so the time spent and
    // the next sample's gap leave it out.
    m_i64StartMs += i64Pause;
    m_i64SampleMs += i64Pause;
}

void CScanEstimate::mfFinish(int64_t i64NowMs)
{
    if (m_bFinished)
        return;
    m_i64EndMs = m_bPaused ? m_i64PausedAtMs : i64NowMs;
    m_bFinished = true;
    // What is left to tell is how fast the run was as a whole.
    const int64_t i64Spent = m_i64EndMs - m_i64StartMs;
    // With no time spent, the speed found so far is kept.
    if (i64Spent > 0) {
        m_dRate = std::max(0.0, mfBytesDone() - m_dStartBytes) * 1000.0 / double(i64Spent);
        m_bRateKnown = true;
    }
}

int64_t CScanEstimate::mfSecondsLeft() const
{
    const double dLeft = double(m_i64Total) - mfBytesDone();
    if (dLeft <= 0.0)
        return 0;
    // The value -1 means the speed is not known yet.
    if (!m_bRateKnown || m_dRate <= 0.0)
        return -1;
    // This rounds up, so 250 MB left at 100 MB/s gives 3 seconds.
    return int64_t(std::ceil(dLeft / m_dRate));
}

int64_t CScanEstimate::mfSecondsSpent(int64_t i64NowMs) const
{
    return mfMillisecondsSpent(i64NowMs) / 1000;
}

int64_t CScanEstimate::mfMillisecondsSpent(int64_t i64NowMs) const
{
    const int64_t i64End = m_bFinished ? m_i64EndMs : m_bPaused ? m_i64PausedAtMs : i64NowMs;
    return std::max<int64_t>(0, i64End - m_i64StartMs);
}

double CScanEstimate::mfResumedFraction(const QList<STaskInfo> &qlTask, const SScanProgressInfo &sProgress)
{
    int64_t i64Total = 0;
    int64_t i64Done = 0;
    for (int i = 0; i < qlTask.size(); ++i) {
        const int64_t i64Size = std::max<int64_t>(0, qlTask[i].i64TaskSize);
        i64Total += i64Size;
        // Tasks before the finish task count in full, the finish task counts only its clamped
        // finished size, and later tasks count nothing. With sizes 100, 200 and 300, task 1 and 50
        // finished, the result is 150 / 600 = 0.25.
        if (i < sProgress.i32FinishTaskNumber)
            i64Done += i64Size;
        else if (i == sProgress.i32FinishTaskNumber)
            i64Done += std::clamp<int64_t>(sProgress.i64ScanTaskFinishSize, 0, i64Size);
    }
    return i64Total > 0 ? double(i64Done) / double(i64Total) : 0.0;
}

QString CScanEstimate::mfClockText(int64_t i64Seconds)
{
    i64Seconds = std::max<int64_t>(0, i64Seconds);
    // Hours have no upper bound; minutes and seconds take two digits, so 3725 gives 1:02:05.
    return QString("%1:%2:%3")
        .arg(i64Seconds / 3600)
        .arg(i64Seconds / 60 % 60, 2, 10, QChar('0'))
        .arg(i64Seconds % 60, 2, 10, QChar('0'));
}

QString CScanEstimate::mfSpentText(int64_t i64Milliseconds)
{
    i64Milliseconds = std::max<int64_t>(0, i64Milliseconds);
    if (i64Milliseconds >= 60000)
        return mfClockText(i64Milliseconds / 1000);
    // Under a minute, tenths are added, so 12345 ms gives 0:00:12.3.
    return mfClockText(i64Milliseconds / 1000) + QStringLiteral(".%1").arg(i64Milliseconds / 100 % 10);
}

QString CScanEstimate::mfBytesText(double dBytes)
{
    static const char *const s_units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    int i32Unit = 0;
    // Units step by 1000 up to PB, so 1,500,000 gives 1.5 MB and 999 gives 999 B.
    while (dBytes >= 1000.0 && i32Unit < 5) {
        dBytes /= 1000.0;
        ++i32Unit;
    }
    return QString::number(dBytes, 'f', i32Unit ? 1 : 0) + " " + s_units[i32Unit];
}
