/*
 * Finds the manual, translations folder and settings file from the program's folder, the
 * TARNWICK_MANUAL variable and compiled-in source and build tree paths.
 */
#include "Wizard/datafiles.h"
#include "Wizard/uilanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{
bool isFile(const QString &qsPath)
{
    return !qsPath.isEmpty() && QFileInfo(qsPath).isFile();
}

bool inEnglish()
{
    return CUiLanguage::mfCurrent() == CUiLanguage::English;
}
} // namespace

QString tarnwickInstalledDataDir()
{
    // cleanPath collapses the '..' parts of the relative macro into one plain path.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QStringLiteral(TARNWICK_DATA_FROM_PROGRAM));
}

QString tarnwickExpectedManualPath()
{
    const QString qsChosen = qEnvironmentVariable("TARNWICK_MANUAL");
    // A relative name is made absolute against the current working folder.
    if (!qsChosen.isEmpty())
        return QFileInfo(qsChosen).absoluteFilePath();
    return tarnwickInstalledDataDir()
           + (inEnglish() ? QStringLiteral("/manual/index-en.html") : QStringLiteral("/manual/index.html"));
}

QString tarnwickManualPath()
{
    const QString qsExpected = tarnwickExpectedManualPath();
    // A set variable allows no fallback: a missing file gives an empty path.
    if (!qEnvironmentVariableIsEmpty("TARNWICK_MANUAL"))
        return isFile(qsExpected) ? qsExpected : QString();
    const QString qsSource = QStringLiteral(TARNWICK_SOURCE_DOCS)
                             + (inEnglish() ? QStringLiteral("/manual-en.html") : QStringLiteral("/manual.html"));
    // The installed copy is tried before the source tree's.
    for (const QString &qsPath : {qsExpected, qsSource})
        if (isFile(qsPath))
            return qsPath;
    return QString();
}

QString tarnwickTranslationsDir()
{
    const QString qsInstalled = tarnwickInstalledDataDir() + QStringLiteral("/translations");
    // Only the folder's existence is checked, not whether it holds any .qm file.
    return QFileInfo(qsInstalled).isDir() ? qsInstalled : QStringLiteral(TARNWICK_BUILD_TRANSLATIONS);
}

QString tarnwickSettingsFile()
{
    // Follows the working folder at the moment of the call.
    return QDir::current().absoluteFilePath(QStringLiteral("tarnwick.ini"));
}
