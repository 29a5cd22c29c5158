/*
 * Shows one export's progress and then its outcome. The constructor creates the worker and
 * connects its progress, end and failure signals. slotShowProgress widens a bar as each fraction
 * arrives. Either end signal leads to mfFinish, which hides the dialog, shows the report that
 * mfResultText builds from the worker's counters, may offer to open the output folder, and
 * schedules the dialog's own deletion. The stop button sets the worker's m_bStop flag, or closes
 * the dialog at once when the worker never ran; the destructor waits for the worker before
 * deleting it.
 */
#include "Export/progressdialog.h"

#include "Export/cexportfiles.h"
#include "Wizard/cuiprompt.h"
#include "ui_progressdialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <QMouseEvent>

// The worker is created here and owned by the dialog; the destructor deletes it.
ProgressDialog::ProgressDialog(QWidget *pParent)
    : QDialog(pParent)
    , m_pExportFiles(new CExportFiles)
    , ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    // A dialog of the window it was opened from, so it stays above that
    // window and opens centred over it.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui->label->setText(tr("正在导出..."));
    setWindowTitle(tr("导出"));
    m_dProgress = 0.0;
    connect(m_pExportFiles, &CExportFiles::signalShowProgress, this, &ProgressDialog::slotShowProgress);
    connect(m_pExportFiles, &CExportFiles::signalExportOver, this, &ProgressDialog::slotExportIsOver);
    connect(m_pExportFiles, &CExportFiles::signalShowLoseOrSuccess, this, &ProgressDialog::slotExportFailed);
    // The dialog shows itself as soon as it is built, before the caller starts the export.
    show();
}

ProgressDialog::~ProgressDialog()
{
    // Waits for the worker to finish before it is deleted, since a stop request only sets a flag.
    m_pExportFiles->wait();
    delete m_pExportFiles;
    delete ui;
}

void ProgressDialog::slotShowProgress(SProgress sProgress)
{
    double dFraction = sProgress.dProgress;
    // Fractions above 1 are clamped so the bar never grows past its track.
    if (dFraction > 1.0)
        dFraction = 1.0;
    m_dProgress = dFraction;

    // The track is measured once, from the first dialog that shows progress,
    // and shared by every later one.
    static const int s_i32TrackWidth = width() - 40;
    // The bar has a 20-pixel minimum plus its share of the track. For example, with a 440-pixel
    // dialog the track is 400, so a fraction of 0.5 gives a bar 220 pixels wide.
    ui->widget_2->resize(int(dFraction * s_i32TrackWidth + 20), 13);
    ui->pro->setText(QString::asprintf("%3.1f%%", dFraction * 100.0));
}

QString ProgressDialog::mfResultText() const
{
    const CExportFiles *pWorker = m_pExportFiles;
    const int32_t i32Written = pWorker->mfWrittenIds().size();
    const QString qsWhere = QDir::toNativeSeparators(pWorker->mfExportPath());
    // Raw files are counted as files: the finds of one raw file share it, and
    // a find without one had nothing to write, which is no failure.
    const bool bRaw = pWorker->mfSeparateFiles() && pWorker->mfExportAs() == EExportAs::Raw;
    QStringList qslLines;
    // With separate files the worker's file count is reported. Otherwise everything went into one
    // merged file at the export path, or into nothing when no find was written.
    if (pWorker->mfSeparateFiles())
        qslLines << tr("已导出 %1 个文件到 %2").arg(pWorker->mfWrittenFileCount()).arg(qsWhere);
    else if (i32Written > 0)
        qslLines << tr("已把 %1 个片段合并成 %2").arg(i32Written).arg(qsWhere);
    else
        qslLines << tr("没有写出合并文件 %1").arg(qsWhere);
    if (bRaw && !pWorker->mfReassembledIds().isEmpty())
        qslLines
            << tr("其中 %1 个原始文件由存储卡上断开的几段拼合而成，已验证完整").arg(pWorker->mfReassembledIds().size());
    if (bRaw && !pWorker->mfSharedIds().isEmpty())
        qslLines << tr("另有 %1 个片段与其他片段同属一个原始文件，已随该文件导出").arg(pWorker->mfSharedIds().size());
    if (bRaw && !pWorker->mfNothingToWriteIds().isEmpty())
        qslLines << tr("%1 个片段没有完整的原始文件，未导出（可改为导出图片或片段）")
                        .arg(pWorker->mfNothingToWriteIds().size());

    const QStringList qslRenamed = pWorker->mfRenamedNames();
    if (!qslRenamed.isEmpty())
        qslLines << tr("%1 个以新名字保存在原有文件旁边（如 %2）")
                        .arg(qslRenamed.size())
                        .arg(QFileInfo(qslRenamed.first()).fileName());
    if (pWorker->mfSkippedCount() > 0)
        qslLines << (bRaw ? tr("跳过了 %1 个已有同名文件的原始文件") : tr("跳过了 %1 个已有同名文件的片段"))
                        .arg(pWorker->mfSkippedCount());
    const QStringList qslRefused = pWorker->mfRefusedNames();
    if (!qslRefused.isEmpty())
        qslLines << tr("%1 个同名文件内容不同，未被替换（如 %2）")
                        .arg(qslRefused.size())
                        .arg(QFileInfo(qslRefused.first()).fileName());
    // Refused names already have their own line above, so they are taken out of the failure count.
    const int32_t i32Failed = pWorker->mfFailedCount() - qslRefused.size();
    if (i32Failed > 0) {
        QString qsLine =
            bRaw ? tr("%1 个原始文件未能完整导出").arg(i32Failed) : tr("%1 个片段未能完整导出").arg(i32Failed);
        if (pWorker->mfRemovedPartialCount() > 0)
            qsLine += tr("，未写完的文件已删除，原有文件未被改动");
        qslLines << qsLine;
    }
    const QHash<long, QList<QPair<qint64, qint64>>> hashZeroed = pWorker->mfZeroFilled();
    if (!hashZeroed.isEmpty()) {
        // Each zero-filled byte range is rounded up to whole 512-byte sectors. For example, the
        // range 0 to 1000 counts (1000 + 511) / 512 = 2 sectors.
        qint64 i64Sectors = 0;
        for (const QList<QPair<qint64, qint64>> &ql : hashZeroed)
            for (const QPair<qint64, qint64> &z : ql)
                i64Sectors += (z.second - z.first + 511) / 512;
        // QHash keys come in no fixed order, so the smallest id is chosen to give the example
        // range the same find on every run.
        long lFirst = hashZeroed.keys().first();
        for (long lId : hashZeroed.keys())
            lFirst = std::min(lFirst, lId);
        const QPair<qint64, qint64> zFirst = hashZeroed.value(lFirst).first();
        qslLines << tr("%1 个原始文件已损坏：共 %2 个无法读取的扇区以零写出（如 %3 的第 %4-%5 字节）")
                        .arg(hashZeroed.size())
                        .arg(i64Sectors)
                        .arg(QFileInfo(pWorker->mfOutputName(lFirst)).fileName())
                        .arg(zFirst.first)
                        .arg(zFirst.second);
    }
    if (pWorker->mfWasInterrupted())
        qslLines << tr("导出已按要求停止");
    // The lines are joined with a full stop and a newline, and the whole text ends with one more
    // full stop.
    return qslLines.join(tr("。\n")) + tr("。");
}

QString ProgressDialog::mfResultFolder() const
{
    const QString qsPath = m_pExportFiles->mfExportPath();
    // With separate files the export path is the folder itself; a merged export names a file, so
    // its folder is returned.
    return m_pExportFiles->mfSeparateFiles() ? qsPath : QFileInfo(qsPath).absolutePath();
}

void ProgressDialog::slotExportIsOver()
{
    // The caller's closing note, when set, goes on its own line after the outcome.
    mfFinish(m_qsClosingNote.isEmpty() ? mfResultText() : mfResultText() + QLatin1Char('\n') + m_qsClosingNote);
}

void ProgressDialog::slotExportFailed()
{
    mfFinish(tr("导出失败：扫描历史无法读取，没有写出任何文件。"));
}

void ProgressDialog::mfFinish(const QString &strText)
{
    // The message takes the progress box's place rather than sit on it.
    hide();
    // The box is parented to the dialog's parent, because the dialog itself is hidden and will be
    // deleted.
    QMessageBox box(QMessageBox::Information, tr("提示 "), strText, QMessageBox::Ok, parentWidget());
    QPushButton *pOpen = nullptr;
    const QString qsFolder = mfResultFolder();
    // The folder is offered only when something was written and the folder exists.
    if (!m_pExportFiles->mfWrittenIds().isEmpty() && QFileInfo(qsFolder).isDir())
        pOpen = box.addButton(tr("打开文件夹"), QMessageBox::ActionRole);
    box.exec();
    if (pOpen && box.clickedButton() == pOpen)
        CUiPrompt::mfOpenUrl(parentWidget(), QUrl::fromLocalFile(qsFolder), QDir::toNativeSeparators(qsFolder));
    // The dialog deletes itself once the message is closed, and its destructor then waits for the
    // worker.
    deleteLater();
}

void ProgressDialog::on_pushButton_clicked()
{
    // A worker that was never started will never announce an end, so the
    // button closes the dialog itself rather than sit there dead.
    if (!m_pExportFiles->isRunning() && !m_pExportFiles->isFinished()) {
        deleteLater();
        return;
    }
    // Only asks the worker to stop; the dialog stays open until the worker's end signal reaches
    // mfFinish.
    m_pExportFiles->m_bStop = true;
}

// The window is frameless and has no title bar, so a left-button drag anywhere on it moves it.
void ProgressDialog::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        pEvent->ignore();
        return;
    }
    // Keeps the pointer's offset from the window's top-left corner, so the window does not jump
    // when the move begins.
    m_ptDragOffset = pEvent->globalPos() - frameGeometry().topLeft();
    pEvent->accept();
}

void ProgressDialog::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!(pEvent->buttons() & Qt::LeftButton)) {
        pEvent->ignore();
        return;
    }
    // Places the window so the pointer keeps the offset it had when the press began.
    move(pEvent->globalPos() - m_ptDragOffset);
    pEvent->accept();
}
