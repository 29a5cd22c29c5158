/*
 * Turns a scan history into files written out of the card. mfLoadHistory gathers the distinct
 * sources and where each find's picture and raw data lie. mfRun then reads each source's file
 * systems through CCardFiles, writing each wanted file proved whole as soon as it is checked and
 * collecting the rest. Once a source's listing is complete, mfWriteReassembled tries to put the
 * collected files back together from their pieces. One CCardFileWriter spans all sources, and
 * every outcome is counted in one SCardExportReport.
 */
#include "ccardfileexport.h"

#include "CardFiles/ccardfilewriter.h"
#include "CardFiles/ccardreassembly.h"
#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"

#include <set>

bool CCardFileExport::mfLoadHistory(std::vector<std::string> *pSources, std::vector<SFindPlace> *pFinds,
                                    QString *pError)
{
    QList<STaskInfo> qlTask;
    if (!g_pSchedule->mfLoadTaskInfo(&qlTask, pError))
        return false;
    // A set of seen paths keeps the first occurrence of each source, so task order is kept and
    // duplicates are dropped. Tasks without a path are skipped.
    std::set<std::string> setSeen;
    for (const STaskInfo &t : qlTask)
        if (t.pPath && setSeen.insert(t.pPath).second)
            pSources->push_back(t.pPath);

    QList<SShowInfo> qlResults;
    if (!CScanHistory::mfLoadResults(&qlResults, nullptr, pError))
        return false;
    QList<long> qlIds;
    // Every result of the history is loaded by its file id; records without a path are skipped
    // below.
    for (const SShowInfo &s : qlResults)
        qlIds.append(s.i32FileID);
    // A find's end is its picture end when that lies after its start, and the fragment end
    // otherwise: a find starting at 1000 with picture end 0 and end 9000 gets 9000. Raw start and
    // end become -1 when no raw end is recorded, and any unread raw range marks the raw data
    // damaged.
    const RecordList pRecords = HistoryRecords::load(qlIds, pError);
    if (!pRecords)
        return false;
    // A fragment runs on past its picture, into whatever follows on the
    // card; the picture itself is what a file must hold.
    for (const SFragmentFileInfo *f : *pRecords)
        if (f->pPath)
            pFinds->push_back(SFindPlace{f->i32FileID, f->pPath, f->i64StartPos,
                                         f->i64PictureEnd > f->i64StartPos ? f->i64PictureEnd : f->i64EndPos,
                                         f->i32Complete == 1, f->i64RawEnd > 0 ? f->i64RawStart : -1,
                                         f->i64RawEnd > 0 ? f->i64RawEnd : -1, !f->vRawUnread.empty()});
    return true;
}

void CCardFileExport::mfWriteReassembled(const SCardListing &sListing, const std::vector<SFindPlace> &vFinds,
                                         const std::vector<size_t> &vBroken, CCardFileWriter *pWriter,
                                         SCardExportReport *pReport)
{
    // Called once with every broken index, after the whole listing is known. Files it did not try
    // are missing from the map.
    const std::map<size_t, SReassembly> mapTried = CCardReassembly::mfCardFiles(sListing, vFinds, &vBroken);
    for (size_t i : vBroken) {
        const SCardFile &c = sListing.vFiles[i];
        const auto it = mapTried.find(i);
        std::vector<unsigned char> vBytes;
        // A file is offered only if reassembly succeeded, its pieces could be read from the
        // source, and the bytes total exactly the size the file system gives. Anything short of
        // that is reported as unproved with the verdict and reason of its check.
        if (it == mapTried.end() || it->second.eResult != EReassembly::Reassembled
            || !CRawReassembler::mfReadPieces(sListing.strSource.c_str(), it->second.vPieces, &vBytes)
            || int64_t(vBytes.size()) != c.sFile.i64Size) {
            pReport->qlUnproved.append({mfCardPath(c), c.eVerdict, QString::fromStdString(c.strWhy)});
            continue;
        }
        ++pReport->i32Offered;
        const QString strPlace = pWriter->mfPlace(c);
        // The writer reads through this callback. It refuses any range outside the reassembled
        // bytes, so a read past the end fails instead of copying.
        const FnReadFile fnRead = [&vBytes](int64_t i64At, unsigned char *pBuffer, int64_t i64Length) {
            if (i64At < 0 || i64Length < 0 || i64At + i64Length > int64_t(vBytes.size()))
                return false;
            std::copy(vBytes.begin() + i64At, vBytes.begin() + i64At + i64Length, pBuffer);
            return true;
        };
        QString strWhy;
        // AlreadyThere counts as written, since the folder already holds these exact bytes.
        switch (pWriter->mfWrite(strPlace, c.sFile.i64Size, fnRead, c.sFile.sModified, &strWhy)) {
        case CCardFileWriter::EWrite::Written:
        case CCardFileWriter::EWrite::AlreadyThere:
            ++pReport->i32Written;
            pReport->qslReassembled << strPlace;
            break;
        case CCardFileWriter::EWrite::Refused:
            pReport->qslRefused << strPlace;
            break;
        case CCardFileWriter::EWrite::Failed:
            pReport->qslFailed << strWhy;
            break;
        }
    }
}

QString CCardFileExport::mfCardPath(const SCardFile &c)
{
    const QString strName = QString::fromStdString(c.strShownName);
    // Files at the card's root have an empty folder and show the name alone, without a leading
    // slash.
    return c.sFile.strFolder.empty() ? strName : QString::fromStdString(c.sFile.strFolder) + '/' + strName;
}

QHash<long, QString> CCardFileExport::mfCardBasesOfFinds(const std::vector<SStoredCardFile> &vFiles)
{
    // Room for the id and the extension within what any target takes.
    constexpr int MAX_BASE_CHARS = 128;
    QHash<long, QString> hashBases;
    for (const SStoredCardFile &s : vFiles) {
        // Only files proved whole that hold at least one find give a base.
        if (s.sFile.eVerdict != ECardVerdict::Whole || s.sFile.vFindIds.empty())
            continue;
        QString strBase = CCardFileWriter::mfSafeComponent(s.sFile.strShownName.empty() ? s.sFile.sFile.strName
                                                                                        : s.sFile.strShownName);
        // A dot at position 0 is left alone, so a name such as ".hidden" keeps all of it as its
        // base.
        const int i32Dot = strBase.lastIndexOf('.');
        if (i32Dot > 0)
            strBase.truncate(i32Dot);
        // Cuts to 128 UTF-16 units, or one fewer when the last kept unit would be the first half
        // of a surrogate pair, so no character is split.
        if (strBase.size() > MAX_BASE_CHARS)
            strBase.truncate(strBase.at(MAX_BASE_CHARS - 1).isHighSurrogate() ? MAX_BASE_CHARS - 1 : MAX_BASE_CHARS);
        // The first whole file to claim an id keeps it; later files holding the same find do not
        // replace its base.
        for (int32_t i32Id : s.sFile.vFindIds)
            if (!hashBases.contains(i32Id))
                hashBases.insert(i32Id, strBase);
    }
    return hashBases;
}

void CCardFileExport::mfRun(const std::vector<std::string> &vSources, const std::vector<SFindPlace> &vFinds,
                            const QString &strFolder, bool bOverwrite, bool bAll, const QSet<int32_t> &setWanted,
                            bool bStore, SCardExportReport *pReport,
                            const std::function<void(size_t, size_t)> &fnProgress, const std::atomic<bool> *pbStop)
{
    *pReport = SCardExportReport();
    // One writer serves every source, so names placed for earlier sources stay taken, and a later
    // file with the same path gets a numbered suffix.
    CCardFileWriter writer(strFolder, bOverwrite);
    for (const std::string &strSource : vSources) {
        // The stop flag is tested before each source, inside the callback before writing, before
        // reassembly and storage, and once more at the end.
        if (pbStop && *pbStop) {
            pReport->bStopped = true;
            return;
        }
        SCardListing sListing;
        std::vector<size_t> vBroken; // wanted files that failed their check
        const bool bOpened = CCardFiles::mfRead(
            strSource, vFinds, &sListing, [&](size_t i, const SCardFile &c, const FnReadFile &fnRead) {
                // Progress counts from 1: the fifth file of 40 reports (5, 40).
                if (fnProgress)
                    fnProgress(i + 1, sListing.vFiles.size());
                // Other kinds and empty files are neither written nor reported.
                if (c.eKind == ECardFileKind::Other || c.eVerdict == ECardVerdict::Empty)
                    return;
                // A file is wanted when all files are, or when any find it holds is in setWanted.
                // A file holding no find is wanted only with bAll.
                bool bWanted = bAll;
                for (int32_t i32Id : c.vFindIds)
                    bWanted = bWanted || setWanted.contains(i32Id);
                if (!bWanted || (pbStop && *pbStop))
                    return;
                // CodingUnproved files are written like whole ones but listed in qslNotChecked
                // once written. Every other verdict that is not Whole waits for reassembly.
                const bool bNotChecked = c.eVerdict == ECardVerdict::CodingUnproved;
                if (c.eVerdict != ECardVerdict::Whole && !bNotChecked) {
                    vBroken.push_back(i);
                    return;
                }
                ++pReport->i32Offered;
                const QString strPlace = writer.mfPlace(c);
                QString strWhy;
                switch (writer.mfWrite(strPlace, c.sFile.i64Size, fnRead, c.sFile.sModified, &strWhy)) {
                case CCardFileWriter::EWrite::Written:
                case CCardFileWriter::EWrite::AlreadyThere:
                    ++pReport->i32Written;
                    for (int32_t i32Id : c.vFindIds)
                        pReport->setCovered.insert(i32Id);
                    if (bNotChecked)
                        pReport->qslNotChecked << strPlace;
                    break;
                case CCardFileWriter::EWrite::Refused:
                    pReport->qslRefused << strPlace;
                    break;
                case CCardFileWriter::EWrite::Failed:
                    pReport->qslFailed << strWhy;
                    break;
                }
            });
        // A source that cannot be opened is reported, and the next source is tried.
        if (!bOpened) {
            pReport->qslFailed << "cannot open " + QString::fromStdString(strSource);
            continue;
        }
        // Only now are all the files that claim clusters known.
        if (!vBroken.empty() && !(pbStop && *pbStop))
            mfWriteReassembled(sListing, vFinds, vBroken, &writer, pReport);
        QString strError;
        // The listing is stored only when asked and not stopped. A failed store is reported but
        // does not end the run.
        if (bStore && !(pbStop && *pbStop) && !g_pSchedule->mfSaveCardFiles(strSource, sListing.vFiles, &strError))
            pReport->qslFailed << strError;
    }
    if (pbStop && *pbStop)
        pReport->bStopped = true;
}
