#pragma once
// Thin handles along the edges and corners of a frameless window, so that it
// can be resized from its edges like a framed one: the pointer shows the
// resize shape there, and pressing hands the resize to the window manager
// (or, where it cannot take it, follows the pointer itself).

#include <QPoint>
#include <QRect>
#include <QWidget>

class CWindowEdgeGrips : public QObject
{
    Q_OBJECT
public:
    // Width of the band along each edge that resizes, in pixels.
    static constexpr int s_i32Band = 5;

    // Puts the handles on pWindow, which keeps them on top of its contents
    // and along its edges as it changes size.
    explicit CWindowEdgeGrips(QWidget *pWindow);

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
    void mfPlace();

    QWidget *m_pWindow;
    QList<QWidget *> m_qlGrips;
};

// One handle: an edge or a corner.
class CWindowEdgeGrip : public QWidget
{
    Q_OBJECT
public:
    CWindowEdgeGrip(QWidget *pWindow, Qt::Edges edges);
    Qt::Edges mfEdges() const { return m_edges; }
    // The window's geometry when the pointer has moved by qpDelta since the
    // press on this handle, kept at least at the window's minimum size.
    QRect mfResized(const QRect &qrStart, const QPoint &qpDelta) const;

protected:
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;

private:
    Qt::Edges m_edges;
    bool m_bFollowing = false;
    QPoint m_qpPressGlobal;
    QRect m_qrPressGeometry;
};
