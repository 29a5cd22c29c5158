#pragma once
// Lists the files of every FAT or exFAT volume a source holds: a whole disk
// or card with an MBR or GPT, a single partition, or an image of either. A
// bare volume (no partition table) is recognised by its boot sector, or by
// its backup when the first is damaged.
//
// Read-only and bounded: see CPartitionTable, CFatVolume and CExfatVolume
// for the limits. Nothing here mounts anything or needs the kernel's drivers.

#include "FileSystem/cfssource.h"
#include "FileSystem/fsresult.h"

#include <string>

class CFsReader
{
public:
    // Reads the source through the device layer. False when it cannot be
    // opened; a source without any volume is true with notes.
    static bool mfRead(const std::string &strPath, SFsListing *pListing);
    static void mfRead(CFsSource &source, SFsListing *pListing);

    // Reads the one volume at [i64Offset, +i64Length) of the source, of
    // whichever kind its boot sector says. False when there is none.
    static bool mfReadVolume(CFsSource &source, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume);
};
