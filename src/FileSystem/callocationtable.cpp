/*
 * Loads a FAT12, FAT16, FAT32 or exFAT allocation table whole into memory and decodes its entries
 * into next-cluster numbers. mfLoad must succeed before mfNext gives anything but NEXT_BAD. The
 * ClusterWalk functions turn a first cluster into source extents or a cluster list, and use
 * CClusterClaims to catch a cluster that is reached twice. nextUnclaimedRun scans for clusters
 * that no claim set holds. markOverwrittenDeleted checks deleted files' extents against the claims
 * that remain once the listing is complete.
 */
#include "callocationtable.h"

#include <algorithm>

using namespace FsDecode;

bool CAllocationTable::mfLoad(CFsSource &source, int64_t i64Offset, EWidth eWidth, uint32_t u32ClusterCount,
                              std::string *pWhy)
{
    // The table is cleared first, so a failed load leaves mfLoaded false.
    m_vTable.clear();
    m_eWidth = eWidth;
    m_u32Count = u32ClusterCount;
    // Entries 0 and 1 are reserved and data clusters are numbered from 2, so the table holds two
    // more entries than there are clusters. For FAT12, 100 clusters give 102 entries, or (306 + 1)
    // / 2 = 153 bytes.
    const int64_t i64Entries = int64_t(u32ClusterCount) + 2;
    const int64_t i64Bytes = eWidth == EWidth::W12   ? (i64Entries * 3 + 1) / 2
                             : eWidth == EWidth::W16 ? i64Entries * 2
                                                     : i64Entries * 4;
    if (i64Bytes > MAX_TABLE_BYTES) {
        *pWhy = "allocation table of " + std::to_string(i64Bytes) + " bytes not read (too large)";
        return false;
    }
    // One spare byte so that a FAT12 entry read never passes the end.
    std::vector<unsigned char> v(size_t(i64Bytes) + 1, 0);
    if (!source.mfRead(i64Offset, v.data(), i64Bytes)) {
        *pWhy = "allocation table unreadable";
        return false;
    }
    // The table is replaced only after a full read succeeds.
    m_vTable.swap(v);
    return true;
}

uint32_t CAllocationTable::mfNext(uint32_t c) const
{
    // Only clusters 2 to count+1 have entries; anything else, or an unloaded table, reads as
    // NEXT_BAD.
    if (m_vTable.empty() || c < 2 || uint64_t(c) >= uint64_t(m_u32Count) + 2)
        return NEXT_BAD;
    const unsigned char *p = m_vTable.data();
    uint32_t v = 0;
    switch (m_eWidth) {
    case EWidth::W12:
        // A FAT12 entry begins at byte 1.5 × c. For c = 3 the two bytes at 4 and 5 are read, and
        // because 3 is odd the high 12 bits are used.
        v = le16(p + c + c / 2);
        v = (c & 1) ? v >> 4 : v & 0x0FFF;
        return v >= 0xFF8 ? NEXT_END : v == 0xFF7 ? NEXT_BAD : v;
    case EWidth::W16:
        v = le16(p + 2 * size_t(c));
        return v >= 0xFFF8 ? NEXT_END : v == 0xFFF7 ? NEXT_BAD : v;
    case EWidth::W32:
        // The top four bits of a FAT32 entry are not part of the cluster number.
        v = le32(p + 4 * size_t(c)) & 0x0FFFFFFF;
        return v >= 0x0FFFFFF8 ? NEXT_END : v == 0x0FFFFFF7 ? NEXT_BAD : v;
    case EWidth::EXFAT:
        v = le32(p + 4 * size_t(c));
        // exFAT's bad-cluster mark 0xFFFFFFF7 equals NEXT_BAD, so it passes through unchanged.
        return v >= 0xFFFFFFF8u ? NEXT_END : v;
    }
    return NEXT_BAD;
}

namespace ClusterWalk
{
void append(std::vector<SFsExtent> &vExtents, int64_t i64Offset, int64_t i64Length)
{
    if (!vExtents.empty() && vExtents.back().i64Offset + vExtents.back().i64Length == i64Offset)
        vExtents.back().i64Length += i64Length;
    else
        vExtents.push_back(SFsExtent{i64Offset, i64Length});
}

namespace
{
std::string mfAt(uint32_t c)
{
    return " at cluster " + std::to_string(c);
}
} // namespace

bool chain(const CAllocationTable &table, const SClusterGeometry &g, CClusterClaims *pClaims, uint32_t u32First,
           int64_t i64Size, std::vector<SFsExtent> *pExtents, std::string *pWhy)
{
    pExtents->clear();
    // An empty file has no clusters; it succeeds with no extents.
    if (i64Size <= 0)
        return true;
    // Each failure adds its reason to *pWhy after a "; ", keeping any text already there.
    const auto fail = [&](const std::string &str) {
        *pWhy += (pWhy->empty() ? "" : "; ") + str;
        return false;
    };
    int64_t i64Left = i64Size;
    bool bWhole = true;
    // The size bounds the walk: a chain that loops is cut by its claims,
    // and without claims by this count.
    const int64_t i64Needed = i64Size / g.i64ClusterSize + (i64Size % g.i64ClusterSize != 0);
    if (i64Needed > int64_t(g.u32ClusterCount)) {
        bWhole = fail("size " + std::to_string(i64Size) + " is beyond the volume");
        // An oversized file is still walked, but only for as many bytes as the volume has; the
        // walk then returns false.
        i64Left = int64_t(g.u32ClusterCount) * g.i64ClusterSize;
    }
    uint32_t c = u32First;
    while (i64Left > 0) {
        if (!g.mfReadable(c))
            return fail("chain leaves the volume or the source" + mfAt(c));
        if (pClaims && !pClaims->mfClaim(c))
            return fail("cluster already belongs to another file or to this one (a loop)" + mfAt(c));
        const int64_t i64Take = std::min(i64Left, g.i64ClusterSize);
        append(*pExtents, g.mfOffset(c), i64Take);
        i64Left -= i64Take;
        // The walk stops before reading the table for the last cluster, so that entry's value
        // never matters.
        if (i64Left == 0)
            break;
        const uint32_t n = table.mfNext(c);
        // A free entry (0) in the middle of a chain also ends it early.
        if (n == CAllocationTable::NEXT_END || n == CAllocationTable::NEXT_BAD || n == 0)
            return fail("chain ends " + std::to_string(i64Left) + " bytes early" + mfAt(c));
        c = n;
    }
    return bWhole;
}

bool contiguous(const SClusterGeometry &g, uint32_t u32First, int64_t i64Size, std::vector<SFsExtent> *pExtents,
                std::string *pWhy)
{
    pExtents->clear();
    if (i64Size <= 0)
        return true;
    if (!g.mfValid(u32First)) {
        *pWhy = "first cluster outside the volume" + mfAt(u32First);
        return false;
    }
    const int64_t i64Start = g.mfOffset(u32First);
    const int64_t i64Room = std::max<int64_t>(0, g.i64End - i64Start);
    if (i64Size > i64Room) {
        *pWhy = "size " + std::to_string(i64Size) + " runs past the end of the volume or the source";
        if (i64Room > 0)
            pExtents->push_back(SFsExtent{i64Start, i64Room});
        return false;
    }
    pExtents->push_back(SFsExtent{i64Start, i64Size});
    return true;
}

bool directoryChain(const CAllocationTable &table, const SClusterGeometry &g, CClusterClaims *pClaims,
                    uint32_t u32First, uint32_t u32MaxClusters, std::vector<uint32_t> *pClusters, std::string *pWhy)
{
    pClusters->clear();
    uint32_t c = u32First;
    for (;;) {
        if (!g.mfReadable(c)) {
            *pWhy = "directory chain leaves the volume or the source" + mfAt(c);
            return false;
        }
        // pClaims must be given here; a cluster claimed before, even by this same walk, ends the
        // directory.
        if (!pClaims->mfClaim(c)) {
            *pWhy = "directory cluster already in use (a loop, or a directory inside itself)" + mfAt(c);
            return false;
        }
        pClusters->push_back(c);
        const uint32_t n = table.mfNext(c);
        if (n == CAllocationTable::NEXT_END)
            return true;
        if (n == 0 || n == CAllocationTable::NEXT_BAD) {
            *pWhy = "directory chain broken" + mfAt(c);
            return false;
        }
        // The limit is checked after a cluster is added, so at most u32MaxClusters are returned.
        // The clusters gathered so far stay in *pClusters when the walk returns false.
        if (pClusters->size() >= u32MaxClusters) {
            *pWhy = "directory longer than " + std::to_string(u32MaxClusters) + " clusters; the rest skipped";
            return false;
        }
        c = n;
    }
}
} // namespace ClusterWalk

bool nextUnclaimedRun(const SClusterGeometry &g, const CClusterClaims &claims, const CClusterClaims &visited,
                      uint64_t u64Most, uint64_t *pu64At, uint64_t *pu64Count)
{
    const uint64_t u64End = uint64_t(g.u32ClusterCount) + 2;
    // A cluster counts as free only when neither the live claims nor the visited set holds it.
    auto free = [&](uint64_t c) { return !claims.mfClaimed(uint32_t(c)) && !visited.mfClaimed(uint32_t(c)); };
    uint64_t c = std::max<uint64_t>(*pu64At, 2);
    // Skips held clusters. An unreadable cluster stops this loop and the next one, so the run
    // found there has a count of zero.
    while (c < u64End && g.mfReadable(uint32_t(c)) && !free(c))
        ++c;
    uint64_t n = 0;
    while (n < u64Most && c + n < u64End && g.mfReadable(uint32_t(c + n)) && free(c + n))
        ++n;
    *pu64At = c;
    *pu64Count = n;
    return n > 0;
}

void markOverwrittenDeleted(SFsVolume *pVolume, const SClusterGeometry &g, const CClusterClaims &claims)
{
    for (SFsFile &f : pVolume->vFiles) {
        // Only deleted regular files whose extents are still whole are checked.
        if (!f.bDeleted || f.bDirectory || !f.bExtentsWhole || f.vExtents.empty())
            continue;
        for (const SFsExtent &x : f.vExtents) {
            // Turns the extent back into clusters. With 32768-byte clusters, an extent at the data
            // offset + 65536 that is 40000 bytes long starts at cluster 4 and spans 2 clusters.
            const uint32_t c = uint32_t((x.i64Offset - g.i64DataOffset) / g.i64ClusterSize + 2);
            if (claims.mfAnyClaimed(c, uint64_t((x.i64Length + g.i64ClusterSize - 1) / g.i64ClusterSize))) {
                f.bExtentsWhole = false;
                break;
            }
        }
    }
}
