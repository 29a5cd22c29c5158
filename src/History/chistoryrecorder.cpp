/*
 * Passes each recorder call of the scan engine on to g_pSchedule, which holds the open history.
 * mfReady and the three load calls answer false when no schedule exists, while queueing,
 * committing and saving call it directly. Thumbnail paths come from CScanHistory, so the engine
 * and the history name them alike.
 */
#include "chistoryrecorder.h"

#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"

bool CHistoryRecorder::mfReady() const
{
    return g_pSchedule != nullptr;
}

bool CHistoryRecorder::mfLoadTask(SScanProgressInfo *pProgress, QList<STaskInfo> *pTask)
{
    return g_pSchedule && g_pSchedule->mfLoadTaskForResume(pProgress, pTask);
}

bool CHistoryRecorder::mfLoadStoredStarts(QList<QPair<const char *, int64_t>> *pStarts)
{
    return g_pSchedule && g_pSchedule->mfLoadStoredStarts(pStarts);
}

bool CHistoryRecorder::mfLoadUnreadStretches(std::vector<SUnreadStretch> *pStretches)
{
    return g_pSchedule && g_pSchedule->mfLoadUnreadStretches(pStretches);
}

QString CHistoryRecorder::mfThumbnailPath(int32_t i32FileID) const
{
    return CScanHistory::mfThumbnailPath(i32FileID);
}

void CHistoryRecorder::mfQueueFind(SFragmentFileInfo *pRecord)
{
    g_pSchedule->mfQueueFragmentFileInfo(pRecord);
}

bool CHistoryRecorder::mfCommit(QString *pError)
{
    return g_pSchedule->mfCommit(pError);
}

// The sample is saved first, and the && stops on its failure, so a failed sample saves no
// progress. With bStretchesChanged, the progress and the unread stretches go through one call;
// otherwise only the progress is saved.
bool CHistoryRecorder::mfSaveResumePoint(const SScanProgressInfo &sProgress, bool bSample, int32_t i32Item,
                                         int64_t i64SampleAt, const QByteArray &baSample, bool bStretchesChanged,
                                         const std::vector<SUnreadStretch> &vStretches, QString *pError)
{
    // The sample goes into the commit of the point.
    return (!bSample || g_pSchedule->mfSaveSourceSample(i32Item, i64SampleAt, baSample, pError))
           && (bStretchesChanged ? g_pSchedule->mfUpdateProgressAndStretches(sProgress, vStretches, pError)
                                 : g_pSchedule->mfUpdataProgressInfo(sProgress, pError));
}

bool CHistoryRecorder::mfKeepSectorFacts(int32_t i32Item, const SSectorFacts &sFacts, QString *pError)
{
    return g_pSchedule->mfSaveSectorFacts(i32Item, sFacts, pError);
}
