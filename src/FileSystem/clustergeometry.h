#pragma once
// Where a FAT or exFAT volume's clusters lie in the source: cluster 2 starts
// at i64DataOffset and each is i64ClusterSize long, so every boundary lies
// at i64DataOffset + k * i64ClusterSize. The reassemblers take a geometry of
// size zero as unknown and infer the clusters from where the file broke.

#include <cstdint>

struct SClusterGeometry
{
    int64_t i64DataOffset = 0;
    int64_t i64ClusterSize = 0;
    uint32_t u32ClusterCount = 0;
    int64_t i64End = 0; // the volume's end in the source, as far as the source holds it

    // Only where the clusters fall: what a search for a file's pieces needs.
    static SClusterGeometry mfBoundaries(int64_t i64ClusterSize, int64_t i64DataOffset)
    {
        SClusterGeometry g;
        g.i64ClusterSize = i64ClusterSize;
        g.i64DataOffset = i64DataOffset;
        return g;
    }
    bool mfValid(uint32_t c) const { return c >= 2 && uint64_t(c) < uint64_t(u32ClusterCount) + 2; }
    int64_t mfOffset(uint32_t c) const { return i64DataOffset + int64_t(c - 2) * i64ClusterSize; }
    // The cluster is a valid number and its bytes lie inside the source.
    bool mfReadable(uint32_t c) const { return mfValid(c) && mfOffset(c) + i64ClusterSize <= i64End; }
};
