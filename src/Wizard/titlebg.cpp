/*
 * A caption strip for a frameless parent window, which it drags, minimises, maximises, restores
 * and closes. A left press stores the pointer's offset from the window's frame corner. A move with
 * the left button held either drags the window by that offset, or, when maximised, first restores
 * it and rescales the offset. Double-click and the Max and Normal buttons toggle m_bMaximized, and
 * the two show-state helpers keep just one of Max and Normal visible. Close asks for confirmation,
 * putting the optional close-warning text first.
 */
#include "Wizard/titlebg.h"

#include "Wizard/cuiprompt.h"
#include "ui_titlebg.h"

#include <QMouseEvent>

namespace
{
// The window's width at start and its minimum width: a drag that restores a
// maximised window keeps the pointer at the same fraction of this width.
constexpr double g_dNormalWidth = 858.0;
} // namespace

TitleBg::TitleBg(QWidget *pParent)
    : QWidget(pParent)
    , m_ptDragOffset(0, 0)
    , ui(new Ui::TitleBg)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_MouseTracking);
    m_pMainWindow = pParent;
    // The window starts unmaximised, matching m_bMaximized, so only Max is shown.
    ui->Normal->hide();
    m_bMaximized = false;
    ui->Log->setText(tr("Velmora索尼ARW图片恢复软件"));
    ui->Log2->setStyleSheet(QStringLiteral("border-image:%1;").arg(QStringLiteral("url(:/Image/image/ARWLog.ico)")));
    ui->Min->setToolTip(tr("最小化"));
    ui->Max->setToolTip(tr("最大化"));
    ui->Normal->setToolTip(tr("还原"));
    ui->Close->setToolTip(tr("关闭程序"));
}

TitleBg::~TitleBg()
{
    delete ui;
}

void TitleBg::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    if (m_pMainWindow)
        m_ptDragOffset = pEvent->globalPos() - m_pMainWindow->frameGeometry().topLeft();
    pEvent->accept();
}

void TitleBg::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!(pEvent->buttons() & Qt::LeftButton))
        return;
    if (m_pMainWindow) {
        // This event only restores the window; the next move places it. Example: maximised width
        // 1920, offset x 960 gives 960 * 858 / 1920 = 429, the middle of the restored window.
        if (m_bMaximized) {
            const int i32MaximizedWidth = m_pMainWindow->geometry().width();
            m_pMainWindow->showNormal();
            m_bMaximized = false;
            mfShowNormalState();
            // Guards against dividing by a zero width.
            if (i32MaximizedWidth > 0)
                m_ptDragOffset.setX(static_cast<int>(m_ptDragOffset.x() * g_dNormalWidth / i32MaximizedWidth));
        } else {
            m_pMainWindow->move(pEvent->globalPos() - m_ptDragOffset);
        }
    }
    pEvent->accept();
}

void TitleBg::mouseDoubleClickEvent(QMouseEvent *pEvent)
{
    // Right and middle double-clicks, and a strip without a window, change nothing.
    if (pEvent->button() != Qt::LeftButton || !m_pMainWindow)
        return;
    if (m_bMaximized) {
        m_pMainWindow->showNormal();
        m_bMaximized = false;
        mfShowNormalState();
    } else {
        m_pMainWindow->showMaximized();
        m_bMaximized = true;
        mfShowMaximizedState();
    }
}

void TitleBg::on_Min_clicked()
{
    if (m_pMainWindow)
        m_pMainWindow->showMinimized();
}

void TitleBg::on_Normal_clicked()
{
    if (m_pMainWindow)
        m_pMainWindow->showNormal();
    m_bMaximized = false;
    mfShowNormalState();
}

void TitleBg::on_Max_clicked()
{
    if (m_pMainWindow)
        m_pMainWindow->showMaximized();
    m_bMaximized = true;
    mfShowMaximizedState();
}

void TitleBg::on_Close_clicked()
{
    const QString qsWarning = m_fnCloseWarning ? m_fnCloseWarning() : QString();
    // With no warning only the question is asked; otherwise the warning, a blank line, then the
    // question.
    const QString qsQuestion = qsWarning.isEmpty() ? tr("是否关闭程序?") : qsWarning + "\n\n" + tr("是否关闭程序?");
    const QMessageBox::StandardButton answer =
        CUiPrompt::mfInformation(this, tr("提示 "), qsQuestion, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Yes is also the default button, so pressing Enter closes the window.
    if (answer == QMessageBox::Yes && m_pMainWindow)
        m_pMainWindow->close();
}

void TitleBg::mfShowNormalState()
{
    ui->Normal->hide();
    ui->Max->show();
}

void TitleBg::mfShowMaximizedState()
{
    ui->Max->hide();
    ui->Normal->show();
}
