#include "Wizard/cuiwizard.h"

int CUiWizard::s_i32PageCounter = 0;
QList<CUiWizard *> CUiWizard::s_qlpPages;

CUiWizard::CUiWizard(QWidget *pParent)
    : QWidget(pParent)
    , m_i32PageIndex(s_i32PageCounter++)
{
}

CUiWizard::~CUiWizard()
{
    // A destroyed page must not stay reachable from the ring.
    s_qlpPages.removeAll(this);
}

void CUiWizard::mfRegisterPage(CUiWizard *pPage)
{
    s_qlpPages.append(pPage);
}

void CUiWizard::slotWantGotoNext(void *pMessage)
{
    hide();
    // In the program a page's index and its ring position are the same; the
    // position is looked up so that a destroyed earlier page cannot shift it.
    const int i32Position = s_qlpPages.indexOf(this);
    const int i32Count = s_qlpPages.size();
    if (i32Position < 0 || i32Count == 0) {
        show();
        return;
    }
    CUiWizard *pNext = s_qlpPages.at((i32Position + 1) % i32Count);
    pNext->show();
    pNext->m_pMessage = pMessage;
    m_pMessage = nullptr;
    emit pNext->signalShowTheUi(pMessage);
}
