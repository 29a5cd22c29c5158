#include "Save/cschedule_video.h"

#include "Save/cresultfactstable.h"
#include "Save/csqlcipherdriver.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlError>
#include <QVariant>

#include <cstdint>
#include <cstring>
#include <new>

const char *const g_strNewDatabase = "./Save/" "Tarnwick" "HalvercrestDBNew.db";
const char *const g_strOldDatabase = "./Save/" "Tarnwick" "HalvercrestDBOld.db";
CSchedule *g_pSchedule = nullptr;

namespace
{
const char *const s_strDefaultKey = "7e2a91c4-58d0-4b6f-9c3e-a1d4f0b2";

// Built only where it is executed and never kept: the statement carries the
// key. Doubling the quotes keeps any key a single string literal.
QString keyStatement()
{
    QString strKey = CSchedule::mfDatabaseKey();
    strKey.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral("pragma key = '%1';").arg(strKey);
}

bool makeFolderOf(const char *pPath)
{
    const QString strFolder = QFileInfo(QFile::decodeName(pPath)).absolutePath();
    return QDir().mkpath(strFolder);
}

qint64 int64Of(const QSqlQuery &query, const char *pColumn)
{
    return query.value(QLatin1String(pColumn)).toLongLong();
}

int32_t int32Of(const QSqlQuery &query, const char *pColumn)
{
    return static_cast<int32_t>(int64Of(query, pColumn));
}

// A damaged row may hold any two numbers: an end before its start is an empty
// fragment, and the length never overflows.
int64_t spanLength(qint64 i64Start, qint64 i64End)
{
    if (i64End <= i64Start)
        return 0;
    const uint64_t u64Length = uint64_t(i64End) - uint64_t(i64Start);
    return u64Length > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u64Length);
}
} // namespace

CSchedule::CSchedule(QObject *pParent)
    : QThread(pParent), m_query(static_cast<QSqlResult *>(nullptr)), m_queryThumb(static_cast<QSqlResult *>(nullptr))
{
    tarnwickRegisterSqlCipherDriver();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"));
    m_pMutex = new QMutex;
    m_i32TaskProInfoID = 1;
}

CSchedule::~CSchedule()
{
    if (g_pSchedule == this)
        g_pSchedule = nullptr;
    m_query = QSqlQuery(static_cast<QSqlResult *>(nullptr));
    m_queryThumb = QSqlQuery(static_cast<QSqlResult *>(nullptr));
    const QString strName = m_db.connectionName();
    const QSqlDriver *pDriver = m_db.driver();
    m_db.close();
    m_db = QSqlDatabase();
    // A later object may have taken over the connection name; leave its
    // connection alone.
    if (QSqlDatabase::contains(strName) && QSqlDatabase::database(strName, false).driver() == pDriver)
        QSqlDatabase::removeDatabase(strName);
    delete m_pMutex;
}

QString CSchedule::mfDatabaseKey()
{
    // An empty key would leave the file unencrypted, so it counts as unset.
    const QString strKey = qEnvironmentVariable("TARNWICK_DB_KEY");
    return strKey.isEmpty() ? QString::fromLatin1(s_strDefaultKey) : strKey;
}

// Opens the connection and keys it through pQuery, which is bound to it. The
// key must be the first statement: anything before it would write a plain
// header into a new file. The check query that follows reads the first page,
// so a wrong key or a file that is no database shows here and not later.
bool CSchedule::mfOpenKeyed(QSqlQuery *pQuery)
{
    // Without a name SQLite would open a temporary database and the scan
    // would be recorded nowhere.
    if (m_db.databaseName().isEmpty()) {
        qDebug() << "no history file has been named";
        return false;
    }
    if (!m_db.open()) {
        qDebug() << "history database cannot be opened:" << m_db.lastError().text();
        return false;
    }
    *pQuery = QSqlQuery(m_db);
    pQuery->setForwardOnly(true);
    bool bReadable = pQuery->exec(keyStatement());
    if (!bReadable) {
        // SQLite's message may quote the statement, and with it the key.
        qDebug() << "history database key could not be applied";
    } else if (!(bReadable = pQuery->exec(QStringLiteral("select count(*) from sqlite_master")))) {
        qDebug() << "history database cannot be read (wrong key or not a database):"
                 << pQuery->lastError().databaseText();
    }
    if (!bReadable) {
        *pQuery = QSqlQuery(static_cast<QSqlResult *>(nullptr));
        m_db.close();
        return false;
    }
    pQuery->finish();
    return true;
}

bool CSchedule::mfCreateSchema(const char *pPath)
{
    // Without the folder nothing could be recorded at all.
    makeFolderOf(pPath);
    m_db.setDatabaseName(QFile::decodeName(pPath));
    QSqlQuery query(static_cast<QSqlResult *>(nullptr));
    if (!mfOpenKeyed(&query))
        return false;
    static const char *const s_apCreate[] = {
        "create table TaskProInfo(TaskProInfoID integer,FinishTaskNumber integer,ScanTaskFinishSize integer)",
        "create table TaskInfo(TaskProInfoID integer,TaskNumber integer,PathID integer,TaskFragmentID integer,"
        "TaskSize integer)",
        "create table TaskFragmentInfo(TaskFragmentID integer,TaskFragmentNumber integer,StartPos integer,"
        "EndPos integer)",
        "create table PathInfo(PathID integer,Path text)",
        "create table ResultInfo(TaskProInfoID integer,StartPos integer,EndPos integer,PathID integer,"
        "FragmentFileID integer,Width integer,Height integer)",
        "create table ResultFragmentInfo(FragmentFileID integer,ThumbNumber integer,ThumbSize integer)",
    };
    bool bCreated = true;
    m_db.transaction();
    for (const char *pStatement : s_apCreate)
        bCreated = query.exec(QString::fromLatin1(pStatement)) && bCreated;
    query.finish();
    bCreated = CResultFactsTable::mfEnsure(m_db) && bCreated;
    bCreated = m_db.commit() && bCreated;
    query = QSqlQuery(static_cast<QSqlResult *>(nullptr));
    m_db.close();
    return bCreated;
}

void CSchedule::mfCreateDatabase(const char *pPath)
{
    mfCreateSchema(pPath);
}

void CSchedule::mfSetDatabaseName(const char *pPath)
{
    m_db.setDatabaseName(QFile::decodeName(pPath));
}

void CSchedule::mfCloseDatabase()
{
    QMutexLocker locker(m_pMutex);
    m_query.finish();
    m_queryThumb.finish();
    m_db.close();
}

bool CSchedule::mfStartNewHistory()
{
    makeFolderOf(g_strNewDatabase);
    const QString strNew = QFile::decodeName(g_strNewDatabase);
    const QString strOld = QFile::decodeName(g_strOldDatabase);
    QFile::remove(strOld);
    // Creating the schema over a file that still holds the last task would
    // mix two tasks under the same id, and the scan would resume the old one.
    if (QFile::exists(strNew) && !QFile::rename(strNew, strOld)) {
        qDebug() << "the current history could not be moved aside; no new history was started";
        return false;
    }
    return mfCreateSchema(g_strNewDatabase);
}

// ---------------------------------------------------------------------------
// Writing

void CSchedule::mfSaveTaskProInfo(SScanProgressInfo sProgress, int32_t i32TaskProInfoID)
{
    QSqlQuery query(static_cast<QSqlResult *>(nullptr));
    if (!mfOpenKeyed(&query))
        return;
    query.exec(QStringLiteral("insert into TaskProInfo Values(%1,%2,%3)")
                   .arg(i32TaskProInfoID)
                   .arg(sProgress.i32FinishTaskNumber)
                   .arg(static_cast<qlonglong>(sProgress.i64ScanTaskFinishSize)));
    query = QSqlQuery(static_cast<QSqlResult *>(nullptr));
    m_db.close();
}

void CSchedule::mfSaveTaskInfo(QList<STaskInfo> qlTask, int32_t i32TaskProInfoID)
{
    QSqlQuery query(static_cast<QSqlResult *>(nullptr));
    if (!mfOpenKeyed(&query))
        return;
    m_db.transaction();
    int32_t i32Position = 0;
    for (const STaskInfo &sItem : qAsConst(qlTask)) {
        // A path that does not fit the program's 1024-byte path buffers could
        // only be stored cut short, and a shortened path names another file.
        if (!sItem.pPath || ::strnlen(sItem.pPath, g_i32PathBufferSize) >= static_cast<size_t>(g_i32PathBufferSize)) {
            qDebug() << "scan task item refused: its source path is missing or longer than"
                     << g_i32PathBufferSize - 1 << "bytes";
            continue;
        }
        query.prepare(QStringLiteral("insert into PathInfo Values(?,?)"));
        query.addBindValue(i32Position);
        query.addBindValue(QString::fromUtf8(sItem.pPath));
        query.exec();
        query.exec(QStringLiteral("insert into TaskInfo Values(%1,%2,%3,%4,%5)")
                       .arg(i32TaskProInfoID)
                       .arg(i32Position)
                       .arg(i32Position)
                       .arg(i32Position)
                       .arg(static_cast<qlonglong>(sItem.i64TaskSize)));
        int32_t i32Range = 0;
        for (const STaskFragmentInfo &sRange : sItem.qlFragments) {
            query.exec(QStringLiteral("insert into TaskFragmentInfo Values(%1,%2,%3,%4)")
                           .arg(i32Position)
                           .arg(i32Range)
                           .arg(static_cast<qlonglong>(sRange.i64StartPos))
                           .arg(static_cast<qlonglong>(sRange.i64EndPos)));
            ++i32Range;
        }
        ++i32Position;
    }
    m_db.commit();
    query = QSqlQuery(static_cast<QSqlResult *>(nullptr));
    m_db.close();
}

// The scan engine hands over the very pointers of the loaded task, so the
// address finds the id. A pointer from elsewhere with the same text names the
// same source, so its id reads the same bytes. An unknown source gets -1:
// recording it under another source's id would export that source's bytes.
int32_t CSchedule::mfPathIDOf(const char *pPath) const
{
    const auto it = m_mapPathID.constFind(pPath);
    if (it != m_mapPathID.constEnd())
        return it.value();
    if (pPath) {
        for (int i = 0; i < m_qvPath.size(); ++i) {
            if (m_qvPath.at(i) && std::strcmp(m_qvPath.at(i), pPath) == 0)
                return i;
        }
    }
    qDebug() << "fragment recorded for a source that is not part of the task";
    return -1;
}

char *CSchedule::mfPathOf(qint64 i64PathID) const
{
    if (i64PathID < 0 || i64PathID >= m_qvPath.size())
        return nullptr;
    return m_qvPath.at(static_cast<int>(i64PathID));
}

void CSchedule::mfSaveFragmentFileInfo(SFragmentFileInfo *pFragment)
{
    if (!pFragment)
        return;
    {
        QMutexLocker locker(m_pMutex);
        m_db.transaction();
        m_query.exec(QStringLiteral("insert into ResultInfo Values(%1,%2,%3,%4,%5,%6,%7)")
                         .arg(m_i32TaskProInfoID)
                         .arg(static_cast<qlonglong>(pFragment->i64StartPos))
                         .arg(static_cast<qlonglong>(pFragment->i64EndPos))
                         .arg(mfPathIDOf(pFragment->pPath))
                         .arg(pFragment->i32FileID)
                         .arg(pFragment->i32Width)
                         .arg(pFragment->i32Height));
        CResultFactsTable::mfSave(m_db, m_i32TaskProInfoID, *pFragment);
        if (pFragment->pThumbList) {
            for (int i = 0; i < pFragment->pThumbList->size(); ++i) {
                m_queryThumb.exec(QStringLiteral("insert into ResultFragmentInfo Values(%1,%2,%3)")
                                      .arg(pFragment->i32FileID)
                                      .arg(i)
                                      .arg(pFragment->pThumbList->at(i)));
            }
        }
        // A transaction left open would swallow every later fragment into a
        // commit that never comes.
        if (!m_db.commit())
            m_db.rollback();
    }
    delete pFragment->pThumbList;
    delete pFragment;
}

void CSchedule::mfUpdataProgressInfo(SScanProgressInfo sProgress)
{
    slotUpdataProgressInfo(sProgress, m_i32TaskProInfoID);
}

void CSchedule::slotUpdataProgressInfo(SScanProgressInfo sScanProgressInfo, long i32ProgressInfoID)
{
    QMutexLocker locker(m_pMutex);
    m_query.exec(QStringLiteral("update TaskProInfo set FinishTaskNumber = %2 ,ScanTaskFinishSize = %3 "
                                "where TaskProInfoID = %1")
                     .arg(static_cast<qlonglong>(i32ProgressInfoID))
                     .arg(sScanProgressInfo.i32FinishTaskNumber)
                     .arg(static_cast<qlonglong>(sScanProgressInfo.i64ScanTaskFinishSize)));
}

void CSchedule::slotSaveFragmentFileInfo(QList<SFragmentFileInfo *> *qlpFragmentFileInfo)
{
    Q_UNUSED(qlpFragmentFileInfo);
}

// ---------------------------------------------------------------------------
// Reading

QList<SShowInfo> *CSchedule::mfLoadResult()
{
    const bool bOpen = mfOpenKeyed(&m_query);
    if (bOpen) {
        m_queryThumb = QSqlQuery(m_db);
        m_queryThumb.setForwardOnly(true);
    }
    auto *pResults = new (std::nothrow) QList<SShowInfo>;
    if (!pResults || !bOpen)
        return pResults;

    const QString strSql =
        QStringLiteral("Select * from ResultInfo where TaskProInfoID = %1 Order by FragmentFileID asc")
            .arg(m_i32TaskProInfoID);
    // A history written before finds had facts gets their table now, so that
    // a resumed scan keeps the facts of what it finds.
    CResultFactsTable::mfEnsure(m_db);
    const QHash<int32_t, SFragmentFileInfo> hashFacts = CResultFactsTable::mfLoadAll(m_db, m_i32TaskProInfoID);
    if (!m_query.exec(strSql)) {
        qDebug() << m_query.lastError();
        qDebug() << "loadingresult error";
        qDebug() << strSql;
        return pResults;
    }
    while (m_query.next()) {
        SShowInfo sInfo;
        sInfo.i32FileID = int32Of(m_query, "FragmentFileID");
        sInfo.i64Size = spanLength(int64Of(m_query, "StartPos"), int64Of(m_query, "EndPos"));
        sInfo.i32Width = int32Of(m_query, "Width");
        sInfo.i32Height = int32Of(m_query, "Height");
        const auto it = hashFacts.constFind(sInfo.i32FileID);
        if (it != hashFacts.constEnd()) {
            sInfo.i32Complete = it->i32Complete;
            sInfo.bRawFile = it->i64RawEnd > 0;
        }
        pResults->append(sInfo);
    }
    m_query.finish();
    return pResults;
}

void CSchedule::mfLoadPathInfo()
{
    // The old buffers stay alive in m_vecPathBuffers: records loaded earlier
    // may still point to them.
    m_mapPathID.clear();
    m_qvPath.clear();
    if (!m_query.exec(QStringLiteral("Select * from PathInfo Order by PathID asc")))
        return;
    QVector<QPair<qint64, QString>> qvRows;
    while (m_query.next())
        qvRows.append(qMakePair(int64Of(m_query, "PathID"), m_query.value(QStringLiteral("Path")).toString()));
    m_query.finish();

    // The task store numbers paths 0, 1, 2...; a damaged file may not, and an
    // id outside the rows' range or seen twice gets no entry.
    m_qvPath.fill(nullptr, qvRows.size());
    for (const auto &row : qAsConst(qvRows)) {
        if (row.first < 0 || row.first >= qvRows.size() || m_qvPath.at(static_cast<int>(row.first))) {
            qDebug() << "history holds an unexpected source id" << row.first;
            continue;
        }
        const QByteArray baLocal = row.second.toLocal8Bit();
        if (baLocal.size() >= g_i32PathBufferSize || baLocal.contains('\0')) {
            qDebug() << "stored source path refused: longer than" << g_i32PathBufferSize - 1 << "bytes";
            continue;
        }
        // Characters the local encoding lacks would come out as '?', which
        // names another file or none.
        if (QString::fromLocal8Bit(baLocal) != row.second) {
            qDebug() << "stored source path refused: the local encoding cannot represent it";
            continue;
        }
        char *pBuffer = new (std::nothrow) char[g_i32PathBufferSize];
        if (!pBuffer)
            return;
        std::memset(pBuffer, 0, g_i32PathBufferSize);
        std::memcpy(pBuffer, baLocal.constData(), static_cast<size_t>(baLocal.size()));
        m_vecPathBuffers.emplace_back(pBuffer);
        m_qvPath[static_cast<int>(row.first)] = pBuffer;
        m_mapPathID.insert(pBuffer, static_cast<int32_t>(row.first));
    }
}

bool CSchedule::mfLoadProgressInfo(SScanProgressInfo *pProgress)
{
    QMutexLocker locker(m_pMutex);
    const bool bFound =
        m_query.exec(QStringLiteral("Select * from TaskProInfo where TaskProInfoID = %1").arg(m_i32TaskProInfoID))
        && m_query.next();
    if (bFound && pProgress) {
        pProgress->i32FinishTaskNumber = int32Of(m_query, "FinishTaskNumber");
        pProgress->i64ScanTaskFinishSize = int64Of(m_query, "ScanTaskFinishSize");
    }
    m_query.finish();
    return bFound && pProgress;
}

bool CSchedule::mfLoadTaskInfo(QList<STaskInfo> *pTask)
{
    if (!pTask)
        return false;
    pTask->clear();
    if (!m_query.exec(QStringLiteral("Select * from TaskInfo where TaskProInfoID = %1 Order by TaskNumber asc")
                          .arg(m_i32TaskProInfoID)))
        return false;
    while (m_query.next()) {
        STaskInfo sItem;
        sItem.pPath = mfPathOf(int64Of(m_query, "PathID"));
        if (!sItem.pPath) {
            qDebug() << "scan task item without a known source path; it will be skipped by the scan";
            sItem.pPath = m_szNoPath;
        }
        sItem.i64TaskSize = int64Of(m_query, "TaskSize");
        const qint64 i64RangesID = int64Of(m_query, "TaskFragmentID");
        if (m_queryThumb.exec(QStringLiteral("select * from TaskFragmentInfo where TaskFragmentID = %1 "
                                             "Order by TaskFragmentNumber asc")
                                  .arg(i64RangesID))) {
            while (m_queryThumb.next()) {
                STaskFragmentInfo sRange;
                sRange.i64StartPos = int64Of(m_queryThumb, "StartPos");
                sRange.i64EndPos = int64Of(m_queryThumb, "EndPos");
                sItem.qlFragments.append(sRange);
            }
            m_queryThumb.finish();
        }
        pTask->append(sItem);
    }
    m_query.finish();
    return true;
}

bool CSchedule::mfLoadTaskForResume(SScanProgressInfo *pProgress, QList<STaskInfo> *pTask)
{
    mfLoadPathInfo();
    if (!mfLoadProgressInfo(pProgress))
        return false;
    return mfLoadTaskInfo(pTask);
}

// Reads one fragment's record; the caller holds the mutex. Null when it is not
// stored, its source is unknown, or memory ran out (then *pbOutOfMemory).
SFragmentFileInfo *CSchedule::mfReadFragment(long i32FileID, bool bReportFailure, bool *pbOutOfMemory)
{
    *pbOutOfMemory = false;
    if (!m_query.exec(QStringLiteral("select * from ResultInfo where TaskProInfoID = %1 and FragmentFileID = %2")
                          .arg(m_i32TaskProInfoID)
                          .arg(static_cast<qlonglong>(i32FileID)))) {
        if (bReportFailure)
            qDebug() << m_query.lastError();
        return nullptr;
    }
    if (!m_query.next()) {
        m_query.finish();
        return nullptr;
    }
    const qint64 i64PathID = int64Of(m_query, "PathID");
    const qint64 i64StartPos = int64Of(m_query, "StartPos");
    const qint64 i64EndPos = int64Of(m_query, "EndPos");
    m_query.finish();
    char *pPath = mfPathOf(i64PathID);
    if (!pPath) {
        qDebug() << "fragment" << i32FileID << "refers to an unknown source and is left out";
        return nullptr;
    }

    auto *pRecord = new (std::nothrow) SFragmentFileInfo;
    if (!pRecord) {
        *pbOutOfMemory = true;
        return nullptr;
    }
    pRecord->i32FileID = static_cast<int32_t>(i32FileID);
    pRecord->i64StartPos = i64StartPos;
    pRecord->i64EndPos = i64EndPos;
    pRecord->pPath = pPath;
    CResultFactsTable::mfLoad(m_db, m_i32TaskProInfoID, pRecord);
    if (m_queryThumb.exec(QStringLiteral("select * from ResultFragmentInfo where FragmentFileID = %1 "
                                         "Order by ThumbNumber asc")
                              .arg(static_cast<qlonglong>(i32FileID)))) {
        pRecord->pThumbList = new (std::nothrow) QList<int32_t>;
        if (!pRecord->pThumbList) {
            delete pRecord;
            *pbOutOfMemory = true;
            return nullptr;
        }
        while (m_queryThumb.next())
            pRecord->pThumbList->append(int32Of(m_queryThumb, "ThumbSize"));
        m_queryThumb.finish();
    }
    return pRecord;
}

QList<SFragmentFileInfo *> *CSchedule::mfLoadFragmentFileInfos(QList<long> *qlpExportList)
{
    auto *pRecords = new (std::nothrow) QList<SFragmentFileInfo *>;
    if (!pRecords || !qlpExportList)
        return pRecords;
    QMutexLocker locker(m_pMutex);
    for (long i32FileID : qAsConst(*qlpExportList)) {
        bool bOutOfMemory = false;
        SFragmentFileInfo *pRecord = mfReadFragment(i32FileID, false, &bOutOfMemory);
        if (bOutOfMemory)
            break;
        if (pRecord)
            pRecords->append(pRecord);
    }
    return pRecords;
}

QList<QPair<const char *, int64_t>> CSchedule::mfLoadStoredStarts()
{
    QList<QPair<const char *, int64_t>> qlStarts;
    QMutexLocker locker(m_pMutex);
    QSqlQuery query(m_db);
    if (!query.exec(QString("select PathID, StartPos from ResultInfo where TaskProInfoID = %1").arg(m_i32TaskProInfoID)))
        return qlStarts;
    while (query.next()) {
        if (const char *pPath = mfPathOf(query.value(0).toLongLong()))
            qlStarts.append({pPath, query.value(1).toLongLong()});
    }
    return qlStarts;
}

SFragmentFileInfo *CSchedule::mfLoadFragmentFileInfoList(long i32FileID)
{
    QMutexLocker locker(m_pMutex);
    bool bOutOfMemory = false;
    return mfReadFragment(i32FileID, true, &bOutOfMemory);
}
