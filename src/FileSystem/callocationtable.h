#pragma once
// The allocation table of a FAT or exFAT volume and the walks over it that
// turn a first cluster into extents in the source. Every walk stops at the
// volume's end, at a cluster another walk already claimed (a loop, a
// cross-linked file or a directory that contains itself) and after as many
// clusters as the size needs, and says why it stopped.

#include "FileSystem/cfssource.h"
#include "FileSystem/clustergeometry.h"
#include "FileSystem/fsdecode.h"
#include "FileSystem/fsresult.h"

#include <string>
#include <vector>

// The next stretch of at most u64Most clusters from *pu64At on that no claim
// set holds and the source holds: what the orphan search reads next. Clusters
// in use are passed over unread, since on a card still in use they are nearly
// all of it. False when none is left; *pu64At is then past the last.
bool nextUnclaimedRun(const SClusterGeometry &g, const CClusterClaims &claims, const CClusterClaims &visited,
                      uint64_t u64Most, uint64_t *pu64At, uint64_t *pu64Count);

// A deleted file whose clusters a live file or directory now holds has been
// overwritten at least in part: its extents are marked as not whole.
void markOverwrittenDeleted(SFsVolume *pVolume, const SClusterGeometry &g, const CClusterClaims &claims);

class CAllocationTable
{
public:
    enum class EWidth
    {
        W12,
        W16,
        W32,
        EXFAT
    };
    // The table is read whole; a larger one is not read at all.
    static constexpr int64_t MAX_TABLE_BYTES = 256LL << 20;
    static constexpr uint32_t NEXT_END = 0xFFFFFFFFu;
    static constexpr uint32_t NEXT_BAD = 0xFFFFFFF7u;

    // Reads the table at i64Offset (the first copy) for the clusters of
    // sGeometry; false with a note when it cannot be read.
    bool mfLoad(CFsSource &source, int64_t i64Offset, EWidth eWidth, uint32_t u32ClusterCount, std::string *pWhy);
    bool mfLoaded() const { return !m_vTable.empty(); }
    // The next cluster, 0 for a free entry, NEXT_END or NEXT_BAD.
    uint32_t mfNext(uint32_t c) const;

private:
    std::vector<unsigned char> m_vTable;
    EWidth m_eWidth = EWidth::W32;
    uint32_t m_u32Count = 0;
};

namespace ClusterWalk
{
// Appends [i64Offset, +i64Length) to vExtents, joining it to the last one
// when adjacent.
void append(std::vector<SFsExtent> &vExtents, int64_t i64Offset, int64_t i64Length);

// The chain from u32First for i64Size bytes. Claims each cluster in
// pClaims when given. True when the whole size was covered; otherwise
// *pWhy says where and why the walk stopped.
bool chain(const CAllocationTable &table, const SClusterGeometry &g, CClusterClaims *pClaims, uint32_t u32First,
           int64_t i64Size, std::vector<SFsExtent> *pExtents, std::string *pWhy);

// i64Size bytes of consecutive clusters from u32First.
bool contiguous(const SClusterGeometry &g, uint32_t u32First, int64_t i64Size, std::vector<SFsExtent> *pExtents,
                std::string *pWhy);

// A directory's clusters along its chain until the chain ends, at most
// u32MaxClusters; each must be newly claimed in *pClaims.
bool directoryChain(const CAllocationTable &table, const SClusterGeometry &g, CClusterClaims *pClaims,
                    uint32_t u32First, uint32_t u32MaxClusters, std::vector<uint32_t> *pClusters, std::string *pWhy);
} // namespace ClusterWalk
