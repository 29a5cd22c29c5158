#include "main/mainwindow.h"

#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"
#include "ScanUi/scanui.h"
#include "SelectUi/selectui.h"
#include "Wizard/cuiprompt.h"
#include "Wizard/datafiles.h"
#include "Wizard/titlebg.h"
#include "main/appearance.h"
#include "main/companycontacts.h"
#include "main/windowedgegrips.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QSettings>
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
        QTimer::singleShot(0, this,
                           [strText] { CUiPrompt::mfInformation(nullptr, tr("提示 "), strText, QMessageBox::Ok); });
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
    // A new scan starts on the scan page's engine while the selection page
    // stores its task, and the session passes to the scan page with it.
    m_pSelectUi->mfSetScanEngine(m_pScanUi->mfScanFragment());
    connect(m_pSelectUi, &SelectUi::signalSessionOpened, m_pScanUi, &ScanUi::slotTakeSession);
    ui->MainWinLayout->addWidget(m_pScanUi);
    m_pScanUi->hide();

    m_pScanUi->hide();
    m_pSelectUi->show();

    m_pTitleBg->mfSetCloseWarning([this] {
        const ScanUi::EScanState eState = m_pScanUi->mfScanState();
        if (eState != ScanUi::EScanState::Scanning && eState != ScanUi::EScanState::Paused
            && eState != ScanUi::EScanState::Stopping)
            return QString();
        return tr("扫描尚未完成，关闭程序会停止扫描。\n"
                  "扫描位置和已找到的图片会保存，下次在首页点击“加载扫描历史”即可从停止处继续。");
    });

    m_pCompanyContacts = new CompanyContacts(this);
    ui->FootLayout->addWidget(m_pCompanyContacts);
    // Without a frame, the window is resized by handles of its own.
    m_pEdgeGrips = new CWindowEdgeGrips(this);

    // The size and place of the last run, as long as it is still on a screen.
    QSettings settings(tarnwickSettingsFile(), QSettings::IniFormat);
    const QRect qrLast = settings.value(QStringLiteral("window/geometry")).toRect();
    if (qrLast.isValid() && QGuiApplication::screenAt(qrLast.center()))
        setGeometry(qrLast);
}

void MainWindow::closeEvent(QCloseEvent *pEvent)
{
    QMainWindow::closeEvent(pEvent);
    if (!pEvent->isAccepted())
        return;
    // The unmaximised size, so that the next run does not open as large as
    // the screen with the title bar's buttons saying otherwise.
    QSettings settings(tarnwickSettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("window/geometry"), isMaximized() ? normalGeometry() : geometry());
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
