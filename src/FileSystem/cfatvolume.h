#pragma once
// A FAT12, FAT16 or FAT32 volume, read-only: its boot sector (for FAT32 the
// backup boot sector when the first is damaged), every directory from the
// root down with deleted entries and their long names, and directories that
// no live directory leads to any more (after a quick format, or when a
// parent is lost), found by their "." and ".." entries.
//
// Live files take their extents from the allocation chain; deleted files
// are taken as contiguous from their first cluster, since deletion clears
// the chain. Under a deleted or orphaned directory everything counts as
// deleted. Work and memory are bounded by the volume's size and by the
// limits below whatever the bytes say; what is skipped gets a note.

#include "FileSystem/cfssource.h"
#include "FileSystem/fsresult.h"

#include <cstdint>

class CFatVolume
{
public:
    static constexpr int32_t MAX_FILES = 1000000;
    static constexpr int32_t MAX_DEPTH = 128;
    static constexpr int32_t MAX_NOTES = 1000;
    // 65536 entries of 32 bytes: the longest directory FAT allows.
    static constexpr int64_t MAX_DIRECTORY_BYTES = 2 << 20;

    // True when the boot sector at i64Offset (or, for FAT32, its backup)
    // describes a FAT volume that fits the i64Length bytes there.
    static bool mfProbe(CFsSource &source, int64_t i64Offset, int64_t i64Length);

    // Lists the volume at [i64Offset, +i64Length) of the source. False when
    // no usable boot sector was found (pVolume->vNotes says why).
    static bool mfRead(CFsSource &source, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume);

    // Whether one cluster's bytes start a FAT directory: a "." entry that
    // names u32Cluster (any cluster when 0) followed by "..". *pParent gets
    // the cluster ".." names (0 for the root). The orphan search calls this
    // on every cluster no live directory or file holds.
    static bool mfIsDirectoryStart(const unsigned char *p, int64_t i64Length, uint32_t u32Cluster, uint32_t *pParent);
};
