#pragma once
// The scan history as the engine's recorder: finds, thumbnails and resume
// points go into the current history file that CScanHistory opened.

#include "ScanFragment/cscanrecorder.h"

class CHistoryRecorder : public CScanRecorder
{
public:
    bool mfReady() const override;
    bool mfLoadTask(SScanProgressInfo *pProgress, QList<STaskInfo> *pTask) override;
    bool mfLoadStoredStarts(QList<QPair<const char *, int64_t>> *pStarts) override;
    bool mfLoadUnreadStretches(std::vector<SUnreadStretch> *pStretches) override;
    QString mfThumbnailPath(int32_t i32FileID) const override;
    void mfQueueFind(SFragmentFileInfo *pRecord) override;
    bool mfCommit(QString *pError) override;
    bool mfSaveResumePoint(const SScanProgressInfo &sProgress, bool bSample, int32_t i32Item, int64_t i64SampleAt,
                           const QByteArray &baSample, bool bStretchesChanged,
                           const std::vector<SUnreadStretch> &vStretches, QString *pError) override;
    bool mfKeepSectorFacts(int32_t i32Item, const SSectorFacts &sFacts, QString *pError) override;
};
