/*
 * Matches each find to the reassembly attempt for its container. The records give the finds'
 * places, and those with a raw file become claims; containers are grouped per source and marked
 * whole when some find holds a raw file of them. CCardReassembly::mfContainers is asked once per
 * source for the containers that are not whole, and each find without a raw file of its own then
 * gets its container's attempt.
 */
#include "cfindreassembly.h"

#include "CardFiles/ccardreassembly.h"
#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"

#include <QHash>

#include <vector>

std::map<int32_t, SFindReassembly> CFindReassembly::mfByFind(const QList<SShowInfo> &qlResults,
                                                             const QList<SFragmentFileInfo *> &qlRecords)
{
    QHash<int32_t, const SFragmentFileInfo *> hashById;
    std::vector<SFindPlace> vFinds;
    for (const SFragmentFileInfo *f : qlRecords) {
        hashById.insert(f->i32FileID, f);
        // Only records with a path and a raw end become places, and so claims that reassembled
        // pieces may not overlap.
        if (f->pPath && f->i64RawEnd > 0)
            vFinds.push_back(SFindPlace{f->i32FileID, f->pPath, f->i64StartPos, f->i64EndPos, f->i32Complete == 1,
                                        f->i64RawStart, f->i64RawEnd, !f->vRawUnread.empty()});
    }
    // Per source, the containers: true when some find holds a whole raw
    // file of it, which leaves nothing to put together.
    std::map<std::string, std::map<int64_t, bool>> mapWhole;
    for (const SShowInfo &s : qlResults) {
        const SFragmentFileInfo *f = hashById.value(s.i32FileID);
        if (f && f->pPath && s.i64Container >= 0)
            mapWhole[f->pPath][s.i64Container] |= f->i64RawEnd > 0;
    }
    std::map<std::string, std::map<int64_t, SReassembly>> mapTried;
    for (const auto &source : mapWhole) {
        std::vector<int64_t> vHeaders;
        for (const auto &c : source.second)
            if (!c.second)
                vHeaders.push_back(c.first);
        // Each source gets an entry even with no headers left; mfContainers then returns an empty
        // map without reading.
        mapTried[source.first] = CCardReassembly::mfContainers(source.first, vHeaders, vFinds);
    }
    std::map<int32_t, SFindReassembly> mapOut;
    for (const SShowInfo &s : qlResults) {
        const SFragmentFileInfo *f = hashById.value(s.i32FileID);
        if (!f || !f->pPath || s.i64Container < 0 || f->i64RawEnd > 0)
            continue;
        const auto &mapSource = mapTried[f->pPath];
        const auto it = mapSource.find(s.i64Container);
        // Every find of the same container gets its own copy of that container's one attempt.
        if (it != mapSource.end())
            mapOut.emplace(s.i32FileID, SFindReassembly{f->pPath, it->second});
    }
    return mapOut;
}

bool CFindReassembly::mfOfHistory(const QList<SShowInfo> &qlResults, std::map<int32_t, SFindReassembly> *pOut,
                                  QString *pError)
{
    pOut->clear();
    // Without an open history this returns false and leaves pError untouched.
    if (!g_pSchedule)
        return false;
    QList<long> qlIds;
    qlIds.reserve(qlResults.size());
    for (const SShowInfo &s : qlResults)
        qlIds.append(s.i32FileID);
    const RecordList pRecords = HistoryRecords::load(qlIds, pError);
    if (!pRecords)
        return false;
    *pOut = mfByFind(qlResults, *pRecords);
    return true;
}

bool CFindReassembly::mfWorthTrying(const QList<SShowInfo> &qlResults)
{
    // True at the first find without a raw file of its own that lies in a container.
    for (const SShowInfo &s : qlResults)
        if (!s.bRawFile && s.i64Container >= 0)
            return true;
    return false;
}
