// 'files': the card's own files with the verdict on their bytes.

#include "clicommands.h"
#include "clisupport.h"

#include "CardFiles/ccardfileexport.h"
#include "CardFiles/ccardreassembly.h"
#include "Save/cschedule_video.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{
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

int CCliFiles::mfRun()
{
    std::vector<std::string> vSources;
    std::vector<SFindPlace> vFinds;
    if (!mfOpenCardHistory(&vSources, &vFinds))
        return g_i32ExitFailed;

    if (!m_sOptions.bJson)
        m_out << "source\tpath\tsize\tmodified\tstate\tverdict\tfinds\twhy\n";
    int32_t i32Failed = 0;
    size_t uFiles = 0, uWhole = 0, uReassembled = 0, uTried = 0;
    double dSearch = 0;
    for (const std::string &strSource : vSources) {
        SCardListing sListing;
        if (!CCardFiles::mfRead(strSource, vFinds, &sListing)) {
            m_err << "tarnwick-cli: cannot open " << QString::fromStdString(strSource) << "\n";
            ++i32Failed;
            continue;
        }
        printNotes(sListing);
        QString strError;
        if (mfMayStoreCardFiles() && !g_pSchedule->mfSaveCardFiles(sListing.strSource, sListing.vFiles, &strError))
            m_err << "tarnwick-cli: " << strError << "\n";
        const std::map<size_t, SReassembly> mapTried = CCardReassembly::mfCardFiles(sListing, vFinds);
        for (size_t i = 0; i < sListing.vFiles.size(); ++i) {
            const SCardFile &c = sListing.vFiles[i];
            const auto it = mapTried.find(i);
            const SReassembly *pTried = it == mapTried.end() ? nullptr : &it->second;
            uReassembled += pTried && pTried->eResult == EReassembly::Reassembled ? 1 : 0;
            uTried += pTried ? 1 : 0;
            dSearch += pTried ? pTried->dSeconds : 0;
            if (m_sOptions.bJson)
                m_out << QJsonDocument(fileJson(strSource, c, pTried)).toJson(QJsonDocument::Compact) << "\n";
            else
                m_out << fileLine(strSource, c) << "\n";
            uWhole += c.eVerdict == ECardVerdict::Whole ? 1 : 0;
        }
        uFiles += sListing.vFiles.size();
    }
    m_out.flush();
    m_err << uFiles << " files on the card" << (vSources.size() == 1 ? "" : "s") << ", " << uWhole << " proved whole\n";
    if (uTried > 0)
        m_err << "looked for the pieces of " << uTried << " file" << (uTried == 1 ? "" : "s")
              << " that failed their check in " << QString::number(dSearch, 'f', 2) << " s\n";
    if (uReassembled > 0)
        m_err << uReassembled << " file" << (uReassembled == 1 ? "" : "s")
              << " the card no longer chains can be reassembled from its pieces ('export --as file' writes "
              << (uReassembled == 1 ? "it" : "them") << ")\n";
    return i32Failed == 0 ? g_i32ExitOk : g_i32ExitFailed;
}
