#pragma once
// Where the engine's results are kept, as the engine sees it: the task a run
// resumes from, the finds and resume points it hands on in order, and the
// commits that make them last. The engine knows nothing of how they are
// kept; the scan history provides one (CHistoryRecorder). The loading calls
// come from the user-interface thread between runs, the others from the
// engine's recording thread.

#include "RawFile/crawdatafacts.h"
#include "ScanFragment/scanrecords.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <vector>

class CScanRecorder
{
public:
    virtual ~CScanRecorder() = default;

    // Whether there is anything to record into; when not, a run keeps nothing.
    virtual bool mfReady() const = 0;

    // The task with its resume point; the stored starts of earlier finds,
    // pointing at the paths of that task's items; the stretches the resume
    // point left to be read again.
    virtual bool mfLoadTask(SScanProgressInfo *pProgress, QList<STaskInfo> *pTask) = 0;
    virtual bool mfLoadStoredStarts(QList<QPair<const char *, int64_t>> *pStarts) = 0;
    virtual bool mfLoadUnreadStretches(std::vector<SUnreadStretch> *pStretches) = 0;

    // Where a find's thumbnail is written.
    virtual QString mfThumbnailPath(int32_t i32FileID) const = 0;
    // Takes the record; it becomes lasting at the next commit.
    virtual void mfQueueFind(SFragmentFileInfo *pRecord) = 0;
    virtual bool mfCommit(QString *pError) = 0;
    // A resume point with what goes with it: the bytes of the item just
    // before it (when bSample) and the stretches still unread (when
    // bStretchesChanged), committed together.
    virtual bool mfSaveResumePoint(const SScanProgressInfo &sProgress, bool bSample, int32_t i32Item,
                                   int64_t i64SampleAt, const QByteArray &baSample, bool bStretchesChanged,
                                   const std::vector<SUnreadStretch> &vStretches, QString *pError) = 0;
    // What the scan judged of an item's sectors; committed with the next
    // resume point.
    virtual bool mfKeepSectorFacts(int32_t i32Item, const SSectorFacts &sFacts, QString *pError) = 0;
};
