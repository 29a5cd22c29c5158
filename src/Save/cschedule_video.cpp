/*
 * Keeps a scan's task, progress and finds in an encrypted SQLite history file, doing all database
 * work on one job thread that owns the connection. Each public method wraps an mfDo… body in
 * mfCall, which posts it to that thread and blocks until it returns; mfQueueFragmentFileInfo posts
 * without waiting. Writes join one open transaction (the batch) that mfDoBeginBatch starts and
 * mfDoCommit ends, either at the caller's request or from the idle job registered in the
 * constructor. A commit that fails with no caller waiting is kept in m_strLostWrites and handed to
 * the next writer or committer. Opening applies the key, proves the file readable and brings its
 * schema up to date; reads turn stored source ids into the path buffers that mfDoLoadPathInfo
 * fills.
 */
#include "Save/cschedule_video.h"

#include "Save/chistoryschema.h"
#include "Save/cresultfactstable.h"
#include "Save/crawunreadtable.h"
#include "Save/cunreadstretchtable.h"
#include "Save/csectorfactstable.h"
#include "Save/csourcesampletable.h"
#include "Save/csqlcipherdriver.h"
#include "ScanFragment/cjobthread.h"
#include "ScanFragment/cphototally.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/stat.h>

// The current history, relative to the working directory. mfDoRotate renames it to
// g_strOldDatabase when a new task or history starts, so only one earlier history is kept beside
// it.
const char *const g_strNewDatabase = "./Save/"
                                     "Tarnwick"
                                     "HalvercrestDBNew.db";
// Removed at the start of each rotation so the current file can take its name; mfStartNewTask
// renames it back when the new task cannot be stored.
const char *const g_strOldDatabase = "./Save/"
                                     "Tarnwick"
                                     "HalvercrestDBOld.db";
// The destructor clears this only when it points at the object being destroyed.
CSchedule *g_pSchedule = nullptr;

namespace
{
// Used by mfDatabaseKey whenever TARNWICK_DB_KEY is unset or empty.
const char *const s_strDefaultKey = "7e2a91c4-58d0-4b6f-9c3e-a1d4f0b2";

// Writes made close together share one commit; this much quiet ends a batch.
constexpr std::chrono::milliseconds s_idleCommit(20);
// Writes that trickle in (a find every few milliseconds) share one commit at
// most this often, so the disk's flush is not paid once per write.
constexpr std::chrono::milliseconds s_idleCommitSpacing(100);

// Built only where it is executed and never kept: the statement carries the
// key. Doubling the quotes keeps any key a single string literal.
QString keyStatement()
{
    QString strKey = CSchedule::mfDatabaseKey();
    strKey.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral("pragma key = '%1';").arg(strKey);
}

bool makeFolderOf(const QString &strPath)
{
    // mkpath also creates any missing folders above the parent, and it returns true when the
    // folder already exists. mfDoRotate checks the result; mfCreateDatabase does not.
    return QDir().mkpath(QFileInfo(strPath).absolutePath());
}

// False always, so that a failing step can end with `return fail(...)`.
bool fail(QString *pError, const QString &strReason)
{
    // Logged even when pError is null, so failures of the idle commit and the close still leave a
    // trace.
    qDebug().noquote() << strReason;
    if (pError)
        *pError = strReason;
    return false;
}

// SQLite's own words for the failure; never the statement, which for the key
// statement would carry the key.
QString sqlReason(const QSqlError &error)
{
    // The database's text is preferred and the driver's text used in its place, so the reason is
    // never an empty string.
    const QString strText = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return strText.isEmpty() ? QStringLiteral("unknown error") : strText;
}

qint64 int64Of(const QSqlQuery &query, const char *pColumn)
{
    // A NULL or non-numeric column comes out as 0 through toLongLong.
    return query.value(QLatin1String(pColumn)).toLongLong();
}

int32_t int32Of(const QSqlQuery &query, const char *pColumn)
{
    // The 64-bit value is narrowed to 32 bits, so a stored number outside the int32 range does not
    // come back as it was stored.
    return static_cast<int32_t>(int64Of(query, pColumn));
}

// A damaged row may hold any two numbers: an end before its start is an empty
// fragment, and the length never overflows.
int64_t spanLength(qint64 i64Start, qint64 i64End)
{
    // Example: start 100 and end 40 give 0, as do equal ends.
    if (i64End <= i64Start)
        return 0;
    // The subtraction is done unsigned, where wrapping is defined. Example: start INT64_MIN and
    // end INT64_MAX give 2^64-1, which the next line clamps to INT64_MAX.
    const uint64_t u64Length = uint64_t(i64End) - uint64_t(i64Start);
    return u64Length > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u64Length);
}

// Which file a path names now: a history deleted or replaced under an open
// connection shows as another identity (or none).
bool fileIdentity(const QString &strPath, dev_t *pDev, ino_t *pIno)
{
    // stat follows symbolic links, so this is the identity of the file the path leads to. The
    // device is compared together with the inode because an inode number is unique only within one
    // device.
    struct stat st;
    if (::stat(QFile::encodeName(strPath).constData(), &st) != 0)
        return false;
    *pDev = st.st_dev;
    *pIno = st.st_ino;
    return true;
}

// Numbers each instance's Qt connection name so that two CSchedule objects never share a
// connection. It is atomic so that constructions running at the same time still get distinct
// numbers.
std::atomic<int> s_i32Connections{0};

// Above this many finds a read of several goes through each table once.
constexpr int s_i32LookupsPerBulkRead = 64;
} // namespace

CSchedule::CSchedule(QObject *pParent)
    : QThread(pParent)
    , m_pDatabaseThread(std::make_unique<CJobThread>(64))
    , m_strConnection(QStringLiteral("tarnwick-history-%1").arg(++s_i32Connections))
{
    // The driver must be registered before addDatabase below asks for QSQLCIPHER by name.
    tarnwickRegisterSqlCipherDriver();
    // The connection is made on the thread that will use it.
    mfCall([this] {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLCIPHER"), m_strConnection);
        return true;
    });
    // The idle job commits the open batch. A failure there has no caller to tell, so its reason
    // waits in m_strLostWrites. If a loss is already pending, mfDoCommit returns that same text
    // and it is stored again, so an idle pass never erases an unreported loss.
    m_pDatabaseThread->mfSetIdleJob(
        s_idleCommit,
        [this] {
            QString strError;
            if (!mfDoCommit(&strError))
                m_strLostWrites = strError;
        },
        s_idleCommitSpacing);
}

CSchedule::~CSchedule()
{
    // Cleared first, so that nothing reaches this object through the global while it is being torn
    // down.
    if (g_pSchedule == this)
        g_pSchedule = nullptr;
    // mfDoClose commits any open batch before closing. m_db is reset before removeDatabase so that
    // no handle still refers to the connection being removed.
    mfCall([this] {
        mfDoClose();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_strConnection);
        return true;
    });
    // The thread is stopped only after mfCall has waited for the close job to finish.
    m_pDatabaseThread.reset();
}

QString CSchedule::mfDatabaseKey()
{
    // An empty key would leave the file unencrypted, so it counts as unset.
    const QString strKey = qEnvironmentVariable("TARNWICK_DB_KEY");
    // Any non-empty variable wins, so every process that opens a history must see the same value.
    return strKey.isEmpty() ? QString::fromLatin1(s_strDefaultKey) : strKey;
}

// Runs fnWork on the database thread and waits for it. The job captures bResult, done and fnWork
// by reference; that is sound only because acquire does not return until the job has released.
bool CSchedule::mfCall(const std::function<bool()> &fnWork)
{
    bool bResult = false;
    QSemaphore done;
    m_pDatabaseThread->mfPost([&] {
        bResult = fnWork();
        done.release();
    });
    done.acquire();
    return bResult;
}

// ---------------------------------------------------------------------------
// The connection

// The key must be the first statement: anything before it would write a
// plain header into a new file. The check query that follows reads the first
// page, so a wrong key or a file that is no database shows here and not later.
bool CSchedule::mfDoOpen(QString *pError, bool bCreate)
{
    // An open connection is kept as it is. mfSetDatabaseName closes the connection when the name
    // changes, so an open m_db always belongs to m_strDatabaseName.
    if (m_db.isOpen())
        return true;
    // Reset on every attempt, so mfRefusedAsNewer reports only the most recent open.
    m_bRefusedNewer = false;
    // Without a name SQLite would open a temporary database and the scan
    // would be recorded nowhere.
    if (m_strDatabaseName.isEmpty())
        return fail(pError, QStringLiteral("no scan history file has been named"));
    m_db.setDatabaseName(m_strDatabaseName);
    // Absolute, so that the messages name the file whatever the working directory is.
    const QString strFile = QFileInfo(m_strDatabaseName).absoluteFilePath();
    // Only starting a history makes a file: one deleted under an open page
    // must not come back empty.
    if (!bCreate && !QFileInfo::exists(strFile))
        return fail(pError, QStringLiteral("the scan history %1 does not exist").arg(strFile));
    // A wrong key or a non-database file fails here, and the connection is already closed again.
    if (!mfDoOpenKeyed(pError))
        return false;
    // mfDoUpgrade returns false only when the history is from a newer version; the connection is
    // closed so that nothing touches that file.
    if (!mfDoUpgrade(pError)) {
        m_db.close();
        return false;
    }
    // A write that failed (a full disk) can leave the connection unable to
    // read; a fresh one reads the file as it is.
    if (!m_strSchemaBehind.isEmpty()) {
        m_db.close();
        if (!mfDoOpenKeyed(pError))
            return false;
    }
    // When stat fails, m_bHaveIdentity stays false and mfDoFileReplaced reports nothing for this
    // connection.
    m_bHaveIdentity = fileIdentity(m_strDatabaseName, &m_devOpened, &m_inoOpened);
    // A new connection starts with no pending loss from an earlier one.
    m_strLostWrites.clear();
    return true;
}

bool CSchedule::mfDoOpenKeyed(QString *pError)
{
    const QString strFile = QFileInfo(m_strDatabaseName).absoluteFilePath();
    // QSqlDatabase::open only connects; the key and the check query below are what prove the file
    // can be read.
    if (!m_db.open())
        return fail(
            pError,
            QStringLiteral("the scan history %1 cannot be opened: %2").arg(strFile, sqlReason(m_db.lastError())));
    bool bReadable = false;
    {
        // Kept in its own scope so the query is destroyed before m_db.close below.
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        // fail is called without return so that the one close below handles every failure;
        // bReadable stays false.
        if (!query.exec(keyStatement()))
            fail(pError, QStringLiteral("the key of the scan history %1 could not be applied").arg(strFile));
        else if (!query.exec(QStringLiteral("select count(*) from sqlite_master")))
            fail(pError, QStringLiteral("the scan history %1 cannot be read: wrong key, or the file is damaged (%2)")
                             .arg(strFile, sqlReason(query.lastError())));
        else
            bReadable = true;
    }
    // Closing on failure means the next mfDoOpen starts again from the key instead of finding an
    // open connection that cannot read.
    if (!bReadable)
        m_db.close();
    return bReadable;
}

// A history from a later version is refused whole: its layout may mean
// things this program does not know. One that cannot take its missing steps
// (read-only, or a full disk) is still read as it is, more slowly; writing
// into it waits until the steps succeed.
bool CSchedule::mfDoUpgrade(QString *pError)
{
    const QString strFile = QFileInfo(m_strDatabaseName).absoluteFilePath();
    int32_t i32Found = 0;
    QString strReason;
    // i32Found and strReason are read only in the Newer and Failed cases.
    switch (CHistorySchema::mfUpgrade(m_db, &i32Found, &strReason)) {
    case CHistorySchema::EUpgrade::Current:
    case CHistorySchema::EUpgrade::Upgraded:
    // A file that is not taken for a history is accepted as current. The callers that start a
    // history create its tables next, through mfDoCreateSchema.
    case CHistorySchema::EUpgrade::NotAHistory:
        m_strSchemaBehind.clear();
        return true;
    case CHistorySchema::EUpgrade::Newer:
        // Read by mfRefusedAsNewer, so callers can tell this case apart from other open failures.
        m_bRefusedNewer = true;
        return fail(pError, QStringLiteral("the scan history %1 was written by a newer version of this program "
                                           "(history version %2, this version reads up to %3); it was left untouched")
                                .arg(strFile)
                                .arg(i32Found)
                                .arg(CHistorySchema::mfCurrentVersion()));
    case CHistorySchema::EUpgrade::Failed:
        break;
    }
    // Returning true leaves the history open for reading. mfDoBeginBatch sees this message and
    // will not write until a retried upgrade succeeds.
    m_strSchemaBehind = QStringLiteral("the scan history %1 was written by an older version and could not be "
                                       "brought up to date (%2); it was left untouched and is read as it is")
                            .arg(strFile, strReason);
    qDebug().noquote() << m_strSchemaBehind;
    return true;
}

void CSchedule::mfDoClose()
{
    // An open batch is committed rather than dropped. Its result is ignored here; a failure is
    // only logged, because pError is null.
    if (m_bBatchOpen)
        mfDoCommit(nullptr);
    m_db.close();
    // Cleared even when the commit failed, since closing ends any transaction.
    m_bBatchOpen = false;
    // Without a connection there is no opened file to compare against, so the check in
    // mfDoFileReplaced is switched off.
    m_bHaveIdentity = false;
}

// Operations other than opening, starting and the task store use the
// connection as it is: a closed history (the page was left, or the file was
// found deleted or replaced) must not be opened again behind the user's back.
bool CSchedule::mfDoRequireOpen(QString *pError)
{
    if (m_db.isOpen())
        return true;
    return fail(pError,
                QStringLiteral("the scan history %1 is not open").arg(QFileInfo(m_strDatabaseName).absoluteFilePath()));
}

bool CSchedule::mfDoFileReplaced() const
{
    // Filled by fileIdentity only when the path still exists.
    dev_t dev = 0;
    ino_t ino = 0;
    // True only when an identity was recorded at open and the path now names no file or a
    // different device or inode. Example: a history deleted and written again under the same name
    // gets a new inode, so this is true.
    return m_bHaveIdentity
           && (!fileIdentity(m_strDatabaseName, &dev, &ino) || dev != m_devOpened || ino != m_inoOpened);
}

// Shared by every writer, so a replaced file gives the same text wherever it is found.
QString CSchedule::mfReplacedReason() const
{
    return QStringLiteral("the scan history %1 was deleted or replaced while it was in use; "
                          "nothing more was written to it")
        .arg(QFileInfo(m_strDatabaseName).absoluteFilePath());
}

// Runs one statement; on failure it reports a replaced file in preference to SQLite's own reason.
// It does not begin, end or roll back any transaction.
bool CSchedule::mfDoExec(QSqlQuery &query, const QString &strSql, QString *pError)
{
    if (query.exec(strSql))
        return true;
    // SQLite refuses to write into a file that was moved or deleted; say what
    // happened rather than "read-only".
    if (mfDoFileReplaced())
        return fail(pError, mfReplacedReason());
    return fail(pError, QStringLiteral("the scan history %1 could not be written: %2")
                            .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(query.lastError())));
}

// Starts the shared transaction that writes join, or joins the one already open. A pending loss is
// reported first, so a caller never adds to a batch after an earlier batch was lost unseen.
bool CSchedule::mfDoBeginBatch(QString *pError, bool bOpen)
{
    if (!m_strLostWrites.isEmpty()) {
        // A commit that failed while nobody waited took finds with it; the
        // next writer must hear of it before anything else is added.
        const QString strLost = m_strLostWrites;
        m_strLostWrites.clear();
        return fail(pError, strLost);
    }
    // Writes made in the same batch share its transaction until mfDoCommit ends it.
    if (m_bBatchOpen)
        return true;
    // bOpen decides whether a closed history may be opened here or must already be open.
    if (!(bOpen ? mfDoOpen(pError) : mfDoRequireOpen(pError)))
        return false;
    // Finds written into a history without its newer tables would be lost
    // in part; the steps are tried once more, and nothing is written without.
    if (!m_strSchemaBehind.isEmpty() && (!mfDoUpgrade(nullptr) || !m_strSchemaBehind.isEmpty())) {
        // Reopened with the key only, so that reads carry on from a fresh connection after the
        // failed upgrade.
        m_db.close();
        mfDoOpenKeyed(nullptr);
        return fail(pError, QStringLiteral("the scan history %1 could not be written: it was written by an older "
                                           "version and could not be brought up to date")
                                .arg(QFileInfo(m_strDatabaseName).absoluteFilePath()));
    }
    // Fails, among other cases, when the connection cannot start a transaction.
    if (!m_db.transaction())
        return fail(pError, QStringLiteral("the scan history %1 could not be written: %2")
                                .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(m_db.lastError())));
    m_bBatchOpen = true;
    return true;
}

// Ends the batch. It returns true when no batch is open and no loss is pending.
bool CSchedule::mfDoCommit(QString *pError)
{
    if (!m_strLostWrites.isEmpty()) {
        // The idle commit failed; whoever commits next must not be told the
        // writes it made are kept.
        const QString strLost = m_strLostWrites;
        m_strLostWrites.clear();
        // Any writes made after the loss are rolled back too, so that the caller is not told they
        // were kept.
        if (m_bBatchOpen) {
            m_db.rollback();
            m_bBatchOpen = false;
        }
        return fail(pError, strLost);
    }
    if (!m_bBatchOpen)
        return true;
    // Cleared before the commit is tried, so a failed commit is never taken for a batch that is
    // still open.
    m_bBatchOpen = false;
    const QString strFile = QFileInfo(m_strDatabaseName).absoluteFilePath();
    // Committing into a file that is no longer the history would report
    // finds as kept that nobody can read again.
    if (mfDoFileReplaced()) {
        const QString strReason = mfReplacedReason();
        // The rolled-back writes never reach the replaced file. After the close, mfDoRequireOpen
        // refuses further work until the history is opened again.
        m_db.rollback();
        m_db.close();
        m_bHaveIdentity = false;
        return fail(pError, strReason);
    }
    if (m_db.commit())
        return true;
    const QString strReason = sqlReason(m_db.lastError());
    // After a failed commit, the rollback ends the transaction so that the connection can begin
    // another.
    m_db.rollback();
    return fail(pError, QStringLiteral("the scan history %1 could not be written: %2").arg(strFile, strReason));
}

bool CSchedule::mfDoCreateSchema(QSqlQuery &query, QString *pError)
{
    // The six base tables. Tables and columns added in later versions come from
    // CHistorySchema::mfApplyAll, so a new file ends up at the current version.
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
    for (const char *pStatement : s_apCreate)
        if (!mfDoExec(query, QString::fromLatin1(pStatement), pError))
            return false;
    // Releases the last create statement before the schema code runs its own statements on the
    // connection.
    query.finish();
    QString strReason;
    if (!CHistorySchema::mfApplyAll(m_db, &strReason))
        return fail(pError, QStringLiteral("the scan history %1 could not be written: %2")
                                .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), strReason));
    // A freshly created schema is current, so writes are no longer held back.
    m_strSchemaBehind.clear();
    return true;
}

bool CSchedule::mfCreateDatabase(const char *pPath, QString *pError)
{
    const QString strPath = QFile::decodeName(pPath);
    // Creates a history at any path, without the rotation that mfStartNewHistory and
    // mfStartNewTask do. The create statements fail if the file already has these tables, and the
    // transaction then leaves it as it was.
    return mfCall([this, strPath, pError] {
        mfDoClose();
        // Without the folder nothing could be recorded at all.
        makeFolderOf(strPath);
        m_strDatabaseName = strPath;
        // true allows the file to be created.
        if (!mfDoOpen(pError, true))
            return false;
        QSqlQuery query(m_db);
        if (!m_db.transaction())
            return fail(pError, sqlReason(m_db.lastError()));
        if (!mfDoCreateSchema(query, pError)) {
            m_db.rollback();
            return false;
        }
        if (!m_db.commit()) {
            const QString strReason = sqlReason(m_db.lastError());
            // The rollback ends the transaction after the failed commit, so the connection stays
            // usable.
            m_db.rollback();
            return fail(pError, QStringLiteral("the scan history %1 could not be written: %2")
                                    .arg(QFileInfo(strPath).absoluteFilePath(), strReason));
        }
        return true;
    });
}

void CSchedule::mfSetDatabaseName(const char *pPath)
{
    const QString strPath = QFile::decodeName(pPath);
    mfCall([this, strPath] {
        // Setting the same name while open keeps the connection and its open batch. Any other
        // change commits and closes first, so the next open uses the new file.
        if (strPath != m_strDatabaseName || !m_db.isOpen()) {
            mfDoClose();
            m_strDatabaseName = strPath;
        }
        return true;
    });
}

bool CSchedule::mfOpen(QString *pError)
{
    // The only public method that opens a closed history without also writing or loading results.
    return mfCall([this, pError] { return mfDoOpen(pError); });
}

bool CSchedule::mfCloseDatabase(QString *pError)
{
    return mfCall([this, pError] {
        // The close happens even when the commit fails, and the result reports only the commit.
        const bool bCommitted = mfDoCommit(pError);
        mfDoClose();
        return bCommitted;
    });
}

bool CSchedule::mfIsOpen()
{
    return mfCall([this] { return m_db.isOpen(); });
}

bool CSchedule::mfRefusedAsNewer()
{
    return mfCall([this] { return m_bRefusedNewer; });
}

QString CSchedule::mfSchemaProblem()
{
    QString strProblem;
    // Copied on the database thread, because m_strSchemaBehind is written only there.
    mfCall([this, &strProblem] {
        strProblem = m_strSchemaBehind;
        return true;
    });
    return strProblem;
}

bool CSchedule::mfCommit(QString *pError)
{
    return mfCall([this, pError] { return mfDoCommit(pError); });
}

// Closes the connection and moves the current file aside; the connection is
// left named after the current file, which no longer exists.
bool CSchedule::mfDoRotate(QString *pError)
{
    // The current file must be closed before it can be renamed away.
    mfDoClose();
    const QString strNew = QFile::decodeName(g_strNewDatabase);
    const QString strOld = QFile::decodeName(g_strOldDatabase);
    if (!makeFolderOf(strNew))
        return fail(pError, QStringLiteral("the folder %1 for the scan history cannot be created")
                                .arg(QFileInfo(strNew).absolutePath()));
    // QFile::rename does not overwrite an existing target, so the old history is removed first.
    if (QFile::exists(strOld) && !QFile::remove(strOld))
        return fail(
            pError,
            QStringLiteral("the previous scan history %1 cannot be removed").arg(QFileInfo(strOld).absoluteFilePath()));
    // Creating the schema over a file that still holds the last task would
    // mix two tasks under the same id, and the scan would resume the old one.
    if (QFile::exists(strNew) && !QFile::rename(strNew, strOld))
        return fail(pError, QStringLiteral("the current scan history %1 cannot be moved aside; "
                                           "no new history was started")
                                .arg(QFileInfo(strNew).absoluteFilePath()));
    // The callers open this name with create allowed, which makes a new empty file.
    m_strDatabaseName = strNew;
    return true;
}

bool CSchedule::mfStartNewHistory(QString *pError)
{
    // Rotates and then creates the tables of an empty history. No task is stored, and the tables
    // are not created inside a transaction here.
    return mfCall([this, pError] {
        if (!mfDoRotate(pError) || !mfDoOpen(pError, true))
            return false;
        QSqlQuery query(m_db);
        return mfDoCreateSchema(query, pError);
    });
}

bool CSchedule::mfStartNewTask(const QList<STaskInfo> &qlTask, QString *pError)
{
    // Stores the task under TaskProInfoID 1 with zero progress. The tables, the progress row and
    // the task rows all go into one transaction, so either all of them are kept or none.
    return mfCall([this, &qlTask, pError] {
        if (!mfDoRotate(pError))
            return false;
        // Kept because the restore below needs the file's name after the connection is closed.
        const QString strNew = m_strDatabaseName;
        const QString strOld = QFile::decodeName(g_strOldDatabase);
        bool bStored = mfDoOpen(pError, true);
        if (bStored) {
            bStored = m_db.transaction();
            if (!bStored)
                fail(pError, sqlReason(m_db.lastError()));
        }
        if (bStored) {
            QSqlQuery query(m_db);
            bStored = mfDoCreateSchema(query, pError) && mfDoSaveProgressRow(SScanProgressInfo{0, 0}, 1, pError)
                      && mfDoSaveTaskRows(qlTask, 1, pError);
            // Releases the query's statement before the commit or the rollback.
            query = QSqlQuery();
            if (bStored && !m_db.commit())
                bStored = fail(pError, QStringLiteral("the scan history %1 could not be written: %2")
                                           .arg(QFileInfo(strNew).absoluteFilePath(), sqlReason(m_db.lastError())));
            if (!bStored)
                m_db.rollback();
        }
        if (bStored)
            return true;
        // Nothing of the new task is kept, and the history it would have
        // replaced becomes the current one again.
        mfDoClose();
        QFile::remove(strNew);
        if (QFile::exists(strOld))
            QFile::rename(strOld, strNew);
        return false;
    });
}

// ---------------------------------------------------------------------------
// Writing

bool CSchedule::mfDoSaveProgressRow(SScanProgressInfo sProgress, int32_t i32TaskProInfoID, QString *pError)
{
    QSqlQuery query(m_db);
    return mfDoExec(query,
                    QStringLiteral("insert into TaskProInfo(TaskProInfoID,FinishTaskNumber,ScanTaskFinishSize) "
                                   "Values(%1,%2,%3)")
                        .arg(i32TaskProInfoID)
                        .arg(sProgress.i32FinishTaskNumber)
                        .arg(static_cast<qlonglong>(sProgress.i64ScanTaskFinishSize)),
                    pError);
}

// Writes the PathInfo, TaskInfo and TaskFragmentInfo rows of each accepted item. One counter
// supplies the PathID, TaskNumber and TaskFragmentID, which gives the 0, 1, 2… ids that
// mfDoLoadPathInfo expects. Example: items A, B (path too long) and C are stored as 0 for A and 1
// for C.
bool CSchedule::mfDoSaveTaskRows(const QList<STaskInfo> &qlTask, int32_t i32TaskProInfoID, QString *pError)
{
    QSqlQuery query(m_db);
    int32_t i32Position = 0;
    for (const STaskInfo &sItem : qlTask) {
        // A path that does not fit the program's 1024-byte path buffers could
        // only be stored cut short, and a shortened path names another file.
        if (!sItem.pPath || ::strnlen(sItem.pPath, g_i32PathBufferSize) >= static_cast<size_t>(g_i32PathBufferSize)) {
            qDebug() << "scan task item refused: its source path is missing or longer than" << g_i32PathBufferSize - 1
                     << "bytes";
            continue;
        }
        // The path is bound as a value rather than formatted into the text, because it can hold
        // quotes; the other columns are numbers.
        query.prepare(QStringLiteral("insert into PathInfo(PathID,Path) Values(?,?)"));
        query.addBindValue(i32Position);
        query.addBindValue(QString::fromUtf8(sItem.pPath));
        if (!query.exec())
            return fail(pError,
                        QStringLiteral("the scan history %1 could not be written: %2")
                            .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(query.lastError())));
        if (!mfDoExec(query,
                      QStringLiteral("insert into TaskInfo(TaskProInfoID,TaskNumber,PathID,TaskFragmentID,TaskSize) "
                                     "Values(%1,%2,%3,%4,%5)")
                          .arg(i32TaskProInfoID)
                          .arg(i32Position)
                          .arg(i32Position)
                          .arg(i32Position)
                          .arg(static_cast<qlonglong>(sItem.i64TaskSize)),
                      pError))
            return false;
        // Numbers each item's ranges in order; the loader reads them back sorted by this number.
        int32_t i32Range = 0;
        for (const STaskFragmentInfo &sRange : sItem.qlFragments) {
            if (!mfDoExec(
                    query,
                    QStringLiteral("insert into TaskFragmentInfo(TaskFragmentID,TaskFragmentNumber,StartPos,EndPos) "
                                   "Values(%1,%2,%3,%4)")
                        .arg(i32Position)
                        .arg(i32Range)
                        .arg(static_cast<qlonglong>(sRange.i64StartPos))
                        .arg(static_cast<qlonglong>(sRange.i64EndPos)),
                    pError))
                return false;
            ++i32Range;
        }
        ++i32Position;
    }
    return true;
}

bool CSchedule::mfSaveTaskProInfo(SScanProgressInfo sProgress, int32_t i32TaskProInfoID, QString *pError)
{
    return mfCall([this, sProgress, i32TaskProInfoID, pError] {
        // Opens the history if needed and commits at once, which also commits any finds waiting in
        // the batch.
        return mfDoBeginBatch(pError, true) && mfDoSaveProgressRow(sProgress, i32TaskProInfoID, pError)
               && mfDoCommit(pError);
    });
}

bool CSchedule::mfSaveTaskInfo(QList<STaskInfo> qlTask, int32_t i32TaskProInfoID, QString *pError)
{
    return mfCall([this, &qlTask, i32TaskProInfoID, pError] {
        if (!mfDoBeginBatch(pError, true))
            return false;
        if (!mfDoSaveTaskRows(qlTask, i32TaskProInfoID, pError)) {
            // The rollback undoes the whole open batch, including writes queued before this call,
            // not only the rows of this task.
            m_db.rollback();
            m_bBatchOpen = false;
            return false;
        }
        return mfDoCommit(pError);
    });
}

// The scan engine hands over the very pointers of the loaded task, so the
// address finds the id. A pointer from elsewhere with the same text names the
// same source, so its id reads the same bytes. An unknown source gets -1:
// recording it under another source's id would export that source's bytes.
int32_t CSchedule::mfPathIDOf(const char *pPath) const
{
    // Fast path: m_mapPathID is keyed by the addresses of the buffers that mfDoLoadPathInfo made.
    const auto it = m_mapPathID.constFind(pPath);
    if (it != m_mapPathID.constEnd())
        return it.value();
    if (pPath) {
        // Slow path: a linear comparison of text with every loaded path; the first match wins.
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
    // Null for any id outside the loaded paths, including ids that mfDoLoadPathInfo refused, which
    // are null entries.
    if (i64PathID < 0 || i64PathID >= m_qvPath.size())
        return nullptr;
    return m_qvPath.at(static_cast<int>(i64PathID));
}

// Takes ownership of pFragment and its thumbnail list. Both are deleted whether the write succeeds
// or fails; the write joins the batch and is not committed here.
bool CSchedule::mfSaveFragmentFileInfo(SFragmentFileInfo *pFragment, QString *pError)
{
    if (!pFragment)
        return fail(pError, QStringLiteral("no fragment to store"));
    const bool bStored = mfCall([this, pFragment, pError] { return mfDoSaveFragment(pFragment, pError); });
    delete pFragment->pThumbList;
    delete pFragment;
    return bStored;
}

// Takes ownership and returns at once. A failure is kept as a lost write and reported by the next
// writer or committer.
void CSchedule::mfQueueFragmentFileInfo(SFragmentFileInfo *pFragment)
{
    if (!pFragment)
        return;
    // The path is copied: the task that owns it may be gone by the time the
    // database thread gets here.
    m_pDatabaseThread->mfPost([this, pFragment, baPath = QByteArray(pFragment->pPath)]() mutable {
        pFragment->pPath = baPath.data();
        QString strError;
        // Only the first loss is kept, so the message reports the earliest write that was lost.
        if (!mfDoSaveFragment(pFragment, &strError) && m_strLostWrites.isEmpty())
            m_strLostWrites = strError;
        delete pFragment->pThumbList;
        delete pFragment;
    });
}

// Adds one find to the batch under a savepoint. The ResultInfo row, the fact tables and the
// thumbnail rows are written together or not at all.
bool CSchedule::mfDoSaveFragment(SFragmentFileInfo *pFragment, QString *pError)
{
    if (!mfDoBeginBatch(pError))
        return false;
    // A find is stored whole or not at all; the finds before it in the
    // batch stay, so that a failure here costs this find only.
    QSqlQuery query(m_db);
    // The savepoint nests inside the batch transaction that mfDoBeginBatch opened.
    if (!mfDoExec(query, QStringLiteral("savepoint find"), pError))
        return false;
    bool bDone = mfDoExec(
        query,
        QStringLiteral("insert into ResultInfo(TaskProInfoID,StartPos,EndPos,PathID,FragmentFileID,Width,Height) "
                       "Values(%1,%2,%3,%4,%5,%6,%7)")
            .arg(m_i32TaskProInfoID)
            .arg(static_cast<qlonglong>(pFragment->i64StartPos))
            .arg(static_cast<qlonglong>(pFragment->i64EndPos))
            .arg(mfPathIDOf(pFragment->pPath))
            .arg(pFragment->i32FileID)
            .arg(pFragment->i32Width)
            .arg(pFragment->i32Height),
        pError);
    if (bDone
        && !(CResultFactsTable::mfSave(m_db, m_i32TaskProInfoID, *pFragment)
             && CRawUnreadTable::mfSave(m_db, m_i32TaskProInfoID, *pFragment)))
        bDone = fail(pError, mfDoFileReplaced() ? mfReplacedReason()
                                                : QStringLiteral("the scan history %1 could not be written: %2")
                                                      .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(),
                                                           sqlReason(m_db.lastError())));
    if (pFragment->pThumbList) {
        // The bDone test in the loop stops the inserts at the first failure, and later thumbnails
        // are not tried.
        for (int i = 0; bDone && i < pFragment->pThumbList->size(); ++i) {
            bDone = mfDoExec(query,
                             QStringLiteral("insert into ResultFragmentInfo(FragmentFileID,ThumbNumber,ThumbSize) "
                                            "Values(%1,%2,%3)")
                                 .arg(pFragment->i32FileID)
                                 .arg(i)
                                 .arg(pFragment->pThumbList->at(i)),
                             pError);
        }
    }
    if (bDone)
        return mfDoExec(query, QStringLiteral("release find"), pError);
    // Undoes only this find's rows; the release then removes the savepoint so the batch can go on.
    query.exec(QStringLiteral("rollback to find"));
    query.exec(QStringLiteral("release find"));
    // Keep what the batch holds if the file still takes it.
    mfDoCommit(nullptr);
    return false;
}

// Updates the progress row and, when pStretches is given, replaces the unreadable stretches, in
// the same batch. Either way the batch is committed at the end, which commits any finds waiting in
// it.
bool CSchedule::mfDoUpdateProgress(SScanProgressInfo sProgress, long i32TaskProInfoID, QString *pError,
                                   const std::vector<SUnreadStretch> *pStretches)
{
    if (!mfDoBeginBatch(pError))
        return false;
    QSqlQuery query(m_db);
    bool bDone = mfDoExec(query,
                          QStringLiteral("update TaskProInfo set FinishTaskNumber = %2 ,ScanTaskFinishSize = %3 "
                                         "where TaskProInfoID = %1")
                              .arg(static_cast<qlonglong>(i32TaskProInfoID))
                              .arg(sProgress.i32FinishTaskNumber)
                              .arg(static_cast<qlonglong>(sProgress.i64ScanTaskFinishSize)),
                          pError);
    // The stretches are replaced only when the progress update worked, so both change together.
    if (bDone && pStretches && !CUnreadStretchTable::mfReplace(m_db, int32_t(i32TaskProInfoID), *pStretches))
        bDone = fail(pError, mfDoFileReplaced() ? mfReplacedReason()
                                                : QStringLiteral("the scan history %1 could not be written: %2")
                                                      .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(),
                                                           sqlReason(m_db.lastError())));
    if (!bDone) {
        // Releases the statement before the rollback. The rollback undoes the whole batch,
        // including finds written before this call.
        query = QSqlQuery();
        m_db.rollback();
        m_bBatchOpen = false;
        return false;
    }
    return mfDoCommit(pError);
}

bool CSchedule::mfUpdateProgressAndStretches(SScanProgressInfo sProgress, const std::vector<SUnreadStretch> &vStretches,
                                             QString *pError)
{
    return mfCall([this, sProgress, &vStretches, pError] {
        return mfDoUpdateProgress(sProgress, m_i32TaskProInfoID, pError, &vStretches);
    });
}

bool CSchedule::mfLoadUnreadStretches(std::vector<SUnreadStretch> *pStretches, QString *pError)
{
    return mfCall([this, pStretches, pError] {
        pStretches->clear();
        if (!mfDoRequireOpen(pError))
            return false;
        // No table: a history from before stretches were kept.
        QSqlQuery query(m_db);
        // Looks the table up in sqlite_master, so that an older history without it loads no
        // stretches instead of failing.
        if (!query.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and "
                                       "name = 'UnreadStretchInfo'"))
            || !query.next())
            return fail(pError,
                        QStringLiteral("the scan history %1 cannot be read: %2")
                            .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(query.lastError())));
        // Returns with the list already cleared above.
        if (query.value(0).toInt() == 0)
            return true;
        // Frees the statement before CUnreadStretchTable reads on the same connection.
        query.finish();
        if (!CUnreadStretchTable::mfLoad(m_db, m_i32TaskProInfoID, pStretches))
            return fail(pError, QStringLiteral("the unreadable stretches of the scan history %1 cannot be read: %2")
                                    .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(m_db.lastError())));
        return true;
    });
}

bool CSchedule::mfUpdataProgressInfo(SScanProgressInfo sProgress, QString *pError)
{
    return mfCall([this, sProgress, pError] { return mfDoUpdateProgress(sProgress, m_i32TaskProInfoID, pError); });
}

void CSchedule::slotUpdataProgressInfo(SScanProgressInfo sScanProgressInfo, long i32ProgressInfoID)
{
    mfCall([this, sScanProgressInfo, i32ProgressInfoID] {
        // No error string is passed and the result is dropped; a failure is only logged, by fail.
        return mfDoUpdateProgress(sScanProgressInfo, i32ProgressInfoID, nullptr);
    });
}

void CSchedule::slotSaveFragmentFileInfo(QList<SFragmentFileInfo *> *qlpFragmentFileInfo)
{
    Q_UNUSED(qlpFragmentFileInfo);
}

// ---------------------------------------------------------------------------
// Reading

QList<SShowInfo> *CSchedule::mfLoadResult(QString *pError)
{
    // nothrow returns null instead of throwing, so running out of memory becomes an error message.
    auto *pResults = new (std::nothrow) QList<SShowInfo>;
    if (!pResults) {
        fail(pError, QStringLiteral("out of memory while loading the scan history"));
        return nullptr;
    }
    // Uses mfDoOpen, so unlike the other readers it opens a closed history.
    const bool bLoaded = mfCall([this, pResults, pError] {
        if (!mfDoOpen(pError))
            return false;
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        // Finds sorted by id, and rows with the same id kept in the order they were stored.
        const QString strSql = QStringLiteral("Select FragmentFileID, StartPos, EndPos, Width, Height, PathID "
                                              "from ResultInfo where TaskProInfoID = %1 "
                                              "Order by FragmentFileID asc, rowid asc")
                                   .arg(m_i32TaskProInfoID);
        // Finds name their raw file by source and container; the source as
        // the scan names it, by the bytes of its path.
        QHash<qlonglong, uint32_t> hashSourceKey;
        {
            QSqlQuery paths(m_db);
            paths.setForwardOnly(true);
            // If PathInfo cannot be read the map stays empty, and every find's source key comes
            // out as 0 from QHash::value.
            if (paths.exec(QStringLiteral("Select PathID, Path from PathInfo")))
                while (paths.next())
                    hashSourceKey.insert(paths.value(0).toLongLong(),
                                         CPhotoTally::mfSourceKey(paths.value(1).toString().toLocal8Bit()));
        }
        // Read once for all finds, so each row is matched by a hash lookup rather than a query.
        // Finds without a facts row keep the defaults of SShowInfo.
        const QHash<int32_t, SFragmentFileInfo> hashFacts = CResultFactsTable::mfLoadAll(m_db, m_i32TaskProInfoID);
        const QSet<int32_t> setRawDamaged = CRawUnreadTable::mfDamagedIds(m_db, m_i32TaskProInfoID);
        if (!query.exec(strSql))
            return fail(pError,
                        QStringLiteral("the results of the scan history %1 cannot be read: %2")
                            .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(query.lastError())));
        while (query.next()) {
            SShowInfo sInfo;
            // By position: a lookup by name costs a record of the row each time.
            sInfo.i32FileID = static_cast<int32_t>(query.value(0).toLongLong());
            sInfo.i64Size = spanLength(query.value(1).toLongLong(), query.value(2).toLongLong());
            sInfo.i32Width = static_cast<int32_t>(query.value(3).toLongLong());
            sInfo.i32Height = static_cast<int32_t>(query.value(4).toLongLong());
            const auto it = hashFacts.constFind(sInfo.i32FileID);
            if (it != hashFacts.constEnd()) {
                sInfo.i32Complete = it->i32Complete;
                // A find counts as lying in a raw file only when its raw end is positive.
                sInfo.bRawFile = it->i64RawEnd > 0;
                sInfo.bRawDamaged = sInfo.bRawFile && setRawDamaged.contains(sInfo.i32FileID);
                if (sInfo.bRawFile)
                    sInfo.i64RawStart = it->i64RawStart;
                sInfo.i32ContainerRole = it->i32ContainerRole;
                // Histories from before containers were kept still know an
                // intact raw file's start, which is its container's header.
                sInfo.i64Container = it->i64Container >= 0 ? it->i64Container : sInfo.bRawFile ? it->i64RawStart : -1;
                sInfo.qsCamera = it->qsCamera;
                sInfo.qsTaken = it->qsTaken;
            }
            // Keyed by PathID; an id that matches no PathInfo row gives 0.
            sInfo.u32SourceKey = hashSourceKey.value(query.value(5).toLongLong());
            pResults->append(sInfo);
        }
        return true;
    });
    // The caller owns the list; on failure it is deleted here and null is returned.
    if (bLoaded)
        return pResults;
    delete pResults;
    return nullptr;
}

// Rebuilds the id-to-buffer table from PathInfo. Every accepted path is copied into its own zeroed
// buffer of g_i32PathBufferSize bytes. Those buffers are what records and task items point to, and
// what mfPathIDOf looks up by address.
bool CSchedule::mfDoLoadPathInfo(QString *pError)
{
    // The old buffers stay alive in m_vecPathBuffers: records loaded earlier
    // may still point to them.
    m_mapPathID.clear();
    m_qvPath.clear();
    if (!mfDoRequireOpen(pError))
        return false;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Read in full first, because the range check below needs the number of rows.
    if (!query.exec(QStringLiteral("Select * from PathInfo Order by PathID asc")))
        return fail(
            pError,
            QStringLiteral("the sources of the scan history cannot be read: %1").arg(sqlReason(query.lastError())));
    QVector<QPair<qint64, QString>> qvRows;
    while (query.next())
        qvRows.append(qMakePair(int64Of(query, "PathID"), query.value(QStringLiteral("Path")).toString()));

    // The task store numbers paths 0, 1, 2...; a damaged file may not, and an
    // id outside the rows' range or seen twice gets no entry.
    m_qvPath.fill(nullptr, qvRows.size());
    for (const auto &row : qAsConst(qvRows)) {
        // Example: rows with ids 0, 1 and 5 make three slots, and 5 is refused; a second row with
        // id 1 is refused because the slot is already taken.
        if (row.first < 0 || row.first >= qvRows.size() || m_qvPath.at(static_cast<int>(row.first))) {
            qDebug() << "history holds an unexpected source id" << row.first;
            continue;
        }
        const QByteArray baLocal = row.second.toLocal8Bit();
        // A path as long as the buffer would leave no room for its terminator, and an embedded NUL
        // would cut the path short when it is read as a C string.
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
            return fail(pError, QStringLiteral("out of memory while loading the scan history"));
        // Zeroing the whole buffer terminates the copied path, because the memcpy below copies no
        // terminator.
        std::memset(pBuffer, 0, g_i32PathBufferSize);
        std::memcpy(pBuffer, baLocal.constData(), static_cast<size_t>(baLocal.size()));
        // The buffer is kept here for as long as the object lives; the earlier buffers stay too,
        // because old records may still point into them.
        m_vecPathBuffers.emplace_back(pBuffer);
        m_qvPath[static_cast<int>(row.first)] = pBuffer;
        // Lets mfPathIDOf find the id from the buffer's address.
        m_mapPathID.insert(pBuffer, static_cast<int32_t>(row.first));
    }
    return true;
}

bool CSchedule::mfLoadSourcePaths(QStringList *pPaths, QString *pError)
{
    return mfCall([this, pPaths, pError] {
        pPaths->clear();
        if (!mfDoRequireOpen(pError))
            return false;
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        // Takes the task's sources through TaskInfo, in task order. The text comes as stored,
        // without the length and encoding checks of mfDoLoadPathInfo.
        if (!query.exec(QStringLiteral("select PathInfo.Path from TaskInfo join PathInfo on PathInfo.PathID = "
                                       "TaskInfo.PathID where TaskInfo.TaskProInfoID = %1 "
                                       "order by TaskInfo.TaskNumber asc")
                            .arg(m_i32TaskProInfoID)))
            return fail(
                pError,
                QStringLiteral("the sources of the scan history cannot be read: %1").arg(sqlReason(query.lastError())));
        while (query.next()) {
            const QString strPath = query.value(0).toString();
            // Empty paths are dropped, and a source used by several items is listed once, at its
            // first place.
            if (!strPath.isEmpty() && !pPaths->contains(strPath))
                pPaths->append(strPath);
        }
        return true;
    });
}

bool CSchedule::mfLoadPathInfo(QString *pError)
{
    return mfCall([this, pError] { return mfDoLoadPathInfo(pError); });
}

bool CSchedule::mfDoLoadProgress(SScanProgressInfo *pProgress, QString *pError)
{
    if (!pProgress)
        return fail(pError, QStringLiteral("no place to load the progress into"));
    if (!mfDoRequireOpen(pError))
        return false;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Only the first row for the task is read; any further rows are ignored.
    if (!query.exec(QStringLiteral("Select * from TaskProInfo where TaskProInfoID = %1").arg(m_i32TaskProInfoID)))
        return fail(
            pError,
            QStringLiteral("the progress of the scan history cannot be read: %1").arg(sqlReason(query.lastError())));
    // No row means a history that holds no task.
    if (!query.next())
        return fail(pError, QStringLiteral("the scan history %1 holds no scan task")
                                .arg(QFileInfo(m_strDatabaseName).absoluteFilePath()));
    pProgress->i32FinishTaskNumber = int32Of(query, "FinishTaskNumber");
    pProgress->i64ScanTaskFinishSize = int64Of(query, "ScanTaskFinishSize");
    return true;
}

bool CSchedule::mfLoadProgressInfo(SScanProgressInfo *pProgress, QString *pError)
{
    return mfCall([this, pProgress, pError] { return mfDoLoadProgress(pProgress, pError); });
}

// Rebuilds the task items in TaskNumber order. Paths are resolved through the buffers of the last
// mfDoLoadPathInfo, so that has to run first; mfLoadTaskForResume does this.
bool CSchedule::mfDoLoadTaskInfo(QList<STaskInfo> *pTask, QString *pError)
{
    if (!pTask)
        return fail(pError, QStringLiteral("no place to load the scan task into"));
    pTask->clear();
    if (!mfDoRequireOpen(pError))
        return false;
    QSqlQuery query(m_db);
    // A second query, so the ranges can be read while the item query is still being stepped.
    QSqlQuery queryRanges(m_db);
    query.setForwardOnly(true);
    queryRanges.setForwardOnly(true);
    if (!query.exec(QStringLiteral("Select * from TaskInfo where TaskProInfoID = %1 Order by TaskNumber asc")
                        .arg(m_i32TaskProInfoID)))
        return fail(
            pError,
            QStringLiteral("the scan task of the scan history cannot be read: %1").arg(sqlReason(query.lastError())));
    while (query.next()) {
        STaskInfo sItem;
        sItem.pPath = mfPathOf(int64Of(query, "PathID"));
        if (!sItem.pPath) {
            qDebug() << "scan task item without a known source path; it will be skipped by the scan";
            // The item keeps its place in the list. Dropping it would shift the positions of all
            // the items after it.
            sItem.pPath = m_szNoPath;
        }
        sItem.i64TaskSize = int64Of(query, "TaskSize");
        const qint64 i64RangesID = int64Of(query, "TaskFragmentID");
        // If the ranges cannot be read the item is kept without ranges, and no error is reported.
        if (queryRanges.exec(QStringLiteral("select * from TaskFragmentInfo where TaskFragmentID = %1 "
                                            "Order by TaskFragmentNumber asc")
                                 .arg(i64RangesID))) {
            while (queryRanges.next()) {
                STaskFragmentInfo sRange;
                sRange.i64StartPos = int64Of(queryRanges, "StartPos");
                sRange.i64EndPos = int64Of(queryRanges, "EndPos");
                sItem.qlFragments.append(sRange);
            }
        }
        pTask->append(sItem);
    }
    return true;
}

bool CSchedule::mfLoadTaskInfo(QList<STaskInfo> *pTask, QString *pError)
{
    return mfCall([this, pTask, pError] { return mfDoLoadTaskInfo(pTask, pError); });
}

bool CSchedule::mfLoadTaskForResume(SScanProgressInfo *pProgress, QList<STaskInfo> *pTask, QString *pError)
{
    // Loads paths, progress and task in that order, because the task items need the paths. Locals
    // are used so that the caller's outputs change only when everything loaded.
    return mfCall([this, pProgress, pTask, pError] {
        SScanProgressInfo sProgress;
        QList<STaskInfo> qlTask;
        if (!mfDoLoadPathInfo(pError) || !mfDoLoadProgress(&sProgress, pError) || !mfDoLoadTaskInfo(&qlTask, pError))
            return false;
        // A progress row without items is what a task killed while it was
        // being stored leaves behind (or a damaged file): there is nothing to
        // scan, and reporting it finished would hide that.
        if (qlTask.isEmpty())
            return fail(pError, QStringLiteral("the scan history %1 holds no scan task")
                                    .arg(QFileInfo(m_strDatabaseName).absoluteFilePath()));
        if (!pProgress || !pTask)
            return fail(pError, QStringLiteral("no place to load the scan task into"));
        *pProgress = sProgress;
        *pTask = qlTask;
        return true;
    });
}

// Reads one fragment's record. Null when it is not stored (pError untouched),
// its source is unknown, it cannot be read, or memory ran out (then
// *pbOutOfMemory).
SFragmentFileInfo *CSchedule::mfDoReadFragment(long i32FileID, QString *pError, bool *pbOutOfMemory)
{
    *pbOutOfMemory = false;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // order by rowid limit 1 takes the first stored row when a damaged file holds the find twice.
    if (!query.exec(QStringLiteral("select * from ResultInfo where TaskProInfoID = %1 and FragmentFileID = %2 "
                                   "order by rowid limit 1")
                        .arg(m_i32TaskProInfoID)
                        .arg(static_cast<qlonglong>(i32FileID)))) {
        fail(pError, QStringLiteral("fragment %1 cannot be read from the scan history: %2")
                         .arg(i32FileID)
                         .arg(sqlReason(query.lastError())));
        return nullptr;
    }
    if (!query.next())
        return nullptr;
    const qint64 i64PathID = int64Of(query, "PathID");
    const qint64 i64StartPos = int64Of(query, "StartPos");
    const qint64 i64EndPos = int64Of(query, "EndPos");
    // Frees the statement before the same query object is reused for the thumbnails.
    query.finish();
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
    // These leave the facts at their unknown values when the history has no row for this find.
    CResultFactsTable::mfLoad(m_db, m_i32TaskProInfoID, pRecord);
    CRawUnreadTable::mfLoad(m_db, m_i32TaskProInfoID, pRecord);
    // The thumbnail list is created only when the query runs; an empty result still gives an empty
    // list.
    if (query.exec(QStringLiteral("select * from ResultFragmentInfo where FragmentFileID = %1 "
                                  "Order by ThumbNumber asc, rowid asc")
                       .arg(static_cast<qlonglong>(i32FileID)))) {
        pRecord->pThumbList = new (std::nothrow) QList<int32_t>;
        if (!pRecord->pThumbList) {
            delete pRecord;
            *pbOutOfMemory = true;
            return nullptr;
        }
        while (query.next())
            pRecord->pThumbList->append(int32Of(query, "ThumbSize"));
    }
    return pRecord;
}

// The same records as mfDoReadFragment gives one by one (the first row of a
// find that a damaged file holds twice; thumbnail sizes in their order), in
// the order asked, from one read of each table.
bool CSchedule::mfDoReadFragments(const QList<long> &qlIds, QList<SFragmentFileInfo *> *pRecords, QString *pError)
{
    const auto readFailed = [&](const QSqlError &error) {
        return fail(pError,
                    QStringLiteral("the fragments cannot be read from the scan history: %1").arg(sqlReason(error)));
    };
    const auto outOfMemory = [&] { return fail(pError, QStringLiteral("out of memory while loading fragments")); };
    struct SRow
    {
        qint64 i64PathID;
        qint64 i64StartPos;
        qint64 i64EndPos;
    };
    QSet<qint64> setWanted;
    setWanted.reserve(qlIds.size());
    // A set, so that the table scan below checks each row with one lookup.
    for (long lId : qlIds)
        setWanted.insert(lId);

    QHash<qint64, SRow> hashRows;
    hashRows.reserve(setWanted.size());
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("select FragmentFileID, PathID, StartPos, EndPos from ResultInfo "
                                       "where TaskProInfoID = %1 order by FragmentFileID, rowid")
                            .arg(m_i32TaskProInfoID)))
            return readFailed(query.lastError());
        while (query.next()) {
            const qint64 i64FileID = query.value(0).toLongLong();
            // Rows come in rowid order within each id, so only the first row of a repeated find is
            // kept, as in mfDoReadFragment.
            if (setWanted.contains(i64FileID) && !hashRows.contains(i64FileID))
                hashRows.insert(i64FileID, SRow{query.value(1).toLongLong(), query.value(2).toLongLong(),
                                                query.value(3).toLongLong()});
        }
    }
    QHash<qint64, QList<int32_t>> hashThumbs;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        // If this query fails, every record gets an empty thumbnail list.
        if (query.exec(QStringLiteral("select FragmentFileID, ThumbSize from ResultFragmentInfo "
                                      "order by FragmentFileID, ThumbNumber, rowid"))) {
            while (query.next()) {
                const qint64 i64FileID = query.value(0).toLongLong();
                // Only finds that were found above gather thumbnails, which keeps the map no
                // larger than the request.
                if (hashRows.contains(i64FileID))
                    hashThumbs[i64FileID].append(static_cast<int32_t>(query.value(1).toLongLong()));
            }
        }
    }
    const QHash<int32_t, SFragmentFileInfo> hashFacts = CResultFactsTable::mfLoadAll(m_db, m_i32TaskProInfoID);
    const QHash<int32_t, CRawUnreadTable::Stretches> hashUnread = CRawUnreadTable::mfLoadAll(m_db, m_i32TaskProInfoID);

    pRecords->reserve(qlIds.size());
    // Records follow the order of qlIds; an id asked for twice gives two separate records.
    for (long lId : qlIds) {
        const auto itRow = hashRows.constFind(lId);
        if (itRow == hashRows.constEnd())
            continue;
        char *pPath = mfPathOf(itRow->i64PathID);
        if (!pPath) {
            qDebug() << "fragment" << lId << "refers to an unknown source and is left out";
            continue;
        }
        auto *pRecord = new (std::nothrow) SFragmentFileInfo;
        // Records already appended stay in pRecords; mfLoadFragmentFileInfos deletes them when
        // this returns false.
        if (!pRecord)
            return outOfMemory();
        pRecord->i32FileID = static_cast<int32_t>(lId);
        pRecord->i64StartPos = itRow->i64StartPos;
        pRecord->i64EndPos = itRow->i64EndPos;
        pRecord->pPath = pPath;
        const auto itFacts = hashFacts.constFind(pRecord->i32FileID);
        if (itFacts != hashFacts.constEnd())
            CResultFactsTable::mfApply(*itFacts, pRecord);
        const auto itUnread = hashUnread.constFind(pRecord->i32FileID);
        if (itUnread != hashUnread.constEnd())
            CRawUnreadTable::mfApply(*itUnread, pRecord);
        // Copies the gathered sizes; an id without thumbnails gets an empty list.
        pRecord->pThumbList = new (std::nothrow) QList<int32_t>(hashThumbs.value(lId));
        if (!pRecord->pThumbList) {
            delete pRecord;
            return outOfMemory();
        }
        pRecords->append(pRecord);
    }
    return true;
}

QList<SFragmentFileInfo *> *CSchedule::mfLoadFragmentFileInfos(QList<long> *qlpExportList, QString *pError)
{
    auto *pRecords = new (std::nothrow) QList<SFragmentFileInfo *>;
    if (!pRecords) {
        fail(pError, QStringLiteral("out of memory while loading fragments"));
        return nullptr;
    }
    // No list asked for gives an empty list, not an error.
    if (!qlpExportList)
        return pRecords;
    const bool bRead = mfCall([this, pRecords, qlpExportList, pError] {
        if (!mfDoRequireOpen(pError))
            return false;
        // A few finds are looked up one by one; more are read in one pass
        // over each table, whose cost does not depend on how many are asked.
        if (qlpExportList->size() > s_i32LookupsPerBulkRead)
            return mfDoReadFragments(*qlpExportList, pRecords, pError);
        for (long i32FileID : qAsConst(*qlpExportList)) {
            bool bOutOfMemory = false;
            QString strError;
            SFragmentFileInfo *pRecord = mfDoReadFragment(i32FileID, &strError, &bOutOfMemory);
            // A find that is not stored comes back null with no error and is skipped; only a read
            // failure stops the loop.
            if (!strError.isEmpty())
                return fail(pError, strError);
            if (bOutOfMemory)
                return fail(pError, QStringLiteral("out of memory while loading fragments"));
            if (pRecord)
                pRecords->append(pRecord);
        }
        return true;
    });
    if (bRead)
        return pRecords;
    // On failure the records read so far and their thumbnail lists are freed, and the caller gets
    // null.
    for (SFragmentFileInfo *p : qAsConst(*pRecords)) {
        delete p->pThumbList;
        delete p;
    }
    delete pRecords;
    return nullptr;
}

bool CSchedule::mfLoadStoredStarts(QList<QPair<const char *, int64_t>> *pStarts, QString *pError)
{
    // Gives each stored find's source buffer and start. Finds whose PathID has no loaded path are
    // left out, so the paths must be loaded first.
    return mfCall([this, pStarts, pError] {
        if (!pStarts)
            return fail(pError, QStringLiteral("no place to load the stored starts into"));
        pStarts->clear();
        if (!mfDoRequireOpen(pError))
            return false;
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.exec(
                QString("select PathID, StartPos from ResultInfo where TaskProInfoID = %1").arg(m_i32TaskProInfoID)))
            return fail(
                pError,
                QStringLiteral("the results of the scan history cannot be read: %1").arg(sqlReason(query.lastError())));
        while (query.next()) {
            if (const char *pPath = mfPathOf(query.value(0).toLongLong()))
                pStarts->append({pPath, query.value(1).toLongLong()});
        }
        return true;
    });
}

// Returns null both when the find is not stored (with pError left as it was) and when the read
// fails (with pError set). The caller owns the record.
SFragmentFileInfo *CSchedule::mfLoadFragmentFileInfoList(long i32FileID, QString *pError)
{
    SFragmentFileInfo *pRecord = nullptr;
    mfCall([this, i32FileID, pError, &pRecord] {
        if (!mfDoRequireOpen(pError))
            return false;
        bool bOutOfMemory = false;
        pRecord = mfDoReadFragment(i32FileID, pError, &bOutOfMemory);
        if (bOutOfMemory)
            return fail(pError, QStringLiteral("out of memory while loading a fragment"));
        return pRecord != nullptr;
    });
    return pRecord;
}

// ---------------------------------------------------------------------------
// The card's files

bool CSchedule::mfSaveCardFiles(const std::string &strSource, const std::vector<SCardFile> &vFiles, QString *pError)
{
    // Joins the batch and commits at once, which also commits anything waiting in the batch.
    return mfCall([this, &strSource, &vFiles, pError] {
        if (!mfDoBeginBatch(pError))
            return false;
        return CCardFileTable::mfSave(m_db, m_i32TaskProInfoID, strSource, vFiles, pError) && mfDoCommit(pError);
    });
}

bool CSchedule::mfLoadCardFiles(std::vector<SStoredCardFile> *pFiles, QString *pError)
{
    return mfCall([this, pFiles, pError] {
        // Reads from the connection as it is, without opening a closed history.
        return mfDoRequireOpen(pError) && CCardFileTable::mfLoad(m_db, m_i32TaskProInfoID, pFiles, pError);
    });
}

// ---------------------------------------------------------------------------
// Sources

bool CSchedule::mfSaveSourceSample(int32_t i32TaskNumber, int64_t i64Start, const QByteArray &baBytes, QString *pError)
{
    // Joins the batch and is not committed here; the idle job or the next commit stores it.
    return mfCall([this, i32TaskNumber, i64Start, &baBytes, pError] {
        if (!mfDoBeginBatch(pError))
            return false;
        if (CSourceSampleTable::mfSave(m_db, m_i32TaskProInfoID, i32TaskNumber, i64Start, baBytes))
            return true;
        // The table helper gives no reason of its own, so the connection's last error is reported,
        // or a replaced file.
        return fail(pError, mfDoFileReplaced() ? mfReplacedReason()
                                               : QStringLiteral("the scan history %1 could not be written: %2")
                                                     .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(),
                                                          sqlReason(m_db.lastError())));
    });
}

bool CSchedule::mfSaveSectorFacts(int32_t i32TaskNumber, const SSectorFacts &sFacts, QString *pError)
{
    // Joins the batch like mfSaveSourceSample and is committed later.
    return mfCall([this, i32TaskNumber, &sFacts, pError] {
        if (!mfDoBeginBatch(pError))
            return false;
        if (CSectorFactsTable::mfSave(m_db, m_i32TaskProInfoID, i32TaskNumber, sFacts))
            return true;
        return fail(pError, mfDoFileReplaced() ? mfReplacedReason()
                                               : QStringLiteral("the scan history %1 could not be written: %2")
                                                     .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(),
                                                          sqlReason(m_db.lastError())));
    });
}

bool CSchedule::mfLoadSectorFacts(std::map<QString, SSectorFacts> *pFacts, QString *pError)
{
    return mfCall([this, pFacts, pError] {
        if (!mfDoRequireOpen(pError))
            return false;
        // The helper's failure is reported with the connection's last error.
        if (CSectorFactsTable::mfLoad(m_db, m_i32TaskProInfoID, pFacts))
            return true;
        return fail(pError, QStringLiteral("the sector facts of the scan history %1 cannot be read: %2")
                                .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(m_db.lastError())));
    });
}

bool CSchedule::mfLoadSourceSample(int32_t i32TaskNumber, int64_t *pi64Start, QByteArray *pbaBytes, QString *pError)
{
    return mfCall([this, i32TaskNumber, pi64Start, pbaBytes, pError] {
        if (!mfDoRequireOpen(pError))
            return false;
        // Same pattern as mfLoadSectorFacts, for the source samples.
        if (CSourceSampleTable::mfLoad(m_db, m_i32TaskProInfoID, i32TaskNumber, pi64Start, pbaBytes))
            return true;
        return fail(pError, QStringLiteral("the source samples of the scan history %1 cannot be read: %2")
                                .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), sqlReason(m_db.lastError())));
    });
}

bool CSchedule::mfChangeSourcePath(int32_t i32TaskNumber, const QString &strPath, QString *pError)
{
    return mfCall([this, i32TaskNumber, &strPath, pError] {
        if (!mfDoBeginBatch(pError))
            return false;
        QSqlQuery query(m_db);
        // The subquery finds the PathID through the task item's number, so every item that shares
        // that path row sees the new path.
        bool bDone = query.prepare(QStringLiteral("update PathInfo set Path = ? where PathID = (select PathID from "
                                                  "TaskInfo where TaskProInfoID = ? and TaskNumber = ?)"));
        if (bDone) {
            query.addBindValue(strPath);
            query.addBindValue(m_i32TaskProInfoID);
            query.addBindValue(i32TaskNumber);
            // Requires exactly one updated row; when the task has no such item no row changes, and
            // that counts as a failure.
            bDone = query.exec() && query.numRowsAffected() == 1;
        }
        if (!bDone) {
            // With no SQL error, the failure was the row count, so the message says the item was
            // not found.
            const QString strReason = query.lastError().isValid() ? sqlReason(query.lastError())
                                                                  : QStringLiteral("the task has no such item");
            // Releases the statement, then rolls back the whole batch, including writes made
            // before this call.
            query = QSqlQuery();
            m_db.rollback();
            m_bBatchOpen = false;
            return fail(pError, QStringLiteral("the scan history %1 could not be written: %2")
                                    .arg(QFileInfo(m_strDatabaseName).absoluteFilePath(), strReason));
        }
        return mfDoCommit(pError);
    });
}
