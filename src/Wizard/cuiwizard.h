#pragma once
// Base of the main window's pages. Pages form one ring in construction
// order; a page hands control to the page after it (wrapping at the end) and
// the receiving page learns through signalShowTheUi that it was entered.

#include <QList>
#include <QWidget>

class CUiWizard : public QWidget
{
    Q_OBJECT
public:
    explicit CUiWizard(QWidget *pParent = nullptr);
    ~CUiWizard() override;

    // Every page calls this once, with itself, from its own constructor.
    static void mfRegisterPage(CUiWizard *pPage);
    static const QList<CUiWizard *> &mfPages() { return s_qlpPages; }

    int mfPageIndex() const { return m_i32PageIndex; }
    void *mfMessage() const { return m_pMessage; }

signals:
    void signalShowTheUi(void *pMessage);

public slots:
    void slotWantGotoNext(void *pMessage);

private:
    static int s_i32PageCounter;
    static QList<CUiWizard *> s_qlpPages;

    void *m_pMessage = nullptr;
    int m_i32PageIndex = 0;
};
