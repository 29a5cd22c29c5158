// The card's own files: 'files' lists them with the verdict on their bytes,
// 'export --as file' writes those proved whole under their card names.

#include "clicommands.h"
#include "clisupport.h"

#include "CardFiles/ccardfileexport.h"
#include "CardFiles/ccardreassembly.h"
#include "History/cscanhistory.h"
#include "History/cworkfolderlock.h"
#include "Save/cschedule_video.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <memory>

namespace
{
// Opens the current history, then gives its sources and its finds' places.
bool openSourcesAndFinds(std::vector<std::string> *pSources, std::vector<SFindPlace> *pFinds)
{
    restoreInterruptedStart();
    if (!openHistory())
        return false;
    QString strError;
    if (CCardFileExport::mfLoadHistory(pSources, pFinds, &strError))
        return true;
    err() << "tarnwick-cli: " << strError << "\n";
    return false;
}

QJsonValue timeJson(const SFsTime &t)
{
    const QString str = CCardFileTable::mfTimeText(t);
    return str.isEmpty() ? QJsonValue() : QJsonValue(str);
}

const char *kindName(ECardFileKind eKind)
{
    return eKind == ECardFileKind::Arw ? "arw" : eKind == ECardFileKind::Jpeg ? "jpeg" : "other";
}

QJsonObject fileJson(const std::string &strSource, const SCardFile &c, const SReassembly *pTried)
{
    QJsonArray aFinds, aExtents;
    for (int32_t i : c.vFindIds)
        aFinds.append(i);
    for (const SFsExtent &e : c.sFile.vExtents)
        aExtents.append(QJsonArray{double(e.i64Offset), double(e.i64Length)});
    return QJsonObject{{"source", QString::fromStdString(strSource)},
                       {"volume", c.i32Volume},
                       {"path", CCardFileExport::mfCardPath(c)},
                       {"folder", QString::fromStdString(c.sFile.strFolder)},
                       {"name", QString::fromStdString(c.strShownName)},
                       {"name_guessed", c.bFirstLetterGuessed},
                       {"name_first_lost", (c.sFile.u32NameFlags & NAME_FIRST_LOST) != 0},
                       {"size", double(c.sFile.i64Size)},
                       {"modified", timeJson(c.sFile.sModified)},
                       {"created", timeJson(c.sFile.sCreated)},
                       {"deleted", c.sFile.bDeleted},
                       {"orphan", c.sFile.bOrphan},
                       {"kind", kindName(c.eKind)},
                       {"verdict", cardVerdictName(c.eVerdict)},
                       {"proved_by", c.eVerdict != ECardVerdict::Whole ? QJsonValue()
                                     : c.bProvedByScan                 ? QJsonValue("scan")
                                                                       : QJsonValue("reading")},
                       {"why", c.strWhy.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(c.strWhy))},
                       {"finds", aFinds},
                       {"extents", aExtents},
                       {"reassembled", pTried && pTried->eResult == EReassembly::Reassembled},
                       {"reassembled_pieces", reassembledPiecesJson(pTried)},
                       // Why a file that failed its check was not put back together.
                       {"reassembly_failed",
                        pTried && pTried->eResult != EReassembly::Reassembled ? QJsonValue(QString("%1: %2").arg(
                            CRawReassembler::mfResultName(pTried->eResult), QString::fromStdString(pTried->strWhy)))
                                                                              : QJsonValue()}};
}

QString fileLine(const std::string &strSource, const SCardFile &c)
{
    QStringList qslFinds;
    for (int32_t i : c.vFindIds)
        qslFinds << QString::number(i);
    const QJsonValue vModified = timeJson(c.sFile.sModified);
    return QStringList{QString::fromStdString(strSource),
                       CCardFileExport::mfCardPath(c) + (c.bFirstLetterGuessed ? " (first letter guessed)" : ""),
                       QString::number(c.sFile.i64Size),
                       vModified.isNull() ? "-" : vModified.toString(),
                       c.sFile.bDeleted ? (c.sFile.bOrphan ? "orphan" : "deleted") : "live",
                       cardVerdictName(c.eVerdict),
                       qslFinds.isEmpty() ? "-" : qslFinds.join(','),
                       c.strWhy.empty() ? "-" : QString::fromStdString(c.strWhy)}
        .join('\t');
}

// What was read is kept with the history, for the finds' names and dates;
// a scan running in the folder keeps it to itself, and the reading then
// stays unstored.
bool mayStore()
{
    static const bool bMayWrite = [] {
        QString strError;
        if (CWorkFolderLock::mfAcquire(&strError))
            return true;
        err() << "tarnwick-cli: " << strError << "; the card's files are not stored with the history\n";
        return false;
    }();
    return bMayWrite;
}

void storeListing(const SCardListing &sListing)
{
    QString strError;
    if (mayStore() && !g_pSchedule->mfSaveCardFiles(sListing.strSource, sListing.vFiles, &strError))
        err() << "tarnwick-cli: " << strError << "\n";
}

void printNotes(const SCardListing &sListing)
{
    const QString strSource = QString::fromStdString(sListing.strSource);
    auto note = [&](const SFsNote &n) {
        err() << "tarnwick-cli: " << strSource << ": " << QString::fromStdString(n.strText);
        if (n.i64Offset >= 0)
            err() << " (at byte " << n.i64Offset << ")";
        err() << "\n";
    };
    for (const SFsNote &n : sListing.sListing.vNotes)
        note(n);
    for (const SFsVolume &v : sListing.sListing.vVolumes)
        for (const SFsNote &n : v.vNotes)
            note(n);
    if (sListing.sListing.vVolumes.empty())
        err() << "tarnwick-cli: " << strSource << ": no FAT or exFAT file system found\n";
}
} // namespace

int mfCliFiles(const SCliOptions &sOptions)
{
    std::vector<std::string> vSources;
    std::vector<SFindPlace> vFinds;
    if (!openSourcesAndFinds(&vSources, &vFinds))
        return g_i32ExitFailed;

    if (!sOptions.bJson)
        out() << "source\tpath\tsize\tmodified\tstate\tverdict\tfinds\twhy\n";
    int32_t i32Failed = 0;
    size_t uFiles = 0, uWhole = 0, uReassembled = 0, uTried = 0;
    double dSearch = 0;
    for (const std::string &strSource : vSources) {
        SCardListing sListing;
        if (!CCardFiles::mfRead(strSource, vFinds, &sListing)) {
            err() << "tarnwick-cli: cannot open " << QString::fromStdString(strSource) << "\n";
            ++i32Failed;
            continue;
        }
        printNotes(sListing);
        storeListing(sListing);
        const std::map<size_t, SReassembly> mapTried = CCardReassembly::mfCardFiles(sListing, vFinds);
        for (size_t i = 0; i < sListing.vFiles.size(); ++i) {
            const SCardFile &c = sListing.vFiles[i];
            const auto it = mapTried.find(i);
            const SReassembly *pTried = it == mapTried.end() ? nullptr : &it->second;
            uReassembled += pTried && pTried->eResult == EReassembly::Reassembled ? 1 : 0;
            uTried += pTried ? 1 : 0;
            dSearch += pTried ? pTried->dSeconds : 0;
            if (sOptions.bJson)
                out() << QJsonDocument(fileJson(strSource, c, pTried)).toJson(QJsonDocument::Compact) << "\n";
            else
                out() << fileLine(strSource, c) << "\n";
            uWhole += c.eVerdict == ECardVerdict::Whole ? 1 : 0;
        }
        uFiles += sListing.vFiles.size();
    }
    out().flush();
    err() << uFiles << " files on the card" << (vSources.size() == 1 ? "" : "s") << ", " << uWhole << " proved whole\n";
    if (uTried > 0)
        err() << "looked for the pieces of " << uTried << " file" << (uTried == 1 ? "" : "s")
              << " that failed their check in " << QString::number(dSearch, 'f', 2) << " s\n";
    if (uReassembled > 0)
        err() << uReassembled << " file" << (uReassembled == 1 ? "" : "s")
              << " the card no longer chains can be reassembled from its pieces ('export --as file' writes "
              << (uReassembled == 1 ? "it" : "them") << ")\n";
    return i32Failed == 0 ? g_i32ExitOk : g_i32ExitFailed;
}

int mfCliExportCardFiles(const SCliOptions &sOptions)
{
    std::vector<std::string> vSources;
    std::vector<SFindPlace> vFinds;
    if (!openSourcesAndFinds(&vSources, &vFinds))
        return g_i32ExitFailed;
    if (!QDir().mkpath(sOptions.strTo)) {
        err() << "tarnwick-cli: cannot create the folder " << sOptions.strTo << "\n";
        return g_i32ExitFailed;
    }
    QSet<int32_t> setWanted;
    for (const QString &strId : sOptions.qlArgs)
        setWanted.insert(strId.toInt());

    SCardExportReport sReport;
    CCardFileExport::mfRun(vSources, vFinds, sOptions.strTo, sOptions.bOverwrite, sOptions.bAll, setWanted, mayStore(),
                           &sReport);
    for (const QString &strPlace : sReport.qslRefused)
        err() << "tarnwick-cli: " << strPlace << " exists with other contents; left alone (--overwrite replaces it)\n";
    for (const QString &strWhy : sReport.qslFailed)
        err() << "tarnwick-cli: " << strWhy << "\n";
    for (const QString &strPlace : sReport.qslReassembled)
        err() << "tarnwick-cli: " << strPlace << " reassembled from its pieces and proved whole\n";
    QList<int32_t> qlUncovered;
    for (int32_t i : setWanted)
        if (!sReport.setCovered.contains(i))
            qlUncovered << i;
    std::sort(qlUncovered.begin(), qlUncovered.end());
    for (int32_t i : qlUncovered)
        err() << "tarnwick-cli: fragment " << i << " lies in no file of the card that was written whole\n";
    err() << sReport.i32Written << " of " << sReport.i32Offered << " card files written to " << sOptions.strTo << "\n";
    const int32_t i32Unproved = int32_t(sReport.qlUnproved.size());
    if (i32Unproved > 0)
        err() << i32Unproved << " picture file" << (i32Unproved == 1 ? "" : "s")
              << " of the card could not be proved whole and " << (i32Unproved == 1 ? "was" : "were")
              << " not written ('files' says why)\n";
    return sReport.mfAllWritten() && qlUncovered.isEmpty() ? g_i32ExitOk : g_i32ExitFailed;
}
