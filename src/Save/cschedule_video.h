#pragma once
// The scan history: one encrypted database file holding the current scan
// task, how far it got, and every fragment it found. One object for the whole
// process (g_pSchedule); every operation runs on its caller's thread.

#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>
#include <QVector>

#include <memory>
#include <vector>

class CSchedule : public QThread
{
    Q_OBJECT
public:
    // Also makes the "QSQLCIPHER" driver known to the process. The connection
    // takes Qt's default connection name, so only one object may exist at a
    // time.
    explicit CSchedule(QObject *pParent = nullptr);
    // The program never destroys its one object; tests and tools do.
    ~CSchedule() override;

    // The key that encrypts the history: the environment variable
    // TARNWICK_DB_KEY when set and not empty, otherwise the built-in default.
    static QString mfDatabaseKey();

    // Names the connection's file and gives it the six tables, creating its
    // folder when missing. A file that another key wrote is left untouched.
    void mfCreateDatabase(const char *pPath);
    // Names the connection's file only; mfLoadResult opens it.
    void mfSetDatabaseName(const char *pPath);
    // Closes the connection that mfLoadResult opened (the results page does
    // this when the user leaves it).
    void mfCloseDatabase();
    // True while the connection that mfLoadResult opened is open and keyed;
    // false after a wrong key or a file that is not a history.
    bool mfIsOpen() const { return m_db.isOpen(); }
    // Starts a new history: the previous file is deleted, the current one
    // becomes the previous one, and a fresh current file gets the schema.
    // False when the current file could not be moved aside (nothing is then
    // created on top of it) or the new file could not be created.
    bool mfStartNewHistory();

    // Writing (user-interface thread, before a scan).
    void mfSaveTaskProInfo(SScanProgressInfo sProgress, int32_t i32TaskProInfoID);
    void mfSaveTaskInfo(QList<STaskInfo> qlTask, int32_t i32TaskProInfoID);
    // Writing (scan thread, locked). Takes ownership of pFragment. Its pPath
    // should be a path pointer of the task that mfLoadTaskForResume loaded.
    void mfSaveFragmentFileInfo(SFragmentFileInfo *pFragment);
    void mfUpdataProgressInfo(SScanProgressInfo sProgress);

    // Reading (user-interface thread, unlocked). mfLoadResult opens and keys
    // the connection and must run before every other operation after the
    // file was named or closed.
    QList<SShowInfo> *mfLoadResult();
    void mfLoadPathInfo();
    bool mfLoadTaskInfo(QList<STaskInfo> *pTask);
    bool mfLoadTaskForResume(SScanProgressInfo *pProgress, QList<STaskInfo> *pTask);

    // Reading (locked: export, preview and scan threads).
    bool mfLoadProgressInfo(SScanProgressInfo *pProgress);
    QList<SFragmentFileInfo *> *mfLoadFragmentFileInfos(QList<long> *qlpExportList);
    SFragmentFileInfo *mfLoadFragmentFileInfoList(long i32FileID);
    // Source and start of every stored fragment of the task, in one query:
    // what a resumed scan must not store again. Paths point into the path
    // table; rows whose source has no entry there are left out.
    QList<QPair<const char *, int64_t>> mfLoadStoredStarts();

signals:
    void signalSaveFragmentFileInfoIsOK();
    void signalSaveProgressInfoIsOK();

public slots:
    void slotSaveFragmentFileInfo(QList<SFragmentFileInfo *> *qlpFragmentFileInfo);
    void slotUpdataProgressInfo(SScanProgressInfo sScanProgressInfo, long i32ProgressInfoID);

protected:
    void run() override {}

private:
    bool mfCreateSchema(const char *pPath);
    bool mfOpenKeyed(QSqlQuery *pQuery);
    int32_t mfPathIDOf(const char *pPath) const;
    char *mfPathOf(qint64 i64PathID) const;
    SFragmentFileInfo *mfReadFragment(long i32FileID, bool bReportFailure, bool *pbOutOfMemory);

    QVector<char *> m_qvPath;
    QMap<const char *, int32_t> m_mapPathID;
    QSqlDatabase m_db;
    QMutex *m_pMutex = nullptr;
    QSqlQuery m_query;
    QSqlQuery m_queryThumb;
    int32_t m_i32TaskProInfoID = 1;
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
