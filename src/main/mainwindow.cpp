#include "main/mainwindow.h"

#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"
#include "ScanUi/scanui.h"
#include "SelectUi/selectui.h"
#include "Wizard/cuiprompt.h"
#include "Wizard/titlebg.h"
#include "main/appearance.h"
#include "main/companycontacts.h"
#include "main/windowedgegrips.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QTimer>

MainWindow::MainWindow(QWidget *pParent)
    : QMainWindow(pParent)
    , ui(new Ui::MainWindow)
{
    g_pSchedule = new CSchedule;
    tarnwickInstallAppearance();
    // History and thumbnails are kept relative to the working directory;
    // without these folders nothing could be recorded.
    QDir().mkpath(QStringLiteral("Save"));
    QDir().mkpath(QStringLiteral("thumb"));
    // A new scan ended between moving the history aside and storing its task
    // left the previous history where nothing looks; it comes back, and the
    // user hears so once the window is up.
    QString strRestoreError;
    if (CScanHistory::mfRestoreInterruptedStart(&strRestoreError) || !strRestoreError.isEmpty()) {
        const QString strText = strRestoreError.isEmpty() ? CScanHistory::mfRestoredUserText()
                                                          : CScanHistory::mfFailureText(strRestoreError);
        QTimer::singleShot(0, this, [strText] {
            CUiPrompt::mfInformation(nullptr, tr("提示 "), strText, QMessageBox::Ok);
        });
    }

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::CustomizeWindowHint);
    ui->setupUi(this);
    setWindowTitle(tr("Velmora索尼ARW图片恢复软件"));

    m_pTimer = new QTimer(this);
    m_pTimer->start(50);

    m_pTitleBg = new TitleBg(this);
    ui->TitleLayout->addWidget(m_pTitleBg);

    // Pages join the ring in construction order: selection first, then the
    // scan page, after which the ring wraps back to the selection.
    m_pSelectUi = new SelectUi;
    ui->MainWinLayout->addWidget(m_pSelectUi);
    m_pSelectUi->hide();

    m_pScanUi = new ScanUi;
    connect(m_pTimer, &QTimer::timeout, m_pScanUi, &ScanUi::slotUpdataUi);
    ui->MainWinLayout->addWidget(m_pScanUi);
    m_pScanUi->hide();

    m_pScanUi->hide();
    m_pSelectUi->show();

    m_pCompanyContacts = new CompanyContacts(this);
    ui->FootLayout->addWidget(m_pCompanyContacts);
    // Without a frame, the window is resized by handles of its own.
    m_pEdgeGrips = new CWindowEdgeGrips(this);
}

MainWindow::~MainWindow()
{
    delete ui;
    delete m_pTimer;
}

void MainWindow::slotStart()
{
    show();
}
