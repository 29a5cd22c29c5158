#include "ScanUi/scanui.h"

#include "Export/cexportfiles.h"
#include "Export/progressdialog.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanUi/mergewidegt.h"
#include "ScanUi/playfragment.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/cuiprompt.h"
#include "ui_scanui.h"

#include <QBoxLayout>

#include <QItemSelectionModel>
#include <QMenu>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QToolButton>

#include <algorithm>

int64_t g_i64UpdateTick = 0;

ScanUi::ScanUi(QWidget *pParent)
    : CUiWizard(pParent)
    , ui(new Ui::ScanUi)
    , m_pParentWidget(pParent)
{
    qRegisterMetaType<SShowInfo>("SShowInfo");
    ui->setupUi(this);
    ui->Scaning->setText(QStringLiteral("扫描中..."));
    ui->AddSamlp->setText(QStringLiteral("添加样本"));
    ui->Exprot->setText(QStringLiteral("导出"));
    ui->OpenMerge->setText(QStringLiteral("合并列表"));
    ui->OpenMerge->setToolTip(QStringLiteral("打开合并面板：把左侧表格中的片段拖进去，按显示顺序合并成一个文件"));

    m_pScanFragment = new CScanFragment;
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
    connect(m_pPlayFragment, &PlayFragment::signalMakePicOK, this, &ScanUi::slotStartShow);
    connect(m_pScanFragment, &CScanFragment::signalScanIsOver, this, &ScanUi::slotScanIsOver);
    connect(m_pMergeWidegt, &MergeWidegt::signalStartMerge, this, &ScanUi::slotMergeExport);
    connect(m_pScanFragment, &CScanFragment::signalFindFragment, this, &ScanUi::slotFindFragment);
    connect(m_pScanFragment, &CScanFragment::signalNeedSample, this, &ScanUi::slotNeedSample);
    connect(m_pTableView, &QAbstractItemView::doubleClicked, this, &ScanUi::slotDoubleClicked);
    connect(this, &ScanUi::signalBackUi, this, &ScanUi::slotWantLeave);
    connect(this, &ScanUi::signalBackUi, this, &ScanUi::slotWantGotoNext);
    connect(this, &ScanUi::signalShowTheUi, this, &ScanUi::slotShowTheUi);
    connect(m_pPlayFragment, &PlayFragment::signalSourceUnreadable, this, &ScanUi::slotSourceUnreadable);

    // Rows dragged out of the results table bring the merge panel up, so
    // that the drag has somewhere to land.
    m_pMergeWidegt->mfFollowDrags(m_pTableView);
    ui->widget_13->installEventFilter(this);
}

ScanUi::~ScanUi()
{
    delete m_pPlayFragment;
    delete m_pMergeWidegt;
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

void ScanUi::mfSetButtons(EButtons eLayout)
{
    ui->Start->setVisible(eLayout == EButtons::Idle);
    ui->Pause->setVisible(eLayout == EButtons::Running);
    ui->Continue->setVisible(eLayout == EButtons::Paused);
}

void ScanUi::slotShowTheUi(void *)
{
    QList<SShowInfo> *pResults = g_pSchedule ? g_pSchedule->mfLoadResult() : nullptr;
    int32_t i32LastID = 0;
    if (pResults && !pResults->isEmpty()) {
        // Numbering goes on after the highest stored id, so a new find never
        // takes the name and thumbnail of an old one.
        i32LastID = pResults->size();
        for (const SShowInfo &sInfo : *pResults)
            i32LastID = std::max(i32LastID, sInfo.i32FileID);
        m_pTableModel->mfAddShowInfoList(*pResults);
    }
    delete pResults;
    m_pScanFragment->m_i32FileID = i32LastID;
    m_bInSession = true;
    if (m_pScanFragment->mfLoadTask() && m_pScanFragment->mfStart())
        mfSetButtons(EButtons::Running);
}

void ScanUi::on_Start_clicked()
{
    if (m_pScanFragment->mfGetState() != 0)
        return;
    if (m_pScanFragment->mfStart())
        mfSetButtons(EButtons::Running);
}

void ScanUi::on_Pause_clicked()
{
    if (m_pScanFragment->mfGetState() != 2)
        return;
    m_pScanFragment->mfPause();
    mfSetButtons(EButtons::Paused);
}

void ScanUi::on_Continue_clicked()
{
    if (m_pScanFragment->mfGetState() != 1)
        return;
    m_pScanFragment->mfContinue();
    mfSetButtons(EButtons::Running);
}

void ScanUi::on_Stop_clicked()
{
    if (m_pScanFragment->mfGetState() == 0)
        return;
    m_pScanFragment->mfStop();
    mfSetButtons(EButtons::Idle);
}

void ScanUi::slotScanIsOver()
{
    mfShowProgress(1.0);
    mfSetButtons(EButtons::Idle);
}

void ScanUi::slotNeedSample()
{
    CUiPrompt::mfInformation(nullptr, QStringLiteral("提示 "), QStringLiteral("请在导入样本后进行扫描"), QMessageBox::Ok);
}

void ScanUi::on_AddSamlp_clicked() {}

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
    if (m_pScanFragment->mfGetState() == 2)
        mfShowProgress(m_pScanFragment->mfGetProgress());
    ++g_i64UpdateTick;
    if (g_i64UpdateTick % BATCH_TICKS == 0) {
        m_pTableModel->slotUpdate();
        m_pScanFragment->m_bSaveProgress = true;
    }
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
    ui->widget_2->setGeometry(ui->horizontalLayout_4->contentsMargins().left(), (ui->widget_5->height() - i32Height) / 2,
                              int(m_dProgress * (i32Track - 40) + 20.0), i32Height);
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
    const QModelIndex source = m_pSortModel->mapToSource(ItemIndex);
    if (!source.isValid() || source.row() >= m_pTableModel->rowCount())
        return;
    emit signalPlayVideo(long(m_pTableModel->mfShowInfo(source.row()).i32FileID));
}

void ScanUi::slotStartShow(QImage pImage)
{
    m_imgShow = pImage;
    mfShowPicture();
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
    ui->pixLabel->setPixmap(
        QPixmap::fromImage(m_imgShow.scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation)));
}

void ScanUi::slotPlayOver()
{
    ui->ShowBg->show();
    ui->PlayWin->hide();
}

void ScanUi::slotSourceUnreadable(long i32FileID)
{
    CUiPrompt::mfInformation(this, QStringLiteral("提示 "),
                             QStringLiteral("无法读取片段 %1 的来源：磁盘或镜像文件已被移除或改动，不能预览。")
                                 .arg(QString::asprintf("%04ld.ARW", i32FileID)),
                             QMessageBox::Ok);
}

void ScanUi::slotInit(void *)
{
    m_pTableModel->mfClear();
    m_dProgress = 0.0;
    ui->PlayWin->hide();
    ui->ShowBg->show();
}

void ScanUi::slotHeaderClicked(int i)
{
    m_pTableView->sortByColumn(i, Qt::DescendingOrder);
}

// ---------------------------------------------------------------------------
// Export

ProgressDialog *ScanUi::mfNewExportDialog()
{
    // The dialog deletes itself once the user has read how the export ended.
    m_pProgressDialog = new ProgressDialog(m_pParentWidget);
    connect(this, &ScanUi::signalUpdataUi, m_pProgressDialog->mfExportFiles(), &CExportFiles::slotShowProgress);
    return m_pProgressDialog;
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
    if (qlRows.isEmpty())
        return;
    const QString qsFolder =
        CUiPrompt::mfExistingDirectory(this, QStringLiteral("请选择保存路径"), QStringLiteral("home"));
    if (qsFolder.isEmpty())
        return;

    auto *pIds = new QList<long>;
    for (int i32Row : qlRows)
        pIds->append(long(m_pTableModel->mfShowInfo(i32Row).i32FileID));
    CExportFiles *pWorker = mfNewExportDialog()->mfExportFiles();
    pWorker->mfSetExportAs(eAs);
    pWorker->mfStartExport(pIds, qsFolder, 1);
}

void ScanUi::mfAddExportMenus()
{
    // Pictures and whole raw files of the same selection: one click opens
    // the menu beside "导出", the second picks the mode.
    m_pExportAsButton = new QToolButton(this);
    m_pExportAsButton->setObjectName(QStringLiteral("ExportAs"));
    m_pExportAsButton->setText(QStringLiteral("导出为"));
    m_pExportAsButton->setToolTip(QStringLiteral("把所选片段导出为图片（.jpg）或完整的原始文件（.ARW）"));
    m_pExportAsButton->setPopupMode(QToolButton::InstantPopup);
    m_pExportAsButton->setMinimumSize(86, 45);
    m_pExportAsButton->setStyleSheet(
        "QToolButton#ExportAs{color:white;font:12px;border:1px solid rgb(90,130,170);border-radius:4px;"
        "background-color:rgb(38,66,94);padding:0 14px 0 8px;}"
        "QToolButton#ExportAs:hover{background-color:rgb(52,82,110);}");
    auto *pMenu = new QMenu(m_pExportAsButton);
    connect(pMenu, &QMenu::aboutToShow, this, [this, pMenu] { mfFillExportMenu(pMenu, false); });
    m_pExportAsButton->setMenu(pMenu);
    if (auto *pRow = qobject_cast<QBoxLayout *>(ui->Exprot->parentWidget()->layout()))
        pRow->insertWidget(pRow->indexOf(ui->Exprot) + 1, m_pExportAsButton);

    m_pTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pTableView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu menu(m_pTableView);
        mfFillExportMenu(&menu, true);
        menu.exec(m_pTableView->viewport()->mapToGlobal(pos));
    });
}

void ScanUi::mfFillExportMenu(QMenu *pMenu, bool bWithFragments)
{
    pMenu->clear();
    const QList<int> qlRows = m_pTableView->mfSelectedSourceRows();
    int i32WithRaw = 0;
    for (int i32Row : qlRows)
        i32WithRaw += m_pTableModel->mfShowInfo(i32Row).bRawFile ? 1 : 0;
    if (bWithFragments)
        pMenu->addAction(QStringLiteral("导出片段（.ARW）"), this, [this] { mfExportSelection(EExportAs::Fragment); })
            ->setEnabled(!qlRows.isEmpty());
    pMenu->addAction(QStringLiteral("导出图片（.jpg）"), this, [this] { mfExportSelection(EExportAs::Picture); })
        ->setEnabled(!qlRows.isEmpty());
    QString qsRaw = QStringLiteral("导出原始文件（.ARW）");
    if (!qlRows.isEmpty() && i32WithRaw == 0)
        qsRaw = QStringLiteral("导出原始文件：所选片段没有完整的原始文件");
    else if (i32WithRaw < qlRows.size())
        qsRaw = QStringLiteral("导出原始文件（.ARW，所选 %1 个中 %2 个有）").arg(qlRows.size()).arg(i32WithRaw);
    pMenu->addAction(qsRaw, this, [this] { mfExportSelection(EExportAs::Raw); })->setEnabled(i32WithRaw > 0);
    if (qlRows.isEmpty())
        pMenu->addAction(QStringLiteral("请先在表格中选择片段"))->setEnabled(false);
}

void ScanUi::slotMergeExport(QList<long> *qlpExportList)
{
    const QString qsFile =
        CUiPrompt::mfSaveFileName(this, QStringLiteral("保存"), QString(), tr("Video files(*.ARW)"));
    if (qsFile.isEmpty()) {
        delete qlpExportList;
        return;
    }
    mfNewExportDialog()->mfExportFiles()->mfStartExport(qlpExportList, qsFile, 0);
    mfClearMergeList();
    m_pMergeWidegt->hide();
}

// ---------------------------------------------------------------------------
// Merge panel

void ScanUi::mfClearMergeList()
{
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
        CUiPrompt::mfInformation(nullptr, QStringLiteral("提示 "), QStringLiteral("请先结束导出或合并导出！"),
                                 QMessageBox::Ok);
        return;
    }
    const QMessageBox::StandardButton eAnswer =
        CUiPrompt::mfInformation(this, QStringLiteral("提示 "), QStringLiteral("返回首页将丢失扫描结果，确认退出？"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (eAnswer == QMessageBox::No)
        return;
    m_pScanFragment->mfStop();
    emit signalBackUi(nullptr);
}

void ScanUi::slotWantLeave()
{
    m_bInSession = false;
    mfClearMergeList();
    m_pMergeWidegt->hide();
    m_pTableModel->mfClear();
    m_pScanFragment->mfSaveProgress();
    m_pScanFragment->mfClearTask();
    if (g_pSchedule)
        g_pSchedule->mfCloseDatabase();
}
