#pragma once
// The merge panel: a small frameless window floating above the main window
// that holds the merge list, fragments dragged out of the results table in an
// order the user can change by sorting. Its Merge button hands their ids, in
// the displayed order, to whoever concatenates them into one file.

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class CTableModel;
class DropTableView;
class QSortFilterProxyModel;

namespace Ui
{
class MergeWidegt;
}

class MergeWidegt : public QWidget
{
    Q_OBJECT
public:
    // Height of the main window's title bar and scan controls, which the
    // panel never covers.
    static constexpr int s_i32ControlsHeight = 175;

    explicit MergeWidegt(QWidget *pParent = nullptr);
    ~MergeWidegt() override;

    // Shows the panel and brings it to the front. The first time it is placed
    // beside pAnchor's window; after that it keeps its place relative to that
    // window, where the user left it, also when it was hidden in between. Its
    // list is untouched. From then on it follows the window: it moves with
    // it, and is minimised and restored with it.
    void mfShowBeside(QWidget *pAnchor);
    // Brings the panel up beside pResultsView's window whenever rows are
    // dragged out of that view, so the drop target is there for the drag.
    void mfFollowDrags(DropTableView *pResultsView);
    // A control of the followed window the panel must leave uncovered, also
    // when the window fills the screen and the panel goes over it.
    void mfKeepClearOf(QWidget *pControl) { m_qlKeepClear.append(pControl); }
    // Height from the followed window's top that the panel leaves free: the
    // scan controls and every control given to mfKeepClearOf.
    int mfControlsHeight(const QRect &qrWindowFrame) const;

    Ui::MergeWidegt *ui = nullptr;
    QPoint m_qpDragOffset;
    CTableModel *m_pTableModel = nullptr;
    QSortFilterProxyModel *m_pSortModel = nullptr;
    DropTableView *m_pTableView = nullptr;

signals:
    // A new heap list of fragment ids in display order; the receiver owns it.
    void signalStartMerge(QList<long> *pIdList);

public slots:
    void on_Close_clicked();
    void on_Merge_clicked();
    void slotHeaderClicked(int i);
    // Shows the panel beside the window of the view given to mfFollowDrags
    // (for a control that opens the panel with nothing dragged).
    void slotShowPanel();

protected:
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void moveEvent(QMoveEvent *pEvent) override;

private:
    void mfInitTableView();
    QPoint mfPlaceBeside(const QRect &qrAnchor) const;
    void mfFollow(QWidget *pWindow);
    void mfShowNote(const QString &qsNote);

    QPointer<DropTableView> m_pAnchorView;
    QList<QPointer<QWidget>> m_qlKeepClear;
    QPointer<QWidget> m_pFollowed;
    bool m_bPlaced = false;
    // Where the panel stands relative to the followed window's frame.
    QPoint m_qpOffset;
    // Hidden because the followed window was minimised or hidden.
    bool m_bHiddenWithWindow = false;
    // Set while the panel is moved along with the window, so that the move
    // does not count as the user placing it.
    bool m_bMovingAlong = false;
    void mfMoveAlong();
    void mfKeepClearOfControls();
};
