/*
 * Locates the program's data: the installed data folder, found from the executable's own folder;
 * the manual, taken from the file TARNWICK_MANUAL names, or else the installed copy, or else the
 * source tree's copy; and the translations folder, which falls back to the build tree's.
 */
#include "main/datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{
bool isFile(const QString &qsPath)
{
    return !qsPath.isEmpty() && QFileInfo(qsPath).isFile();
}
} // namespace

QString tarnwickInstalledDataDir()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(TARNWICK_DATA_FROM_PROGRAM));
}

QString tarnwickExpectedManualPath()
{
    const QString qsChosen = qEnvironmentVariable("TARNWICK_MANUAL");
    return qsChosen.isEmpty() ? tarnwickInstalledDataDir() + QStringLiteral("/manual/index.html")
                              : QFileInfo(qsChosen).absoluteFilePath();
}

QString tarnwickManualPath()
{
    const QString qsExpected = tarnwickExpectedManualPath();
    // A set TARNWICK_MANUAL is final: if its file is missing, the result is empty rather than
    // another copy.
    if (!qEnvironmentVariableIsEmpty("TARNWICK_MANUAL"))
        return isFile(qsExpected) ? qsExpected : QString();
    for (const QString &qsPath : {qsExpected, QStringLiteral(TARNWICK_SOURCE_MANUAL)})
        if (isFile(qsPath))
            return qsPath;
    return QString();
}

QString tarnwickTranslationsDir()
{
    const QString qsInstalled = tarnwickInstalledDataDir() + QStringLiteral("/translations");
    // The build tree's folder is returned without checking that it exists.
    return QFileInfo(qsInstalled).isDir() ? qsInstalled : QStringLiteral(TARNWICK_BUILD_TRANSLATIONS);
}
