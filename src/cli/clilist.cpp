/*
 * Lists every find in the open scan history as one line each, either JSON or tab-separated text.
 * The results and their loaded records are joined by find id. In JSON mode, two more joins by find
 * id add the card files stored earlier and the reassembly attempts. A photo tally taken over all
 * results then decides, for thumbnails only, whether the photo is lost. Text mode prints only the
 * fragment's own fields, through printFragment without flushing, and the stream is flushed once at
 * the end.
 */
#include "clicommands.h"
#include "clisupport.h"
#include "clifinds.h"

#include "CardFiles/cfindreassembly.h"
#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cphototally.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

int CCliList::mfRun()
{
    std::unique_ptr<QList<SShowInfo>> pResults = mfOpenHistory();
    if (!pResults)
        return g_i32ExitFailed;
    const RecordList pRecords = loadRecords(*pResults);
    if (!pRecords)
        return g_i32ExitFailed;

    if (!m_sOptions.bJson)
        m_out << "id\tsource\tstart\tend\tlength\twidth\theight\tcomplete\tpicture_end\traw_start\traw_end\traw_zero_"
                 "filled\n";
    // QHash::insert replaces, so if two records share an id, the later one is the one used.
    QHash<int32_t, const SFragmentFileInfo *> hashById;
    if (pRecords)
        for (const SFragmentFileInfo *p : *pRecords)
            hashById.insert(p->i32FileID, p);
    // The card's file that holds each find, when the card's files were read.
    std::vector<SStoredCardFile> vCardFiles;
    // A card file naming several finds is entered under each of them; if two card files name the
    // same find, the later one wins. Text output never reads this table, so it is filled only for
    // JSON.
    QHash<int32_t, const SStoredCardFile *> hashCardFile;
    if (m_sOptions.bJson && g_pSchedule->mfLoadCardFiles(&vCardFiles))
        for (const SStoredCardFile &c : vCardFiles)
            for (int32_t i32Id : c.sFile.vFindIds)
                hashCardFile.insert(i32Id, &c);
    // Whether a thumbnail's photo is gone needs every find of its raw file.
    CPhotoTally tally;
    // Every result is added before any is printed, because the lost-photo answer for one thumbnail
    // depends on all finds of its raw file.
    for (const SShowInfo &s : *pResults)
        tally.mfAdd(s);
    // A result with no matching record is printed with the fields of this default-constructed
    // record.
    const SFragmentFileInfo sEmpty;
    std::map<int32_t, SFindReassembly> mapReassembled;
    // Reassembly is searched only for JSON, since the text columns have no field for it.
    if (m_sOptions.bJson)
        mapReassembled = CFindReassembly::mfByFind(*pResults, *pRecords);
    for (const SShowInfo &s : *pResults) {
        const SFragmentFileInfo &f = *hashById.value(s.i32FileID, &sEmpty);
        if (m_sOptions.bJson) {
            // fragmentJson fills the reassembly and card-file keys with defaults; the inserts
            // below overwrite them for this find.
            QJsonObject o = fragmentJson(f, s);
            const auto it = mapReassembled.find(s.i32FileID);
            const SReassembly *pTried = it == mapReassembled.end() ? nullptr : &it->second.sTried;
            o.insert("reassembled", pTried && pTried->eResult == EReassembly::Reassembled);
            o.insert("reassembled_pieces", reassembledPiecesJson(pTried));
            addCardFileJson(hashCardFile.value(s.i32FileID), &o);
            // Null for every role except thumbnail.
            o.insert("photo_lost",
                     s.i32ContainerRole == RoleThumbnail ? QJsonValue(tally.mfPhotoLost(s)) : QJsonValue());
            m_out << QJsonDocument(o).toJson(QJsonDocument::Compact) << "\n";
        } else {
            printFragment(f, s, false, false);
        }
    }
    m_out.flush();
    return g_i32ExitOk;
}
