#pragma once
// The engine's recording thread and everything that runs on it: thumbnails,
// the finds queued to the history, their commits and announcements, the
// resume points, and what happens when the history refuses one of them.
// Jobs are posted by one thread at a time (during a run the validator's
// threads, which take turns; around a run the scan or user-interface thread)
// and recorded in the order they were posted, so a resume point is stored
// only after every find that lies before it.

#include "RawFile/crawdatafacts.h"
#include "ScanFragment/scanrecords.h"

#include <QByteArray>
#include <QMetaType>
#include <QSemaphore>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct SAcceptedFragment;
class CJobThread;
class CScanRecorder;
class CThumbnailWriter;

// A committed find with every field the history holds of it, for front ends
// that show more than a results row (the command line prints them all)
// without reading each back from the history.
struct SRecordedFind
{
    SShowInfo sShow;
    SFragmentFileInfo sRecord; // pPath and pThumbList null: the path is baPath
    QByteArray baPath;
};
Q_DECLARE_METATYPE(QVector<SRecordedFind>)

// Where the recording thread's time went in one run; read once the run's
// finds are flushed.
struct SRecordTimings
{
    int64_t i64BusyNs = 0; // running jobs and commits
    int64_t i64CpuNs = 0;  // processor time (user and system)
    int64_t i64ThumbNs = 0;
    int64_t i64CommitNs = 0;
    int64_t i64Commits = 0;
    int64_t i64Recorded = 0;
};

// A resume point with what the history keeps beside it.
struct SResumePoint
{
    SScanProgressInfo sProgress;
    bool bStretchesChanged = false;
    std::vector<SUnreadStretch> vStretches;
    bool bSample = false;
    int32_t i32SampleItem = -1;
    int64_t i64SampleAt = -1;
    QByteArray baSample;
    // Facts of items' sectors gathered since the previous resume point,
    // stored in the same commit as this one.
    std::vector<std::pair<int32_t, SSectorFacts>> vFacts;
};

class CFindRecorder
{
public:
    // A commit's finds, in order, on the recording thread.
    using FnAnnounce = std::function<void(const std::vector<SRecordedFind> &)>;
    // The history refused a write; called once until mfClearFailure.
    using FnFailed = std::function<void(const QString &)>;

    // pHistory may be null and must outlive the recorder.
    CFindRecorder(CScanRecorder *pHistory, FnAnnounce fnAnnounce, FnFailed fnFailed);
    // Records what is still queued first.
    ~CFindRecorder();

    // Scan thread, at the start of a run: the timings count from here.
    void mfBeginRun();
    void mfPostFind(SAcceptedFragment &&sFind);
    void mfPostResumePoint(SResumePoint &&sPoint);
    // Returns once everything posted so far is recorded and announced.
    void mfFlush();
    // After mfFlush, before the next mfBeginRun.
    SRecordTimings mfTimings() const;

    // What is posted after mfHold waits until mfRelease; released with
    // false, it is dropped as after a failed history write.
    void mfHold();
    void mfRelease(bool bHistoryReady);

    // Set when the history failed, and kept until cleared between runs:
    // what the history holds is unknown until the task is loaded again.
    bool mfFailed() const { return m_bFailed; }
    void mfClearFailure() { m_bFailed = false; }

    CFindRecorder(const CFindRecorder &) = delete;
    CFindRecorder &operator=(const CFindRecorder &) = delete;

private:
    // Recording thread.
    bool mfRecording() const;
    void mfRecordFind(SAcceptedFragment &sFind);
    void mfSaveResumePoint(const SResumePoint &sPoint);
    // Announces the stored finds not yet shown, committing them first when
    // bCommit (false: a resume point has just committed them).
    void mfAnnounceStored(bool bCommit);
    void mfOnHistoryFailed(const QString &strReason);

    CScanRecorder *const m_pHistory;
    const FnAnnounce m_fnAnnounce;
    const FnFailed m_fnFailed;
    std::atomic<bool> m_bFailed{false};
    QSemaphore m_hGate{0};
    std::unique_ptr<CThumbnailWriter> m_pThumbnailWriter;
    // Finds stored but not yet committed and announced.
    std::vector<SRecordedFind> m_vecUnannounced;
    int64_t m_i64UnannouncedSinceNs = 0;
    // Written on the recording thread during a run; read once it is flushed.
    SRecordTimings m_sTimings;
    // Scan thread: the job thread's totals when the run began.
    int64_t m_i64BusyBaseNs = 0;
    int64_t m_i64CpuBaseNs = 0;
    // Last, so that it ends, running what is queued, before the rest goes.
    std::unique_ptr<CJobThread> m_pThread;
};
