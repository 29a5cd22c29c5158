#pragma once
// The one top-level window: a frameless, skinned frame with the title bar,
// the page area and the footer.

#include <QMainWindow>

namespace Ui
{
class MainWindow;
}
class CompanyContacts;
class CWindowEdgeGrips;
class QTimer;
class ScanUi;
class SelectUi;
class TitleBg;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *pParent = nullptr);
    ~MainWindow() override;

    TitleBg *mfTitleBar() const { return m_pTitleBg; }
    SelectUi *mfSelectUi() const { return m_pSelectUi; }
    ScanUi *mfScanUi() const { return m_pScanUi; }
    CompanyContacts *mfContacts() const { return m_pCompanyContacts; }
    CWindowEdgeGrips *mfEdgeGrips() const { return m_pEdgeGrips; }
    // Drives the results page's refresh every 50 ms.
    QTimer *mfRefreshTimer() const { return m_pTimer; }

public slots:
    void slotStart();

protected:
    void closeEvent(QCloseEvent *pEvent) override;

private:
    Ui::MainWindow *ui = nullptr;
    TitleBg *m_pTitleBg = nullptr;
    QTimer *m_pTimer = nullptr;
    SelectUi *m_pSelectUi = nullptr;
    ScanUi *m_pScanUi = nullptr;
    CompanyContacts *m_pCompanyContacts = nullptr;
    CWindowEdgeGrips *m_pEdgeGrips = nullptr;
};
