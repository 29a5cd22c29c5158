/*
 * Static helpers around the current scan history, named by g_strNewDatabase, and its previous
 * copy, g_strOldDatabase. Every database step goes through g_pSchedule by setting its database
 * name and then opening or closing it. mfCheckReadable grades a history from Missing to Readable,
 * and mfUserMessage turns a grade into the user's text. mfRestoreInterruptedStart relies on that
 * grading, under the work folder lock, to decide whether the previous history replaces the current
 * one. Records loaded through the schedule are owned by RecordList and Record and freed by
 * mfFreeRecord(s).
 */
#include "History/cscanhistory.h"

#include "History/cworkfolderlock.h"
#include "Save/cschedule_video.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

CScanHistory::EState CScanHistory::mfCheckReadable(QString *pError)
{
    // Made absolute so that every message names the file in full.
    const QString strFile = QFileInfo(QFile::decodeName(g_strNewDatabase)).absoluteFilePath();
    if (!QFileInfo::exists(strFile)) {
        if (pError)
            *pError = QStringLiteral("there is no scan history %1").arg(strFile);
        return EState::Missing;
    }
    // Opening the database would create a file that is not there, so the
    // plain read check comes first.
    QFile file(strFile);
    if (!QFileInfo(strFile).isFile() || !file.open(QIODevice::ReadOnly)) {
        if (pError)
            *pError = QStringLiteral("the scan history %1 cannot be opened: %2").arg(strFile, file.errorString());
        return EState::Unreadable;
    }
    file.close();
    // Only the steps from here on need the schedule; the file checks above work without it.
    if (!g_pSchedule) {
        if (pError)
            *pError = QStringLiteral("the scan history is not available");
        return EState::Unreadable;
    }
    // The schedule is pointed at the current history before opening. An open that fails counts as
    // Newer only when mfRefusedAsNewer says so; any other refusal counts as a wrong key or damage.
    g_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    if (!g_pSchedule->mfOpen(pError))
        return g_pSchedule->mfRefusedAsNewer() ? EState::Newer : EState::WrongKeyOrDamaged;
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    QString strTaskError;
    // A history is Readable only when its task loads. The task's own error becomes pError, and the
    // database is closed so that a NoTask history is not left open.
    if (!g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask, &strTaskError)) {
        if (pError)
            *pError = strTaskError;
        g_pSchedule->mfCloseDatabase();
        return EState::NoTask;
    }
    return EState::Readable;
}

QString CScanHistory::mfUserMessage(EState eState)
{
    const QString strFile = QFileInfo(QFile::decodeName(g_strNewDatabase)).absoluteFilePath();
    QString strDetail;
    // Readable yields an empty string. Each other state gets a detail naming the absolute file,
    // which mfFailureText then wraps.
    switch (eState) {
    case EState::Readable:
        return QString();
    case EState::Missing:
        strDetail = QCoreApplication::translate("CScanHistory", "没有找到扫描历史文件：\n%1").arg(strFile);
        break;
    case EState::Unreadable:
        strDetail =
            QCoreApplication::translate("CScanHistory", "无法打开扫描历史文件：\n%1\n\n该文件未被改动。").arg(strFile);
        break;
    case EState::WrongKeyOrDamaged:
        strDetail =
            QCoreApplication::translate(
                "CScanHistory", "无法读取扫描历史文件：\n%1\n\n它不能用当前的密钥读取，或者已经损坏。该文件未被改动。")
                .arg(strFile);
        break;
    case EState::NoTask:
        strDetail = QCoreApplication::translate("CScanHistory", "扫描历史文件中没有扫描任务：\n%1\n\n该文件未被改动。")
                        .arg(strFile);
        break;
    case EState::Newer:
        strDetail = QCoreApplication::translate(
                        "CScanHistory", "扫描历史文件由更新版本的程序写入，此版本无法读取：\n%1\n\n该文件未被改动。")
                        .arg(strFile);
        break;
    }
    return mfFailureText(strDetail);
}

QString CScanHistory::mfFailureText(const QString &strDetail)
{
    return QCoreApplication::translate("CScanHistory", "打开记录文件失败!\n\n%1").arg(strDetail);
}

bool CScanHistory::mfStartNewTask(const QList<STaskInfo> &qlTask, QString *pError)
{
    if (!g_pSchedule) {
        if (pError)
            *pError = QStringLiteral("the scan history is not available");
        return false;
    }
    return g_pSchedule->mfStartNewTask(qlTask, pError);
}

int32_t CScanHistory::mfHighestFileID(const QList<SShowInfo> &qlResults)
{
    // This takes the largest id, not the count or the last one. For ids 1, 2 and 7 it gives 7, so
    // new finds start at 8 even though 3 to 6 are free. An empty list gives 0.
    int32_t i32Highest = 0;
    for (const SShowInfo &sInfo : qlResults)
        i32Highest = std::max(i32Highest, sInfo.i32FileID);
    return i32Highest;
}

bool CScanHistory::mfLoadResults(QList<SShowInfo> *pResults, int32_t *pi32LastID, QString *pError)
{
    if (!g_pSchedule || !pResults) {
        if (pError)
            *pError = QStringLiteral("the scan history is not available");
        return false;
    }
    // The returned list is owned here and freed by unique_ptr after the copy into *pResults. A
    // null return means failure, and pError was passed through to the schedule.
    std::unique_ptr<QList<SShowInfo>> pLoaded(g_pSchedule->mfLoadResult(pError));
    if (!pLoaded)
        return false;
    *pResults = *pLoaded;
    if (pi32LastID)
        *pi32LastID = mfHighestFileID(*pResults);
    return true;
}

QString CScanHistory::mfThumbnailPath(int32_t i32FileID)
{
    // The id is written in decimal after a fixed prefix, in a folder relative to the working
    // directory, so the same id always maps to the same file.
    return QString::asprintf("./thumb/%s%d.png", "Tarnwick", i32FileID);
}

void CScanHistory::mfFreeRecord(SFragmentFileInfo *pRecord)
{
    if (!pRecord)
        return;
    // The thumbnail list is reached through the record, so it is freed before the record.
    delete pRecord->pThumbList;
    delete pRecord;
}

void CScanHistory::mfFreeRecords(QList<SFragmentFileInfo *> *pRecords)
{
    if (!pRecords)
        return;
    // Each record is freed, then the list itself. qAsConst keeps the loop from detaching the list.
    for (SFragmentFileInfo *pRecord : qAsConst(*pRecords))
        mfFreeRecord(pRecord);
    delete pRecords;
}

bool CScanHistory::mfRestoreInterruptedStart(QString *pError)
{
    const QString strNew = QFileInfo(QFile::decodeName(g_strNewDatabase)).absoluteFilePath();
    const QString strOld = QFileInfo(QFile::decodeName(g_strOldDatabase)).absoluteFilePath();
    // Without a previous history file there is nothing to put back, so this returns false and sets
    // no error.
    if (!g_pSchedule || !QFileInfo(strOld).isFile())
        return false;
    // A lock this process already holds is used as it is and left held at the end. Otherwise it is
    // taken here, and if another program holds it, nothing is touched.
    const bool bHeld = CWorkFolderLock::mfHeld();
    if (!bHeld && !CWorkFolderLock::mfAcquire())
        return false;
    // Only a current history that opens with the key and holds no task is
    // unfinished; one that cannot be read may be another key's and stays.
    bool bRestore = !QFileInfo::exists(strNew) || mfCheckReadable() == EState::NoTask;
    // mfCheckReadable may leave the current history open, so it is closed before the schedule is
    // pointed at another file.
    g_pSchedule->mfCloseDatabase();
    if (bRestore) {
        // Nothing is gained by putting back a previous history that cannot
        // be resumed either.
        SScanProgressInfo sProgress;
        QList<STaskInfo> qlTask;
        g_pSchedule->mfSetDatabaseName(g_strOldDatabase);
        // The previous history must open and load its task, or bRestore turns false and both files
        // stay as they are.
        bRestore = g_pSchedule->mfOpen() && g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask);
        g_pSchedule->mfCloseDatabase();
    }
    // The schedule goes back to the current name whether or not the restore goes ahead.
    g_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    bool bRestored = false;
    if (bRestore) {
        // The unfinished file's journal goes with it: left beside the restored
        // history, SQLite would roll it back into that file.
        for (const char *pSuffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(strNew + QLatin1String(pSuffix));
        // The rename runs only once the current file is really gone, since QFile::rename does not
        // overwrite an existing file. On failure the previous history stays where it was.
        bRestored = !QFileInfo::exists(strNew) && QFile::rename(strOld, strNew);
        if (!bRestored && pError)
            *pError = QStringLiteral("the previous scan history %1 could not be put back as %2").arg(strOld, strNew);
    }
    // The lock is released only when it was taken here.
    if (!bHeld)
        CWorkFolderLock::mfRelease();
    return bRestored;
}

QString CScanHistory::mfRestoredReport()
{
    return QStringLiteral("the last start of a new scan was interrupted before its history was written; the "
                          "previous scan history was put back as the current one (%1)")
        .arg(QFileInfo(QFile::decodeName(g_strNewDatabase)).absoluteFilePath());
}

QString CScanHistory::mfRestoredUserText()
{
    return QCoreApplication::translate("CScanHistory", "上一次开始新扫描时程序被中断，新的扫描历史没有建成。\n\n"
                                                       "之前的扫描历史已恢复为当前的扫描历史：\n%1")
        .arg(QFileInfo(QFile::decodeName(g_strNewDatabase)).absoluteFilePath());
}

RecordList HistoryRecords::load(QList<long> qlIds, QString *pError)
{
    if (!g_pSchedule) {
        if (pError)
            *pError = QStringLiteral("no history is open");
        return RecordList();
    }
    // Wraps whatever the schedule returns, which may be null, so the caller owns it from here.
    return RecordList(g_pSchedule->mfLoadFragmentFileInfos(&qlIds, pError));
}

Record HistoryRecords::loadOne(long i32FileID)
{
    // Null when no schedule is set or the schedule returns nothing for that id.
    return Record(g_pSchedule ? g_pSchedule->mfLoadFragmentFileInfoList(i32FileID) : nullptr);
}
