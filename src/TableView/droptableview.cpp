#include "TableView/droptableview.h"

#include "TableView/ctablemodel.h"
#include "TableView/picdelegate.h"

#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSet>
#include <QSortFilterProxyModel>

QList<SShowInfo> g_qlDragShowInfo;

DropTableView::DropTableView(QWidget *pParent)
    : QTableView(pParent)
{
}

void DropTableView::mfInitTableView(ETableVariant eVariant, QObject *pOwner)
{
    const bool bResults = eVariant == ResultsTable;

    // The owner holds the models for its whole life; parenting them to it
    // frees them after the owner's widgets, this view among them, are gone.
    m_pTableModel = new CTableModel(pOwner);
    m_pSortModel = new QSortFilterProxyModel(pOwner);

    // Light text on the dark skin, in the selection page's colours.
    setStyleSheet("QTableView{background-color:transparent;border:0;color:rgb(167, 193, 230);font:12px \"微软雅黑\";"
                  "selection-background-color:rgb(52, 82, 110);selection-color:white;}");
    m_pSortModel->setSourceModel(m_pTableModel);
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
    if (bResults)
        setColumnWidth(3, 110);
    else
        setColumnHidden(3, true);
    verticalHeader()->hide();

    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);

    pHeader->setDefaultAlignment(Qt::AlignCenter);
    // The style sheets set no font; at 12 px "尺寸（像素）" fits the narrow
    // results table.
    QFont headerFont = pHeader->font();
    headerFont.setPixelSize(12);
    pHeader->setFont(headerFont);
    if (bResults)
        pHeader->setStyleSheet("QHeaderView,QHeaderView::section{background-color: transparent;"
                               "border-image:url(:/Templet/ScanUi/image/Templet/ScanUi/TableHeaderBg.png) repeat;"
                               "height:40px;color:black;text-align:center}");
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

void DropTableView::mouseMoveEvent(QMouseEvent *pEvent)
{
    if ((pEvent->buttons() & Qt::LeftButton) && !QRect(0, 0, width(), height()).contains(pEvent->pos()))
        mfStartDrag();
    QTableView::mouseMoveEvent(pEvent);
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
    m_pTableModel->mfAddShowInfoList(g_qlDragShowInfo);
    g_qlDragShowInfo.clear();
    pEvent->setDropAction(Qt::CopyAction);
    pEvent->accept();
}
