#pragma once
// The pages' modal message boxes and file choosers. Every page asks through
// here, so that tests can answer in place of a user by installing a handler;
// without a handler the ordinary Qt dialogs run.

#include <QMessageBox>
#include <QUrl>
#include <QStringList>
#include <functional>

class CUiPrompt
{
public:
    using InformationHandler = std::function<QMessageBox::StandardButton(
        QWidget *pParent, const QString &qsTitle, const QString &qsText, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton)>;
    using OpenFileNamesHandler = std::function<QStringList(QWidget *pParent, const QString &qsCaption,
                                                           const QString &qsDirectory, const QString &qsFilter)>;
    using ExistingDirectoryHandler =
        std::function<QString(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory)>;
    using SaveFileNameHandler = std::function<QString(QWidget *pParent, const QString &qsCaption,
                                                      const QString &qsDirectory, const QString &qsFilter)>;

    using ChoiceHandler = std::function<int(QWidget *pParent, const QString &qsTitle, const QString &qsText,
                                            const QStringList &qslChoices)>;

    // A question with buttons of its own, in the order given; returns the
    // index of the one pressed, or the last (the one that cancels) when the
    // box is closed otherwise.
    static int mfChoice(QWidget *pParent, const QString &qsTitle, const QString &qsText, const QStringList &qslChoices);
    static void mfSetChoiceHandler(ChoiceHandler handler);

    // A parent for a box asked for without one: the active window, so the box
    // opens centred over the program rather than at a corner of the screen.
    static QWidget *mfParentOrActive(QWidget *pParent);

    static QMessageBox::StandardButton mfInformation(QWidget *pParent, const QString &qsTitle, const QString &qsText,
                                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QStringList mfOpenFileNames(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory,
                                       const QString &qsFilter);
    // A folder chooser that lists folders only and leaves links unresolved.
    static QString mfExistingDirectory(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory);
    static QString mfSaveFileName(QWidget *pParent, const QString &qsCaption, const QString &qsDirectory,
                                  const QString &qsFilter);

    // Opens a file, folder or address with the desktop's program for it.
    // Where the desktop has none, says so and shows qsShown (the path or
    // address) so that the user can open it by hand. Returns whether it opened.
    static bool mfOpenUrl(QWidget *pParent, const QUrl &url, const QString &qsShown);

    // An empty handler restores the real dialog.
    static void mfSetInformationHandler(InformationHandler handler);
    static void mfSetOpenFileNamesHandler(OpenFileNamesHandler handler);
    static void mfSetExistingDirectoryHandler(ExistingDirectoryHandler handler);
    static void mfSetSaveFileNameHandler(SaveFileNameHandler handler);
};
