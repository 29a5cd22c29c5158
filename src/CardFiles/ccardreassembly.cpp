/*
 * Puts back together raw and picture files whose chain the card no longer gives, by handing each
 * file's first byte to a reassembler with the cluster layout of its volume and the byte stretches
 * that belong to other files. mfClaimed gathers those stretches once per call, and mfGeometry
 * picks the volume that holds the header. mfCardFiles works through the listing's files that
 * failed their check; mfContainers works through bare header offsets from the scan. For raw files
 * a sector map is first filled from the open history, and that one map is shared by every raw file
 * of the call.
 */
#include "ccardreassembly.h"

#include "DeviceLibrary/kvbdevice.h"
#include "FileSystem/cfsreader.h"
#include "RawFile/cpicturereassembler.h"
#include "Save/cschedule_video.h"

#include <algorithm>

namespace
{
// What the scan judged of the source's sectors, as the open history keeps
// it, so that the search reads only what the scan did not see.
void knownFromHistory(const std::string &strSource, CRawSectorMap *pMap)
{
    // With no schedule, or when the facts cannot be loaded, the map is left as it was and the
    // reassembler has to read every sector itself.
    std::map<QString, SSectorFacts> mapFacts;
    if (!g_pSchedule || !g_pSchedule->mfLoadSectorFacts(&mapFacts))
        return;
    const auto it = mapFacts.find(QString::fromStdString(strSource));
    if (it != mapFacts.end())
        pMap->mfKnow(strSource.c_str(), KVBfIODeviceSizeThroughPath(strSource.c_str()), it->second);
}
} // namespace

SClusterGeometry CCardReassembly::mfGeometry(const SFsListing &sListing, int64_t i64At)
{
    // The offset must lie at or past the volume's data start and before the volume's end, and a
    // volume with no cluster size is passed over; the first volume that matches is used.
    for (const SFsVolume &v : sListing.vVolumes)
        if (i64At >= v.i64DataOffset && i64At < v.i64Offset + v.i64Length && v.i64ClusterSize > 0)
            return SClusterGeometry::mfBoundaries(v.i64ClusterSize, v.i64DataOffset);
    // The default geometry: no cluster boundaries are known.
    return SClusterGeometry();
}

ByteRanges CCardReassembly::mfClaimed(const SFsListing &sListing, const std::vector<SCardFile> &vFiles,
                                      const std::string &strSource, const std::vector<SFindPlace> &vFinds)
{
    ByteRanges vClaimed;
    const auto add = [&](const SFsFile &f) {
        for (const SFsExtent &e : f.vExtents)
            if (e.i64Length > 0)
                vClaimed.push_back({e.i64Offset, e.i64Offset + e.i64Length});
    };
    // Only live files whose extents are whole count; a deleted file's clusters may have been
    // reused since.
    for (const SFsVolume &v : sListing.vVolumes)
        for (const SFsFile &f : v.vFiles)
            if (!f.bDeleted && !f.bDirectory && f.bExtentsWhole)
                add(f);
    // A card file counts when its check proved it whole, or when it is live with whole extents;
    // the second case repeats files already added from the volumes, and those repeats are removed
    // below.
    for (const SCardFile &c : vFiles)
        if (c.eVerdict == ECardVerdict::Whole || (!c.sFile.bDeleted && !c.sFile.bDirectory && c.sFile.bExtentsWhole))
            add(c.sFile);
    // Finds on other sources, and empty or negative ranges, are left out.
    for (const SFindPlace &p : vFinds)
        if (p.strSource == strSource && p.i64RawStart >= 0 && p.i64RawEnd > p.i64RawStart)
            vClaimed.push_back({p.i64RawStart, p.i64RawEnd});
    // Sorting brings equal pairs together so that unique drops them; ranges that only overlap stay
    // as separate entries.
    std::sort(vClaimed.begin(), vClaimed.end());
    vClaimed.erase(std::unique(vClaimed.begin(), vClaimed.end()), vClaimed.end());
    return vClaimed;
}

std::map<size_t, SReassembly> CCardReassembly::mfCardFiles(const SCardListing &sListing,
                                                           const std::vector<SFindPlace> &vFinds,
                                                           const std::vector<size_t> *pOnly)
{
    std::map<size_t, SReassembly> mapOut;
    ByteRanges vClaimed;
    bool bClaimed = false;
    CRawSectorMap sectorMap;
    bool bKnown = false;
    for (size_t i = 0; i < sListing.vFiles.size(); ++i) {
        const SCardFile &c = sListing.vFiles[i];
        // Only checked files that failed their check, have extents and, with pOnly, are listed
        // there are tried.
        if (c.eKind == ECardFileKind::Other || c.eVerdict == ECardVerdict::Whole || c.eVerdict == ECardVerdict::Empty
            || c.eVerdict == ECardVerdict::NotChecked || c.sFile.vExtents.empty()
            || (pOnly && std::find(pOnly->begin(), pOnly->end(), i) == pOnly->end()))
            continue;
        // The claims are built on the first file that is tried, so a listing with nothing to try
        // costs no work.
        if (!bClaimed) {
            vClaimed = mfClaimed(sListing.sListing, sListing.vFiles, sListing.strSource, vFinds);
            bClaimed = true;
        }
        // Only the raw reassembler takes a sector map, so the history is loaded once, on the first
        // ARW file.
        if (!bKnown && c.eKind == ECardFileKind::Arw) {
            knownFromHistory(sListing.strSource, &sectorMap);
            bKnown = true;
        }
        // The first extent's offset is taken as the file's header.
        const int64_t i64Header = c.sFile.vExtents.front().i64Offset;
        // A live chain claims its own clusters; what is looked for here is
        // the file's own rest, so its own extents do not count against it.
        ByteRanges vOthers;
        for (const auto &r : vClaimed) {
            bool bOwn = false;
            for (const SFsExtent &e : c.sFile.vExtents)
                bOwn = bOwn || (r.first == e.i64Offset && r.second == e.i64Offset + e.i64Length);
            if (!bOwn)
                vOthers.push_back(r);
        }
        const SClusterGeometry sGeometry = mfGeometry(sListing.sListing, i64Header);
        SReassembly s = c.eKind == ECardFileKind::Arw
                            ? CRawReassembler::mfReassemble(sListing.strSource.c_str(), i64Header, sGeometry, vOthers,
                                                            SReassemblyBudget(), &sectorMap)
                            : CPictureReassembler::mfReassemble(sListing.strSource.c_str(), i64Header, i64Header,
                                                                c.sFile.i64Size, sGeometry, vOthers);
        if (s.eResult == EReassembly::Reassembled) {
            int64_t i64Length = 0;
            for (const auto &p : s.vPieces)
                i64Length += p.second - p.first;
            // For example, pieces [1000, 5000) and [9000, 10000) join to 5000 bytes; if the card
            // says 6000, the result becomes NotWhole and its pieces are dropped.
            if (i64Length != c.sFile.i64Size) {
                s.eResult = EReassembly::NotWhole;
                s.strWhy = "the joined file is not as long as the card says";
                s.vPieces.clear();
            }
        }
        // Keyed by the file's index in sListing.vFiles.
        mapOut.emplace(i, std::move(s));
    }
    return mapOut;
}

std::map<int64_t, SReassembly> CCardReassembly::mfContainers(const std::string &strSource,
                                                             const std::vector<int64_t> &vHeaders,
                                                             const std::vector<SFindPlace> &vFinds)
{
    std::map<int64_t, SReassembly> mapOut;
    // With no headers the source is not read at all.
    if (vHeaders.empty())
        return mapOut;
    SFsListing sListing;
    // The result is not checked: a failed read leaves the listing empty, so mfGeometry finds no
    // volume and the claims come from the finds alone.
    CFsReader::mfRead(strSource, &sListing); // without a file system: no clusters, no claims from it
    const ByteRanges vClaimed = mfClaimed(sListing, {}, strSource, vFinds);
    CRawSectorMap sectorMap;
    knownFromHistory(strSource, &sectorMap);
    for (int64_t i64Header : vHeaders) {
        // A header that appears more than once is tried only once.
        if (mapOut.count(i64Header))
            continue;
        // A claim that holds the header is the file's own first piece (the
        // card still chains it), not another file in its way.
        ByteRanges vOthers;
        // Here any claim containing the header is dropped, e.g. a claim [0, 4096) for a header at
        // 2048, not only an exact match.
        for (const auto &r : vClaimed)
            if (!(r.first <= i64Header && i64Header < r.second))
                vOthers.push_back(r);
        mapOut.emplace(i64Header,
                       CRawReassembler::mfReassemble(strSource.c_str(), i64Header, mfGeometry(sListing, i64Header),
                                                     vOthers, SReassemblyBudget(), &sectorMap));
    }
    return mapOut;
}
