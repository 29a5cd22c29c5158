/*
 * Lets a frameless window be resized through eight invisible child handles, one for each edge and
 * corner. An event filter on the window lays the handles along its edges on resize or show, hides
 * them while it is maximised or full screen, and raises them above children added later. On a left
 * press, each handle first asks the platform to resize. If the platform refuses, the handle
 * records the press and recomputes the window's rectangle from the pointer's offset on each move
 * until release.
 */
#include "main/windowedgegrips.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

CWindowEdgeGrips::CWindowEdgeGrips(QWidget *pWindow)
    : QObject(pWindow)
    , m_pWindow(pWindow)
{
    // These are four edges, then four corners; mfPlace tells them apart only by the edge flags
    // each carries.
    for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                            Qt::Edges(Qt::BottomEdge), Qt::LeftEdge | Qt::TopEdge, Qt::RightEdge | Qt::TopEdge,
                            Qt::LeftEdge | Qt::BottomEdge, Qt::RightEdge | Qt::BottomEdge})
        m_qlGrips.append(new CWindowEdgeGrip(pWindow, edges));
    pWindow->installEventFilter(this);
    mfPlace();
}

bool CWindowEdgeGrips::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (pWatched == m_pWindow) {
        if (pEvent->type() == QEvent::Resize || pEvent->type() == QEvent::Show)
            mfPlace();
        else if (pEvent->type() == QEvent::WindowStateChange)
            // A maximised window is not resized from its edges.
            for (QWidget *pGrip : m_qlGrips)
                pGrip->setVisible(!(m_pWindow->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
        else if (pEvent->type() == QEvent::ChildAdded)
            for (QWidget *pGrip : m_qlGrips)
                pGrip->raise();
    }
    // Events pass on, so the window still handles every one itself.
    return QObject::eventFilter(pWatched, pEvent);
}

void CWindowEdgeGrips::mfPlace()
{
    const int w = m_pWindow->width(), h = m_pWindow->height(), b = s_i32Band;
    for (QWidget *pGrip : m_qlGrips) {
        const Qt::Edges edges = static_cast<CWindowEdgeGrip *>(pGrip)->mfEdges();
        // For example, with w = 800, h = 600 and b = 5, the left handle is at (0, 5), 5×590; the
        // bottom one is at (5, 595), 790×5; and the top-right corner is at (795, 0), 5×5.
        const int x = (edges & Qt::LeftEdge) ? 0 : (edges & Qt::RightEdge) ? w - b : b;
        const int y = (edges & Qt::TopEdge) ? 0 : (edges & Qt::BottomEdge) ? h - b : b;
        const int gw = (edges & (Qt::LeftEdge | Qt::RightEdge)) ? b : w - 2 * b;
        const int gh = (edges & (Qt::TopEdge | Qt::BottomEdge)) ? b : h - 2 * b;
        pGrip->setGeometry(x, y, gw, gh);
        pGrip->raise();
    }
}

CWindowEdgeGrip::CWindowEdgeGrip(QWidget *pWindow, Qt::Edges edges)
    : QWidget(pWindow)
    , m_edges(edges)
{
    setObjectName(QStringLiteral("EdgeGrip"));
    const bool bHorizontal = edges == Qt::LeftEdge || edges == Qt::RightEdge;
    const bool bVertical = edges == Qt::TopEdge || edges == Qt::BottomEdge;
    // Top-left and bottom-right share the down-right diagonal cursor; the other two corners get
    // the opposite one.
    const bool bFalling = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    setCursor(bHorizontal ? Qt::SizeHorCursor
              : bVertical ? Qt::SizeVerCursor
              : bFalling  ? Qt::SizeFDiagCursor
                          : Qt::SizeBDiagCursor);
    // Invisible: the skin's own border shows where the edge is.
    setAttribute(Qt::WA_NoSystemBackground);
}

QRect CWindowEdgeGrip::mfResized(const QRect &qrStart, const QPoint &qpDelta) const
{
    // The floor of 1×1 keeps the rectangle from becoming empty or inverted.
    const QSize qsMin = window()->minimumSize().expandedTo(QSize(1, 1));
    QRect qr = qrStart;
    // QRect's right is left + width − 1, hence the ±1. For example, with left 100, right 499 and a
    // minimum width of 200, a +350 drag caps left at 300, so the width stays 200.
    if (m_edges & Qt::LeftEdge)
        qr.setLeft(std::min(qrStart.left() + qpDelta.x(), qrStart.right() + 1 - qsMin.width()));
    if (m_edges & Qt::RightEdge)
        qr.setRight(std::max(qrStart.right() + qpDelta.x(), qrStart.left() + qsMin.width() - 1));
    if (m_edges & Qt::TopEdge)
        qr.setTop(std::min(qrStart.top() + qpDelta.y(), qrStart.bottom() + 1 - qsMin.height()));
    if (m_edges & Qt::BottomEdge)
        qr.setBottom(std::max(qrStart.bottom() + qpDelta.y(), qrStart.top() + qsMin.height() - 1));
    return qr;
}

void CWindowEdgeGrip::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        pEvent->ignore();
        return;
    }
    pEvent->accept();
    // The window manager resizes best (it knows the screen edges and
    // snapping); without one that takes it, the handle does it itself.
    QWindow *pHandle = window()->windowHandle();
    // A false return means the platform did not take the resize.
    if (pHandle && pHandle->startSystemResize(m_edges))
        return;
    m_bFollowing = true;
    // The offset is measured globally against the geometry at the press, because the handle moves
    // with the window.
    m_qpPressGlobal = pEvent->globalPos();
    m_qrPressGeometry = window()->geometry();
}

void CWindowEdgeGrip::mouseMoveEvent(QMouseEvent *pEvent)
{
    // This also ignores moves after the platform took the resize, since m_bFollowing stays false
    // then.
    if (!m_bFollowing || !(pEvent->buttons() & Qt::LeftButton))
        return;
    window()->setGeometry(mfResized(m_qrPressGeometry, pEvent->globalPos() - m_qpPressGlobal));
    pEvent->accept();
}

void CWindowEdgeGrip::mouseReleaseEvent(QMouseEvent *pEvent)
{
    m_bFollowing = false;
    pEvent->accept();
}
