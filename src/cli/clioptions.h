#pragma once
// The command line of tarnwick-cli, parsed into one value.

#include <QString>
#include <QStringList>

struct SCliOptions
{
    QString strCommand;         // scan, resume, list, export, merge, disks
    QStringList qlArgs;         // positional arguments of the command
    QString strWorkDir;         // --workdir
    QString strTo;              // --to
    QString strAs = "fragment"; // --as: fragment, picture or raw (export)
    bool bJson = false;         // --json
    bool bAll = false;          // --all
    bool bOverwrite = false;    // --overwrite
    bool bHelp = false;         // --help / -h
    bool bVersion = false;      // --version
    // --retry-reads / --retry-seconds: the bound on rereading unreadable
    // stretches per source; 0 keeps the engine's default.
    qint64 i64RetryReads = 0;
    qint64 i64RetrySeconds = 0;
    // --source OLD=NEW (resume, repeatable): read a source of the task from
    // another path; relative paths are taken from strCallerDir.
    QStringList qlSources;
    QString strCallerDir;
    QString strError; // non-empty when the command line is wrong
};

SCliOptions mfParseCliOptions(const QStringList &qlArguments);

// Usage text of one command, or of the tool when strCommand is empty or unknown.
QString mfCliUsage(const QString &strCommand);

// Exit codes.
constexpr int g_i32ExitOk = 0;
constexpr int g_i32ExitFailed = 1;
constexpr int g_i32ExitUsage = 2;
constexpr int g_i32ExitInterrupted = 130;
