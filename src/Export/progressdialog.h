#pragma once
// The small frameless window that runs one export: a bar with the percentage,
// a button that stops the export, and a closing message that says how it
// ended. It owns its export worker and deletes itself once the user has read
// that message.

#include "Export/sprogress.h"

#include <QDialog>
#include <QPoint>

class CExportFiles;
class QMouseEvent;

namespace Ui
{
class ProgressDialog;
}

class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget *pParent = nullptr);
    ~ProgressDialog() override;

    // The caller connects its progress tick to the worker's slotShowProgress()
    // and starts the export through it.
    CExportFiles *mfExportFiles() const { return m_pExportFiles; }

    // The text the closing message shows for the worker's outcome.
    QString mfResultText() const;
    // The folder the closing message offers to open: where the files went.
    QString mfResultFolder() const;
    // A line the closing message adds after the outcome, for what the caller
    // did beside the export.
    void mfSetClosingNote(const QString &qsNote) { m_qsClosingNote = qsNote; }

public slots:
    void slotShowProgress(SProgress sProgress);
    void slotExportIsOver();

private slots:
    void on_pushButton_clicked();

public slots:
    // The worker could not load its records at all.
    void slotExportFailed();

protected:
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;

private:
    void mfFinish(const QString &strText);

    CExportFiles *m_pExportFiles = nullptr;
    QPoint m_ptDragOffset;
    Ui::ProgressDialog *ui = nullptr;
    double m_dProgress = 0.0;
    QString m_qsClosingNote;
};
