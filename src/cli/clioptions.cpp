#include "clioptions.h"

#include <QMap>

namespace
{
const QStringList g_qlCommands = {"scan", "resume", "list", "files", "export", "merge", "disks"};

// Which options each command takes.
const QMap<QString, QStringList> g_mapCommandOptions = {
    {"scan", {"--json", "--retry-reads", "--retry-seconds"}},
    {"resume", {"--json", "--retry-reads", "--retry-seconds", "--source"}},
    {"list", {"--json"}},
    {"files", {"--json"}},
    {"export", {"--all", "--to", "--as", "--overwrite"}},
    {"merge", {"--to", "--overwrite"}},
    {"disks", {}},
};
} // namespace

SCliOptions mfParseCliOptions(const QStringList &qlArguments)
{
    SCliOptions sOptions;
    QStringList qlOptionsSeen;
    for (int i = 0; i < qlArguments.size(); ++i) {
        const QString &strArg = qlArguments[i];
        if (strArg == "--help" || strArg == "-h") {
            sOptions.bHelp = true;
        } else if (strArg == "--version") {
            sOptions.bVersion = true;
        } else if (strArg == "--workdir" || strArg == "--to" || strArg == "--as") {
            if (i + 1 >= qlArguments.size() || qlArguments[i + 1].isEmpty()) {
                sOptions.strError = QString("%1 needs a value").arg(strArg);
                return sOptions;
            }
            QString &strValue = strArg == "--workdir" ? sOptions.strWorkDir
                                : strArg == "--to"    ? sOptions.strTo
                                                      : sOptions.strAs;
            strValue = qlArguments[++i];
            if (strArg != "--workdir")
                qlOptionsSeen << strArg;
            if (strArg == "--as" && !QStringList({"fragment", "picture", "raw", "file"}).contains(strValue)) {
                sOptions.strError = QString("--as takes fragment, picture, raw or file, not %1").arg(strValue);
                return sOptions;
            }
        } else if (strArg == "--source") {
            const QString strValue = i + 1 < qlArguments.size() ? qlArguments[i + 1] : QString();
            const int iEquals = strValue.indexOf(QLatin1Char('='));
            if (iEquals <= 0 || iEquals == strValue.size() - 1) {
                sOptions.strError = "--source needs OLD=NEW: the source's path in the history and where it is now";
                return sOptions;
            }
            sOptions.qlSources << qlArguments[++i];
            qlOptionsSeen << strArg;
        } else if (strArg == "--retry-reads" || strArg == "--retry-seconds") {
            bool bOk = false;
            const qint64 i64Value = i + 1 < qlArguments.size() ? qlArguments[i + 1].toLongLong(&bOk) : 0;
            if (!bOk || i64Value <= 0) {
                sOptions.strError = QString("%1 needs a whole number above 0").arg(strArg);
                return sOptions;
            }
            ++i;
            (strArg == "--retry-reads" ? sOptions.i64RetryReads : sOptions.i64RetrySeconds) = i64Value;
            qlOptionsSeen << strArg;
        } else if (strArg == "--overwrite") {
            sOptions.bOverwrite = true;
            qlOptionsSeen << strArg;
        } else if (strArg == "--json" || strArg == "--all") {
            (strArg == "--json" ? sOptions.bJson : sOptions.bAll) = true;
            qlOptionsSeen << strArg;
        } else if (strArg.startsWith("-") && strArg != "-") {
            sOptions.strError = QString("unknown option %1").arg(strArg);
            return sOptions;
        } else if (sOptions.strCommand.isEmpty()) {
            sOptions.strCommand = strArg;
        } else {
            sOptions.qlArgs << strArg;
        }
    }
    if (sOptions.bHelp || sOptions.bVersion)
        return sOptions;
    if (sOptions.strCommand.isEmpty()) {
        sOptions.strError = "no command given";
        return sOptions;
    }
    if (!g_qlCommands.contains(sOptions.strCommand)) {
        sOptions.strError = QString("unknown command %1").arg(sOptions.strCommand);
        return sOptions;
    }
    for (const QString &strOption : qlOptionsSeen) {
        if (!g_mapCommandOptions.value(sOptions.strCommand).contains(strOption)) {
            sOptions.strError = QString("%1 does not take %2").arg(sOptions.strCommand, strOption);
            return sOptions;
        }
    }

    const QString &c = sOptions.strCommand;
    bool bIdsNumeric = true;
    if (c == "export" || c == "merge") {
        for (const QString &strId : sOptions.qlArgs) {
            bool bOk = false;
            const long l = strId.toLong(&bOk);
            bIdsNumeric = bIdsNumeric && bOk && l > 0;
        }
    }
    if (c == "scan" && sOptions.qlArgs.isEmpty())
        sOptions.strError = "scan needs at least one source";
    else if ((c == "resume" || c == "list" || c == "files" || c == "disks") && !sOptions.qlArgs.isEmpty())
        sOptions.strError = QString("%1 takes no arguments").arg(c);
    else if (c == "export" && sOptions.bAll == !sOptions.qlArgs.isEmpty())
        sOptions.strError = "export needs either fragment ids or --all";
    else if (c == "merge" && sOptions.qlArgs.isEmpty())
        sOptions.strError = "merge needs at least one fragment id";
    else if ((c == "export" || c == "merge") && !bIdsNumeric)
        sOptions.strError = "fragment ids are positive whole numbers";
    else if ((c == "export" || c == "merge") && sOptions.strTo.isEmpty())
        sOptions.strError = QString("%1 needs --to").arg(c);
    return sOptions;
}

QString mfCliUsage(const QString &strCommand)
{
    if (strCommand == "scan")
        return "usage: tarnwick-cli [--workdir DIR] scan [--json] [--retry-reads N] [--retry-seconds S] SOURCE...\n"
               "Starts a new scan of the image files or devices given, in a new history\n"
               "(the previous history is kept as the backup), and scans them to the end.\n"
               "Found fragments are printed on stdout, one per line (JSON lines with --json);\n"
               "progress goes to stderr. Ctrl-C stops cleanly; 'resume' continues.\n"
               "Stretches that cannot be read are skipped, then read again sector by sector\n"
               "once the rest is done, with at most N reads (default 200000) and S seconds\n"
               "(default 300) per source; sectors still unreadable are listed on stderr.\n";
    if (strCommand == "resume")
        return "usage: tarnwick-cli [--workdir DIR] resume [--json] [--retry-reads N] [--retry-seconds S]\n"
               "                    [--source OLD=NEW]...\n"
               "Reopens the current history and continues its scan where it stopped,\n"
               "including the unreadable stretches it had still to read again.\n"
               "A source that cannot be opened, or whose size changed, is named and nothing\n"
               "is scanned (exit 1); the scan stays where it stopped until the source is back.\n"
               "--source OLD=NEW reads the source stored as OLD from NEW from now on (an\n"
               "image moved, a card under another device name): NEW must have OLD's size and\n"
               "the same bytes next to where the scan stopped, or it is refused. Histories\n"
               "written before those bytes were kept are matched by size alone.\n";
    if (strCommand == "list")
        return "usage: tarnwick-cli [--workdir DIR] list [--json]\n"
               "Lists the fragments stored in the current history: id, source, start, end,\n"
               "length, width and height; whether the picture decoded whole (complete: yes,\n"
               "no, or - when the history does not know), where the picture ends, and the\n"
               "range of the raw file that holds it (- when there is none), and the\n"
               "stretches of that raw file that could not be read (raw_zero_filled; with\n"
               "--json also raw_damaged). With --json, once 'files' has read the card's\n"
               "files, also the name, path, modified time and deleted state of the card's\n"
               "file that holds the find (null when none proved whole holds it); the\n"
               "offset of the raw file's container that names the picture, intact or not\n"
               "(container), whether the picture is its preview, thumbnail or full-size\n"
               "JPEG (picture_role), and for a thumbnail whether its photo is gone: no\n"
               "full-size JPEG found and its preview not found there or its raw file not\n"
               "intact (photo_lost; scan --json leaves it out), and\n"
               "the time taken and the camera from the raw file's header or the picture's\n"
               "own Exif block (taken, camera; null when unknown).\n";
    if (strCommand == "export")
        return "usage: tarnwick-cli [--workdir DIR] export (ID... | --all) [--as fragment|picture|raw|file] --to DIR\n"
               "                    [--overwrite]\n"
               "Writes each find into DIR, named by its id:\n"
               "  fragment  the fragment's bytes as found, NNNNNN.ARW (the default)\n"
               "  picture   the picture up to its true end, NNNNNN.jpg\n"
               "  raw       the whole raw file that holds the picture, NNNNNN-raw.ARW; both\n"
               "            finds of one raw file give one file; finds without a raw\n"
               "            file are not written (with --all only counted, not failed);\n"
               "            a damaged raw file gets zeros where it could not be read\n"
               "  (picture and raw: once 'files' has read the card, a find inside a card file\n"
               "  proved whole carries its name too, NNNNNN-DSC01436.ARW / .jpg)\n"
               "  file      the card's own files that 'files' proves whole, under their card\n"
               "            folders and names (DCIM/100MSDCF/DSC01436.ARW) with the card's\n"
               "            time: every one with --all, else those that hold the finds given\n"
               "A file of that name with other contents is left alone and named on stderr\n"
               "(exit 1) unless --overwrite is given; one with the same contents counts as\n"
               "written. Files are complete or absent: a copy that fails leaves nothing.\n";
    if (strCommand == "files")
        return "usage: tarnwick-cli [--workdir DIR] files [--json]\n"
               "Reads the FAT or exFAT file systems of the history's sources, deleted files\n"
               "and folders left by a quick format included, and checks each ARW and JPEG\n"
               "file by its bytes: an ARW file must pass the same judgement as a raw file\n"
               "the scan finds, a JPEG must decode whole. Lists path, size, modified time,\n"
               "live or deleted, the verdict (whole, or why not), and the finds inside it.\n"
               "The reading is kept with the history ('list --json' then names each find's\n"
               "file). Only files proved whole are written by 'export --as file'. A deleted name\n"
               "whose first letter was lost gets it from its folder's other names where\n"
               "they agree (name_guessed), else '_'.\n";
    if (strCommand == "merge")
        return "usage: tarnwick-cli [--workdir DIR] merge ID... --to FILE [--overwrite]\n"
               "Concatenates the fragments' bytes, in the order given, into FILE.\n"
               "An existing FILE with other contents is left alone unless --overwrite is given.\n";
    if (strCommand == "disks")
        return "usage: tarnwick-cli disks\n"
               "Lists the disks and volumes that can be opened for reading.\n";
    return "usage: tarnwick-cli [--workdir DIR] COMMAND [OPTIONS] [ARGS]\n"
           "\n"
           "Commands:\n"
           "  scan SOURCE...          scan image files or devices in a new history\n"
           "  resume                  continue the scan of the current history\n"
           "  list                    list the fragments found so far\n"
           "  files                   list the card's own files, each checked by its bytes\n"
           "  export ID...|--all      write finds into a folder (--to DIR, --as fragment|picture|raw|file)\n"
           "  merge ID...             concatenate fragments into one file (--to FILE)\n"
           "  disks                   list readable disks and volumes\n"
           "\n"
           "Options:\n"
           "  --workdir DIR           keep the history (Save/) and thumbnails (thumb/) in DIR;\n"
           "                          other relative paths still start from the current folder\n"
           "  --json                  machine-readable output (scan, resume, list, files)\n"
           "  --retry-reads N         at most N rereads of unreadable stretches per source (scan, resume)\n"
           "  --retry-seconds S       at most S seconds of such rereads per source (scan, resume)\n"
           "  --source OLD=NEW        read a source of the history from a new path (resume)\n"
           "  --overwrite             replace existing files with other contents (export, merge)\n"
           "  -h, --help              this text, or a command's with COMMAND --help\n"
           "  --version               the version of tarnwick-cli\n"
           "\n"
           "Exit codes: 0 success, 1 some work failed, 2 usage error, 130 interrupted.\n";
}
