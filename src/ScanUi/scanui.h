#pragma once
// The second page: runs the scan of the chosen task, shows its progress and
// the fragments it finds, previews a fragment on double-click, and exports
// fragments one file each or merged into one file.

#include "Export/exportshape.h"
#include "ScanFragment/scanrecords.h"
#include "Wizard/cuiwizard.h"

#include <QImage>
#include <QList>
#include <QModelIndex>

#include <cstdint>

namespace Ui
{
class ScanUi;
}
class CScanFragment;
class CTableModel;
class DropTableView;
class MergeWidegt;
class PlayFragment;
class ProgressDialog;
class QMenu;
class QSortFilterProxyModel;
class QToolButton;

// Calls of ScanUi::slotUpdataUi() since the program started.
extern int64_t g_i64UpdateTick;

class ScanUi : public CUiWizard
{
    Q_OBJECT
public:
    // Every this many refresh ticks the rows found meanwhile are shown and
    // the scan records how far it got.
    static constexpr int64_t BATCH_TICKS = 80;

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
    // Fills a menu with the export modes for the table's selection; the
    // table's context menu also offers the fragments of "导出".
    void mfFillExportMenu(QMenu *pMenu, bool bWithFragments);
    // Asks for a folder and exports the selected finds in the given mode.
    void mfExportSelection(EExportAs eAs);
    double mfProgress() const { return m_dProgress; }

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

private slots:
    void on_pushButton_clicked();
    void on_Start_clicked();
    void on_Continue_clicked();
    void on_Pause_clicked();
    void on_Stop_clicked();
    void on_AddSamlp_clicked();
    void on_Exprot_clicked();
    void on_OpenMerge_clicked();

protected:
    void resizeEvent(QResizeEvent *pEvent) override;
    // Keeps the preview picture fitted to the preview area and the progress
    // fill to its track.
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
    enum class EButtons
    {
        Idle,
        Running,
        Paused,
    };
    void mfSetButtons(EButtons eLayout);
    void mfInitTableView();
    void mfResizeFill();
    void mfShowPicture();
    ProgressDialog *mfNewExportDialog();
    void mfClearMergeList();
    void mfAddExportMenus();

    QImage m_imgShow;
    Ui::ScanUi *ui = nullptr;
    CScanFragment *m_pScanFragment = nullptr;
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
};
