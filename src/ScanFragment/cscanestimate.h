#pragma once
// Speed, time left and time spent of one run of a scan, for the scan page
// and tarnwick-cli alike. The caller samples the fraction done with its own
// clock (milliseconds from any fixed point); nothing here reads a clock, so
// the figures follow only from the samples.
//
// The speed counts only the bytes of this run (a resumed scan's earlier
// share does not inflate it) and is smoothed over about half a minute, so
// that the time left moves steadily instead of jumping with every window
// the engine reads. Time spent paused counts neither as time spent nor as
// a slow stretch.

#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QString>

#include <cstdint>

class CScanEstimate
{
public:
    // A new run over a task of i64TotalBytes, of which dFraction is done.
    void mfStart(int64_t i64TotalBytes, double dFraction, int64_t i64NowMs);
    // The fraction done now (0 to 1).
    void mfUpdate(double dFraction, int64_t i64NowMs);
    void mfPause(int64_t i64NowMs);
    void mfContinue(int64_t i64NowMs);
    // The run ended: the time spent stops counting, and the speed becomes
    // the run's average.
    void mfFinish(int64_t i64NowMs);

    double mfFraction() const { return m_dFraction; }
    double mfBytesDone() const { return m_dFraction * double(m_i64Total); }
    int64_t mfTotalBytes() const { return m_i64Total; }
    // Smoothed bytes per second; 0 until a few seconds of the run are known.
    // After the end, the average of the run.
    double mfBytesPerSecond() const { return m_dRate; }
    // Seconds left at the smoothed speed; -1 while not yet known, 0 at the end.
    int64_t mfSecondsLeft() const;
    // Seconds this run has been scanning, pauses left out.
    int64_t mfSecondsSpent(int64_t i64NowMs) const;
    int64_t mfMillisecondsSpent(int64_t i64NowMs) const;

    // How much of a task a resumed run starts with: the items finished and
    // the offset reached in the next, as the engine counts them.
    static double mfResumedFraction(const QList<STaskInfo> &qlTask, const SScanProgressInfo &sProgress);

    // 3:42:07 - hours, minutes and seconds.
    static QString mfClockText(int64_t i64Seconds);
    // A time spent: the clock text, with tenths of a second under a minute
    // (a fast scan would otherwise say 0:00:00).
    static QString mfSpentText(int64_t i64Milliseconds);
    // 1.4 GB, 150.0 MB (units of 1000, as disks are sold).
    static QString mfBytesText(double dBytes);

private:
    int64_t m_i64Total = 0;
    double m_dFraction = 0.0;
    double m_dRate = 0.0;
    bool m_bRateKnown = false;
    bool m_bPaused = false;
    bool m_bFinished = false;
    // The start of the run's scanning time, moved on by every pause.
    int64_t m_i64StartMs = 0;
    double m_dStartBytes = 0.0;
    int64_t m_i64PausedAtMs = 0;
    int64_t m_i64EndMs = 0;
    // The last sample the speed was updated from.
    int64_t m_i64SampleMs = 0;
    double m_dSampleBytes = 0.0;
};
