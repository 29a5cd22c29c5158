/*
 * Locates the user manual. It uses the file TARNWICK_MANUAL names when that is set; otherwise the
 * installed copy, reached from the executable's folder; otherwise the source tree's copy. An empty
 * string means none was found.
 */
#include "main/usermanual.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{
QString installedManual()
{
    // From libexec/tarnwick/ to share/tarnwick/manual/, as installed.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(TARNWICK_MANUAL_FROM_PROGRAM));
}

bool isFile(const QString &qsPath)
{
    return !qsPath.isEmpty() && QFileInfo(qsPath).isFile();
}
} // namespace

QString tarnwickExpectedManualPath()
{
    const QString qsChosen = qEnvironmentVariable("TARNWICK_MANUAL");
    return qsChosen.isEmpty() ? installedManual() : QFileInfo(qsChosen).absoluteFilePath();
}

QString tarnwickManualPath()
{
    // Once TARNWICK_MANUAL is set, its file is the only candidate.
    if (!qEnvironmentVariableIsEmpty("TARNWICK_MANUAL")) {
        const QString qsChosen = tarnwickExpectedManualPath();
        return isFile(qsChosen) ? qsChosen : QString();
    }
    for (const QString &qsPath : {installedManual(), QStringLiteral(TARNWICK_SOURCE_MANUAL)})
        if (isFile(qsPath))
            return qsPath;
    return QString();
}
