#include "SelectUi/selectui.h"

#include "History/cscanhistory.h"
#include "History/cworkfolderlock.h"
#include "Save/cschedule_video.h"
#include "Session/crecoverysession.h"
#include "Wizard/cuiprompt.h"
#include "Wizard/datafiles.h"
#include "Wizard/uilanguage.h"
#include "ui_selectui.h"
#include "tarnwickversion.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdio>

namespace
{
const char *const g_strDiskKeyFormat = "%d_%d";
constexpr int g_i32DiskWatchMs = 2000;

// What identifies a source across enumerations: its numbering may shift when
// another disk comes or goes, its device path and size do not.
QString sourceIdentity(const SDiskInfo &sSource)
{
    return QString::fromStdString(sSource.strPath) + QLatin1Char('|') + QString::number(sSource.i64TotalSize);
}

void showHistoryProblem(const QString &strMessage)
{
    CUiPrompt::mfInformation(nullptr, QCoreApplication::translate("SelectUi", "提示 "), strMessage, QMessageBox::Yes);
}

// The history may be rotated or written only by one program at a time; the
// session holds the working folder from here on.
bool takeWorkFolder(CRecoverySession *pSession)
{
    QString strError;
    QString strHolder;
    if (pSession->mfOpen(&strError, &strHolder))
        return true;
    if (strHolder.isEmpty())
        showHistoryProblem(CScanHistory::mfFailureText(strError));
    else
        showHistoryProblem(QCoreApplication::translate(
                               "SelectUi", "工作文件夹 %1 正被另一个程序使用（%2）。\n\n扫描历史未作任何改动。")
                               .arg(QFileInfo(CWorkFolderLock::mfPath()).absolutePath(), strHolder));
    return false;
}

// Stays on this page with a message when the current history cannot be
// read; the file is left as it is.
bool historyReadable()
{
    const CScanHistory::EState eState = CScanHistory::mfCheckReadable();
    if (eState == CScanHistory::EState::Readable)
        return true;
    showHistoryProblem(CScanHistory::mfUserMessage(eState));
    return false;
}
} // namespace

SelectUi::SelectUi(QWidget *pParent)
    : CUiWizard(pParent)
    , ui(new Ui::SelectUi)
{
    ui->setupUi(this);
    ui->BigLog->setStyleSheet(QStringLiteral("border-image:%1;").arg(QStringLiteral("url(:/Image/image/ARWLog.png)")));
    ui->Name->setText(tr("Velmora索尼ARW图片恢复软件"));
    ui->Ver->setText(tr("软件版本：V%1").arg(QStringLiteral(TARNWICK_VERSION)));
    ui->SelectDiskUi->hide();
    ui->SelectImage->hide();
    ui->NoDiskHint->hide();
    ui->SelectDisk->setText(tr("选择磁盘"));
    ui->SelectFile->setText(tr("选择文件"));
    ui->SelectSaveFile->setText(tr("加载扫描历史"));
    ui->StartScan->setText(tr("开始"));
    ui->Help->setToolTip(tr("使用手册"));
    mfShowKeyboardFocus();
    m_pGetTaskInfo = new GetTaskInfo;
    m_pDiskWatch = new QTimer(this);
    m_pDiskWatch->setInterval(g_i32DiskWatchMs);
    connect(m_pDiskWatch, &QTimer::timeout, this, &SelectUi::slotDiskWatchTick);
    // The badge's words are drawn into its picture: one picture per language.
    const bool bEnglish = CUiLanguage::mfCurrent() == CUiLanguage::English;
    ui->WeAreBest_EN->setVisible(bEnglish);
    ui->WeAreBest_CH->setVisible(!bEnglish);
    // The start picture holds words: stretched over a maximised window they
    // blur, so it stays at its own size, centred on its edge colour.
    ui->RightBg->setStyleSheet(
        QStringLiteral("QWidget#RightBg{background-color:#1c2423;border-radius:5px;background-image:url(%1);"
                       "background-position:center;background-repeat:no-repeat;}")
            .arg(
                CUiLanguage::mfPicture(QStringLiteral(":/Templet/SelectUi/image/Templet/SlectUi/BodyRightImage.png"))));
    mfRegisterPage(this);
    connect(this, &SelectUi::signalSelectTast, this, &SelectUi::slotWantGotoNext);
    connect(this, &SelectUi::signalShowTheUi, this, &SelectUi::slotInit);
}

SelectUi::~SelectUi()
{
    delete m_pGetTaskInfo;
    delete ui;
}

QTreeWidget *SelectUi::mfDiskTree() const
{
    return ui->DiskInfoTree;
}

QString SelectUi::mfSizeText(int64_t i64Bytes)
{
    return QString::asprintf("%0.3lfG", double(i64Bytes) / double(1LL << 30));
}

void SelectUi::mfSetDiskWatchInterval(int i32Milliseconds)
{
    m_pDiskWatch->setInterval(i32Milliseconds);
}

void SelectUi::slotInit(void *)
{
    mfShowPicture();
}

void SelectUi::mfShowPicture()
{
    m_pDiskWatch->stop();
    ui->DiskInfoTree->clear();
    ui->RightBg->show();
    ui->SelectDiskUi->hide();
}

void SelectUi::on_SelectDisk_clicked()
{
    mfEnumerateDisks(false);
    ui->RightBg->hide();
    ui->SelectDiskUi->show();
    m_pDiskWatch->start();
}

void SelectUi::slotDiskWatchTick()
{
    // The page is hidden, not reset, while a scan runs; the tree is then
    // out of sight and nobody is waiting for it.
    if (!ui->SelectDiskUi->isVisible())
        return;
    if (m_pGetTaskInfo->mfChangeStamp() != m_strDiskStamp)
        mfEnumerateDisks(true);
}

void SelectUi::mfEnumerateDisks(bool bKeepTicks)
{
    QSet<QString> qsetTicked;
    if (bKeepTicks)
        for (QTreeWidgetItem *pRow : mfSourceRows())
            if (pRow->checkState(0) == Qt::Checked)
                if (const SDiskInfo *pSource = mfSourceOfRow(pRow))
                    qsetTicked.insert(sourceIdentity(*pSource));
    const int i32Scroll = ui->DiskInfoTree->verticalScrollBar()->value();

    // Stamp first: a change during the enumeration is then seen next time.
    m_strDiskStamp = m_pGetTaskInfo->mfChangeStamp();
    m_qvDiskInfo = m_pGetTaskInfo->mfGetDiskInfo();
    mfBuildTree();

    if (!qsetTicked.isEmpty())
        for (QTreeWidgetItem *pRow : mfSourceRows())
            if (const SDiskInfo *pSource = mfSourceOfRow(pRow))
                if (qsetTicked.contains(sourceIdentity(*pSource)))
                    pRow->setCheckState(0, Qt::Checked);
    ui->DiskInfoTree->verticalScrollBar()->setValue(i32Scroll);
}

QList<QTreeWidgetItem *> SelectUi::mfSourceRows() const
{
    QList<QTreeWidgetItem *> qlpRows;
    for (int i = 0; i < ui->DiskInfoTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *pTop = ui->DiskInfoTree->topLevelItem(i);
        qlpRows.append(pTop);
        for (int j = 0; j < pTop->childCount(); ++j)
            qlpRows.append(pTop->child(j));
    }
    return qlpRows;
}

const SDiskInfo *SelectUi::mfSourceOfRow(const QTreeWidgetItem *pRow) const
{
    if (!pRow->data(0, Qt::CheckStateRole).isValid())
        return nullptr; // the group row
    int i32Disk = -1;
    int i32Volume = -1;
    if (std::sscanf(pRow->text(3).toLatin1().constData(), g_strDiskKeyFormat, &i32Disk, &i32Volume) != 2)
        return nullptr;
    // Keys refer to the enumeration the tree was built from; a row whose
    // record is gone (the enumeration was used up) leads nowhere.
    if (i32Disk < 0 || i32Disk >= m_qvDiskInfo.size())
        return nullptr;
    const SDiskInfo &sDisk = m_qvDiskInfo[i32Disk];
    if (i32Volume >= sDisk.qlPartitions.size())
        return nullptr;
    return i32Volume < 0 ? &sDisk : &sDisk.qlPartitions[i32Volume];
}

void SelectUi::mfBuildTree()
{
    QTreeWidget *pTree = ui->DiskInfoTree;
    pTree->clear();
    pTree->setColumnCount(4);
    // The size column names a disk's size in bytes, whatever its Chinese title says.
    pTree->setHeaderLabels({tr("名称"), tr("尺寸（像素）", "disk size"), tr("剩余空间")});
    pTree->setColumnWidth(0, 200);
    pTree->setColumnWidth(1, 160);
    pTree->setColumnWidth(2, 160);
    pTree->setColumnHidden(3, true);

    const int i32Count = m_qvDiskInfo.size();
    auto addVolumes = [&](QTreeWidgetItem *pParentRow, int i32Disk) {
        const QList<SDiskInfo> &qlVolumes = m_qvDiskInfo[i32Disk].qlPartitions;
        for (int j = 0; j < qlVolumes.size(); ++j) {
            const SDiskInfo &sVolume = qlVolumes[j];
            auto *pRow = new QTreeWidgetItem(
                QStringList{QString::fromStdString(sVolume.strName), mfSizeText(sVolume.i64TotalSize),
                            mfSizeText(sVolume.i64FreeSize), QString::asprintf(g_strDiskKeyFormat, i32Disk, j)});
            pRow->setToolTip(0, QString::fromStdString(sVolume.strName + "\n" + sVolume.strPath));
            pParentRow->addChild(pRow);
            pRow->setCheckState(0, Qt::Unchecked);
        }
    };
    for (int i = 0; i + 1 < i32Count; ++i) {
        const SDiskInfo &sDisk = m_qvDiskInfo[i];
        auto *pRow =
            new QTreeWidgetItem(QStringList{QString::fromStdString(sDisk.strName), mfSizeText(sDisk.i64TotalSize),
                                            QString(), QString::asprintf("%d_-1", i)});
        pRow->setToolTip(0, QString::fromStdString(sDisk.strName + "\n" + sDisk.strPath));
        pRow->setCheckState(0, Qt::Unchecked);
        pTree->addTopLevelItem(pRow);
        addVolumes(pRow, i);
    }
    if (i32Count > 0) {
        const SDiskInfo &sGroup = m_qvDiskInfo[i32Count - 1];
        auto *pRow = new QTreeWidgetItem(QStringList{QCoreApplication::translate("GetTaskInfo", sGroup.strName.c_str()),
                                                     QString(), QString(), QStringLiteral("1_-1")});
        pTree->addTopLevelItem(pRow);
        addVolumes(pRow, i32Count - 1);
    }
    pTree->expandAll();

    // An empty enumeration almost always means missing rights, so say that
    // instead of showing an empty tree.
    const bool bNothing = i32Count <= 1 && (i32Count == 0 || m_qvDiskInfo[0].qlPartitions.isEmpty());
    // Broken by hand: a word-wrapped label would make the page taller.
    // An administrator lacks no rights: nothing is plugged in.
    if (geteuid() == 0)
        ui->NoDiskHint->setText(tr("没有找到磁盘。\n\n"
                                   "请插入存储卡或读卡器，\n"
                                   "然后再点击“选择磁盘”。\n\n"
                                   "也可以点击“选择文件”，扫描磁盘镜像文件。"));
    else
        ui->NoDiskHint->setText(tr("没有找到可以读取的磁盘。\n\n"
                                   "读取磁盘需要管理员权限：\n"
                                   "请以管理员（root）身份运行本程序，\n"
                                   "或者把当前用户加入 disk 组，重新登录后再试。\n\n"
                                   "也可以点击“选择文件”，扫描磁盘镜像文件。"));
    ui->NoDiskHint->setVisible(bNothing);
    ui->DiskInfoTree->setVisible(!bNothing);
    ui->widget_6->setVisible(!bNothing); // nothing to start from
}

void SelectUi::on_StartScan_clicked()
{
    CSessionTask task;
    for (QTreeWidgetItem *pRow : mfSourceRows()) {
        if (pRow->checkState(0) != Qt::Checked)
            continue;
        const SDiskInfo *pSource = mfSourceOfRow(pRow);
        if (!pSource)
            continue;
        // A path that cannot be held is left out.
        task.mfAdd(SSessionSource{QString::fromStdString(pSource->strPath), false, pSource->i64TotalSize});
    }
    if (task.mfIsEmpty())
        return;

    const bool bStarted = mfRecordTask(std::move(task));
    m_qvDiskInfo.clear();
    if (bStarted)
        return;
    // The enumeration behind the tree is used up; show the start picture so
    // the user picks the disks again instead of ticking rows that lead nowhere.
    mfShowPicture();
}

void SelectUi::on_SelectFile_clicked()
{
    // Images often have no ending, so every file is listed; the chooser
    // opens where the last image was, or in the home folder.
    const QString qsStart =
        !m_qsLastFileFolder.isEmpty() && QFileInfo(m_qsLastFileFolder).isDir() ? m_qsLastFileFolder : QDir::homePath();
    const QStringList qslFiles = CUiPrompt::mfOpenFileNames(this, tr("选择文件"), qsStart, tr("所有文件 (*)"));
    if (qslFiles.isEmpty())
        return;
    m_qsLastFileFolder = QFileInfo(qslFiles.first()).absolutePath();

    CSessionTask task;
    for (const QString &qsFile : qslFiles)
        task.mfAdd(SSessionSource{qsFile, true, -1}); // a name that cannot be held is left out
    if (task.mfIsEmpty())
        return;
    mfRecordTask(std::move(task));
}

void SelectUi::on_SelectSaveFile_clicked()
{
    if (!QFileInfo::exists(QFile::decodeName(g_strNewDatabase))) {
        // Not a failure: there is simply nothing to load yet.
        CUiPrompt::mfInformation(this, tr("提示 "), tr("还没有扫描历史：请先用“选择磁盘”或“选择文件”开始一次扫描。"),
                                 QMessageBox::Ok);
        return;
    }
    auto pSession = std::make_shared<CRecoverySession>(m_pEngine);
    if (!takeWorkFolder(pSession.get()))
        return;
    mfCheckDatabaseAndGo(pSession);
}

void SelectUi::on_Help_clicked()
{
    const QString qsManual = tarnwickManualPath();
    if (qsManual.isEmpty()) {
        CUiPrompt::mfInformation(
            this, tr("提示 "),
            tr("没有找到使用手册。\n它应当位于：\n%1").arg(QDir::toNativeSeparators(tarnwickExpectedManualPath())),
            QMessageBox::Ok);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qsManual)))
        CUiPrompt::mfInformation(
            this, tr("提示 "),
            tr("无法打开使用手册，请用浏览器打开这个文件：\n%1").arg(QDir::toNativeSeparators(qsManual)),
            QMessageBox::Ok);
}

void SelectUi::on_SelectImage_clicked() { }

void SelectUi::on_pushButton_4_clicked() { }

void SelectUi::mfShowKeyboardFocus()
{
    // The big skinned buttons show the keyboard focus with their hover
    // picture instead of the style's dotted box, which was drawn see-through
    // over the picture and pushed the label aside.
    const struct
    {
        QPushButton *pButton;
        const char *pHoverImage;
    } aButtons[] = {
        {ui->SelectDisk, "SelectDiskHover.png"},
        {ui->SelectFile, "SelectFilehever.png"},
        {ui->SelectSaveFile, "OpenSchedule.png"},
        {ui->StartScan, "BodyRightStartScanHover.png"},
        {ui->Help, "Helphever.png"},
    };
    for (const auto &sButton : aButtons) {
        const QString qsName = sButton.pButton->objectName();
        sButton.pButton->setStyleSheet(
            sButton.pButton->styleSheet()
            + QStringLiteral(
                  "\nQPushButton#%1:focus{border-image:url(:/Templet/SelectUi/image/Templet/SlectUi/%2);outline:none;}")
                  .arg(qsName, QLatin1String(sButton.pHoverImage)));
        sButton.pButton->setFocusPolicy(Qt::StrongFocus);
    }
}

bool SelectUi::mfRecordTask(CSessionTask task)
{
    auto pSession = std::make_shared<CRecoverySession>(m_pEngine);
    if (!takeWorkFolder(pSession.get()))
        return false;
    QString strError;
    CScanHistory::EState eState = CScanHistory::EState::Readable;
    switch (pSession->mfStartNew(std::move(task), &strError, &eState)) {
    case CRecoverySession::EStartNew::Started:
        mfGo(pSession);
        return true;
    case CRecoverySession::EStartNew::NotStored:
        pSession->mfClose();
        showHistoryProblem(CScanHistory::mfFailureText(
            QCoreApplication::translate("SelectUi", "无法建立新的扫描历史：\n%1").arg(strError)));
        return false;
    case CRecoverySession::EStartNew::NotReadable:
        showHistoryProblem(CScanHistory::mfUserMessage(eState));
        return false;
    }
    return false;
}

bool SelectUi::mfCheckDatabaseAndGo(const std::shared_ptr<CRecoverySession> &pSession)
{
    if (!historyReadable())
        return false; // the session ends with this call
    mfGo(pSession);
    return true;
}

void SelectUi::mfGo(const std::shared_ptr<CRecoverySession> &pSession)
{
    emit signalSessionOpened(pSession);
    emit signalSelectTast(nullptr);
}
