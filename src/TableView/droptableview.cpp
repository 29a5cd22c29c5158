#include "TableView/droptableview.h"

#include "TableView/csortmodel.h"
#include "TableView/ctablemodel.h"
#include "TableView/picdelegate.h"

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QMenu>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSet>
#include <QSortFilterProxyModel>

#include <algorithm>

QList<SShowInfo> g_qlDragShowInfo;

namespace
{
// The merge list's sort model: a fragment listed more than once is merged as
// often as it is listed, which the user may mean or not, so every listing
// after the first says which one it is.
class CMergeListSortModel : public CSortModel
{
public:
    CMergeListSortModel(CTableModel *pTableModel, QObject *pParent)
        : CSortModel(pParent)
        , m_pTableModel(pTableModel)
    {
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const QVariant value = CSortModel::data(index, role);
        // The name turns colour; the mark goes into the size column, which
        // has the room the narrow name column lacks.
        if ((index.column() != 1 && index.column() != 2)
            || (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole)
            || (role == Qt::DisplayRole && index.column() != 2))
            return value;
        const int i32Listing = mfListing(mapToSource(index).row());
        if (i32Listing < 2)
            return value;
        if (role == Qt::ForegroundRole)
            return QColor(240, 170, 60);
        const QString qsMark = QCoreApplication::translate("DropTableView", "（第 %1 次）").arg(i32Listing);
        if (role == Qt::ToolTipRole)
            return QCoreApplication::translate("DropTableView", "这个片段在列表中出现多次，合并时每次都会写入");
        return value.toString() + qsMark;
    }

private:
    // Which listing of its fragment a source row is, in the list's own order
    // (1 for the first).
    int mfListing(int i32Row) const
    {
        if (i32Row < 0 || i32Row >= m_pTableModel->rowCount())
            return 0;
        const int32_t i32Id = m_pTableModel->mfShowInfo(i32Row).i32FileID;
        int i32Listing = 1;
        for (int i = 0; i < i32Row; ++i)
            i32Listing += m_pTableModel->mfShowInfo(i).i32FileID == i32Id ? 1 : 0;
        return i32Listing;
    }

    CTableModel *m_pTableModel;
};
} // namespace

DropTableView::DropTableView(QWidget *pParent)
    : QTableView(pParent)
{
}

void DropTableView::mfShowCardColumns(bool bShow)
{
    const bool bHide = !bShow || m_eVariant != ResultsTable;
    setColumnHidden(CTableModel::CardNameColumn, bHide);
    setColumnHidden(CTableModel::CardTimeColumn, bHide);
}

void DropTableView::mfShowSourceColumn(bool bShow)
{
    setColumnHidden(CTableModel::SourceColumn, !bShow || m_eVariant != ResultsTable);
}

void DropTableView::mfInitTableView(ETableVariant eVariant, QObject *pOwner)
{
    const bool bResults = eVariant == ResultsTable;

    // The owner holds the models for its whole life; parenting them to it
    // frees them after the owner's widgets, this view among them, are gone.
    m_pTableModel = new CTableModel(pOwner);
    m_pSortModel = bResults ? new CSortModel(pOwner) : new CMergeListSortModel(m_pTableModel, pOwner);

    // Light text on the dark skin, in the selection page's colours.
    setStyleSheet("QTableView{background-color:transparent;border:0;color:rgb(167, 193, 230);font:12px \"微软雅黑\";"
                  "selection-background-color:rgb(52, 82, 110);selection-color:white;}");
    m_eVariant = eVariant;
    m_pSortModel->setSourceModel(m_pTableModel);
    m_pSortModel->setSortRole(CTableModel::SortRole);
    // The results table keeps its habit of showing the newest first on the
    // first click of a header; the merge list starts from the first.
    m_pTableModel->mfSetInitialSortOrder(bResults ? Qt::DescendingOrder : Qt::AscendingOrder);
    setModel(m_pSortModel);
    setShowGrid(false);
    setItemDelegateForColumn(0, new PicDelegate(pOwner));

    QHeaderView *pHeader = horizontalHeader();
    pHeader->setFixedHeight(35);
    if (bResults)
        verticalHeader()->setDefaultSectionSize(50);
    setColumnWidth(0, bResults ? 80 : 75);
    setColumnWidth(1, 75);
    // The state column is the results table's; the merge panel is narrow.
    // The card's name and time are the results table's too, right after the
    // find's own name where they are seen first, once the card's files were
    // read (mfShowCardColumns); the table then scrolls sideways to the rest.
    if (bResults) {
        // Wide enough for the longest state in the language shown.
        // The style sheet's font, which the view takes only once polished.
        QFont fontCells(font());
        fontCells.setPixelSize(12);
        const QFontMetrics metrics(fontCells);
        int i32State = 100;
        for (const QString &qsState : {CTableModel::mfLostPhotoText(1), CTableModel::mfStateText(1, true, true),
                                       CTableModel::mfReassembledText(1)})
            i32State = std::max(i32State, metrics.horizontalAdvance(qsState) + 16);
        setColumnWidth(3, i32State);
        setColumnWidth(CTableModel::CardNameColumn, 105);
        setColumnWidth(CTableModel::CardTimeColumn, 115);
        setColumnWidth(CTableModel::TakenColumn,
                       std::max(130, metrics.horizontalAdvance(QStringLiteral("2024-05-06 07:08:10")) + 16));
        setColumnWidth(CTableModel::CameraColumn, 110);
        setColumnWidth(CTableModel::SourceColumn, 110);
        pHeader->moveSection(pHeader->visualIndex(CTableModel::CardNameColumn), 2);
        pHeader->moveSection(pHeader->visualIndex(CTableModel::CardTimeColumn), 3);
    } else {
        setColumnHidden(3, true);
        setColumnHidden(CTableModel::TakenColumn, true);
        setColumnHidden(CTableModel::CameraColumn, true);
    }
    mfShowCardColumns(false);
    mfShowSourceColumn(false);
    verticalHeader()->hide();

    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(bResults ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);

    pHeader->setDefaultAlignment(Qt::AlignCenter);
    pHeader->setSectionsClickable(true);
    pHeader->setSortIndicatorShown(true);
    pHeader->setSortIndicator(-1, Qt::AscendingOrder);
    // The last column takes what is left, so the columns always fill the
    // view exactly and there is nothing to scroll sideways to.
    pHeader->setStretchLastSection(true);
    pHeader->setMinimumSectionSize(60);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    // The style sheets set no font; at 12 px "尺寸（像素）" fits the narrow
    // results table.
    QFont headerFont = pHeader->font();
    headerFont.setPixelSize(12);
    pHeader->setFont(headerFont);
    if (bResults)
        // Each section takes the whole picture, so its divider (the
        // picture's right edge) sits at the section's own edge instead of
        // repeating every few pixels across the labels.
        pHeader->setStyleSheet(
            "QHeaderView{background-color: transparent;}"
            "QHeaderView::section{background-color: transparent;"
            "border-image:url(:/Templet/ScanUi/image/Templet/ScanUi/TableHeaderBg.png) 0 3 0 0 stretch stretch;"
            "border-width:0px 3px 0px 0px;height:40px;color:black;text-align:center}");
    else
        // Sections need border:0 to be drawn transparent rather than black,
        // and the list's dark background needs light header text.
        pHeader->setStyleSheet("QHeaderView,QHeaderView::section{background-color: transparent;"
                               "height:40px;color:rgb(167, 193, 230);text-align:center;border:0}");
    setAcceptDrops(!bResults);

    if (!connect(pHeader, SIGNAL(sectionClicked(int)), pOwner, SLOT(slotHeaderClicked(int))))
        qDebug() << "the table's owner has no slotHeaderClicked(int)";
}

QList<int> DropTableView::mfSelectedSourceRows() const
{
    QList<int> qlRows;
    QItemSelectionModel *pSelection = selectionModel();
    if (!pSelection || !m_pSortModel)
        return qlRows;
    // The selection lists one index per selected cell; a row counts once, at
    // the place of its first cell, however many of its cells are selected.
    QSet<int> qsSeen;
    const QModelIndexList qlIndexes = pSelection->selectedIndexes();
    for (const QModelIndex &index : qlIndexes) {
        const QModelIndex source = m_pSortModel->mapToSource(index);
        if (source.isValid() && !qsSeen.contains(source.row())) {
            qsSeen.insert(source.row());
            qlRows.append(source.row());
        }
    }
    return qlRows;
}

void DropTableView::mfStartDrag()
{
    g_qlDragShowInfo.clear();
    if (!selectionModel())
        return;
    for (int i32Row : mfSelectedSourceRows())
        g_qlDragShowInfo.append(m_pTableModel->mfShowInfo(i32Row));
    if (!g_qlDragShowInfo.isEmpty())
        emit signalDragStarted();

    QDrag *pDrag = new QDrag(this);
    pDrag->setMimeData(new QMimeData);
    pDrag->exec(Qt::CopyAction);
}

void DropTableView::mousePressEvent(QMouseEvent *pEvent)
{
    m_pressedInSelection = QPersistentModelIndex();
    const QModelIndex index = indexAt(pEvent->pos());
    if (pEvent->button() == Qt::LeftButton && pEvent->modifiers() == Qt::NoModifier && index.isValid()
        && selectionModel() && selectionModel()->isRowSelected(index.row(), QModelIndex())
        && mfSelectedSourceRows().size() > 1) {
        // Left to the view, the press would select this row alone and the
        // drag would carry one row of several.
        m_pressedInSelection = index;
        m_qpPressPos = pEvent->pos();
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        pEvent->accept();
        return;
    }
    QTableView::mousePressEvent(pEvent);
}

void DropTableView::mouseReleaseEvent(QMouseEvent *pEvent)
{
    if (m_pressedInSelection.isValid()) {
        // A click, not a drag: the row alone is selected, as usual.
        if (selectionModel())
            selectionModel()->select(m_pressedInSelection,
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_pressedInSelection = QPersistentModelIndex();
        pEvent->accept();
        return;
    }
    QTableView::mouseReleaseEvent(pEvent);
}

void DropTableView::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (m_pressedInSelection.isValid()) {
        if ((pEvent->buttons() & Qt::LeftButton)
            && (pEvent->pos() - m_qpPressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_pressedInSelection = QPersistentModelIndex();
            mfStartDrag();
        }
        pEvent->accept();
        return;
    }
    if ((pEvent->buttons() & Qt::LeftButton) && !QRect(0, 0, width(), height()).contains(pEvent->pos())) {
        mfStartDrag();
        // The button was let go inside the drag, so the view never saw the
        // release: it would still be selecting by dragging, and the next
        // click would stretch the selection from the row pressed here.
        stopAutoScroll();
        setState(NoState);
        pEvent->accept();
        return;
    }
    QTableView::mouseMoveEvent(pEvent);
}

QList<int> DropTableView::mfDisplayOrder() const
{
    QList<int> qlRows;
    if (!m_pSortModel)
        return qlRows;
    for (int i = 0; i < m_pSortModel->rowCount(); ++i)
        qlRows.append(m_pSortModel->mapToSource(m_pSortModel->index(i, 0)).row());
    return qlRows;
}

void DropTableView::mfRemoveSelected()
{
    if (m_eVariant != MergeList || !m_pTableModel)
        return;
    m_pTableModel->mfRemoveRows(mfSelectedSourceRows());
}

void DropTableView::mfMoveSelected(int i32Step)
{
    if (m_eVariant != MergeList || !m_pTableModel || (i32Step != -1 && i32Step != 1))
        return;
    const QList<int> qlSelected = mfSelectedSourceRows();
    if (qlSelected.isEmpty())
        return;
    QList<int> qlOrder = mfDisplayOrder();
    // Each selected row trades places with its unselected neighbour; a block
    // at the edge stays where it is.
    const int i32Count = qlOrder.size();
    for (int k = 0; k < i32Count; ++k) {
        const int i = i32Step < 0 ? k : i32Count - 1 - k;
        const int j = i + i32Step;
        if (j < 0 || j >= i32Count || !qlSelected.contains(qlOrder[i]) || qlSelected.contains(qlOrder[j]))
            continue;
        qlOrder.swapItemsAt(i, j);
    }
    // The shown order becomes the list's own: sorting by a column is over.
    QList<int32_t> qlIds;
    for (int i32Row : qlSelected)
        qlIds.append(m_pTableModel->mfShowInfo(i32Row).i32FileID);
    m_pSortModel->sort(-1);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_pTableModel->mfReorder(qlOrder);
    QItemSelection selection;
    for (int i = 0; i < m_pTableModel->rowCount(); ++i)
        if (qlIds.contains(m_pTableModel->mfShowInfo(i).i32FileID)) {
            const QModelIndex index = m_pSortModel->mapFromSource(m_pTableModel->index(i, 0));
            selection.select(index, index);
        }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DropTableView::keyPressEvent(QKeyEvent *pEvent)
{
    if (m_eVariant == MergeList) {
        if (pEvent->key() == Qt::Key_Delete || pEvent->key() == Qt::Key_Backspace) {
            mfRemoveSelected();
            pEvent->accept();
            return;
        }
        if ((pEvent->modifiers() & Qt::AltModifier) && (pEvent->key() == Qt::Key_Up || pEvent->key() == Qt::Key_Down)) {
            mfMoveSelected(pEvent->key() == Qt::Key_Up ? -1 : 1);
            pEvent->accept();
            return;
        }
    }
    QTableView::keyPressEvent(pEvent);
}

void DropTableView::contextMenuEvent(QContextMenuEvent *pEvent)
{
    if (m_eVariant != MergeList || mfSelectedSourceRows().isEmpty()) {
        QTableView::contextMenuEvent(pEvent);
        return;
    }
    QMenu menu(this);
    QAction *pUp = menu.addAction(tr("上移"));
    pUp->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    QAction *pDown = menu.addAction(tr("下移"));
    pDown->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    menu.addSeparator();
    QAction *pRemove = menu.addAction(tr("从列表中移除"));
    pRemove->setShortcut(QKeySequence(Qt::Key_Delete));
    QAction *pChosen = menu.exec(pEvent->globalPos());
    if (pChosen == pRemove)
        mfRemoveSelected();
    else if (pChosen == pUp)
        mfMoveSelected(-1);
    else if (pChosen == pDown)
        mfMoveSelected(1);
}

bool DropTableView::mfAcceptsDropFrom(QObject *pSource) const
{
    DropTableView *pView = qobject_cast<DropTableView *>(pSource);
    return pView && pView != this;
}

void DropTableView::dragEnterEvent(QDragEnterEvent *pEvent)
{
    if (!mfAcceptsDropFrom(pEvent->source())) {
        pEvent->ignore();
        return;
    }
    pEvent->setDropAction(Qt::CopyAction);
    pEvent->accept();
}

void DropTableView::dragMoveEvent(QDragMoveEvent *pEvent)
{
    if (!mfAcceptsDropFrom(pEvent->source())) {
        pEvent->ignore();
        return;
    }
    pEvent->setDropAction(Qt::CopyAction);
    pEvent->accept();
}

void DropTableView::dropEvent(QDropEvent *pEvent)
{
    if (!mfAcceptsDropFrom(pEvent->source()) || g_qlDragShowInfo.isEmpty() || !m_pTableModel) {
        pEvent->ignore();
        return;
    }
    // A fragment may be listed again (a user may mean to merge it twice); the
    // list marks each repeat and the panel says how many came.
    int i32Repeats = 0;
    for (int i = 0; i < g_qlDragShowInfo.size(); ++i) {
        bool bHeld = m_pTableModel->mfContains(g_qlDragShowInfo[i].i32FileID);
        for (int j = 0; j < i && !bHeld; ++j)
            bHeld = g_qlDragShowInfo[j].i32FileID == g_qlDragShowInfo[i].i32FileID;
        i32Repeats += bHeld ? 1 : 0;
    }
    m_pTableModel->mfAddShowInfoList(g_qlDragShowInfo);
    g_qlDragShowInfo.clear();
    if (i32Repeats > 0)
        emit signalRepeatsAdded(i32Repeats);
    pEvent->setDropAction(Qt::CopyAction);
    pEvent->accept();
}
