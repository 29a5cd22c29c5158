#pragma once
// The command line of tarnwick-cli, parsed into one value, and the one
// declaration of its verbs and options (cliverbs.cpp) that the parser, the
// usage texts and main() all read.

#include <QString>
#include <QStringList>
#include <memory>
#include <variant>
#include <vector>

class CCliCommand;
struct SCliVerb;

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
    // The verb strCommand names; set whenever strError is empty and neither
    // --help nor --version was given.
    const SCliVerb *pVerb = nullptr;
};

// What follows an option on the command line.
enum class ECliValue
{
    None,     // nothing: a switch
    Text,     // one non-empty word
    Choice,   // one of qlChoices
    PathPair, // OLD=NEW, both sides non-empty; the option may be repeated
    Count,    // a whole number above 0
};

struct SCliOption
{
    QString strName;
    QString strAlias; // a short form, or empty
    ECliValue eValue;
    // The field the option fills: a bool for a switch, a QString for Text and
    // Choice, a list appended to for PathPair, a number for Count.
    std::variant<bool SCliOptions::*, QString SCliOptions::*, QStringList SCliOptions::*, qint64 SCliOptions::*> target;
    QString strValueName;    // the value's name in the usage texts
    QStringList qlChoices;   // Choice
    QString strValueMeaning; // PathPair: what the two sides are, for its complaint
    // Taken with any verb, or with none, and never checked against the verb.
    bool bGeneral = false;
    // Its line among the tool's options, which appends the verbs taking it;
    // empty for an option shown only in its verbs' usage.
    QString strHelp;
};

// What a verb takes besides its options.
enum class ECliArgs
{
    None,
    Sources,  // at least one image file or device
    Ids,      // at least one fragment id
    IdsOrAll, // fragment ids, or --all instead
};

struct SCliVerb
{
    QString strName;
    QStringList qlOptions;  // the options it takes besides the general ones
    QStringList qlRequired; // of those, the ones it cannot do without
    ECliArgs eArgs;
    QString strArgsBrief; // its arguments in the tool's list of commands
    QString strSummary;   // its line there
    // Its usage line after the name (lines after the first are set under the
    // first), then the text below it.
    QString strSynopsis;
    QString strHelp;
    std::unique_ptr<CCliCommand> (*pfMake)(const SCliOptions &);
    bool bSourcePaths; // its arguments are paths, taken from the caller's directory
    bool bWorkFiles;   // it needs Save/ and thumb/ in the working directory
};

extern const std::vector<SCliOption> g_vecCliOptions;
extern const std::vector<SCliVerb> g_vecCliVerbs;

SCliOptions mfParseCliOptions(const QStringList &qlArguments);

// Usage text of one command, or of the tool when strCommand is empty or unknown.
QString mfCliUsage(const QString &strCommand);

// Exit codes.
constexpr int g_i32ExitOk = 0;
constexpr int g_i32ExitFailed = 1;
constexpr int g_i32ExitUsage = 2;
constexpr int g_i32ExitInterrupted = 130;
