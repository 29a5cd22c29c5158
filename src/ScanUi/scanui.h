#pragma once
// The second page: runs the scan of the chosen task, shows its progress and
// the fragments it finds, previews a fragment on double-click, and exports
// fragments one file each or merged into one file.

#include <atomic>
#include <map>
#include <memory>
#include "CardFiles/cfindreassembly.h"
#include "Export/exportshape.h"
#include "History/chistoryrecorder.h"
#include "ScanFragment/cscanestimate.h"
#include "ScanFragment/scanrecords.h"
#include "Wizard/cuiwizard.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QModelIndex>

#include <cstdint>

namespace Ui
{
class ScanUi;
}
class CRecoverySession;
class CScanFragment;
class CTableModel;
class DropTableView;
class MergeWidegt;
class PlayFragment;
class ProgressDialog;
class QCheckBox;
class QLabel;
class QMenu;
class QSortFilterProxyModel;
class QSplitter;
class QToolButton;

// Calls of ScanUi::slotUpdataUi() since the program started.
extern int64_t g_i64UpdateTick;

class ScanUi : public CUiWizard
{
    Q_OBJECT
public:
    // Every this many refresh ticks (half a second) the rows found meanwhile
    // are shown, in one insertion: soon enough to see a find as it comes,
    // rarely enough that thousands of finds do not swamp the view.
    static constexpr int64_t SHOW_TICKS = 10;

    // What the page tells the user about the scan, and which of its buttons
    // it offers.
    enum class EScanState
    {
        Idle, // no scan: the history holds no task to run
        Scanning,
        Paused,
        Stopping, // stop asked; the scan finishes its open candidates
        Stopped,  // ended early; Start goes on from where it stopped
        Finished, // the whole task was scanned
    };

    explicit ScanUi(QWidget *pParent = nullptr);
    ~ScanUi() override;

    // Fill and text of the progress bar; fractions above 1 show as 1.
    void mfShowProgress(double f);
    // Shows the merge panel beside the main window the first time, afterwards
    // where the user left it, and always with its list.
    void mfShowMergePanel();

    CScanFragment *mfScanFragment() const { return m_pScanFragment; }
    CTableModel *mfTableModel() const { return m_pTableModel; }
    QSortFilterProxyModel *mfSortModel() const { return m_pSortModel; }
    DropTableView *mfTableView() const { return m_pTableView; }
    MergeWidegt *mfMergeWidegt() const { return m_pMergeWidegt; }
    PlayFragment *mfPlayFragment() const { return m_pPlayFragment; }
    ProgressDialog *mfProgressDialog() const { return m_pProgressDialog; }
    QToolButton *mfExportAsButton() const { return m_pExportAsButton; }
    // Fills a menu with the export modes for the table's selection, each
    // saying what it gives; the table's context menu also offers select-all.
    void mfFillExportMenu(QMenu *pMenu, bool bTableMenu);
    // Asks for a folder and exports the selected finds in the given mode.
    void mfExportSelection(EExportAs eAs);
    // The card's own files proved whole, under their card folders, names
    // and times, into a folder the user picks; on a thread of its own.
    void mfExportCardFiles();
    // The card's files the history keeps, into the table's last columns.
    void mfLoadCardFiles();
    // The task's sources, into the source column; shown for several.
    void mfLoadSources();
    // Looks, on a thread of its own, for the raw files of the history's
    // finds that were put back together from their pieces; the table marks
    // their finds and a raw export writes them once it is done.
    void mfFindReassembled();
    // Whether that search is under way.
    bool mfFindingReassembled() const { return m_pReassembly != nullptr; }
    const std::map<int32_t, SFindReassembly> &mfReassembled() const { return m_mapReassembled; }
    double mfProgress() const { return m_dProgress; }
    EScanState mfScanState() const { return m_eScanState; }
    // The fragment whose picture the preview shows or is fetching; 0 for none.
    long mfPreviewID() const { return m_i32PreviewID; }
    // Where the folder and file choosers of an export open.
    QString mfExportStartFolder() const;

signals:
    void signalPlayVideo(long i32FileID);
    void signalUpdataUi();
    void signalBackUi(void *pMessage);

public slots:
    void slotFindFragment(SShowInfo sFileInfo);
    void slotDoubleClicked(QModelIndex ItemIndex);
    void slotInit(void *pMessage);
    void slotHeaderClicked(int i);
    void slotMergeExport(QList<long> *qlpExportList);
    void slotWantLeave();
    void slotUpdataUi();
    void slotShowTheUi(void *pMessage);
    void slotScanIsOver();
    void slotNeedSample();
    void slotStartShow(QImage pImage);
    void slotPlayOver();
    void slotSourceUnreadable(long i32FileID);
    void slotHistoryFailed(QString strReason);
    // A picture for a fragment; shown only if that fragment is still the one
    // the preview belongs to.
    void slotPictureOf(long i32FileID, QImage pImage);
    // The session the selection page opened for the scan this page is
    // entered for; the page ends it when it is left.
    void slotTakeSession(std::shared_ptr<CRecoverySession> pSession) { m_pSession = std::move(pSession); }

private slots:
    void on_pushButton_clicked();
    void on_Start_clicked();
    void on_Continue_clicked();
    void on_Pause_clicked();
    void on_Stop_clicked();
    void on_AddSamlp_clicked();
    void on_Exprot_clicked();
    void on_OpenMerge_clicked();
    void slotCurrentRowChanged(const QModelIndex &current);

protected:
    void resizeEvent(QResizeEvent *pEvent) override;
    // Keeps the preview picture fitted to the preview area and the progress
    // fill to its track.
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
    void mfSetScanState(EScanState eState);
    void mfShowStatus();
    // Loads the task and starts a run of it, with the time estimate.
    bool mfStartRun();
    // Whether the sources the stored task still has to read are there;
    // otherwise names them and lets the user point to where one is now.
    // False leaves the scan where it stopped (m_dResumed).
    bool mfSourcesReady();
    // Speed and time left while scanning, the time spent when over.
    void mfShowTime();
    // The hint in the empty preview area: nothing found, or why a picture
    // cannot be shown.
    void mfShowHint(const QString &qsHint);
    void mfShowEmptyHint();
    // The line below the table: the tally and the one-row-per-photo choice.
    void mfInitTableStatus();
    // Finds, photos and whole raw files of the table, below it.
    void mfShowTally();
    void mfInitTableView();
    void mfInitSplitter();
    void mfResizeFill();
    void mfShowPicture();
    // Asks for the picture of a row of the results view (a sort-model index).
    void mfPreviewRow(const QModelIndex &index, bool bAgain);
    // Forgets the picture: after it, nothing that was asked for is shown.
    void mfClearPreview();
    ProgressDialog *mfNewExportDialog();
    void mfClearMergeList();
    void mfAddExportMenus();
    // How to treat files of the same names in qsFolder: asks once for the
    // whole export when some exist. False when the user cancelled.
    bool mfChooseCollision(const QString &qsFolder, const QList<long> &qlIds, EExportAs eAs, int *pCollision);

    QImage m_imgShow;
    Ui::ScanUi *ui = nullptr;
    CHistoryRecorder m_historyRecorder;
    CScanFragment *m_pScanFragment = nullptr;
    // From entering the page until leaving it.
    std::shared_ptr<CRecoverySession> m_pSession;
    CTableModel *m_pTableModel = nullptr;
    QSortFilterProxyModel *m_pSortModel = nullptr;
    ProgressDialog *m_pProgressDialog = nullptr;
    MergeWidegt *m_pMergeWidegt = nullptr;
    DropTableView *m_pTableView = nullptr;
    double m_dProgress = 0.0;
    PlayFragment *m_pPlayFragment = nullptr;
    QWidget *m_pParentWidget = nullptr;
    QToolButton *m_pExportAsButton = nullptr;
    // Between entering the page and leaving it.
    bool m_bInSession = false;
    EScanState m_eScanState = EScanState::Idle;
    // The user asked to go home while the scan was running: the page leaves
    // once the scan has reported its end.
    bool m_bLeaveWhenStopped = false;
    // The last start found a source missing; the task covers m_dResumed.
    bool m_bSourceMissing = false;
    double m_dResumed = 0.0;
    long m_i32PreviewID = 0;
    QLabel *m_pHint = nullptr;
    QLabel *m_pTimeText = nullptr;
    QLabel *m_pTallyText = nullptr;
    QCheckBox *m_pOnePerPhoto = nullptr;
    QCheckBox *m_pHideDamaged = nullptr;
    CScanEstimate m_scanEstimate;
    QElapsedTimer m_runClock;
    QSplitter *m_pSplitter = nullptr;
    // The export of the card's files under way, and its stop flag; the page
    // waits for it before it goes.
    QThread *m_pCardExport = nullptr;
    std::shared_ptr<std::atomic<bool>> m_pCardExportStop;
    // The folder the last export went to, for the next chooser.
    QString m_qsLastFolder;
    // The card's names of finds in files proved whole, for exported names.
    QHash<long, QString> m_hashCardBases;
    // The search for raw files put back together, and what it found for
    // the history shown; a search started for an earlier history (another
    // generation) is ignored when it ends.
    QThread *m_pReassembly = nullptr;
    bool m_bReassemblyAgain = false;
    int32_t m_i32Generation = 0;
    std::map<int32_t, SFindReassembly> m_mapReassembled;
};
