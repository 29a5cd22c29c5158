#include "ScanUi/scanui.h"

#include "CardFiles/ccardfileexport.h"

#include "Export/cexportfiles.h"
#include "Export/exportshape.h"
#include "Export/progressdialog.h"
#include "History/cscanhistory.h"
#include "RawFile/crawreassembler.h"
#include "History/ctasksources.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanestimate.h"
#include "ScanFragment/cscanfragment.h"
#include "Session/crecoverysession.h"
#include "ScanUi/mergewidegt.h"
#include "ScanUi/playfragment.h"
#include "TableView/csortmodel.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/cuiprompt.h"
#include "Wizard/datafiles.h"
#include "Wizard/uilanguage.h"
#include "ui_scanui.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QSettings>
#include <QScrollBar>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardPaths>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <set>

int64_t g_i64UpdateTick = 0;

ScanUi::ScanUi(QWidget *pParent)
    : CUiWizard(pParent)
    , ui(new Ui::ScanUi)
    , m_pParentWidget(pParent)
{
    qRegisterMetaType<SShowInfo>("SShowInfo");
    ui->setupUi(this);
    ui->Scaning->setText(tr("扫描中..."));
    ui->AddSamlp->setText(tr("添加样本"));
    ui->Exprot->setText(tr("导出"));
    ui->OpenMerge->setText(tr("合并列表"));
    ui->OpenMerge->setToolTip(tr("打开合并面板：把左侧表格中的片段拖进去，按显示顺序合并成一个文件"));

    ui->Start->setToolTip(tr("从停止处继续扫描"));
    ui->Continue->setToolTip(tr("继续扫描"));
    ui->Pause->setToolTip(tr("暂停扫描"));
    ui->Stop->setToolTip(tr("停止扫描：位置会保存，之后可以继续"));
    ui->pushButton->setToolTip(tr("返回首页"));
    // The button's words are drawn into its pictures, one pair per language.
    ui->pushButton->setStyleSheet(
        QStringLiteral(
            "QPushButton#pushButton{border-image:url(%1);}QPushButton#pushButton:hover{border-image:url(%2);}")
            .arg(CUiLanguage::mfPicture(QStringLiteral(":/Templet/ScanUi/image/Templet/ScanUi/backHome.png")),
                 CUiLanguage::mfPicture(QStringLiteral(":/Templet/ScanUi/image/Templet/ScanUi/BackhomeHover.png"))));

    // Speed and time left beside the percentage; the time spent once over.
    m_pTimeText = new QLabel(ui->ProgressText->parentWidget());
    m_pTimeText->setObjectName(QStringLiteral("TimeText"));
    m_pTimeText->setStyleSheet(QStringLiteral("color:rgb(167, 193, 230);font:12px;"));
    if (auto *pRow = qobject_cast<QBoxLayout *>(ui->ProgressText->parentWidget()->layout()))
        pRow->insertWidget(pRow->indexOf(ui->ProgressText) + 1, m_pTimeText);
    ui->Exprot->setToolTip(tr("把选中的片段原样导出到一个文件夹，每个片段一个文件（000012.ARW）：\n"
                              "图片和它后面的数据，原始文件软件打不开。\n"
                              "要能打开的图片或原始文件，请用旁边的“导出为”。"));

    m_pScanFragment = new CScanFragment(&m_historyRecorder);
    mfRegisterPage(this);
    ui->Continue->hide();
    ui->Pause->hide();

    m_pTableView = new DropTableView;
    mfInitTableView();
    m_pTableModel->mfClear();
    m_dProgress = 0.0;
    ui->PlayWin->hide();
    ui->ShowBg->show();
    m_pProgressDialog = nullptr;
    ui->TableLayout->addWidget(m_pTableView);
    mfInitTableStatus();
    mfAddExportMenus();
    ui->AddSamlp->hide();
    // The picture is scaled to the preview area; left to its size hint, the
    // label would push the area wider with every bigger picture.
    ui->pixLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The fill's width is the progress, not what the track's layout would
    // give it; left in the layout, every layout pass of the track would
    // stretch it over the whole track (and tile its image in height).
    ui->horizontalLayout_4->removeWidget(ui->widget_2);
    ui->widget_5->installEventFilter(this);

    m_pMergeWidegt = new MergeWidegt(m_pParentWidget);
    m_pPlayFragment = new PlayFragment;

    connect(this, &ScanUi::signalPlayVideo, m_pPlayFragment, &PlayFragment::slotShowVideo);
    connect(m_pPlayFragment, &PlayFragment::signalPictureOf, this, &ScanUi::slotPictureOf);
    connect(m_pScanFragment, &CScanFragment::signalScanIsOver, this, &ScanUi::slotScanIsOver);
    connect(m_pMergeWidegt, &MergeWidegt::signalStartMerge, this, &ScanUi::slotMergeExport);
    connect(m_pScanFragment, &CScanFragment::signalFindFragment, this, &ScanUi::slotFindFragment);
    connect(m_pScanFragment, &CScanFragment::signalNeedSample, this, &ScanUi::slotNeedSample);
    connect(m_pScanFragment, &CScanFragment::signalHistoryFailed, this, &ScanUi::slotHistoryFailed,
            Qt::QueuedConnection);
    connect(m_pTableView, &QAbstractItemView::doubleClicked, this, &ScanUi::slotDoubleClicked);
    connect(this, &ScanUi::signalBackUi, this, &ScanUi::slotWantLeave);
    connect(this, &ScanUi::signalBackUi, this, &ScanUi::slotWantGotoNext);
    connect(this, &ScanUi::signalShowTheUi, this, &ScanUi::slotShowTheUi);
    connect(m_pPlayFragment, &PlayFragment::signalSourceUnreadable, this, &ScanUi::slotSourceUnreadable);

    // Rows dragged out of the results table bring the merge panel up, so
    // that the drag has somewhere to land.
    m_pMergeWidegt->mfFollowDrags(m_pTableView);
    m_pMergeWidegt->mfKeepClearOf(ui->OpenMerge);
    ui->widget_13->installEventFilter(this);
    // The panel may come to belong to the main window, which can delete it
    // before this page.
    connect(m_pMergeWidegt, &QObject::destroyed, this, [this] { m_pMergeWidegt = nullptr; });

    // The preview follows the current row, however it moves (mouse, arrow
    // keys, Page Down); Enter and Space ask for it again.
    connect(m_pTableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ScanUi::slotCurrentRowChanged);
    m_pTableView->installEventFilter(this);

    m_pHint = new QLabel(ui->ShowBg);
    m_pHint->setObjectName(QStringLiteral("EmptyHint"));
    m_pHint->setWordWrap(true);
    m_pHint->setStyleSheet(QStringLiteral("color:rgb(167, 193, 230);font:13px;"));
    m_pHint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pHint->setTextInteractionFlags(Qt::NoTextInteraction);
    ui->horizontalLayout_9->addWidget(m_pHint, 1);
    m_pHint->hide();
    mfInitSplitter();
}

void ScanUi::mfInitSplitter()
{
    // The table and the preview share the body; the user sets the divide,
    // which stays where it was put when the window is resized and from one
    // scan to the next.
    ui->horizontalLayout_5->removeWidget(ui->widget_8);
    ui->horizontalLayout_5->removeWidget(ui->widget_10);
    m_pSplitter = new QSplitter(Qt::Horizontal, ui->Body);
    m_pSplitter->setObjectName(QStringLiteral("TableSplitter"));
    m_pSplitter->setChildrenCollapsible(false);
    m_pSplitter->setHandleWidth(5);
    m_pSplitter->setStyleSheet(QStringLiteral("QSplitter::handle{background-color:rgba(90, 130, 180, 90);}"
                                              "QSplitter::handle:hover{background-color:rgba(120, 170, 230, 160);}"));
    ui->widget_8->setMinimumWidth(ui->widget_8->minimumWidth());
    ui->widget_8->setMaximumWidth(QWIDGETSIZE_MAX);
    ui->widget_10->setMinimumWidth(160);
    m_pSplitter->addWidget(ui->widget_8);
    m_pSplitter->addWidget(ui->widget_10);
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    ui->horizontalLayout_5->addWidget(m_pSplitter);
    m_pSplitter->handle(1)->setToolTip(tr("拖动以调整表格和预览的宽度"));
}

ScanUi::~ScanUi()
{
    // The session drives the engine, so it ends first.
    m_pSession.reset();
    if (m_pReassembly) {
        m_pReassembly->wait();
        delete m_pReassembly;
    }
    if (m_pCardExport) {
        *m_pCardExportStop = true;
        m_pCardExport->wait();
        delete m_pCardExport;
    }
    delete m_pPlayFragment;
    delete m_pMergeWidegt; // null once the window it followed deleted it
    delete m_pScanFragment;
    delete ui;
    // The view is gone with the page's widgets; its models are the page's.
    delete m_pSortModel;
    delete m_pTableModel;
}

void ScanUi::mfInitTableView()
{
    m_pTableView->mfInitTableView(DropTableView::ResultsTable, this);
    m_pTableModel = m_pTableView->m_pTableModel;
    m_pSortModel = m_pTableView->m_pSortModel;
}

// ---------------------------------------------------------------------------
// Scan

void ScanUi::mfSetScanState(EScanState eState)
{
    const int64_t i64Now = m_runClock.isValid() ? m_runClock.elapsed() : 0;
    if (eState == EScanState::Paused)
        m_scanEstimate.mfPause(i64Now);
    else if (m_eScanState == EScanState::Paused && eState == EScanState::Scanning)
        m_scanEstimate.mfContinue(i64Now);
    else if (eState == EScanState::Stopped || eState == EScanState::Finished) {
        m_scanEstimate.mfUpdate(m_dProgress, i64Now); // the run's last share
        m_scanEstimate.mfFinish(i64Now);
    }
    m_eScanState = eState;
    // Only what can be done now is offered.
    ui->Start->setVisible(eState == EScanState::Stopped);
    ui->Pause->setVisible(eState == EScanState::Scanning);
    ui->Continue->setVisible(eState == EScanState::Paused);
    ui->Stop->setVisible(eState == EScanState::Scanning || eState == EScanState::Paused
                         || eState == EScanState::Stopping);
    ui->Stop->setEnabled(eState != EScanState::Stopping);
    ui->pushButton->setEnabled(!(eState == EScanState::Stopping && m_bLeaveWhenStopped));
    mfShowStatus();
    mfShowEmptyHint();
}

void ScanUi::mfShowStatus()
{
    const int i32Found = m_pTableModel->mfRecordCount();
    QString qsText;
    switch (m_eScanState) {
    case EScanState::Idle:
        qsText = tr("没有要进行的扫描");
        break;
    case EScanState::Scanning:
        qsText = tr("扫描中...  已找到 %1 张").arg(i32Found);
        break;
    case EScanState::Paused:
        qsText = tr("已暂停  已找到 %1 张").arg(i32Found);
        break;
    case EScanState::Stopping:
        qsText = m_bLeaveWhenStopped ? tr("正在停止，完成后返回首页...  已找到 %1 张").arg(i32Found)
                                     : tr("正在停止...  已找到 %1 张").arg(i32Found);
        break;
    case EScanState::Stopped:
        // The figure where it stopped stands beside, in the progress text.
        qsText = tr("已停止，可以从此处继续  已找到 %1 张").arg(i32Found);
        break;
    case EScanState::Finished:
        qsText = i32Found > 0 ? tr("扫描完成  找到 %1 张").arg(i32Found) : tr("扫描完成  没有找到图片");
        break;
    }
    // Sectors of a failing card that stayed unreadable; where they are is
    // told once the run has ended.
    const int64_t i64Unreadable = m_pScanFragment->mfUnreadableSectors();
    if (i64Unreadable == 0 && !ui->Scaning->toolTip().isEmpty())
        ui->Scaning->setToolTip(QString());
    if (i64Unreadable > 0) {
        // Set apart in a warning colour and by space from the percentage
        // that follows the label: run together, "无法读取 100.0%" read as
        // the share of the source that could not be read.
        qsText = qsText.toHtmlEscaped().replace(QLatin1String("  "), QLatin1String("&nbsp;&nbsp;"))
                 + QStringLiteral("&nbsp;&nbsp;&nbsp;<span style=\"color:#ffb938;\">%1</span>&nbsp;&nbsp;&nbsp;&nbsp;")
                       .arg(tr("%1 个扇区无法读取").arg(i64Unreadable).toHtmlEscaped());
        if (m_eScanState == EScanState::Finished || m_eScanState == EScanState::Stopped)
            ui->Scaning->setToolTip(
                CScanFragment::mfDescribeUnreadable(m_pScanFragment->mfUnreadable(), 20).join(QLatin1Char('\n')));
    }
    if (ui->Scaning->text() != qsText)
        ui->Scaning->setText(qsText);
    mfShowTime();
}

bool ScanUi::mfSourcesReady()
{
    m_bSourceMissing = false;
    for (;;) {
        QList<SSourceProblem> qlProblems;
        // A task that cannot be loaded is the engine's to refuse.
        if (!CTaskSources::mfCheckStored(&qlProblems, &m_dResumed) || qlProblems.isEmpty())
            return true;
        m_bSourceMissing = true;
        const SSourceProblem &sProblem = qlProblems.first();
        if (CUiPrompt::mfChoice(this, tr("提示 "), CTaskSources::mfUserText(qlProblems),
                                {tr("指明新位置..."), tr("稍后继续")})
            != 0)
            return false;
        const QStringList qslChosen =
            CUiPrompt::mfOpenFileNames(this, tr("%1 现在在哪里？").arg(sProblem.strPath),
                                       QFileInfo(sProblem.strPath).absolutePath(), QStringLiteral("File(*)"));
        if (qslChosen.isEmpty())
            continue;
        const CTaskSources::SPointResult sResult = CTaskSources::mfPointTo(sProblem.i32TaskNumber, qslChosen.first());
        if (sResult.eResult != CTaskSources::EPoint::Pointed)
            CUiPrompt::mfInformation(this, tr("提示 "), CTaskSources::mfUserText(sResult), QMessageBox::Ok);
    }
}

bool ScanUi::mfStartRun()
{
    if (!mfSourcesReady())
        return false;
    int64_t i64Total = 0;
    double dResumed = 0;
    if (!m_pSession || !m_pSession->mfResume(&i64Total, &dResumed))
        return false;
    m_runClock.start();
    m_scanEstimate.mfStart(i64Total, dResumed, 0);
    return true;
}

void ScanUi::mfShowTime()
{
    const int64_t i64Now = m_runClock.isValid() ? m_runClock.elapsed() : 0;
    const QString qsSpent = CScanEstimate::mfSpentText(m_scanEstimate.mfMillisecondsSpent(i64Now));
    const double dRate = m_scanEstimate.mfBytesPerSecond();
    const QString qsRate = dRate > 0 ? CScanEstimate::mfBytesText(dRate) + QStringLiteral("/s") : QStringLiteral("--");
    QString qsText;
    switch (m_eScanState) {
    case EScanState::Scanning:
    case EScanState::Stopping: {
        const int64_t i64Left = m_scanEstimate.mfSecondsLeft();
        qsText = tr("%1  剩余 %2")
                     .arg(qsRate, i64Left < 0 ? QStringLiteral("--:--:--") : CScanEstimate::mfClockText(i64Left));
        break;
    }
    case EScanState::Paused:
        qsText = tr("已用时 %1").arg(qsSpent);
        break;
    case EScanState::Stopped:
    case EScanState::Finished:
        qsText = tr("用时 %1  平均 %2").arg(qsSpent, qsRate);
        break;
    case EScanState::Idle:
        break;
    }
    if (m_pTimeText->text() != qsText)
        m_pTimeText->setText(qsText);
}

void ScanUi::mfShowEmptyHint()
{
    if (m_pTableModel->mfRecordCount() > 0 || m_i32PreviewID != 0) {
        if (m_i32PreviewID == 0)
            m_pHint->hide();
        return;
    }
    if (m_eScanState == EScanState::Finished)
        mfShowHint(tr("没有找到图片。\n\n可以试试：选择整个磁盘而不只是其中一个分区；"
                      "扫描存储卡的镜像文件；或在首页用“加载扫描历史”打开上一次扫描的结果。"));
    else if (m_eScanState == EScanState::Stopped)
        mfShowHint(tr("扫描已停止，还没有找到图片。\n\n按右上角的 ▶ 从停止处继续扫描。"));
    else
        m_pHint->hide();
}

void ScanUi::mfInitTableStatus()
{
    // Below the table: how many photos the finds make (a raw file's
    // thumbnail, preview and full-size JPEG are finds of one photo) on a line of its own,
    // and under it the choices of which finds to list.
    auto *pBar = new QWidget(ui->widget_8);
    pBar->setObjectName(QStringLiteral("TableStatus"));
    auto *pLines = new QVBoxLayout(pBar);
    pLines->setContentsMargins(10, 4, 10, 2);
    pLines->setSpacing(2);
    auto *pRow = new QHBoxLayout;
    pRow->setSpacing(12);
    m_pTallyText = new QLabel(pBar);
    m_pTallyText->setObjectName(QStringLiteral("TallyText"));
    m_pTallyText->setStyleSheet(QStringLiteral("color:rgb(167, 193, 230);font:12px;"));
    // The line is as wide as the table, which the user may make narrow.
    m_pTallyText->setWordWrap(true);
    pLines->addWidget(m_pTallyText);
    pLines->addLayout(pRow);
    pRow->addStretch(1);
    m_pOnePerPhoto = new QCheckBox(tr("每张照片一行"), pBar);
    m_pOnePerPhoto->setObjectName(QStringLiteral("OnePerPhoto"));
    m_pOnePerPhoto->setStyleSheet(QStringLiteral("QCheckBox{color:rgb(167, 193, 230);font:12px;}"));
    m_pOnePerPhoto->setToolTip(tr("每张照片只列一行：列出原始文件里找到的最好的一张图"
                                  "（全尺寸 JPEG，其次预览图，其次缩略图），不再单独列出同一照片较小的图。\n"
                                  "取消勾选即列出所有片段。"));
    pRow->addWidget(m_pOnePerPhoto, 0, Qt::AlignRight | Qt::AlignVCenter);
    ui->TableLayout->addWidget(pBar);

    auto *pSort = qobject_cast<CSortModel *>(m_pSortModel);
    QSettings settings(tarnwickSettingsFile(), QSettings::IniFormat);
    m_pOnePerPhoto->setChecked(settings.value(QStringLiteral("results/onePerPhoto"), false).toBool());
    if (pSort)
        pSort->mfSetOnePerPhoto(m_pOnePerPhoto->isChecked());
    connect(m_pOnePerPhoto, &QCheckBox::toggled, this, [pSort](bool bOn) {
        if (pSort)
            pSort->mfSetOnePerPhoto(bOn);
        QSettings settings(tarnwickSettingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("results/onePerPhoto"), bOn);
    });
    // Beside it, the choice to leave out the finds whose picture is broken:
    // what a photographer looks through for photos to keep.
    m_pHideDamaged = new QCheckBox(tr("隐藏损坏的片段"), pBar);
    m_pHideDamaged->setObjectName(QStringLiteral("HideDamaged"));
    m_pHideDamaged->setStyleSheet(m_pOnePerPhoto->styleSheet());
    m_pHideDamaged->setToolTip(tr("不列出图片已损坏的片段（状态为“损坏”）。\n"
                                  "原始文件里的缩略图即使照片已丢失也仍会列出：它可能是这张照片仅剩的部分。"));
    pRow->insertWidget(pRow->indexOf(m_pOnePerPhoto), m_pHideDamaged, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_pHideDamaged->setChecked(settings.value(QStringLiteral("results/hideDamaged"), false).toBool());
    if (pSort)
        pSort->mfSetHideDamaged(m_pHideDamaged->isChecked());
    connect(m_pHideDamaged, &QCheckBox::toggled, this, [this, pSort](bool bOn) {
        if (pSort)
            pSort->mfSetHideDamaged(bOn);
        QSettings settings(tarnwickSettingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("results/hideDamaged"), bOn);
        mfShowTally();
    });
    connect(m_pTableModel, &CTableModel::signalTallyChanged, this, &ScanUi::mfShowTally);
    mfShowTally();
}

void ScanUi::mfShowTally()
{
    const CPhotoTally &tally = m_pTableModel->mfTally();
    QString qsText = tally.mfFinds() == 0 ? QString()
                                          : tr("%1 个片段 · %2 张照片 · %3 个完整原始文件")
                                                .arg(tally.mfFinds())
                                                .arg(tally.mfPhotos())
                                                .arg(tally.mfWholeRawFiles());
    // The figures stay those of all finds; what the filter leaves out is said.
    if (m_pHideDamaged->isChecked() && tally.mfDamaged() > 0)
        qsText += tr(" · 已隐藏 %1 个损坏的片段").arg(tally.mfDamaged());
    if (m_pTallyText->text() != qsText)
        m_pTallyText->setText(qsText);
}

void ScanUi::mfShowHint(const QString &qsHint)
{
    m_pHint->setText(qsHint);
    m_pHint->show();
    ui->PlayWin->hide();
    ui->ShowBg->show();
}

void ScanUi::slotShowTheUi(void *)
{
    mfClearPreview();
    m_bLeaveWhenStopped = false;
    m_pTableView->horizontalScrollBar()->setValue(0);
    m_bInSession = true;
    if (!m_pSession) {
        // Entered without the selection page: the page takes the working
        // folder itself.
        m_pSession = std::make_shared<CRecoverySession>(m_pScanFragment);
        m_pSession->mfOpen();
    }
    if (m_pSession->mfStartedNew()) {
        // The new task's scan has been reading since it was stored; its
        // finds arrive as it records them, so nothing is loaded.
        mfLoadCardFiles();
        mfLoadSources();
        mfShowProgress(0.0);
        m_runClock.start();
        m_scanEstimate.mfStart(m_pScanFragment->mfTaskSize(), 0.0, 0);
        mfSetScanState(EScanState::Scanning);
        return;
    }
    QList<SShowInfo> qlResults;
    QString strError;
    if (!m_pSession->mfLoadStored(&qlResults, &strError)) {
        // A history whose task reads but whose results do not is damaged: the
        // user hears so as from the selection page's check, and goes back there.
        CUiPrompt::mfInformation(nullptr, tr("提示 "),
                                 CScanHistory::mfUserMessage(CScanHistory::EState::WrongKeyOrDamaged), QMessageBox::Ok);
        mfSetScanState(EScanState::Idle);
        emit signalBackUi(nullptr);
        return;
    }
    m_pTableModel->mfAddShowInfoList(qlResults);
    mfLoadCardFiles();
    mfLoadSources();
    mfShowProgress(0.0);
    if (mfStartRun()) {
        mfSetScanState(EScanState::Scanning);
    } else if (m_bSourceMissing) {
        // Where it stopped, and ▶ goes on from there once the source is back.
        mfShowProgress(m_dResumed);
        mfSetScanState(EScanState::Stopped);
        mfFindReassembled();
    } else {
        mfSetScanState(EScanState::Idle);
        mfFindReassembled();
    }
}

void ScanUi::slotHistoryFailed(QString strReason)
{
    // The engine stops by itself; a run that was paused needs the request to
    // wake up and end.
    m_pScanFragment->mfRequestStop();
    CUiPrompt::mfInformation(nullptr, tr("提示 "),
                             tr("扫描历史无法写入，扫描已停止：\n%1\n\n"
                                "此前保存的结果都保留着。排除原因后，请返回首页并加载扫描历史继续扫描。")
                                 .arg(strReason),
                             QMessageBox::Ok);
}

void ScanUi::on_Start_clicked()
{
    // Goes on from the position the stopped run stored, with the finds it
    // stored, exactly as reopening the history would.
    if (m_eScanState != EScanState::Stopped || m_pScanFragment->mfGetState() != 0)
        return;
    if (mfStartRun())
        mfSetScanState(EScanState::Scanning);
}

void ScanUi::on_Pause_clicked()
{
    if (m_eScanState != EScanState::Scanning || m_pScanFragment->mfGetState() != 2)
        return;
    m_pScanFragment->mfPause();
    mfSetScanState(EScanState::Paused);
}

void ScanUi::on_Continue_clicked()
{
    if (m_eScanState != EScanState::Paused || m_pScanFragment->mfGetState() != 1)
        return;
    m_pScanFragment->mfContinue();
    mfSetScanState(EScanState::Scanning);
}

void ScanUi::on_Stop_clicked()
{
    if (m_eScanState != EScanState::Scanning && m_eScanState != EScanState::Paused)
        return;
    // The scan still checks the candidates it has open and stores its
    // position, which can take a while on a slow card; the window stays
    // alive meanwhile and the end arrives as signalScanIsOver.
    m_pScanFragment->mfRequestStop();
    mfSetScanState(EScanState::Stopping);
}

void ScanUi::slotScanIsOver()
{
    // The run has ended: this collects it without waiting.
    m_pScanFragment->mfStop();
    // A new task whose history could not be written was stopped on the
    // selection page, which said why.
    if (!m_bInSession)
        return;
    // The last finds come with the end, not a batch later.
    m_pTableModel->slotUpdate();
    const bool bWhole = m_pScanFragment->mfEndedWhole();
    mfShowProgress(bWhole ? 1.0 : m_pScanFragment->mfGetProgress());
    mfSetScanState(bWhole ? EScanState::Finished : EScanState::Stopped);
    if (!m_bLeaveWhenStopped)
        mfFindReassembled();
    // A source of a task of several that went away before its turn.
    if (!m_pScanFragment->mfUnopenedSource().isEmpty() && !m_bLeaveWhenStopped)
        CUiPrompt::mfInformation(nullptr, tr("提示 "),
                                 CTaskSources::mfUserText({SSourceProblem{
                                     0, QString::fromLocal8Bit(m_pScanFragment->mfUnopenedSource()), 0, -1}}),
                                 QMessageBox::Ok);
    if (m_bLeaveWhenStopped) {
        m_bLeaveWhenStopped = false;
        emit signalBackUi(nullptr);
    }
}

void ScanUi::slotNeedSample()
{
    CUiPrompt::mfInformation(nullptr, tr("提示 "), tr("请在导入样本后进行扫描"), QMessageBox::Ok);
}

void ScanUi::on_AddSamlp_clicked() { }

void ScanUi::slotFindFragment(SShowInfo sFileInfo)
{
    // Finds of a scan that was left arrive queued after the table was
    // cleared; they belong to the history, not to the next visit's table.
    if (!m_bInSession)
        return;
    m_pTableModel->mfAddShowInfo(sFileInfo);
}

void ScanUi::slotUpdataUi()
{
    emit signalUpdataUi();
    if (m_eScanState == EScanState::Scanning || m_eScanState == EScanState::Stopping) {
        mfShowProgress(m_pScanFragment->mfGetProgress());
        m_scanEstimate.mfUpdate(m_dProgress, m_runClock.elapsed());
    }
    ++g_i64UpdateTick;
    if (g_i64UpdateTick % SHOW_TICKS == 0)
        m_pTableModel->slotUpdate();
    if (m_pSession)
        m_pSession->mfTick(g_i64UpdateTick);
    if (m_bInSession)
        mfShowStatus();
}

void ScanUi::mfShowProgress(double f)
{
    if (f > 1.0)
        f = 1.0;
    if (!(f >= 0.0))
        f = 0.0;
    m_dProgress = f;
    mfResizeFill();
    ui->ProgressText->setText(QString::asprintf("%3.1f%%", f * 100.0));
    update();
}

void ScanUi::mfResizeFill()
{
    // Level with the track's groove, which the skin draws centred.
    const int i32Track = ui->widget_5->width();
    const int i32Height = ui->widget_2->minimumHeight();
    ui->widget_2->setGeometry(ui->horizontalLayout_4->contentsMargins().left(),
                              (ui->widget_5->height() - i32Height) / 2, int(m_dProgress * (i32Track - 40) + 20.0),
                              i32Height);
}

void ScanUi::resizeEvent(QResizeEvent *pEvent)
{
    CUiWizard::resizeEvent(pEvent);
    mfShowPicture();
    mfResizeFill();
    update();
}

// ---------------------------------------------------------------------------
// Preview

void ScanUi::slotDoubleClicked(QModelIndex ItemIndex)
{
    mfPreviewRow(ItemIndex, false);
}

void ScanUi::slotCurrentRowChanged(const QModelIndex &current)
{
    if (current.isValid())
        mfPreviewRow(current, false);
}

void ScanUi::mfPreviewRow(const QModelIndex &index, bool bAgain)
{
    const QModelIndex source = m_pSortModel->mapToSource(index);
    if (!source.isValid() || source.row() >= m_pTableModel->rowCount())
        return;
    const long i32FileID = long(m_pTableModel->mfShowInfo(source.row()).i32FileID);
    if (i32FileID == m_i32PreviewID && !bAgain)
        return;
    m_i32PreviewID = i32FileID;
    emit signalPlayVideo(i32FileID);
}

void ScanUi::slotPictureOf(long i32FileID, QImage pImage)
{
    if (i32FileID == m_i32PreviewID && m_bInSession)
        slotStartShow(pImage);
}

void ScanUi::mfClearPreview()
{
    m_i32PreviewID = 0;
    m_imgShow = QImage();
    ui->pixLabel->setPixmap(QPixmap());
    ui->PlayWin->hide();
    ui->ShowBg->show();
    m_pHint->hide();
}

void ScanUi::slotStartShow(QImage pImage)
{
    m_imgShow = pImage;
    mfShowPicture();
    m_pHint->hide();
    ui->ShowBg->hide();
    ui->PlayWin->show();
}

void ScanUi::mfShowPicture()
{
    // Fits the picture into the preview area, which the picture pane fills
    // once it is shown.
    const QSize target = ui->widget_13->size();
    if (m_imgShow.isNull() || target.isEmpty()) {
        ui->pixLabel->setPixmap(QPixmap());
        return;
    }
    ui->pixLabel->setPixmap(QPixmap::fromImage(m_imgShow.scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation)));
}

void ScanUi::slotPlayOver()
{
    ui->ShowBg->show();
    ui->PlayWin->hide();
}

void ScanUi::slotSourceUnreadable(long i32FileID)
{
    // Said where the picture would be, rather than in a box: moving through
    // the rows with the keys would otherwise raise one box per row.
    if (i32FileID != m_i32PreviewID || !m_bInSession)
        return;
    m_imgShow = QImage();
    mfShowHint(tr("无法读取片段 %1 的来源：磁盘或镜像文件已被移除或改动，不能预览。")
                   .arg(QString::asprintf("%04ld.ARW", i32FileID)));
}

void ScanUi::slotInit(void *)
{
    ++m_i32Generation;
    m_mapReassembled.clear();
    m_pTableModel->mfClear();
    m_dProgress = 0.0;
    mfClearPreview();
}

void ScanUi::slotHeaderClicked(int i)
{
    // The header has already turned its arrow for this click: the first
    // click of a column sorts newest or largest first, the next reverses it.
    m_pTableView->sortByColumn(i, m_pTableView->horizontalHeader()->sortIndicatorOrder());
}

// ---------------------------------------------------------------------------
// Export

ProgressDialog *ScanUi::mfNewExportDialog()
{
    // The dialog deletes itself once the user has read how the export ended.
    // A dialog of the main window: it stays above it and opens over it.
    m_pProgressDialog = new ProgressDialog(window());
    connect(this, &ScanUi::signalUpdataUi, m_pProgressDialog->mfExportFiles(), &CExportFiles::slotShowProgress);
    return m_pProgressDialog;
}

QString ScanUi::mfExportStartFolder() const
{
    if (!m_qsLastFolder.isEmpty() && QFileInfo(m_qsLastFolder).isDir())
        return m_qsLastFolder;
    const QString qsPictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!qsPictures.isEmpty() && QFileInfo(qsPictures).isDir())
        return qsPictures;
    return QDir::homePath();
}

namespace
{
// Whether the file holds exactly the bytes the export would write for the
// record: the size first, then the bytes, read side by side.
bool holdsSameBytes(const QString &qsFile, const SFragmentFileInfo &sFragment)
{
    const qint64 i64Length = sFragment.i64EndPos - sFragment.i64StartPos;
    if (i64Length < 0 || QFileInfo(qsFile).size() != i64Length || !sFragment.pPath)
        return false;
    QFile file(qsFile);
    QFile source(QFile::decodeName(sFragment.pPath));
    if (!file.open(QIODevice::ReadOnly) || !source.open(QIODevice::ReadOnly) || !source.seek(sFragment.i64StartPos))
        return false;
    constexpr qint64 kChunk = 1 << 20;
    for (qint64 i64Done = 0; i64Done < i64Length;) {
        const qint64 i64Want = std::min(kChunk, i64Length - i64Done);
        const QByteArray baFile = file.read(i64Want);
        if (baFile.size() != i64Want || source.read(i64Want) != baFile)
            return false;
        i64Done += i64Want;
    }
    return true;
}

bool holdsSameBytes(const QString &qsFile, const SFindReassembly &sFile)
{
    int64_t i64Length = 0;
    for (const auto &p : sFile.sTried.vPieces)
        i64Length += p.second - p.first;
    std::vector<unsigned char> vBytes;
    if (QFileInfo(qsFile).size() != i64Length
        || !CRawReassembler::mfReadPieces(sFile.strSource.c_str(), sFile.sTried.vPieces, &vBytes))
        return false;
    QFile file(qsFile);
    const QByteArray baPieces =
        QByteArray::fromRawData(reinterpret_cast<const char *>(vBytes.data()), int(vBytes.size()));
    return file.open(QIODevice::ReadOnly) && file.readAll() == baPieces;
}
} // namespace

bool ScanUi::mfChooseCollision(const QString &qsFolder, const QList<long> &qlIds, EExportAs eAs, int *pCollision)
{
    *pCollision = int(CExportFiles::ECollision::Refuse);
    const auto nameOf = [&](long lId) {
        return CExportFiles::mfSeparateFileName(qsFolder, int32_t(lId), eAs, m_hashCardBases.value(lId));
    };
    // Raw files put back together are written by the first of their finds;
    // their taken names are compared here with the pieces' bytes.
    QStringList qslDiffer;
    QSet<long> setReassembled;
    std::set<std::pair<std::string, int64_t>> setFiles;
    QList<long> qlTakenIds;
    for (long lId : qlIds) {
        const auto it = eAs == EExportAs::Raw ? m_mapReassembled.find(int32_t(lId)) : m_mapReassembled.end();
        if (it != m_mapReassembled.end() && it->second.mfReassembled()) {
            setReassembled.insert(lId);
            const SFindReassembly &r = it->second;
            const bool bFirst = setFiles.insert({r.strSource, r.sTried.vPieces.front().first}).second;
            if (!bFirst || !QFileInfo::exists(nameOf(lId)))
                continue;
            qlTakenIds.append(lId);
            if (!holdsSameBytes(nameOf(lId), r))
                qslDiffer.append(QFileInfo(nameOf(lId)).fileName());
        } else if (QFileInfo::exists(nameOf(lId))) {
            qlTakenIds.append(lId);
        }
    }
    if (qlTakenIds.isEmpty())
        return true;
    // Files with the very bytes the export would write count as exported, so
    // only the ones that differ are asked about. A history that cannot be
    // read leaves every taken name in question.
    const RecordList pRecords = HistoryRecords::load(qlTakenIds);
    if (pRecords) {
        SExportShape sShape;
        mfShapeForExport(pRecords.get(), eAs, &sShape);
        for (const SFragmentFileInfo *pRecord : *pRecords) {
            const QString qsName = nameOf(pRecord->i32FileID);
            if (QFileInfo::exists(qsName) && !holdsSameBytes(qsName, *pRecord))
                qslDiffer.append(QFileInfo(qsName).fileName());
        }
    } else {
        for (long lId : qlTakenIds)
            if (!setReassembled.contains(lId))
                qslDiffer.append(QFileInfo(nameOf(lId)).fileName());
    }
    if (qslDiffer.isEmpty())
        return true;
    // One question for the whole export.
    const int i32Answer = CUiPrompt::mfChoice(
        this, tr("导出"),
        tr("文件夹中已有 %1 个同名文件，其中 %2 个内容不同（%3%4）。\n内容相同的直接算作已导出；内容不同的怎么处理？")
            .arg(qlTakenIds.size())
            .arg(qslDiffer.size())
            .arg(qslDiffer.mid(0, 3).join(tr("、")))
            .arg(qslDiffer.size() > 3 ? tr(" 等") : QString()),
        {tr("替换"), tr("跳过"), tr("保留两者"), tr("取消")});
    switch (i32Answer) {
    case 0:
        *pCollision = int(CExportFiles::ECollision::Replace);
        return true;
    case 1:
        *pCollision = int(CExportFiles::ECollision::Skip);
        return true;
    case 2:
        *pCollision = int(CExportFiles::ECollision::KeepBoth);
        return true;
    default:
        return false;
    }
}

void ScanUi::on_Exprot_clicked()
{
    mfExportSelection(EExportAs::Fragment);
}

void ScanUi::mfExportSelection(EExportAs eAs)
{
    QItemSelectionModel *pSelection = m_pTableView->selectionModel();
    if (!pSelection)
        return;
    // Each selected row once, in the order the selection lists it.
    const QList<int> qlRows = m_pTableView->mfSelectedSourceRows();
    if (qlRows.isEmpty()) {
        CUiPrompt::mfInformation(
            this, tr("提示 "), tr("请先在表格中选中要导出的图片（按住 Ctrl 或 Shift 可以选多张）。"), QMessageBox::Ok);
        return;
    }
    const QString qsFolder = CUiPrompt::mfExistingDirectory(this, tr("请选择保存路径"), mfExportStartFolder());
    if (qsFolder.isEmpty())
        return;
    m_qsLastFolder = qsFolder;

    QList<long> qlIds;
    for (int i32Row : qlRows)
        qlIds.append(long(m_pTableModel->mfShowInfo(i32Row).i32FileID));
    int i32Collision = 0;
    if (!mfChooseCollision(qsFolder, qlIds, eAs, &i32Collision))
        return;
    CExportFiles *pWorker = mfNewExportDialog()->mfExportFiles();
    pWorker->mfSetCollision(CExportFiles::ECollision(i32Collision));
    pWorker->mfSetExportAs(eAs);
    pWorker->mfSetCardNames(m_hashCardBases);
    if (eAs == EExportAs::Raw)
        pWorker->mfSetReassembled(m_mapReassembled);
    pWorker->mfStartExport(new QList<long>(qlIds), qsFolder, 1);
}

void ScanUi::mfFindReassembled()
{
    if (m_pReassembly) {
        m_bReassemblyAgain = true;
        return;
    }
    m_bReassemblyAgain = false;
    QList<SShowInfo> qlResults;
    for (int i = 0; i < m_pTableModel->mfRecordCount(); ++i)
        qlResults.append(m_pTableModel->mfShowInfo(i));
    if (!CFindReassembly::mfWorthTrying(qlResults))
        return;
    // The thread reads the history and the sources only; what it found
    // comes back by value through the finished signal, on this thread.
    auto pFound = std::make_shared<std::map<int32_t, SFindReassembly>>();
    m_pReassembly = QThread::create([qlResults, pFound] { CFindReassembly::mfOfHistory(qlResults, pFound.get()); });
    const int32_t i32Generation = m_i32Generation;
    connect(m_pReassembly, &QThread::finished, this, [this, pFound, i32Generation] {
        m_pReassembly->deleteLater();
        m_pReassembly = nullptr;
        if (i32Generation == m_i32Generation) {
            m_mapReassembled = std::move(*pFound);
            QSet<int32_t> setMarked;
            for (const auto &kv : m_mapReassembled)
                if (kv.second.mfReassembled())
                    setMarked.insert(kv.first);
            m_pTableModel->mfSetReassembled(setMarked);
        }
        if (m_bReassemblyAgain)
            mfFindReassembled();
    });
    m_pReassembly->start();
}

void ScanUi::mfLoadSources()
{
    QStringList qlPaths;
    if (!g_pSchedule->mfLoadSourcePaths(&qlPaths))
        qlPaths.clear();
    m_pTableModel->mfSetSources(qlPaths);
    m_pTableView->mfShowSourceColumn(qlPaths.size() > 1);
}

void ScanUi::mfLoadCardFiles()
{
    std::vector<SStoredCardFile> vFiles;
    if (!g_pSchedule->mfLoadCardFiles(&vFiles))
        vFiles.clear();
    m_pTableModel->mfSetCardFiles(vFiles);
    m_pTableView->mfShowCardColumns(!vFiles.empty());
    m_hashCardBases = CCardFileExport::mfCardBasesOfFinds(vFiles);
}

namespace
{
QString verdictText(const SCardExportReport::SUnproved &s)
{
    switch (s.eVerdict) {
    case ECardVerdict::ExtentsBroken:
        return ScanUi::tr("簇链断开、与其他文件交叉或超出分区");
    case ECardVerdict::TooLarge:
        return ScanUi::tr("文件太大，无法验证");
    case ECardVerdict::Unreadable:
        return ScanUi::tr("存储卡上有读不出的部分");
    case ECardVerdict::NotPicture:
        return ScanUi::tr("内容已被其他数据覆盖");
    case ECardVerdict::Damaged:
        return ScanUi::tr("内容不完整或部分被覆盖");
    default:
        return s.qsWhy;
    }
}
} // namespace

void ScanUi::mfExportCardFiles()
{
    if (m_pCardExport)
        return;
    const QString qsFolder = CUiPrompt::mfExistingDirectory(this, tr("请选择保存路径"), mfExportStartFolder());
    if (qsFolder.isEmpty())
        return;
    m_qsLastFolder = qsFolder;
    std::vector<std::string> vSources;
    std::vector<SFindPlace> vFinds;
    QString strError;
    if (!CCardFileExport::mfLoadHistory(&vSources, &vFinds, &strError)) {
        CUiPrompt::mfInformation(this, tr("提示 "), tr("无法读取扫描记录：%1").arg(strError), QMessageBox::Ok);
        return;
    }
    auto *pProgress = new QProgressDialog(tr("正在读取并验证存储卡上的文件…"), tr("停止"), 0, 0, this);
    pProgress->setWindowModality(Qt::WindowModal);
    pProgress->setMinimumDuration(400);
    m_pCardExportStop = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> pStop = m_pCardExportStop;
    connect(pProgress, &QProgressDialog::canceled, this, [pStop] { *pStop = true; });
    auto pReport = std::make_shared<SCardExportReport>();
    QPointer<QProgressDialog> pShown(pProgress);
    m_pCardExport = QThread::create([vSources, vFinds, qsFolder, pReport, pStop, pShown] {
        CCardFileExport::mfRun(
            vSources, vFinds, qsFolder, false, true, {}, true, pReport.get(),
            [pShown](size_t uDone, size_t uTotal) {
                QMetaObject::invokeMethod(
                    pShown.data(),
                    [pShown, uDone, uTotal] {
                        if (pShown) {
                            pShown->setMaximum(int(uTotal));
                            pShown->setValue(int(uDone));
                        }
                    },
                    Qt::QueuedConnection);
            },
            pStop.get());
    });
    connect(m_pCardExport, &QThread::finished, this, [this, pReport, pProgress, qsFolder] {
        m_pCardExport->deleteLater();
        m_pCardExport = nullptr;
        pProgress->hide();
        pProgress->deleteLater();
        mfLoadCardFiles();
        const SCardExportReport &r = *pReport;
        QString qsText = tr("已把 %1 个文件按原文件夹、原文件名和时间写到 %2。").arg(r.i32Written).arg(qsFolder);
        if (r.bStopped)
            qsText += tr("\n导出已停止，其余文件没有写出。");
        if (!r.qslRefused.isEmpty())
            qsText += tr("\n%1 个文件没有写出：目标文件夹里已有内容不同的同名文件。").arg(r.qslRefused.size());
        if (!r.qslFailed.isEmpty())
            qsText += tr("\n%1 个文件写出失败：%2").arg(r.qslFailed.size()).arg(r.qslFailed.first());
        if (!r.qslNotChecked.isEmpty()) {
            qsText += tr("\n\n%1 个原始文件已写出，但未经检查：其原始数据的编码本程序尚不能解码。")
                          .arg(r.qslNotChecked.size());
            for (int i = 0; i < r.qslNotChecked.size() && i < 12; ++i)
                qsText += QStringLiteral("\n%1").arg(r.qslNotChecked[i]);
        }
        if (!r.qlUnproved.isEmpty()) {
            qsText += tr("\n\n%1 个图片文件无法证明内容完整，没有写出（这些照片的数据仍可按片段导出）：")
                          .arg(r.qlUnproved.size());
            for (int i = 0; i < r.qlUnproved.size() && i < 12; ++i)
                qsText += QStringLiteral("\n%1：%2").arg(r.qlUnproved[i].qsPath, verdictText(r.qlUnproved[i]));
            if (r.qlUnproved.size() > 12)
                qsText += QStringLiteral("\n…");
        }
        CUiPrompt::mfInformation(this, tr("导出存储卡上的文件"), qsText, QMessageBox::Ok);
    });
    m_pCardExport->start();
}

void ScanUi::mfAddExportMenus()
{
    // Pictures and whole raw files of the same selection: one click opens
    // the menu beside "导出", the second picks the mode.
    m_pExportAsButton = new QToolButton(this);
    m_pExportAsButton->setObjectName(QStringLiteral("ExportAs"));
    m_pExportAsButton->setText(tr("导出为"));
    m_pExportAsButton->setToolTip(tr("选择导出方式：\n"
                                     "图片（.jpg）：任何看图软件都能打开；\n"
                                     "原始文件（-raw.ARW）：完整的相机原始文件，原始文件软件能打开；\n"
                                     "片段（.ARW）：找到的原样数据，原始文件软件打不开"));
    m_pExportAsButton->setPopupMode(QToolButton::InstantPopup);
    m_pExportAsButton->setMinimumSize(86, 45);
    m_pExportAsButton->setStyleSheet(
        "QToolButton#ExportAs{color:white;font:12px;border:1px solid rgb(90,130,170);border-radius:4px;"
        "background-color:rgb(38,66,94);padding:0 14px 0 8px;}"
        "QToolButton#ExportAs:hover{background-color:rgb(52,82,110);}");
    // The page's own colours, readable on the dark skin whatever the page's
    // style sheet gives its children.
    static const char *const s_pMenuStyle =
        "QMenu{background-color:rgb(38,66,94);color:white;border:1px solid rgb(90,130,170);font:12px;padding:4px;}"
        "QMenu::item{padding:6px 18px;}QMenu::item:selected{background-color:rgb(66,104,140);}"
        "QMenu::item:disabled{color:rgb(150,170,195);}";
    auto *pMenu = new QMenu(m_pExportAsButton);
    pMenu->setStyleSheet(QString::fromUtf8(s_pMenuStyle));
    connect(pMenu, &QMenu::aboutToShow, this, [this, pMenu] { mfFillExportMenu(pMenu, false); });
    m_pExportAsButton->setMenu(pMenu);
    if (auto *pRow = qobject_cast<QBoxLayout *>(ui->Exprot->parentWidget()->layout()))
        pRow->insertWidget(pRow->indexOf(ui->Exprot) + 1, m_pExportAsButton);

    // Room for the state column beside the other three.
    ui->widget_8->setMinimumWidth(std::max(ui->widget_8->minimumWidth(), 380));

    m_pTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pTableView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu menu(m_pTableView);
        menu.setStyleSheet(QString::fromUtf8(s_pMenuStyle));
        mfFillExportMenu(&menu, true);
        menu.exec(m_pTableView->viewport()->mapToGlobal(pos));
    });
}

void ScanUi::mfFillExportMenu(QMenu *pMenu, bool bTableMenu)
{
    pMenu->clear();
    const QList<int> qlRows = m_pTableView->mfSelectedSourceRows();
    // A raw file's thumbnail and preview are two finds but one file.
    int i32WithRaw = 0;
    QSet<QPair<uint32_t, int64_t>> setRawFiles;
    for (int i32Row : qlRows) {
        const SShowInfo sInfo = m_pTableModel->mfShowInfo(i32Row);
        const auto it = sInfo.bRawFile ? m_mapReassembled.end() : m_mapReassembled.find(sInfo.i32FileID);
        if (sInfo.bRawFile) {
            ++i32WithRaw;
            setRawFiles.insert({sInfo.u32SourceKey, sInfo.i64RawStart});
        } else if (it != m_mapReassembled.end() && it->second.mfReassembled()) {
            // A raw file put back together starts where its first piece does.
            ++i32WithRaw;
            setRawFiles.insert({sInfo.u32SourceKey, it->second.sTried.vPieces.front().first});
        }
    }
    const int i32RawFiles = setRawFiles.size();
    // Each choice says what it gives; whole raw files, which raw converters
    // open, come first when the selection holds any.
    pMenu->setToolTipsVisible(true);
    QAction *pPicture = new QAction(tr("导出图片（.jpg）  —  任何看图软件都能打开"), pMenu);
    pPicture->setToolTip(tr("每张图片正好写到它的结束标记为止"));
    connect(pPicture, &QAction::triggered, this, [this] { mfExportSelection(EExportAs::Picture); });
    pPicture->setEnabled(!qlRows.isEmpty());
    QString qsRaw = tr("导出原始文件（.ARW）  —  完整的相机原始文件，原始文件软件能打开");
    if (!qlRows.isEmpty() && i32WithRaw == 0)
        qsRaw = tr("导出原始文件：所选片段没有完整的原始文件");
    else if (i32WithRaw < qlRows.size())
        qsRaw = tr("导出 %1 个原始文件（.ARW，来自所选 %2 个片段中的 %3 个）")
                    .arg(i32RawFiles)
                    .arg(qlRows.size())
                    .arg(i32WithRaw);
    else if (i32RawFiles < i32WithRaw)
        qsRaw = tr("导出 %1 个原始文件（.ARW，来自所选的 %2 个片段）").arg(i32RawFiles).arg(i32WithRaw);
    QAction *pRaw = new QAction(qsRaw, pMenu);
    pRaw->setToolTip(tr("写出图片所在的整个相机原始文件（000012-raw.ARW）"));
    connect(pRaw, &QAction::triggered, this, [this] { mfExportSelection(EExportAs::Raw); });
    pRaw->setEnabled(i32WithRaw > 0);
    QAction *pFragment = new QAction(tr("导出片段（.ARW）  —  找到的原样数据，原始文件软件打不开"), pMenu);
    pFragment->setToolTip(tr("与“导出”相同：图片和它后面的数据，按找到时的样子写出"));
    connect(pFragment, &QAction::triggered, this, [this] { mfExportSelection(EExportAs::Fragment); });
    pFragment->setEnabled(!qlRows.isEmpty());
    if (i32WithRaw > 0)
        pMenu->addActions({pRaw, pPicture, pFragment});
    else
        pMenu->addActions({pPicture, pRaw, pFragment});
    if (qlRows.isEmpty())
        pMenu->addAction(tr("请先在表格中选择片段"))->setEnabled(false);
    pMenu->addSeparator();
    QAction *pCard = pMenu->addAction(tr("导出存储卡上的原文件（原文件名和时间）…"));
    pCard->setToolTip(tr("读取存储卡的文件系统（包括已删除的文件），逐个验证内容，\n"
                         "把验证完整的 ARW 和 JPG 文件按原文件夹、原文件名和时间写出；\n"
                         "内容不对的文件不会写出，并说明原因"));
    pCard->setEnabled(m_pCardExport == nullptr);
    connect(pCard, &QAction::triggered, this, [this] { mfExportCardFiles(); });
    if (bTableMenu) {
        pMenu->addSeparator();
        QAction *pAll = pMenu->addAction(tr("全选"), m_pTableView, &QTableView::selectAll);
        pAll->setShortcut(QKeySequence::SelectAll);
        pAll->setEnabled(m_pTableModel->rowCount() > 0);
    }
}

void ScanUi::slotMergeExport(QList<long> *qlpExportList)
{
    QString qsFile = CUiPrompt::mfSaveFileName(this, tr("保存"), mfExportStartFolder(), tr("ARW 文件 (*.ARW)"));
    if (qsFile.isEmpty()) {
        delete qlpExportList;
        return;
    }
    // The chooser has asked about replacing the name it returned; a name that
    // gets its ending here has not been asked about.
    CExportFiles::ECollision eCollision = CExportFiles::ECollision::Replace;
    if (QFileInfo(qsFile).suffix().compare(QStringLiteral("ARW"), Qt::CaseInsensitive) != 0) {
        qsFile += QStringLiteral(".ARW");
        if (QFileInfo::exists(qsFile)) {
            const int i32Answer = CUiPrompt::mfChoice(
                this, tr("合并"),
                tr("%1 已经存在。内容相同的直接算作已保存；内容不同的怎么处理？").arg(QFileInfo(qsFile).fileName()),
                {tr("替换"), tr("保留两者"), tr("取消")});
            if (i32Answer != 0 && i32Answer != 1) {
                delete qlpExportList;
                return;
            }
            eCollision = i32Answer == 0 ? CExportFiles::ECollision::Replace : CExportFiles::ECollision::KeepBoth;
        }
    }
    m_qsLastFolder = QFileInfo(qsFile).absolutePath();
    CExportFiles *pWorker = mfNewExportDialog()->mfExportFiles();
    pWorker->mfSetCollision(eCollision);
    m_pProgressDialog->mfSetClosingNote(tr("合并列表已清空。"));
    pWorker->mfStartExport(qlpExportList, qsFile, 0);
    mfClearMergeList();
    m_pMergeWidegt->hide();
}

// ---------------------------------------------------------------------------
// Merge panel

void ScanUi::mfClearMergeList()
{
    if (m_pMergeWidegt)
        m_pMergeWidegt->m_pTableModel->mfClear();
}

void ScanUi::mfShowMergePanel()
{
    m_pMergeWidegt->mfShowBeside(this);
}

void ScanUi::on_OpenMerge_clicked()
{
    mfShowMergePanel();
}

bool ScanUi::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (pWatched == m_pTableView && pEvent->type() == QEvent::KeyPress) {
        const auto *pKey = static_cast<QKeyEvent *>(pEvent);
        const int i32Key = pKey->key();
        if (i32Key == Qt::Key_Return || i32Key == Qt::Key_Enter || i32Key == Qt::Key_Space) {
            mfPreviewRow(m_pTableView->currentIndex(), true);
            return true;
        }
        // The view moves to the first or last row without selecting it under
        // Ctrl; the preview follows, so the row must be selected too, or
        // Export would leave out the picture on show.
        if ((i32Key == Qt::Key_Home || i32Key == Qt::Key_End) && pKey->modifiers() == Qt::ControlModifier) {
            const int i32Rows = m_pSortModel->rowCount();
            if (i32Rows > 0 && m_pTableView->selectionModel()) {
                const QModelIndex target = m_pSortModel->index(i32Key == Qt::Key_Home ? 0 : i32Rows - 1,
                                                               std::max(0, m_pTableView->currentIndex().column()));
                m_pTableView->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect
                                                                            | QItemSelectionModel::Rows);
                m_pTableView->scrollTo(target);
            }
            return true;
        }
    }
    if (pWatched == ui->widget_13 && pEvent->type() == QEvent::Resize)
        mfShowPicture();
    else if (pWatched == ui->widget_5 && pEvent->type() == QEvent::Resize)
        mfResizeFill();
    return CUiWizard::eventFilter(pWatched, pEvent);
}

// ---------------------------------------------------------------------------
// Leaving

void ScanUi::on_pushButton_clicked()
{
    if (g_i32ExportCount != 0) {
        CUiPrompt::mfInformation(this, tr("提示 "), tr("请先结束导出或合并导出！"), QMessageBox::Ok);
        return;
    }
    if (m_bLeaveWhenStopped)
        return; // already on the way home
    const bool bScanning = m_eScanState == EScanState::Scanning || m_eScanState == EScanState::Paused
                           || m_eScanState == EScanState::Stopping;
    const QString qsQuestion = bScanning ? tr("返回首页会停止扫描。已找到的结果和扫描位置保存在扫描历史中，"
                                              "之后可以用“加载扫描历史”继续。确认返回？")
                                         : tr("返回首页？扫描结果保存在扫描历史中，之后可以用“加载扫描历史”重新打开。");
    const QMessageBox::StandardButton eAnswer =
        CUiPrompt::mfInformation(this, tr("提示 "), qsQuestion, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (eAnswer != QMessageBox::Yes)
        return;
    if (bScanning) {
        // Leaves when the scan reports its end; the window stays alive and
        // says that it is stopping meanwhile.
        m_bLeaveWhenStopped = true;
        if (m_eScanState != EScanState::Stopping)
            m_pScanFragment->mfRequestStop();
        mfSetScanState(EScanState::Stopping);
        return;
    }
    emit signalBackUi(nullptr);
}

void ScanUi::slotWantLeave()
{
    m_bInSession = false;
    mfClearMergeList();
    if (m_pMergeWidegt)
        m_pMergeWidegt->hide();
    m_pTableModel->mfClear();
    mfClearPreview();
    // Ending the session closes the history and gives the working folder
    // back.
    m_pSession.reset();
}
