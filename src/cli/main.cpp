// tarnwick-cli: scan, resume, list and export from a terminal or a script,
// with the same history and files as the desktop program.

#include "clicommand.h"
#include "clioptions.h"
#include "Save/cschedule_video.h"
#include "tarnwickversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <csignal>
#include <cstdio>

namespace
{
// The image decoder reports every damaged candidate as a warning; on a
// terminal that is noise. TARNWICK_VERBOSE=1 shows it.
void quietMessages(QtMsgType eType, const QMessageLogContext &, const QString &strMessage)
{
    if (eType == QtCriticalMsg || eType == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(strMessage));
}
} // namespace

int main(int argc, char **argv)
{
    // A write past the file-size limit would otherwise end the process on
    // the spot, in the middle of an export and without a word; ignored, the
    // write fails like one on a full disk, and the export reports the
    // fragments it could not write.
    std::signal(SIGXFSZ, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("TARNWICK_VERBOSE"))
        qInstallMessageHandler(quietMessages);
    QCoreApplication app(argc, argv);
    QStringList qlArguments = app.arguments();
    qlArguments.removeFirst();
    SCliOptions sOptions = mfParseCliOptions(qlArguments);
    QTextStream err(stderr);

    if (sOptions.bVersion && !sOptions.bHelp) {
        QTextStream(stdout) << "tarnwick-cli " << TARNWICK_VERSION << "\n" << TARNWICK_LICENCE_NOTICE;
        return g_i32ExitOk;
    }
    if (sOptions.bHelp) {
        QTextStream(stdout) << mfCliUsage(sOptions.strCommand);
        return g_i32ExitOk;
    }
    if (!sOptions.strError.isEmpty()) {
        err << "tarnwick-cli: " << sOptions.strError << "\n\n" << mfCliUsage(sOptions.strCommand);
        return g_i32ExitUsage;
    }

    const SCliVerb *pVerb = sOptions.pVerb; // set whenever the command line is right

    // Sources and output paths are the caller's: resolve them before going
    // into the working directory.
    if (pVerb->bSourcePaths) {
        for (QString &strSource : sOptions.qlArgs)
            strSource = QFileInfo(strSource).absoluteFilePath();
    }
    sOptions.strCallerDir = QDir::currentPath();
    if (!sOptions.strTo.isEmpty())
        sOptions.strTo = QFileInfo(sOptions.strTo).absoluteFilePath();
    if (!sOptions.strWorkDir.isEmpty()) {
        if (!QDir().mkpath(sOptions.strWorkDir) || !QDir::setCurrent(sOptions.strWorkDir)) {
            err << "tarnwick-cli: cannot use " << sOptions.strWorkDir << " as the working directory\n";
            return g_i32ExitFailed;
        }
    }
    if (pVerb->bWorkFiles && (!QDir().mkpath("Save") || !QDir().mkpath("thumb"))) {
        err << "tarnwick-cli: cannot create Save/ and thumb/ in " << QDir::currentPath() << "\n";
        return g_i32ExitFailed;
    }

    g_pSchedule = new CSchedule; // lives as long as the process, as in the desktop program

    return pVerb->pfMake(sOptions)->mfRun();
}
