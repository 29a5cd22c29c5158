#include "Export/progressdialog.h"

#include "Export/cexportfiles.h"
#include "ui_progressdialog.h"

#include <QMessageBox>
#include <QMouseEvent>

ProgressDialog::ProgressDialog(QWidget *pParent)
    : QDialog(pParent)
    , m_pExportFiles(new CExportFiles)
    , ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    ui->label->setText(QString::fromUtf8("正在导出..."));
    setWindowTitle(QString::fromUtf8("导出"));
    m_dProgress = 0.0;
    connect(m_pExportFiles, &CExportFiles::signalShowProgress, this, &ProgressDialog::slotShowProgress);
    connect(m_pExportFiles, &CExportFiles::signalExportOver, this, &ProgressDialog::slotExportIsOver);
    connect(m_pExportFiles, &CExportFiles::signalShowLoseOrSuccess, this, &ProgressDialog::slotExportFailed);
    show();
}

ProgressDialog::~ProgressDialog()
{
    m_pExportFiles->wait();
    delete m_pExportFiles;
    delete ui;
}

void ProgressDialog::slotShowProgress(SProgress sProgress)
{
    double dFraction = sProgress.dProgress;
    if (dFraction > 1.0)
        dFraction = 1.0;
    m_dProgress = dFraction;

    // The track is measured once, from the first dialog that shows progress,
    // and shared by every later one.
    static const int s_i32TrackWidth = width() - 40;
    ui->widget_2->resize(int(dFraction * s_i32TrackWidth + 20), 13);
    ui->pro->setText(QString::asprintf("%3.1f%%", dFraction * 100.0));
}

QString ProgressDialog::mfResultText() const
{
    if (m_pExportFiles->mfWasInterrupted())
        return QString::fromUtf8("导出已停止");
    const int32_t i32Failed = m_pExportFiles->mfFailedCount();
    if (i32Failed == 0)
        return QString::fromUtf8("成功");
    return QString::fromUtf8("导出完成，%1 个片段中有 %2 个未能完整导出").arg(m_pExportFiles->mfRequestedCount()).arg(i32Failed);
}

void ProgressDialog::slotExportIsOver()
{
    mfFinish(mfResultText());
}

void ProgressDialog::slotExportFailed()
{
    mfFinish(QString::fromUtf8("导出失败"));
}

void ProgressDialog::mfFinish(const QString &strText)
{
    QMessageBox::information(nullptr, QString::fromUtf8("提示 "), strText, QMessageBox::Yes);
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
    m_pExportFiles->m_bStop = true;
}

void ProgressDialog::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        pEvent->ignore();
        return;
    }
    m_ptDragOffset = pEvent->globalPos() - frameGeometry().topLeft();
    pEvent->accept();
}

void ProgressDialog::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!(pEvent->buttons() & Qt::LeftButton)) {
        pEvent->ignore();
        return;
    }
    move(pEvent->globalPos() - m_ptDragOffset);
    pEvent->accept();
}
