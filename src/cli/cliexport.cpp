/*
 * Writes the finds named on the command line, or every find with --all, through the CExportFiles
 * worker, as fragments, pictures or raw files into a folder; merge always writes fragments and
 * creates no folder. The worker's end signal quits the Qt event loop that runs it, and only then
 * are its lists of written, refused, reassembled, zero-filled and nothing-to-write ids read. From
 * them each problem is reported on the error stream, a summary line is printed and the exit code
 * is chosen. Raw exports first get the put-back-together files from reassembledOf.
 */
#include "clicommands.h"
#include "clisupport.h"

#include "CardFiles/ccardfileexport.h"
#include "CardFiles/cfindreassembly.h"
#include "Export/cexportfiles.h"
#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

// The raw files of the requested finds that the scan could not prove whole
// but that were put back together, for the export worker to write; none
// when no requested find could have one.
static std::map<int32_t, SFindReassembly> reassembledOf(const QList<SShowInfo> &qlResults,
                                                        const QList<long> &qlRequested)
{
    // A set gives constant-time lookups, so filtering the results stays linear in the number of
    // finds.
    const QSet<long> setRequested(qlRequested.begin(), qlRequested.end());
    QList<SShowInfo> qlAsked;
    for (const SShowInfo &s : qlResults)
        if (setRequested.contains(s.i32FileID))
            qlAsked.append(s);
    // Checking the asked finds first spares loading the records when none could be reassembled.
    if (!CFindReassembly::mfWorthTrying(qlAsked))
        return {};
    // Every find's whole raw file is a claim the pieces may not overlap.
    const RecordList pRecords = loadRecords(qlResults);
    // No records means no reassembly; the raw export still goes ahead for the finds whole as
    // scanned.
    if (!pRecords)
        return {};
    // All results are passed, not only the asked ones, since every find's file limits where pieces
    // may lie.
    return CFindReassembly::mfByFind(qlResults, *pRecords);
}

int CCliExport::mfRun()
{
    // No history opened means nothing to export; the error is left to mfOpenHistory.
    std::unique_ptr<QList<SShowInfo>> pResults = mfOpenHistory();
    if (!pResults)
        return g_i32ExitFailed;

    const bool bMerge = m_sOptions.strCommand == "merge";
    auto *pIds = new QList<long>;
    if (m_sOptions.bAll)
        for (const SShowInfo &s : *pResults)
            pIds->append(s.i32FileID);
    else
        for (const QString &strId : m_sOptions.qlArgs)
            pIds->append(strId.toLong());
    // The requested ids are copied before the list goes to the worker, because every later count
    // and failure check is made against them.
    const QList<long> qlRequested = *pIds;
    if (!bMerge && !QDir().mkpath(m_sOptions.strTo)) {
        m_err << "tarnwick-cli: cannot create the folder " << m_sOptions.strTo << "\n";
        delete pIds;
        return g_i32ExitFailed;
    }

    CExportFiles worker;
    // A queued connection delivers quit through the event loop, so it takes effect inside exec
    // even if the worker finishes before exec starts.
    QObject::connect(&worker, &CExportFiles::signalExportOver, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Merge always writes fragments; an --as value other than "picture" or "raw" also falls back
    // to fragments.
    const EExportAs eAs = bMerge                          ? EExportAs::Fragment
                          : m_sOptions.strAs == "picture" ? EExportAs::Picture
                          : m_sOptions.strAs == "raw"     ? EExportAs::Raw
                                                          : EExportAs::Fragment;
    worker.mfSetExportAs(eAs);
    worker.mfSetCollision(m_sOptions.bOverwrite ? CExportFiles::ECollision::Replace : CExportFiles::ECollision::Refuse);
    std::vector<SStoredCardFile> vCardFiles;
    // Card file names are only used for picture and raw exports, and only when the card files
    // could be loaded.
    if (eAs != EExportAs::Fragment && g_pSchedule->mfLoadCardFiles(&vCardFiles))
        worker.mfSetCardNames(CCardFileExport::mfCardBasesOfFinds(vCardFiles));
    std::map<int32_t, SFindReassembly> mapReassembled;
    // The map is kept here as well, because the report on reassembled files below looks each one
    // up in it.
    if (eAs == EExportAs::Raw) {
        mapReassembled = reassembledOf(*pResults, qlRequested);
        worker.mfSetReassembled(mapReassembled);
    }
    worker.mfStartExport(pIds, m_sOptions.strTo, bMerge ? 0 : 1);
    QCoreApplication::exec();
    // The worker is waited for after the loop ends, so its result lists are complete before they
    // are read.
    worker.wait();

    const QStringList qslRefused = worker.mfRefusedNames();
    const QSet<QString> setRefused(qslRefused.begin(), qslRefused.end());
    for (const QString &strName : qslRefused)
        m_err << "tarnwick-cli: " << strName << " exists with other contents; left alone (--overwrite replaces it)\n";
    // Raw files the scan could not prove whole but that were put back
    // together from their pieces, each under the name of its first find.
    const QList<long> qlReassembled = worker.mfReassembledIds();
    for (long lId : qlReassembled) {
        const SReassembly &r = mapReassembled.at(int32_t(lId)).sTried;
        QStringList qslPieces;
        // Each piece is printed as its start and end byte in the source, as "4096-8191".
        for (const auto &p : r.vPieces)
            qslPieces << QString("%1-%2").arg(p.first).arg(p.second);
        m_err << "tarnwick-cli: " << QFileInfo(worker.mfOutputName(lId)).fileName() << " reassembled from "
              << r.vPieces.size() << " pieces (bytes " << qslPieces.join(", ") << " of the source) and proved whole\n";
    }
    const QList<long> qlWritten = worker.mfWrittenIds();
    const QList<long> qlNoRawIds = worker.mfNothingToWriteIds();
    const int32_t i32ReassembledFiles = int32_t(qlReassembled.size());
    // Each written id takes away its first request still open; sets keep
    // this linear in the number of finds.
    QList<long> qlFailed;
    {
        // Requested [5, 5, 7] with written [5] gives a count of 1 for 5: the first 5 uses it up,
        // so the second 5 and the 7 both fail.
        QHash<long, int> hashWritten;
        for (long lId : qlWritten)
            ++hashWritten[lId];
        for (long lId : qlRequested) {
            const auto it = hashWritten.find(lId);
            if (it != hashWritten.end() && it.value() > 0)
                --it.value();
            else
                qlFailed.append(lId);
        }
    }
    const QSet<long> qlNoRaw(qlNoRawIds.begin(), qlNoRawIds.end());
    // A card holds loose pictures beside its raw files: asked for all of
    // them, finds without a raw file are counted, not failed.
    int32_t i32NoRaw = 0;
    // Failed [3, 4] with 4 having no raw file leaves failed [3] and i32NoRaw 1.
    if (m_sOptions.bAll) {
        const int32_t i32Before = int32_t(qlFailed.size());
        qlFailed.erase(
            std::remove_if(qlFailed.begin(), qlFailed.end(), [&](long lId) { return qlNoRaw.contains(lId); }),
            qlFailed.end());
        i32NoRaw = i32Before - int32_t(qlFailed.size());
    }
    // Per-find messages are skipped when every failure could be a refusal already reported: 2
    // refused with 2 failed prints none, while 3 failed prints them, still leaving out the refused
    // names.
    if (qslRefused.isEmpty() || qlFailed.size() > qslRefused.size()) {
        const QString strPartial =
            worker.mfRemovedPartialCount() > 0 ? QString(" (the unfinished file was removed)") : QString();
        // Merge writes one target, so a failure is reported once, and not at all when a refusal
        // already explained it.
        if (bMerge && !qlFailed.isEmpty() && qslRefused.isEmpty())
            m_err << "tarnwick-cli: " << m_sOptions.strTo << " was not written" << strPartial << "\n";
        else if (!bMerge)
            for (long lId : qlFailed) {
                if (qlNoRaw.contains(lId))
                    m_err << "tarnwick-cli: fragment " << lId << " has no intact raw file; nothing written for it\n";
                else if (!setRefused.contains(worker.mfOutputName(lId)))
                    m_err << "tarnwick-cli: fragment " << lId << " was not written whole" << strPartial << "\n";
            }
    }
    const QHash<long, QList<QPair<qint64, qint64>>> hashZeroed = worker.mfZeroFilled();
    QList<long> qlZeroed = hashZeroed.keys();
    std::sort(qlZeroed.begin(), qlZeroed.end());
    for (long lId : qlZeroed) {
        qint64 i64Sectors = 0;
        QStringList qslBytes;
        for (const auto &z : hashZeroed.value(lId)) {
            // Each zeroed range is rounded up to whole 512-byte sectors: bytes 1000-1600 span 600
            // bytes, and (600 + 511) / 512 gives 2 sectors.
            i64Sectors += (z.second - z.first + 511) / 512;
            qslBytes << QString("%1-%2").arg(z.first).arg(z.second);
        }
        m_err << "tarnwick-cli: " << QFileInfo(worker.mfOutputName(lId)).fileName() << " is damaged: " << i64Sectors
              << " unreadable sector" << (i64Sectors == 1 ? "" : "s") << " of its raw data written as zeros (bytes "
              << qslBytes.join(", ") << " of the file)\n";
    }
    if (eAs == EExportAs::Raw) {
        // Files, not finds: a raw file's thumbnail and preview give one file.
        const int32_t i32Files = worker.mfWrittenFileCount();
        // The total is the written count plus the worker's failed count, so "1 raw file" is
        // singular only when that sum is one.
        m_err << i32Files << " of " << (i32Files + worker.mfFailedCount()) << " raw file"
              << (i32Files + worker.mfFailedCount() == 1 ? "" : "s") << " written to " << m_sOptions.strTo << "\n";
        if (i32ReassembledFiles > 0)
            m_err << i32ReassembledFiles << " of them reassembled from pieces the card no longer chains\n";
        const int32_t i32Shared = int32_t(worker.mfSharedIds().size());
        if (i32Shared > 0)
            m_err << i32Shared << (i32Shared == 1 ? " find shares its" : " finds share their")
                  << " raw file with another find\n";
    } else {
        // 10 requested, 2 without a raw file and 1 failed gives "7 of 8 fragments".
        m_err << (qlRequested.size() - i32NoRaw - qlFailed.size()) << " of " << (qlRequested.size() - i32NoRaw)
              << " fragments written to " << m_sOptions.strTo << "\n";
    }
    if (i32NoRaw > 0)
        m_err << i32NoRaw << (i32NoRaw == 1 ? " find has" : " finds have") << " no whole raw file\n";
    // Finds without a raw file under --all are counted above, not failed, so they alone never make
    // the exit a failure.
    return qlFailed.isEmpty() ? g_i32ExitOk : g_i32ExitFailed;
}
