/*
 * Sends each prompt to the handler a setter installed, or else to the standard Qt dialog with the
 * same arguments, and returns that answer. Each handler is a function-local static that stays
 * empty until set, so an empty one means the real dialog runs. Dialogs given no parent take one
 * from mfParentOrActive. mfOpenUrl's fallback box also goes through mfInformation, so an installed
 * information handler answers it as well.
 */
#include "Wizard/cuiprompt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPushButton>

namespace
{
// Built on its first call, so a setter that runs before any prompt still finds the handler
// constructed.
CUiPrompt::InformationHandler &informationHandler()
{
    static CUiPrompt::InformationHandler handler;
    return handler;
}

CUiPrompt::OpenFileNamesHandler &openFileNamesHandler()
{
    static CUiPrompt::OpenFileNamesHandler handler;
    return handler;
}

CUiPrompt::ExistingDirectoryHandler &existingDirectoryHandler()
{
    static CUiPrompt::ExistingDirectoryHandler handler;
    return handler;
}

CUiPrompt::SaveFileNameHandler &saveFileNameHandler()
{
    static CUiPrompt::SaveFileNameHandler handler;
    return handler;
}
CUiPrompt::ChoiceHandler &choiceHandler()
{
    static CUiPrompt::ChoiceHandler handler;
    return handler;
}
} // namespace

QWidget *CUiPrompt::mfParentOrActive(QWidget *pParent)
{
    // window() is the top-level window holding pParent, so the box centres over the whole window
    // and not over a child widget.
    if (pParent)
        return pParent->window();
    if (QWidget *pActive = QApplication::activeWindow())
        return pActive;
    // No window has the focus (the program is in the background): the
    // largest visible one is the main window.
    QWidget *pBest = nullptr;
    // The strict > keeps the first of two equally large windows; with no visible top-level window
    // the result is nullptr.
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (pWidget->isVisible() && (!pBest || pWidget->width() * pWidget->height() > pBest->width() * pBest->height()))
            pBest = pWidget;
    return pBest;
}

int CUiPrompt::mfChoice(QWidget *pParent, const QString &qsTitle, const QString &qsText, const QStringList &qslChoices)
{
    if (choiceHandler())
        return choiceHandler()(pParent, qsTitle, qsText, qslChoices);
    // NoButton leaves the box with only the buttons added below.
    QMessageBox box(QMessageBox::Question, qsTitle, qsText, QMessageBox::NoButton, mfParentOrActive(pParent));
    QList<QPushButton *> qlButtons;
    // Only the last choice gets RejectRole: for {"Save", "Discard", "Cancel"}, Cancel rejects and
    // the other two accept.
    for (int i = 0; i < qslChoices.size(); ++i)
        qlButtons.append(box.addButton(qslChoices.at(i),
                                       i + 1 == qslChoices.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    // With an empty list no button is added, and the fallback below returns -1.
    if (!qlButtons.isEmpty()) {
        box.setDefaultButton(qlButtons.first());
        // Escape presses the last, cancelling choice.
        box.setEscapeButton(qlButtons.last());
    }
    box.exec();
    // A box closed without a button gives a null clickedButton, so indexOf is -1 and the last
    // index is returned: 2 for three choices.
    const int i32Index = qlButtons.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
    return i32Index >= 0 ? i32Index : int(qslChoices.size()) - 1;
}

void CUiPrompt::mfSetChoiceHandler(ChoiceHandler handler)
{
    choiceHandler() = std::move(handler);
}

QMessageBox::StandardButton CUiPrompt::mfInformation(QWidget *pParent, const QString &qsTitle, const QString &qsText,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    if (informationHandler())
        return informationHandler()(pParent, qsTitle, qsText, buttons, defaultButton);
    return QMessageBox::information(mfParentOrActive(pParent), qsTitle, qsText, buttons, defaultButton);
}

QStringList CUiPrompt::mfOpenFileNames(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory,
                                       const QString &qsFilter)
{
    if (openFileNamesHandler())
        return openFileNamesHandler()(pParent, qsCaption, qsDirectory, qsFilter);
    return QFileDialog::getOpenFileNames(mfParentOrActive(pParent), qsCaption, qsDirectory, qsFilter);
}

QString CUiPrompt::mfExistingDirectory(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory)
{
    if (existingDirectoryHandler())
        return existingDirectoryHandler()(pParent, qsCaption, qsDirectory);
    return QFileDialog::getExistingDirectory(mfParentOrActive(pParent), qsCaption, qsDirectory,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString CUiPrompt::mfSaveFileName(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory,
                                  const QString &qsFilter)
{
    if (saveFileNameHandler())
        return saveFileNameHandler()(pParent, qsCaption, qsDirectory, qsFilter);
    return QFileDialog::getSaveFileName(mfParentOrActive(pParent), qsCaption, qsDirectory, qsFilter);
}

bool CUiPrompt::mfOpenUrl(QWidget *pParent, const QUrl &url, const QString &qsShown)
{
    if (QDesktopServices::openUrl(url))
        return true;
    // Goes through mfInformation so that a test's information handler answers this box too.
    mfInformation(
        pParent, QCoreApplication::translate("CUiPrompt", "提示 "),
        QCoreApplication::translate("CUiPrompt", "这台电脑的桌面没有可以打开它的程序，请手动打开：\n%1").arg(qsShown),
        QMessageBox::Ok);
    return false;
}

void CUiPrompt::mfSetInformationHandler(InformationHandler handler)
{
    informationHandler() = std::move(handler);
}

void CUiPrompt::mfSetOpenFileNamesHandler(OpenFileNamesHandler handler)
{
    openFileNamesHandler() = std::move(handler);
}

void CUiPrompt::mfSetExistingDirectoryHandler(ExistingDirectoryHandler handler)
{
    existingDirectoryHandler() = std::move(handler);
}

void CUiPrompt::mfSetSaveFileNameHandler(SaveFileNameHandler handler)
{
    saveFileNameHandler() = std::move(handler);
}
