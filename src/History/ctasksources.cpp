/*
 * Checks a stored scan task's sources against what can be opened now, and points one item at a new
 * path. mfCheck opens each item from the resume point on, records -1 when an item cannot be
 * opened, and keeps only items whose size differs from the task's. mfCheckStored first loads the
 * task from g_pSchedule. mfPointTo accepts a new path only when it opens, has the item's size and,
 * if the history stored a sample, holds the same bytes at the sample's offset. Only then does it
 * change the path in the history.
 */
#include "History/ctasksources.h"

#include "DeviceLibrary/kvbdevice.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanestimate.h"
#include "ScanFragment/csourcesample.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{
// Opens a source for reading; null when it cannot be opened.
KVBCIOSystemDevice *openSource(const QByteArray &baPath)
{
    KVBCIOSystemDevice *pDevice = KVBfIOSystemDevice_new_not_open(baPath.constData());
    if (pDevice && KVBfIOSystemDevice_open(pDevice, KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING) == 0)
        return pDevice;
    // Reached when creating or opening the device fails; the device is deleted through its address
    // before null is returned.
    KVBfIOSystemDevice_delete(&pDevice);
    return nullptr;
}

QString sizeText(int64_t i64Bytes)
{
    // The plain byte count, without scaling to larger units.
    return QCoreApplication::translate("CTaskSources", "%1 字节").arg(i64Bytes);
}
} // namespace

QList<SSourceProblem> CTaskSources::mfCheck(const QList<STaskInfo> &qlTask, const SScanProgressInfo &sProgress)
{
    QList<SSourceProblem> qlProblems;
    // Items before i32FinishTaskNumber are done and are not checked, and a negative count is
    // clamped to 0. With 4 items and 2 finished, items 2 and 3 are opened.
    for (int i = std::max(0, int(sProgress.i32FinishTaskNumber)); i < qlTask.size(); ++i) {
        const STaskInfo &sItem = qlTask.at(i);
        // A null path becomes empty and is not opened, so it reports -1 like a missing source.
        const QByteArray baPath(sItem.pPath ? sItem.pPath : "");
        KVBCIOSystemDevice *pDevice = baPath.isEmpty() ? nullptr : openSource(baPath);
        SSourceProblem sProblem{i, QString::fromLocal8Bit(baPath), sItem.i64TaskSize, -1};
        if (pDevice)
            sProblem.i64NowSize = KVBfIOSystemDevice_size(pDevice);
        KVBfIOSystemDevice_delete(&pDevice);
        // A source that could not be opened keeps -1, so it is listed unless the task size is
        // itself -1.
        if (sProblem.i64NowSize != sItem.i64TaskSize)
            qlProblems.append(sProblem);
    }
    return qlProblems;
}

bool CTaskSources::mfCheckStored(QList<SSourceProblem> *pProblems, double *pdResumed, QString *pError)
{
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    if (!g_pSchedule || !g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask, pError))
        return false;
    *pProblems = mfCheck(qlTask, sProgress);
    if (pdResumed)
        *pdResumed = CScanEstimate::mfResumedFraction(qlTask, sProgress);
    return true;
}

QString CTaskSources::mfDescribe(const SSourceProblem &sProblem)
{
    // -1 means the source did not open; any other value means the size differs.
    if (sProblem.i64NowSize < 0)
        return QStringLiteral("%1 cannot be opened (moved, renamed, or a card plugged in under another name?)")
            .arg(sProblem.strPath);
    return QStringLiteral("%1 now has %2 bytes, the scan was made over %3")
        .arg(sProblem.strPath)
        .arg(sProblem.i64NowSize)
        .arg(sProblem.i64TaskSize);
}

QString CTaskSources::mfUserText(const QList<SSourceProblem> &qlProblems)
{
    QStringList qsl;
    for (const SSourceProblem &s : qlProblems) {
        if (s.i64NowSize < 0)
            qsl << QCoreApplication::translate("CTaskSources", "无法打开：%1").arg(s.strPath);
        else
            qsl << QCoreApplication::translate("CTaskSources", "大小已改变：%1（扫描开始时 %2，现在 %3）")
                       .arg(s.strPath, sizeText(s.i64TaskSize), sizeText(s.i64NowSize));
    }
    // One line per problem, under a message saying the scan stays where it stopped.
    return QCoreApplication::translate("CTaskSources", "扫描源不可用，扫描停留在停止处：\n%1\n\n"
                                                       "放回原处后即可继续扫描，也可以指明它的新位置。")
        .arg(qsl.join(QLatin1Char('\n')));
}

CTaskSources::SPointResult CTaskSources::mfPointTo(int32_t i32TaskNumber, const QString &strNewPath)
{
    // r starts as NoSuchItem, and that result is what an out-of-range item number returns.
    SPointResult r;
    r.strNewPath = QFileInfo(strNewPath).absoluteFilePath();
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    QString strError;
    if (!g_pSchedule || !g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask, &strError)) {
        r.eResult = EPoint::HistoryFailed;
        r.strReason = strError;
        return r;
    }
    if (i32TaskNumber < 0 || i32TaskNumber >= qlTask.size()) {
        r.strReason = QStringLiteral("the scan task has no source number %1").arg(i32TaskNumber);
        return r;
    }
    r.i64TaskSize = qlTask.at(i32TaskNumber).i64TaskSize;
    const QByteArray baPath = QFile::encodeName(r.strNewPath);
    // An encoded path whose length reaches g_i32PathBufferSize is not opened and is reported as
    // CannotOpen.
    KVBCIOSystemDevice *pDevice = baPath.size() < g_i32PathBufferSize ? openSource(baPath) : nullptr;
    if (!pDevice) {
        r.eResult = EPoint::CannotOpen;
        r.strReason = QStringLiteral("%1 cannot be opened for reading").arg(r.strNewPath);
        return r;
    }
    r.i64NowSize = KVBfIOSystemDevice_size(pDevice);
    int64_t i64SampleAt = 0;
    QByteArray baSample;
    // Checks run in order: size, then whether the sample loaded, then the bytes. The first failure
    // decides the result, and an empty sample leaves the size alone to decide.
    const bool bSampleRead = g_pSchedule->mfLoadSourceSample(i32TaskNumber, &i64SampleAt, &baSample, &strError);
    if (r.i64NowSize != r.i64TaskSize) {
        r.eResult = EPoint::OtherSize;
        r.strReason = QStringLiteral("%1 has %2 bytes, the source it would replace had %3; it is another source")
                          .arg(r.strNewPath)
                          .arg(r.i64NowSize)
                          .arg(r.i64TaskSize);
    } else if (!bSampleRead) {
        r.eResult = EPoint::HistoryFailed;
        r.strReason = strError;
    } else if (!baSample.isEmpty()) {
        r.i64SampleAt = i64SampleAt;
        // Reads as many bytes as the sample holds, at the same offset. Any difference, a short
        // read included, rejects the path.
        if (CSourceSample::mfRead(pDevice, i64SampleAt, baSample.size()) != baSample) {
            r.eResult = EPoint::OtherBytes;
            r.strReason = QStringLiteral("%1 holds other bytes than the source it would replace at bytes %2-%3 "
                                         "(next to where the scan stopped); it is another source")
                              .arg(r.strNewPath)
                              .arg(i64SampleAt)
                              .arg(i64SampleAt + baSample.size());
        }
    }
    KVBfIOSystemDevice_delete(&pDevice);
    // Every refusal above sets a reason, so a non-empty reason returns before the history is
    // touched.
    if (!r.strReason.isEmpty())
        return r;
    // The history is written only here, so every refusal leaves it unchanged.
    if (!g_pSchedule->mfChangeSourcePath(i32TaskNumber, r.strNewPath, &strError)) {
        r.eResult = EPoint::HistoryFailed;
        r.strReason = strError;
        return r;
    }
    r.eResult = EPoint::Pointed;
    return r;
}

QString CTaskSources::mfUserText(const SPointResult &r)
{
    // Pointed gives no text. NoSuchItem and HistoryFailed fall through to a history-failure
    // message carrying the English reason.
    switch (r.eResult) {
    case EPoint::Pointed:
        return QString();
    case EPoint::CannotOpen:
        return QCoreApplication::translate("CTaskSources", "无法打开 %1。").arg(r.strNewPath);
    case EPoint::OtherSize:
        return QCoreApplication::translate("CTaskSources",
                                           "%1 的大小是 %2，而原来的扫描源是 %3：它不是同一个扫描源，未作改动。")
            .arg(r.strNewPath, sizeText(r.i64NowSize), sizeText(r.i64TaskSize));
    case EPoint::OtherBytes:
        return QCoreApplication::translate(
                   "CTaskSources", "%1 在扫描停止处附近的内容与原来的扫描源不同：它不是同一个扫描源，未作改动。")
            .arg(r.strNewPath);
    case EPoint::NoSuchItem:
    case EPoint::HistoryFailed:
        break;
    }
    return QCoreApplication::translate("CTaskSources", "扫描历史无法更新：\n%1").arg(r.strReason);
}
