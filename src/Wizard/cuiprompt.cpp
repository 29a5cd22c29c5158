#include "Wizard/cuiprompt.h"

#include <QFileDialog>

namespace
{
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
} // namespace

QMessageBox::StandardButton CUiPrompt::mfInformation(QWidget *pParent, const QString &qsTitle, const QString &qsText,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    if (informationHandler())
        return informationHandler()(pParent, qsTitle, qsText, buttons, defaultButton);
    return QMessageBox::information(pParent, qsTitle, qsText, buttons, defaultButton);
}

QStringList CUiPrompt::mfOpenFileNames(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory,
                                       const QString &qsFilter)
{
    if (openFileNamesHandler())
        return openFileNamesHandler()(pParent, qsCaption, qsDirectory, qsFilter);
    return QFileDialog::getOpenFileNames(pParent, qsCaption, qsDirectory, qsFilter);
}

QString CUiPrompt::mfExistingDirectory(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory)
{
    if (existingDirectoryHandler())
        return existingDirectoryHandler()(pParent, qsCaption, qsDirectory);
    return QFileDialog::getExistingDirectory(pParent, qsCaption, qsDirectory,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString CUiPrompt::mfSaveFileName(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory,
                                  const QString &qsFilter)
{
    if (saveFileNameHandler())
        return saveFileNameHandler()(pParent, qsCaption, qsDirectory, qsFilter);
    return QFileDialog::getSaveFileName(pParent, qsCaption, qsDirectory, qsFilter);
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
