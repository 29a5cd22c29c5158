#pragma once
// The scan history: one encrypted database file holding the current scan
// task, how far it got, and every fragment it found. One object for the whole
// process (g_pSchedule).
//
// Thread contract: the connection, its queries and the path table belong to
// one database thread that runs the operations one after another, in the
// order they were asked for. Every public operation may be called from any
// thread (user interface, scan recorder, export, preview); it hands its work
// to that thread and returns its answer. Nothing else touches the connection.
//
// Writes made while a scan records are grouped into one transaction, which
// is committed when no operation has arrived for a short while, together
// with every resume point (mfUpdataProgressInfo), and before the connection
// closes. Reads on the connection see the writes not yet committed.
//
// Every operation that can fail says so: false (or null) and, when pError is
// given, a reason in English that a caller can show or log. No reason quotes
// the key.

#include "RawFile/crawdatafacts.h"
#include "Save/ccardfiletable.h"
#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sys/types.h>

class CJobThread;
class QSqlQuery;

class CSchedule : public QThread
{
    Q_OBJECT
public:
    // Also makes the "QSQLCIPHER" driver known to the process. Each object
    // has a connection of its own name.
    explicit CSchedule(QObject *pParent = nullptr);
    // The program never destroys its one object; tests and tools do. Writes
    // not yet committed are committed first.
    ~CSchedule() override;

    // The key that encrypts the history: the environment variable
    // TARNWICK_DB_KEY when set and not empty, otherwise the built-in default.
    static QString mfDatabaseKey();

    // Names the connection's file, opens it and gives it the six tables,
    // creating its folder when missing. A file that another key wrote is left
    // untouched. The connection stays open.
    bool mfCreateDatabase(const char *pPath, QString *pError = nullptr);
    // Names the connection's file (closing an open one); the next operation
    // that needs the file opens it.
    void mfSetDatabaseName(const char *pPath);
    // Opens and keys the named file unless it is open already, and checks
    // that it can be read with the key.
    bool mfOpen(QString *pError = nullptr);
    // Commits what is pending and closes the connection (the results page
    // does this when the user leaves it). False when the pending writes could
    // not be committed; the connection is closed all the same.
    bool mfCloseDatabase(QString *pError = nullptr);
    // True while the connection is open and keyed.
    bool mfIsOpen();
    // The last open failed because a later version wrote the history.
    bool mfRefusedAsNewer();
    // Why the open history could not be brought up to this version's layout
    // (it is then read as it is, and not written); empty when it is current.
    QString mfSchemaProblem();
    // Starts a new history: the previous file is deleted, the current one
    // becomes the previous one, and a fresh current file gets the schema and
    // stays open. False when the current file could not be moved aside
    // (nothing is then created on top of it) or the new file could not be
    // created.
    bool mfStartNewHistory(QString *pError = nullptr);
    // The same rotation, and the new file receives the schema, the progress
    // row {0, 0} and the task's items in one transaction: a history killed
    // while it is being written holds either all of the task or none.
    bool mfStartNewTask(const QList<STaskInfo> &qlTask, QString *pError = nullptr);

    // Writing. The task store opens the named file when it is not open; the
    // other operations below (but mfLoadResult) need it open already.
    bool mfSaveTaskProInfo(SScanProgressInfo sProgress, int32_t i32TaskProInfoID, QString *pError = nullptr);
    bool mfSaveTaskInfo(QList<STaskInfo> qlTask, int32_t i32TaskProInfoID, QString *pError = nullptr);
    // Takes ownership of pFragment whatever the answer. Its pPath should be a
    // path pointer of the task that mfLoadTaskForResume loaded. True once the
    // fragment is part of the open write transaction.
    bool mfSaveFragmentFileInfo(SFragmentFileInfo *pFragment, QString *pError = nullptr);
    // The same without waiting for the database thread: a failure is
    // reported by the next commit (or other write that waits), which then
    // keeps nothing written after the find that failed.
    void mfQueueFragmentFileInfo(SFragmentFileInfo *pFragment);
    // Stores the resume point and commits it with every write before it:
    // true means the finds before it and the point itself are on disk.
    bool mfUpdataProgressInfo(SScanProgressInfo sProgress, QString *pError = nullptr);
    // The same, with the task's unreadable stretches replaced by vStretches
    // in the same commit, so that the point and the stretches it leaves to
    // the resumed scan always match.
    bool mfUpdateProgressAndStretches(SScanProgressInfo sProgress, const std::vector<SUnreadStretch> &vStretches,
                                      QString *pError = nullptr);
    // Commits the pending writes now.
    bool mfCommit(QString *pError = nullptr);

    // Reading. mfLoadResult opens the file when it is not open; null when
    // it cannot be opened or read.
    QList<SShowInfo> *mfLoadResult(QString *pError = nullptr);
    bool mfLoadPathInfo(QString *pError = nullptr);
    bool mfLoadTaskInfo(QList<STaskInfo> *pTask, QString *pError = nullptr);
    // False, with a reason, also when the history holds no task item: a task
    // without items is no task, whatever its progress row says.
    bool mfLoadTaskForResume(SScanProgressInfo *pProgress, QList<STaskInfo> *pTask, QString *pError = nullptr);
    bool mfLoadProgressInfo(SScanProgressInfo *pProgress, QString *pError = nullptr);
    // The card's files of one source, replacing those stored before, and
    // committed at once. False when the history cannot be written.
    bool mfSaveCardFiles(const std::string &strSource, const std::vector<SCardFile> &vFiles, QString *pError = nullptr);
    // Every stored card file of the task; none, and false, when the history
    // has none stored or cannot be read.
    bool mfLoadCardFiles(std::vector<SStoredCardFile> *pFiles, QString *pError = nullptr);
    // The paths of the task's sources in task order, each once; the paths
    // the scan works with stay as they are.
    bool mfLoadSourcePaths(QStringList *pPaths, QString *pError = nullptr);
    // Ids without a stored fragment are absent from the list; null when the
    // history cannot be read.
    QList<SFragmentFileInfo *> *mfLoadFragmentFileInfos(QList<long> *qlpExportList, QString *pError = nullptr);
    // Null when the fragment is not stored (pError then stays empty) or the
    // history cannot be read.
    SFragmentFileInfo *mfLoadFragmentFileInfoList(long i32FileID, QString *pError = nullptr);
    // Source and start of every stored fragment of the task, in one query:
    // what a resumed scan must not store again. Paths point into the path
    // table; rows whose source has no entry there are left out.
    bool mfLoadStoredStarts(QList<QPair<const char *, int64_t>> *pStarts, QString *pError = nullptr);
    // The task's unreadable stretches as its last resume point left them;
    // none for a history written before they were kept.
    bool mfLoadUnreadStretches(std::vector<SUnreadStretch> *pStretches, QString *pError = nullptr);

    // Sources. The bytes a task item held at i64Start, near its resume
    // point, go into the next commit; empty bytes when none are stored.
    bool mfSaveSourceSample(int32_t i32TaskNumber, int64_t i64Start, const QByteArray &baBytes,
                            QString *pError = nullptr);
    bool mfLoadSourceSample(int32_t i32TaskNumber, int64_t *pi64Start, QByteArray *pbaBytes, QString *pError = nullptr);
    // What the scan judged of a task item's sectors goes into the next
    // commit; loaded for every item, by the path the task now gives it.
    bool mfSaveSectorFacts(int32_t i32TaskNumber, const SSectorFacts &sFacts, QString *pError = nullptr);
    bool mfLoadSectorFacts(std::map<QString, SSectorFacts> *pFacts, QString *pError = nullptr);
    // Names another path for a task item and commits it; its finds are then
    // read from there too. The task must be loaded again to use it.
    bool mfChangeSourcePath(int32_t i32TaskNumber, const QString &strPath, QString *pError = nullptr);

signals:
    void signalSaveFragmentFileInfoIsOK();
    void signalSaveProgressInfoIsOK();

public slots:
    void slotSaveFragmentFileInfo(QList<SFragmentFileInfo *> *qlpFragmentFileInfo);
    void slotUpdataProgressInfo(SScanProgressInfo sScanProgressInfo, long i32ProgressInfoID);

protected:
    void run() override { }

private:
    // Runs fnWork on the database thread and returns its answer.
    bool mfCall(const std::function<bool()> &fnWork);

    // Database thread only, from here on.
    bool mfDoOpen(QString *pError, bool bCreate = false);
    bool mfDoOpenKeyed(QString *pError);
    void mfDoClose();
    bool mfDoCreateSchema(QSqlQuery &query, QString *pError);
    bool mfDoRotate(QString *pError);
    bool mfDoExec(QSqlQuery &query, const QString &strSql, QString *pError);
    bool mfDoRequireOpen(QString *pError);
    // The file at the history's path is no longer the one that was opened.
    bool mfDoFileReplaced() const;
    QString mfReplacedReason() const;
    bool mfDoBeginBatch(QString *pError, bool bOpen = false);
    bool mfDoCommit(QString *pError);
    bool mfDoSaveFragment(SFragmentFileInfo *pFragment, QString *pError);
    bool mfDoSaveProgressRow(SScanProgressInfo sProgress, int32_t i32TaskProInfoID, QString *pError);
    bool mfDoSaveTaskRows(const QList<STaskInfo> &qlTask, int32_t i32TaskProInfoID, QString *pError);
    bool mfDoUpdateProgress(SScanProgressInfo sProgress, long i32TaskProInfoID, QString *pError,
                            const std::vector<SUnreadStretch> *pStretches = nullptr);
    bool mfDoLoadPathInfo(QString *pError);
    bool mfDoLoadProgress(SScanProgressInfo *pProgress, QString *pError);
    bool mfDoLoadTaskInfo(QList<STaskInfo> *pTask, QString *pError);
    SFragmentFileInfo *mfDoReadFragment(long i32FileID, QString *pError, bool *pbOutOfMemory);
    bool mfDoReadFragments(const QList<long> &qlIds, QList<SFragmentFileInfo *> *pRecords, QString *pError);
    bool mfDoUpgrade(QString *pError);
    int32_t mfPathIDOf(const char *pPath) const;
    char *mfPathOf(qint64 i64PathID) const;

    std::unique_ptr<CJobThread> m_pDatabaseThread;
    QString m_strConnection;
    QString m_strDatabaseName;
    QVector<char *> m_qvPath;
    QMap<const char *, int32_t> m_mapPathID;
    QSqlDatabase m_db;
    int32_t m_i32TaskProInfoID = 1;
    // Why the open history lacks tables or indexes of this version (it could
    // not be upgraded); empty when it is current.
    QString m_strSchemaBehind;
    // The last open refused a history of a later version.
    bool m_bRefusedNewer = false;
    // A write transaction is open; it holds finds not yet committed.
    bool m_bBatchOpen = false;
    // Why a commit made while no writer waited failed; the next write
    // reports it.
    QString m_strLostWrites;
    // The file the connection opened, to notice it deleted or replaced.
    bool m_bHaveIdentity = false;
    dev_t m_devOpened = 0;
    ino_t m_inoOpened = 0;
    // Every path buffer ever handed out; records may point into a table that
    // has since been rebuilt, so buffers live as long as this object.
    std::vector<std::unique_ptr<char[]>> m_vecPathBuffers;
    // Given to a stored item whose source path is unknown or refused: such an
    // item keeps its place in the task (progress counts items) but cannot be
    // opened.
    char m_szNoPath[1] = {0};
};

extern const char *const g_strNewDatabase; // "./Save/TarnwickHalvercrestDBNew.db"
extern const char *const g_strOldDatabase; // "./Save/TarnwickHalvercrestDBOld.db"
extern CSchedule *g_pSchedule;
