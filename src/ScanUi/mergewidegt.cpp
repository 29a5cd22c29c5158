#include "ScanUi/mergewidegt.h"

#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "ui_mergewidegt.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QScreen>
#include <QSortFilterProxyModel>

MergeWidegt::MergeWidegt(QWidget *pParent)
    : QWidget(pParent)
    , ui(new Ui::MergeWidegt)
{
    ui->setupUi(this);
    m_pTableView = new DropTableView;
    ui->TableLayout->addWidget(m_pTableView);
    ui->HeadText->setText(QString::fromUtf8("合并"));
    ui->Merge->setText(QString::fromUtf8("合并"));
    setWindowTitle("Merge");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    mfInitTableView();
    m_pTableModel->mfClear();
    hide();
}

MergeWidegt::~MergeWidegt()
{
    delete ui;
}

void MergeWidegt::mfInitTableView()
{
    m_pTableView->mfInitTableView(DropTableView::MergeList, this);
    m_pTableModel = m_pTableView->m_pTableModel;
    m_pSortModel = m_pTableView->m_pSortModel;
}

void MergeWidegt::on_Close_clicked()
{
    m_pTableModel->mfClear();
    hide();
}

void MergeWidegt::on_Merge_clicked()
{
    if (m_pTableModel->mfRecordCount() == 0)
        return;
    // Nobody to take the list would leave it to leak.
    if (!isSignalConnected(QMetaMethod::fromSignal(&MergeWidegt::signalStartMerge)))
        return;
    // The ids follow the display, which is the order of concatenation.
    QList<long> *pIdList = new QList<long>;
    const int i32Rows = m_pSortModel->rowCount();
    for (int i = 0; i < i32Rows; ++i) {
        const QModelIndex source = m_pSortModel->mapToSource(m_pSortModel->index(i, 0));
        pIdList->append(m_pTableModel->mfShowInfo(source.row()).i32FileID);
    }
    emit signalStartMerge(pIdList);
}

void MergeWidegt::slotHeaderClicked(int i)
{
    // The header has already flipped its indicator for this click: ascending
    // on a newly clicked column, then alternating.
    m_pTableView->sortByColumn(i, m_pTableView->horizontalHeader()->sortIndicatorOrder());
}

void MergeWidegt::mfFollowDrags(DropTableView *pResultsView)
{
    if (m_pAnchorView)
        disconnect(m_pAnchorView, &DropTableView::signalDragStarted, this, &MergeWidegt::slotShowPanel);
    m_pAnchorView = pResultsView;
    if (pResultsView)
        connect(pResultsView, &DropTableView::signalDragStarted, this, &MergeWidegt::slotShowPanel);
}

void MergeWidegt::slotShowPanel()
{
    mfShowBeside(m_pAnchorView ? m_pAnchorView->window() : nullptr);
}

void MergeWidegt::mfShowBeside(QWidget *pAnchor)
{
    if (!m_bPlaced && pAnchor) {
        move(mfPlaceBeside(pAnchor->window()->frameGeometry()));
        m_bPlaced = true;
    }
    // It stays on top of the main window by its flags; showing is enough.
    show();
}

QPoint MergeWidegt::mfPlaceBeside(const QRect &qrAnchor) const
{
    const QScreen *pScreen = QGuiApplication::screenAt(qrAnchor.center());
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    const QSize qsSize = frameGeometry().size();
    int i32X = qrAnchor.right() + 1;
    int i32Y = qrAnchor.top();
    if (!pScreen)
        return QPoint(i32X, i32Y);

    // Right of the window if it fits on the screen, else left of it, else
    // inside the screen's right edge over the window.
    const QRect qrAvailable = pScreen->availableGeometry();
    if (i32X + qsSize.width() - 1 > qrAvailable.right()) {
        i32X = qrAnchor.left() - qsSize.width();
        if (i32X < qrAvailable.left())
            i32X = qrAvailable.right() + 1 - qsSize.width();
    }
    i32X = qMax(i32X, qrAvailable.left());
    i32Y = qMax(qMin(i32Y, qrAvailable.bottom() + 1 - qsSize.height()), qrAvailable.top());
    return QPoint(i32X, i32Y);
}

void MergeWidegt::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        pEvent->ignore();
        return;
    }
    m_qpDragOffset = pEvent->globalPos() - frameGeometry().topLeft();
    pEvent->accept();
}

void MergeWidegt::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!(pEvent->buttons() & Qt::LeftButton)) {
        pEvent->ignore();
        return;
    }
    move(pEvent->globalPos() - m_qpDragOffset);
    pEvent->accept();
}
