/*
 * Test helpers around the history database and process state. PathPool hands out stable fixed-size
 * path buffers, and inspectRows and inspectExec open their own SQLCipher connection through
 * withConnection and key it before running a statement. makeFragment builds a fragment record on
 * the heap. MessageCapture routes Qt's messages into one shared list, and ScopedEnv changes an
 * environment variable and puts it back when it is destroyed.
 */
#include "savetestsupport.h"

#include "Save/cschedule_video.h"
#include "Save/csqlcipherdriver.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <cstring>

char *PathPool::make(const QByteArray &baPath)
{
    // A deque does not move existing elements when one is appended, so every returned pointer
    // stays valid while the pool lives.
    m_buffers.emplace_back();
    char *pBuffer = m_buffers.back().data();
    std::memset(pBuffer, 0, g_i32PathBufferSize);
    // The buffer is zeroed and at most size-1 bytes are copied, so it always ends in NUL; a longer
    // path is cut short.
    std::memcpy(pBuffer, baPath.constData(), static_cast<size_t>(qMin(baPath.size(), g_i32PathBufferSize - 1)));
    return pBuffer;
}

namespace
{
template<typename Body> auto withConnection(const QString &strFile, const QString &strKey, bool *pbOk, Body body)
{
    tarnwickRegisterSqlCipherDriver();
    // A fresh UUID name keeps this connection apart from any other connection in the process.
    const QString strName = QUuid::createUuid().toString();
    decltype(body(std::declval<QSqlQuery &>(), std::declval<bool &>())) result{};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), strName);
        db.setDatabaseName(strFile);
        bool bOk = db.open();
        if (bOk) {
            QSqlQuery query(db);
            QString strEscaped = strKey;
            strEscaped.replace(QLatin1Char('\''), QLatin1String("''"));
            // Quotes in the key are doubled for the SQL literal, and counting sqlite_master makes
            // a first read that tests the key before the body runs.
            bOk = query.exec(QStringLiteral("pragma key = '%1';").arg(strEscaped))
                  && query.exec(QStringLiteral("select count(*) from sqlite_master"));
            query.finish();
            // body takes bOk by reference and may clear it, and *pbOk reports that value; on any
            // failure the result stays default-constructed.
            if (bOk)
                result = body(query, bOk);
        }
        if (pbOk)
            *pbOk = bOk;
        db.close();
    }
    QSqlDatabase::removeDatabase(strName);
    return result;
}
} // namespace

QList<QVariantList> inspectRows(const QString &strFile, const QString &strSql, bool *pbOk)
{
    return inspectRows(strFile, strSql, CSchedule::mfDatabaseKey(), pbOk);
}

QList<QVariantList> inspectRows(const QString &strFile, const QString &strSql, const QString &strKey, bool *pbOk)
{
    return withConnection(strFile, strKey, pbOk, [&](QSqlQuery &query, bool &bOk) {
        QList<QVariantList> rows;
        bOk = query.exec(strSql);
        while (bOk && query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            rows << row;
        }
        return rows;
    });
}

bool inspectExec(const QString &strFile, const QString &strSql)
{
    bool bOk = false;
    // 1 comes back only when the statement ran, and bOk also covers opening and keying.
    const int i32Done = withConnection(strFile, CSchedule::mfDatabaseKey(), &bOk, [&](QSqlQuery &query, bool &bExec) {
        bExec = query.exec(strSql);
        return bExec ? 1 : 0;
    });
    return bOk && i32Done == 1;
}

SFragmentFileInfo *makeFragment(char *pPath, qint64 i64Start, qint64 i64End, int32_t i32FileID, int32_t i32Width,
                                int32_t i32Height, const QList<int32_t> *pThumbs)
{
    // The caller owns the fragment and its thumbnail copy. pPath is stored as given, so its buffer
    // must outlive the fragment, which is why PathPool exists.
    auto *pFragment = new SFragmentFileInfo;
    pFragment->pPath = pPath;
    pFragment->i64StartPos = i64Start;
    pFragment->i64EndPos = i64End;
    pFragment->i32FileID = i32FileID;
    pFragment->i32Width = i32Width;
    pFragment->i32Height = i32Height;
    if (pThumbs)
        pFragment->pThumbList = new QList<int32_t>(*pThumbs);
    return pFragment;
}

namespace
{
QMutex g_mutexMessages;
QStringList g_qslMessages;
QtMessageHandler g_previousHandler = nullptr;

// Type and context are dropped; only the text is kept.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    QMutexLocker locker(&g_mutexMessages);
    g_qslMessages << strMessage;
}
} // namespace

MessageCapture::MessageCapture()
{
    QMutexLocker locker(&g_mutexMessages);
    // Every instance shares one list, which is emptied on each construction; the handler it
    // replaces is saved for the destructor.
    g_qslMessages.clear();
    g_previousHandler = qInstallMessageHandler(captureMessage);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(g_previousHandler);
}

QStringList MessageCapture::messages() const
{
    QMutexLocker locker(&g_mutexMessages);
    return g_qslMessages;
}

bool MessageCapture::contains(const QString &strText) const
{
    for (const QString &strMessage : messages()) {
        if (strMessage.contains(strText))
            return true;
    }
    return false;
}

// m_bHadValue is recorded separately because qgetenv returns empty both for an unset variable and
// for one set to an empty value.
ScopedEnv::ScopedEnv(const char *pName, const QByteArray &baValue, bool bUnset)
    : m_pName(pName)
    , m_bHadValue(qEnvironmentVariableIsSet(pName))
    , m_baOld(qgetenv(pName))
{
    if (bUnset)
        qunsetenv(pName);
    else
        qputenv(pName, baValue);
}

ScopedEnv::~ScopedEnv()
{
    // A variable that was set, even to an empty value, gets its old value back; one that was unset
    // is removed again.
    if (m_bHadValue)
        qputenv(m_pName, m_baOld);
    else
        qunsetenv(m_pName);
}

QString newDatabaseFile()
{
    // The path is resolved against the current directory at the time of the call, so it follows
    // whichever ScopedWorkDir is in effect.
    return QDir::current().absoluteFilePath(QFile::decodeName(g_strNewDatabase));
}

QString oldDatabaseFile()
{
    return QDir::current().absoluteFilePath(QFile::decodeName(g_strOldDatabase));
}
