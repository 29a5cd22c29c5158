#include "ScanUi/mergewidegt.h"

#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/cuiprompt.h"
#include "ui_mergewidegt.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <algorithm>

MergeWidegt::MergeWidegt(QWidget *pParent)
    : QWidget(pParent)
    , ui(new Ui::MergeWidegt)
{
    ui->setupUi(this);
    m_pTableView = new DropTableView;
    ui->TableLayout->addWidget(m_pTableView);
    ui->HeadText->setText(tr("合并"));
    ui->Merge->setText(tr("合并"));
    setWindowTitle(tr("合并"));
    // A tool window of the main window once it follows one (mfFollow): the
    // window manager then keeps it above that window only, not above every
    // other program.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    mfInitTableView();
    connect(m_pTableView, &DropTableView::signalRepeatsAdded, this,
            [this](int i32Count) { mfShowNote(tr("%1 个片段已在列表中，又添加了一次").arg(i32Count)); });
    ui->Close->setToolTip(tr("关闭并清空合并列表"));
    ui->Merge->setToolTip(tr("按列表显示的顺序把片段合并成一个文件"));
    m_pTableView->setToolTip(tr("把左侧表格中的片段拖到这里；Delete 移除，Alt+↑/↓ 调整顺序，右键有菜单"));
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
    if (m_pTableModel->mfRecordCount() == 0) {
        CUiPrompt::mfInformation(this, tr("提示 "), tr("合并列表是空的：先把左侧表格中的片段拖到这里，再按“合并”。"),
                                 QMessageBox::Ok);
        return;
    }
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
    QWidget *pWindow = pAnchor ? pAnchor->window() : nullptr;
    if (pWindow)
        mfFollow(pWindow);
    if (!m_bPlaced && pWindow) {
        move(mfPlaceBeside(pWindow->frameGeometry()));
        m_qpOffset = frameGeometry().topLeft() - pWindow->frameGeometry().topLeft();
        m_bPlaced = true;
    } else if (m_bPlaced && m_pFollowed) {
        mfMoveAlong();
    }
    mfKeepClearOfControls();
    m_bHiddenWithWindow = false;
    show();
    raise();
}

void MergeWidegt::mfFollow(QWidget *pWindow)
{
    if (m_pFollowed == pWindow)
        return;
    if (m_pFollowed)
        m_pFollowed->removeEventFilter(this);
    m_pFollowed = pWindow;
    // Parented to the window, the panel is its transient: the window manager
    // minimises and raises them together and keeps the panel above it.
    const bool bVisible = isVisible();
    setParent(pWindow, windowFlags());
    pWindow->installEventFilter(this);
    if (bVisible)
        show();
}

bool MergeWidegt::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (pWatched == m_pFollowed) {
        switch (pEvent->type()) {
        case QEvent::Move:
            if (m_bPlaced)
                mfMoveAlong();
            break;
        case QEvent::Resize:
            mfKeepClearOfControls();
            break;
        case QEvent::WindowStateChange:
        case QEvent::Hide:
        case QEvent::Show:
            if (m_pFollowed->isMinimized() || !m_pFollowed->isVisible()) {
                if (isVisible()) {
                    m_bHiddenWithWindow = true;
                    hide();
                }
            } else if (m_bHiddenWithWindow) {
                m_bHiddenWithWindow = false;
                mfMoveAlong();
                show();
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

void MergeWidegt::mfShowNote(const QString &qsNote)
{
    ui->HeadText->setText(tr("合并 — ") + qsNote);
    QTimer::singleShot(4000, this, [this] { ui->HeadText->setText(tr("合并")); });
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
        if (i32X < qrAvailable.left()) {
            // No room beside it: over the window's right side, but below its
            // title bar and scan controls, where the preview is.
            i32X = qMin(qrAnchor.right() + 1, qrAvailable.right() + 1) - qsSize.width();
            i32Y = qrAnchor.top() + mfControlsHeight(qrAnchor);
        }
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

int MergeWidegt::mfControlsHeight(const QRect &qrWindowFrame) const
{
    int i32Height = s_i32ControlsHeight;
    for (const QPointer<QWidget> &pControl : m_qlKeepClear)
        if (pControl && pControl->isVisible()) {
            const int i32Bottom = pControl->mapToGlobal(QPoint(0, pControl->height())).y();
            i32Height = std::max(i32Height, i32Bottom - qrWindowFrame.top() + 4);
        }
    return i32Height;
}

void MergeWidegt::mfKeepClearOfControls()
{
    if (!m_pFollowed || !m_bPlaced)
        return;
    // A window that grew (or a panel the user put there) may now have the
    // panel over the scan buttons: it goes back beside the window.
    const QRect qrWindow = m_pFollowed->frameGeometry();
    const QRect qrControls(qrWindow.topLeft(), QSize(qrWindow.width(), mfControlsHeight(qrWindow)));
    if (!frameGeometry().intersects(qrControls))
        return;
    move(mfPlaceBeside(qrWindow));
    m_qpOffset = frameGeometry().topLeft() - qrWindow.topLeft();
}

void MergeWidegt::mfMoveAlong()
{
    m_bMovingAlong = true;
    move(m_pFollowed->frameGeometry().topLeft() + m_qpOffset);
    m_bMovingAlong = false;
}

void MergeWidegt::moveEvent(QMoveEvent *pEvent)
{
    QWidget::moveEvent(pEvent);
    // Wherever the user puts it is where it stays relative to the window.
    if (m_pFollowed && m_bPlaced && !m_bMovingAlong)
        m_qpOffset = frameGeometry().topLeft() - m_pFollowed->frameGeometry().topLeft();
}
