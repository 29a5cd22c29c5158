// Everything tarnwick-cli offers, declared once: its options, and its verbs
// with the options each takes, their usage texts and the command class that
// runs them. The parser, the usage texts and main() are all read from here.

#include "clicommands.h"
#include "clioptions.h"

namespace
{
// Each verb's factory is one instantiation of this template. main() calls it with the parsed
// options and runs the command it returns, so every command class must be constructible from a
// const SCliOptions&.
template<class TCommand> std::unique_ptr<CCliCommand> makeCommand(const SCliOptions &sOptions)
{
    return std::make_unique<TCommand>(sOptions);
}

// One builder per kind of value, so that each option below reads as one line.
SCliOption flag(const QString &strName, bool SCliOptions::*pbTarget, const QString &strHelp = QString())
{
    // The braces fill SCliOption's members by position, so all five builders must change together
    // if those members are reordered. A flag takes no value (ECliValue::None) and writes to a bool
    // member of SCliOptions. Each builder leaves the option tied to its verbs; general() changes
    // that afterwards.
    return {strName, QString(), ECliValue::None, pbTarget, QString(), {}, QString(), false, strHelp};
}

// With no help text, as for --to, the option stays out of the tool's own usage text and is shown
// only in the usage of the verbs that take it.
SCliOption text(const QString &strName, QString SCliOptions::*pstrTarget, const QString &strValueName = QString(),
                const QString &strHelp = QString())
{
    return {strName, QString(), ECliValue::Text, pstrTarget, strValueName, {}, QString(), false, strHelp};
}

// A choice never has a help text, so it always appears only under its verbs. qlChoices holds the
// words it offers; for --as these are fragment, picture, raw and file.
SCliOption choice(const QString &strName, QString SCliOptions::*pstrTarget, const QStringList &qlChoices)
{
    return {strName, QString(), ECliValue::Choice, pstrTarget, QString(), qlChoices, QString(), false, QString()};
}

// A count fills a qint64 member; --retry-reads, for example, names its value N in the usage and
// states the limit in its help.
SCliOption count(const QString &strName, qint64 SCliOptions::*pi64Target, const QString &strValueName,
                 const QString &strHelp)
{
    return {strName, QString(), ECliValue::Count, pi64Target, strValueName, {}, QString(), false, strHelp};
}

// A pair such as --source OLD=NEW fills a QStringList member. strValueMeaning explains the two
// halves, apart from the help line that says what the option does.
SCliOption pathPair(const QString &strName, QStringList SCliOptions::*pqlTarget, const QString &strValueName,
                    const QString &strValueMeaning, const QString &strHelp)
{
    // PathPair is the only kind that carries a value meaning; every other builder passes an empty
    // text in that slot.
    return {strName, QString(), ECliValue::PathPair, pqlTarget, strValueName, {}, strValueMeaning, false, strHelp};
}

// Taken with any verb or none, under its name or strAlias.
SCliOption general(SCliOption sOption, const QString &strAlias = QString())
{
    // sOption is taken by value, so a builder's result can be wrapped inline. Once marked general,
    // the option is accepted with any verb or with none.
    sOption.bGeneral = true;
    // An empty alias, as for --workdir and --version, leaves only the long name; --help also
    // answers to -h.
    sOption.strAlias = strAlias;
    return sOption;
}
} // namespace

// In the order of the tool's usage text; those without help are shown in the
// usage of the verbs that take them.
const std::vector<SCliOption> g_vecCliOptions = {
    general(text("--workdir", &SCliOptions::strWorkDir, "DIR",
                 "keep the history (Save/) and thumbnails (thumb/) in DIR;\n"
                 "other relative paths still start from the current folder")),
    flag("--json", &SCliOptions::bJson, "machine-readable output"),
    count("--retry-reads", &SCliOptions::i64RetryReads, "N", "at most N rereads of unreadable stretches per source"),
    count("--retry-seconds", &SCliOptions::i64RetrySeconds, "S", "at most S seconds of such rereads per source"),
    pathPair("--source", &SCliOptions::qlSources, "OLD=NEW", "the source's path in the history and where it is now",
             "read a source of the history from a new path"),
    flag("--overwrite", &SCliOptions::bOverwrite, "replace existing files with other contents"),
    general(flag("--help", &SCliOptions::bHelp, "this text, or a command's with COMMAND --help"), "-h"),
    general(flag("--version", &SCliOptions::bVersion, "the version of tarnwick-cli")),
    text("--to", &SCliOptions::strTo),
    choice("--as", &SCliOptions::strAs, {"fragment", "picture", "raw", "file"}),
    flag("--all", &SCliOptions::bAll),
};

// Each verb gives, in order: its name, the options it accepts, the options it requires (export and
// merge both need --to), the kind of bare arguments, their placeholder, a one-line summary, the
// usage line, the long help, the factory, and two flags. The first flag is true only for scan, the
// second for every verb but disks. This matches main(), which makes source arguments absolute
// under bSourcePaths and creates Save/ and thumb/ under bWorkFiles.
const std::vector<SCliVerb> g_vecCliVerbs = {
    {"scan",
     {"--json", "--retry-reads", "--retry-seconds"},
     {},
     ECliArgs::Sources,
     "SOURCE...",
     "scan image files or devices in a new history",
     "[--json] [--retry-reads N] [--retry-seconds S] SOURCE...",
     "Starts a new scan of the image files or devices given, in a new history\n"
     "(the previous history is kept as the backup), and scans them to the end.\n"
     "Found fragments are printed on stdout, one per line (JSON lines with --json);\n"
     "progress goes to stderr. Ctrl-C stops cleanly; 'resume' continues.\n"
     "Stretches that cannot be read are skipped, then read again sector by sector\n"
     "once the rest is done, with at most N reads (default 200000) and S seconds\n"
     "(default 300) per source; sectors still unreadable are listed on stderr.\n",
     makeCommand<CCliScan>,
     true,
     true},
    {"resume",
     {"--json", "--retry-reads", "--retry-seconds", "--source"},
     {},
     ECliArgs::None,
     "",
     "continue the scan of the current history",
     "[--json] [--retry-reads N] [--retry-seconds S]\n"
     "[--source OLD=NEW]...",
     "Reopens the current history and continues its scan where it stopped,\n"
     "including the unreadable stretches it had still to read again.\n"
     "A source that cannot be opened, or whose size changed, is named and nothing\n"
     "is scanned (exit 1); the scan stays where it stopped until the source is back.\n"
     "--source OLD=NEW reads the source stored as OLD from NEW from now on (an\n"
     "image moved, a card under another device name): NEW must have OLD's size and\n"
     "the same bytes next to where the scan stopped, or it is refused. Histories\n"
     "written before those bytes were kept are matched by size alone.\n",
     makeCommand<CCliResume>,
     false,
     true},
    {"list",
     {"--json"},
     {},
     ECliArgs::None,
     "",
     "list the fragments found so far",
     "[--json]",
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
     "own Exif block (taken, camera; null when unknown).\n",
     makeCommand<CCliList>,
     false,
     true},
    {"files",
     {"--json"},
     {},
     ECliArgs::None,
     "",
     "list the card's own files, each checked by its bytes",
     "[--json]",
     "Reads the FAT or exFAT file systems of the history's sources, deleted files\n"
     "and folders left by a quick format included, and checks each ARW and JPEG\n"
     "file by its bytes: an ARW file must pass the same judgement as a raw file\n"
     "the scan finds, a JPEG must decode whole. Lists path, size, modified time,\n"
     "live or deleted, the verdict (whole, or why not), and the finds inside it.\n"
     "The reading is kept with the history ('list --json' then names each find's\n"
     "file). Only files proved whole are written by 'export --as file'. A deleted name\n"
     "whose first letter was lost gets it from its folder's other names where\n"
     "they agree (name_guessed), else '_'.\n",
     makeCommand<CCliFiles>,
     false,
     true},
    {"export",
     {"--all", "--to", "--as", "--overwrite"},
     {"--to"},
     ECliArgs::IdsOrAll,
     "ID...|--all",
     "write finds into a folder (--to DIR, --as fragment|picture|raw|file)",
     "(ID... | --all) [--as fragment|picture|raw|file] --to DIR\n"
     "[--overwrite]",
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
     "written. Files are complete or absent: a copy that fails leaves nothing.\n",
     // The card's own files are written whole, not as finds.
     [](const SCliOptions &sOptions) {
         // The --as value picks the class when the command is made. "file" goes to
         // CCliExportCardFiles, while fragment, picture, raw, or no --as at all goes to
         // CCliExport. So "export --all --as file --to D" writes the card's proven files rather
         // than the finds.
         return sOptions.strAs == "file" ? makeCommand<CCliExportCardFiles>(sOptions)
                                         : makeCommand<CCliExport>(sOptions);
     },
     false,
     true},
    {"merge",
     {"--to", "--overwrite"},
     {"--to"},
     ECliArgs::Ids,
     "ID...",
     "concatenate fragments into one file (--to FILE)",
     "ID... --to FILE [--overwrite]",
     "Concatenates the fragments' bytes, in the order given, into FILE.\n"
     "An existing FILE with other contents is left alone unless --overwrite is given.\n",
     makeCommand<CCliExport>,
     false,
     true},
    {"disks",
     {},
     {},
     ECliArgs::None,
     "",
     "list readable disks and volumes",
     "",
     "Lists the disks and volumes that can be opened for reading.\n",
     makeCommand<CCliDisks>,
     false,
     false},
};
