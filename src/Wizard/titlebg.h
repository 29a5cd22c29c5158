#pragma once
// The caption strip of the frameless main window: icon, name, the window
// buttons, dragging and double-click maximising.

#include <QPoint>
#include <QWidget>

#include <functional>

namespace Ui
{
class TitleBg;
}

class TitleBg : public QWidget
{
    Q_OBJECT
public:
    // pParent is the window that the strip moves, resizes and closes.
    explicit TitleBg(QWidget *pParent = nullptr);
    ~TitleBg() override;

    bool mfIsMaximized() const { return m_bMaximized; }
    QPoint mfDragOffset() const { return m_ptDragOffset; }
    // What closing would cut short (a running scan), said before the close
    // question; an empty text when nothing is lost.
    void mfSetCloseWarning(std::function<QString()> fnWarning) { m_fnCloseWarning = std::move(fnWarning); }

protected:
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;

private slots:
    void on_Min_clicked();
    void on_Normal_clicked();
    void on_Max_clicked();
    void on_Close_clicked();

private:
    void mfShowNormalState();
    void mfShowMaximizedState();

    QPoint m_ptDragOffset;
    QWidget *m_pMainWindow = nullptr;
    Ui::TitleBg *ui = nullptr;
    bool m_bMaximized = false;
    std::function<QString()> m_fnCloseWarning;
};
