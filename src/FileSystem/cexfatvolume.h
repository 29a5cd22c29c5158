#pragma once
// An exFAT volume, read-only: its boot region (checked by its checksum; the
// backup region when the first is damaged), every directory from the root
// down with deleted entry sets (in-use bit cleared) whose checksums still
// hold, and entry sets in clusters that no live directory leads to.
//
// Live files take their extents from the allocation chain, or as contiguous
// clusters when marked as having no chain; deleted files from the chain
// when it is still whole, otherwise contiguous from their first cluster.
// Under a deleted or orphaned directory everything counts as deleted. Work
// and memory are bounded by the volume's size and by the limits below
// whatever the bytes say; what is skipped gets a note.

#include "FileSystem/cfssource.h"
#include "FileSystem/fsresult.h"

#include <cstdint>

class CExfatVolume
{
public:
    static constexpr int32_t MAX_FILES = 1000000;
    static constexpr int32_t MAX_DEPTH = 128;
    static constexpr int32_t MAX_NOTES = 1000;
    // exFAT allows 256 MiB; a card's folders hold far less.
    static constexpr int64_t MAX_DIRECTORY_BYTES = 32 << 20;

    // True when the boot region at i64Offset (or its backup) describes an
    // exFAT volume that fits the i64Length bytes there.
    static bool mfProbe(CFsSource &source, int64_t i64Offset, int64_t i64Length);

    // Lists the volume at [i64Offset, +i64Length) of the source. False when
    // no usable boot region was found (pVolume->vNotes says why).
    static bool mfRead(CFsSource &source, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume);

    // Whether one cluster's bytes hold at least one file entry set, live or
    // deleted, whose checksum holds. The orphan search calls this on every
    // cluster no live directory or file holds.
    static bool mfHoldsEntrySet(const unsigned char *p, int64_t i64Length);
};
