#pragma once
// The first page: the user picks disks, volumes or image files, or reopens
// the last scan; the choice is recorded as the scan task in a fresh history
// file and control passes to the next page.

#include "SelectUi/gettaskinfo.h"
#include "ScanFragment/scanrecords.h"
#include "Wizard/cuiwizard.h"

#include <QVector>

#include <memory>

namespace Ui
{
class SelectUi;
}
class CRecoverySession;
class CScanFragment;
class CSessionTask;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class SelectUi : public CUiWizard
{
    Q_OBJECT
public:
    explicit SelectUi(QWidget *pParent = nullptr);
    ~SelectUi() override;

    GetTaskInfo *mfEnumerator() const { return m_pGetTaskInfo; }
    QTreeWidget *mfDiskTree() const;
    // Kept for callers of the old interface; no widget of that name exists,
    // so it is not a slot (connecting by name would only log a warning).
    void on_pushButton_4_clicked();

    // Size text of the tree: bytes in GiB with three decimals, e.g. 465.762G.
    static QString mfSizeText(int64_t i64Bytes);

    // How often the shown disk tree looks for disks and cards that came or
    // went (2 s unless a test shortens it).
    void mfSetDiskWatchInterval(int i32Milliseconds);

    // The engine a new scan starts on while its task is being stored; the
    // scan page's. Without one the task is only stored.
    void mfSetScanEngine(CScanFragment *pEngine) { m_pEngine = pEngine; }

signals:
    // The session of the scan the page moves on to, just before
    // signalSelectTast; whoever keeps it holds the working folder until it
    // lets go of it.
    void signalSessionOpened(std::shared_ptr<CRecoverySession> pSession);
    void signalSelectTast(void *pMessage);

public slots:
    void slotInit(void *pMessage);

private slots:
    void on_SelectDisk_clicked();
    void on_SelectImage_clicked();
    void on_SelectFile_clicked();
    void on_SelectSaveFile_clicked();
    void on_StartScan_clicked();
    void on_Help_clicked();

    // Brings the shown tree up to date when the machine's disks changed.
    void slotDiskWatchTick();

private:
    void mfShowKeyboardFocus();
    // A fresh enumeration into the tree; rows of sources that were ticked
    // before and are still there stay ticked.
    void mfEnumerateDisks(bool bKeepTicks);
    void mfBuildTree();
    // The disk or volume a tree row stands for; null for the group row and
    // for keys that no longer index the current enumeration.
    const SDiskInfo *mfSourceOfRow(const QTreeWidgetItem *pRow) const;
    // Every disk and volume row of the tree, in tree order.
    QList<QTreeWidgetItem *> mfSourceRows() const;
    void mfShowPicture();
    // Rotates the history files, stores the task as the only one of a new
    // current file and starts its scan, then moves on; false, having said
    // why, when no new file could be started.
    bool mfRecordTask(CSessionTask task);
    // Moves on when the current history file can be read; otherwise says so.
    bool mfCheckDatabaseAndGo(const std::shared_ptr<CRecoverySession> &pSession);
    void mfGo(const std::shared_ptr<CRecoverySession> &pSession);

    Ui::SelectUi *ui = nullptr;
    GetTaskInfo *m_pGetTaskInfo = nullptr;
    QVector<SDiskInfo> m_qvDiskInfo;
    // The devices' fingerprint taken just before m_qvDiskInfo was read.
    std::string m_strDiskStamp;
    // Where the last image files were picked.
    QString m_qsLastFileFolder;
    QTimer *m_pDiskWatch = nullptr;
    CScanFragment *m_pEngine = nullptr;
};
