/*
 * Parses the command line into one SCliOptions and builds the usage texts, both driven by the
 * tables g_vecCliOptions and g_vecCliVerbs. Parsing first sorts each argument: a known option
 * (with its value), an unknown dash word (an error), the command (the first plain word) or a
 * positional argument. Then, unless help or version was asked for, it looks up the verb, checks
 * each non-general option seen against that verb, and applies the verb's argument and
 * required-option rules. The first complaint stops everything and is left in strError. Usage is
 * either one verb's text or the whole tool's list.
 */
#include "clioptions.h"

namespace
{
// Where a command's name starts on the lines of its usage, and where the
// descriptions start in the tool's lists of commands and options.
const QString g_strUsageLead = "usage: tarnwick-cli ";
// Labels are padded to 24 columns after a 2-space indent, so descriptions start at column 26; a
// longer label is not cut and pushes its description right.
constexpr int g_iListIndent = 2;
constexpr int g_iListLabelWidth = 24;

// Exact match on the name or the alias, in table order; an empty alias is skipped, so an empty
// argument cannot match it.
const SCliOption *findOption(const QString &strArg)
{
    for (const SCliOption &sOption : g_vecCliOptions) {
        if (strArg == sOption.strName || (!sOption.strAlias.isEmpty() && strArg == sOption.strAlias))
            return &sOption;
    }
    return nullptr;
}

const SCliVerb *findVerb(const QString &strName)
{
    for (const SCliVerb &sVerb : g_vecCliVerbs) {
        if (strName == sVerb.strName)
            return &sVerb;
    }
    return nullptr;
}

// "a, b or c"
QString spokenList(const QStringList &qlWords)
{
    // With fewer than two words the result is the single word, or empty; e.g. {"a","b","c"} gives
    // "a, b or c".
    if (qlWords.size() < 2)
        return qlWords.join(QString());
    return qlWords.mid(0, qlWords.size() - 1).join(", ") + " or " + qlWords.last();
}

// Reads the option at qlArguments[*pi] into sOptions, moving *pi past its
// value. Returns the complaint when the value is missing or wrong.
QString takeOption(const SCliOption &sOption, const QStringList &qlArguments, int *pi, SCliOptions *pOptions)
{
    // The next argument is taken as the value whatever it looks like, so "--to --json" sets strTo
    // to "--json".
    const bool bHasValue = *pi + 1 < qlArguments.size();
    const QString strValue = bHasValue ? qlArguments[*pi + 1] : QString();
    switch (sOption.eValue) {
    // Returns before the increment at the end, so a switch consumes no following argument.
    case ECliValue::None:
        pOptions->*std::get<bool SCliOptions::*>(sOption.target) = true;
        return QString();
    case ECliValue::Text:
    case ECliValue::Choice:
        // Catches both a missing value and an empty one.
        if (strValue.isEmpty())
            return QString("%1 needs a value").arg(sOption.strName);
        if (sOption.eValue == ECliValue::Choice && !sOption.qlChoices.contains(strValue))
            return QString("%1 takes %2, not %3").arg(sOption.strName, spokenList(sOption.qlChoices), strValue);
        pOptions->*std::get<QString SCliOptions::*>(sOption.target) = strValue;
        break;
    case ECliValue::PathPair: {
        // Only a '=' with text on both sides passes: "a=b" gives 1 and passes; "=b" gives 0, "a="
        // ends in '=' and no '=' gives -1, and all three are refused. The whole value is stored,
        // including any further '='.
        const int iEquals = strValue.indexOf(QLatin1Char('='));
        if (iEquals <= 0 || iEquals == strValue.size() - 1)
            return QString("%1 needs %2: %3").arg(sOption.strName, sOption.strValueName, sOption.strValueMeaning);
        (pOptions->*std::get<QStringList SCliOptions::*>(sOption.target)) << strValue;
        break;
    }
    case ECliValue::Count: {
        bool bOk = false;
        // A missing value leaves bOk false, so it gets the same complaint as "0", "-5" or "x".
        const qint64 i64Value = bHasValue ? strValue.toLongLong(&bOk) : 0;
        if (!bOk || i64Value <= 0)
            return QString("%1 needs a whole number above 0").arg(sOption.strName);
        pOptions->*std::get<qint64 SCliOptions::*>(sOption.target) = i64Value;
        break;
    }
    }
    // Steps over the consumed value; the caller's loop then moves on to the argument after it.
    ++*pi;
    return QString();
}

// The complaint about the verb's arguments and required options, if any.
QString checkVerb(const SCliVerb &sVerb, const SCliOptions &sOptions, const QStringList &qlOptionsSeen)
{
    const QStringList &qlArgs = sOptions.qlArgs;
    switch (sVerb.eArgs) {
    case ECliArgs::None:
        if (!qlArgs.isEmpty())
            return QString("%1 takes no arguments").arg(sVerb.strName);
        break;
    case ECliArgs::Sources:
        if (qlArgs.isEmpty())
            return QString("%1 needs at least one source").arg(sVerb.strName);
        break;
    case ECliArgs::Ids:
        if (qlArgs.isEmpty())
            return QString("%1 needs at least one fragment id").arg(sVerb.strName);
        break;
    case ECliArgs::IdsOrAll:
        // Refused when --all is given together with ids, and also when neither is given.
        if (sOptions.bAll == !qlArgs.isEmpty())
            return QString("%1 needs either fragment ids or --all").arg(sVerb.strName);
        break;
    }
    if (sVerb.eArgs == ECliArgs::Ids || sVerb.eArgs == ECliArgs::IdsOrAll) {
        for (const QString &strId : qlArgs) {
            bool bOk = false;
            // Each id must parse as a whole number above 0; "0", "-3" and "7a" are refused.
            const long lId = strId.toLong(&bOk);
            if (!bOk || lId <= 0)
                return "fragment ids are positive whole numbers";
        }
    }
    // qlOptionsSeen holds only non-general options, so a general option can never meet a
    // requirement here.
    for (const QString &strRequired : sVerb.qlRequired) {
        if (!qlOptionsSeen.contains(strRequired))
            return QString("%1 needs %2").arg(sVerb.strName, strRequired);
    }
    return QString();
}

// "[--workdir DIR] ", offered by the verbs that work in the working directory.
QString workDirHint()
{
    // The first general option that takes text supplies the hint; with none, the hint is empty.
    for (const SCliOption &sOption : g_vecCliOptions) {
        if (sOption.bGeneral && sOption.eValue == ECliValue::Text)
            return QString("[%1 %2] ").arg(sOption.strName, sOption.strValueName);
    }
    return QString();
}

// One line of the tool's lists: the label, then its description; the
// description's further lines are set under its first.
QString listLine(const QString &strLabel, QString strText)
{
    // For label "scan" and text "a\nb": two spaces, "scan" padded to 24, "a", then a newline, 26
    // spaces and "b", then a final newline.
    const QString strIndent(g_iListIndent, QLatin1Char(' '));
    strText.replace("\n", "\n" + strIndent + QString(g_iListLabelWidth, QLatin1Char(' ')));
    return strIndent + strLabel.leftJustified(g_iListLabelWidth) + strText + "\n";
}

QString verbUsage(const SCliVerb &sVerb)
{
    QString strUsage = g_strUsageLead + (sVerb.bWorkFiles ? workDirHint() : QString()) + sVerb.strName;
    if (!sVerb.strSynopsis.isEmpty()) {
        QString strSynopsis = sVerb.strSynopsis;
        // Continuation lines of the synopsis are indented by the length of g_strUsageLead, so they
        // line up under the command name.
        strSynopsis.replace("\n", "\n" + QString(g_strUsageLead.size(), QLatin1Char(' ')));
        strUsage += " " + strSynopsis;
    }
    return strUsage + "\n" + sVerb.strHelp;
}

QString toolUsage()
{
    QString strUsage = g_strUsageLead + workDirHint() + "COMMAND [OPTIONS] [ARGS]\n\nCommands:\n";
    for (const SCliVerb &sVerb : g_vecCliVerbs) {
        const QString strLabel =
            sVerb.strArgsBrief.isEmpty() ? sVerb.strName : sVerb.strName + " " + sVerb.strArgsBrief;
        strUsage += listLine(strLabel, sVerb.strSummary);
    }
    strUsage += "\nOptions:\n";
    for (const SCliOption &sOption : g_vecCliOptions) {
        // Options with no help line are left out of the tool's list and shown only in their verbs'
        // usage.
        if (sOption.strHelp.isEmpty())
            continue;
        QString strLabel = sOption.strAlias.isEmpty() ? sOption.strName : sOption.strAlias + ", " + sOption.strName;
        if (!sOption.strValueName.isEmpty())
            strLabel += " " + sOption.strValueName;
        // Collects the verbs whose option lists name this option; it is appended only to
        // non-general options, because general ones go with any verb.
        QStringList qlTakenBy;
        for (const SCliVerb &sVerb : g_vecCliVerbs) {
            if (sVerb.qlOptions.contains(sOption.strName))
                qlTakenBy << sVerb.strName;
        }
        strUsage +=
            listLine(strLabel, sOption.bGeneral ? sOption.strHelp
                                                : QString("%1 (%2)").arg(sOption.strHelp, qlTakenBy.join(", ")));
    }
    // The exit codes come from the same constants that the commands return.
    return strUsage
           + QString("\nExit codes: %1 success, %2 some work failed, %3 usage error, %4 interrupted.\n")
                 .arg(g_i32ExitOk)
                 .arg(g_i32ExitFailed)
                 .arg(g_i32ExitUsage)
                 .arg(g_i32ExitInterrupted);
}
} // namespace

SCliOptions mfParseCliOptions(const QStringList &qlArguments)
{
    SCliOptions sOptions;
    QStringList qlOptionsSeen; // those to check against the verb, in the order given
    // takeOption may advance i past an option's value, so this loop does not always move one step
    // at a time.
    for (int i = 0; i < qlArguments.size(); ++i) {
        const QString &strArg = qlArguments[i];
        if (const SCliOption *pOption = findOption(strArg)) {
            sOptions.strError = takeOption(*pOption, qlArguments, &i, &sOptions);
            if (!sOptions.strError.isEmpty())
                return sOptions;
            // General options are not recorded, so they are never checked against the verb.
            if (!pOption->bGeneral)
                qlOptionsSeen << pOption->strName;
        } else if (strArg.startsWith("-") && strArg != "-") {
            sOptions.strError = QString("unknown option %1").arg(strArg);
            return sOptions;
        } else if (sOptions.strCommand.isEmpty()) {
            sOptions.strCommand = strArg;
        } else {
            sOptions.qlArgs << strArg;
        }
    }
    // Help and version skip every command check, so "--help" with no command is accepted and pVerb
    // stays null.
    if (sOptions.bHelp || sOptions.bVersion)
        return sOptions;
    if (sOptions.strCommand.isEmpty()) {
        sOptions.strError = "no command given";
        return sOptions;
    }
    const SCliVerb *pVerb = findVerb(sOptions.strCommand);
    if (!pVerb) {
        sOptions.strError = QString("unknown command %1").arg(sOptions.strCommand);
        return sOptions;
    }
    // Checked in the order given, so the first option the verb does not take is the one named.
    for (const QString &strOption : qlOptionsSeen) {
        if (!pVerb->qlOptions.contains(strOption)) {
            sOptions.strError = QString("%1 does not take %2").arg(pVerb->strName, strOption);
            return sOptions;
        }
    }
    sOptions.strError = checkVerb(*pVerb, sOptions, qlOptionsSeen);
    // pVerb is set only when no complaint was found.
    if (sOptions.strError.isEmpty())
        sOptions.pVerb = pVerb;
    return sOptions;
}

QString mfCliUsage(const QString &strCommand)
{
    // An empty or unknown name finds no verb and gets the tool's usage.
    const SCliVerb *pVerb = findVerb(strCommand);
    return pVerb ? verbUsage(*pVerb) : toolUsage();
}
