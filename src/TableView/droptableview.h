#pragma once
// The view of a fragment table. Selected rows can be dragged out of one
// fragment table and dropped into another; the records travel through
// g_qlDragShowInfo, and the drag's mime data carries nothing, so no other
// program or widget can drop fragments here or take them away.

#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QTableView>

class CTableModel;
class QSortFilterProxyModel;

// Records of the drag in progress, from the source view to the target view.
// They stay here after a drag that was never dropped until the next drag.
extern QList<SShowInfo> g_qlDragShowInfo;

class DropTableView : public QTableView
{
    Q_OBJECT
public:
    // The two fragment tables of the results page differ in widths, header
    // look, row height and whether they take drops.
    enum ETableVariant
    {
        ResultsTable,
        MergeList,
    };

    explicit DropTableView(QWidget *pParent = nullptr);

    // Sets up a freshly built view once: a new model and sort model (neither
    // owned by the view nor parented; the owner keeps them), the thumbnail
    // delegate parented to pOwner, the look of the variant, and the header's
    // sectionClicked(int) connected to pOwner's slotHeaderClicked(int).
    void mfInitTableView(ETableVariant eVariant, QObject *pOwner);

    // The card's name and time columns: shown in the results table once the
    // card's files were read, never in the merge list.
    void mfShowCardColumns(bool bShow);
    // The source column: in the results table when the task read several
    // sources.
    void mfShowSourceColumn(bool bShow);

    // Source rows of the selected rows, each once, in the order the selection
    // model lists them.
    QList<int> mfSelectedSourceRows() const;

    // Fills g_qlDragShowInfo with the selected records and runs a copy drag
    // from this view; returns when the drag has ended.
    void mfStartDrag();

    // Source rows in the order they are displayed.
    QList<int> mfDisplayOrder() const;
    // Merge list: removes the selected rows (Delete, or the context menu).
    void mfRemoveSelected();
    // Merge list: moves the selected rows one place up (i32Step -1) or down
    // (+1) in the displayed order, which becomes the list's own order.
    void mfMoveSelected(int i32Step);

    CTableModel *m_pTableModel = nullptr;
    QSortFilterProxyModel *m_pSortModel = nullptr;

signals:
    // Emitted when a drag leaves this view carrying at least one record, just
    // before the drag runs, so that a drop target can be brought up.
    void signalDragStarted();
    // A drop brought fragments the list holds already; they were added again
    // and are marked as repeats.
    void signalRepeatsAdded(int i32Count);

protected:
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void keyPressEvent(QKeyEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    void dragEnterEvent(QDragEnterEvent *pEvent) override;
    void dragMoveEvent(QDragMoveEvent *pEvent) override;
    void dropEvent(QDropEvent *pEvent) override;

private:
    bool mfAcceptsDropFrom(QObject *pSource) const;

    ETableVariant m_eVariant = ResultsTable;
    // A press on a row of a selection of several: the selection stays for a
    // drag, and becomes that one row only if the button is let go unmoved.
    QPersistentModelIndex m_pressedInSelection;
    QPoint m_qpPressPos;
};
