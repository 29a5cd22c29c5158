/*
 * Turns a source into a listing. A FAT or exFAT boot sector at offset 0 makes the source one bare
 * volume; otherwise the partition table is read and each partition goes to mfReadVolume, which
 * tries exFAT before FAT. When neither is found, the volume readers still run on sector 0 so that
 * their notes tell what was wrong.
 */
#include "cfsreader.h"

#include "FileSystem/cexfatvolume.h"
#include "FileSystem/cfatvolume.h"
#include "FileSystem/cpartitiontable.h"

#include <cstring>

bool CFsReader::mfRead(const std::string &strPath, SFsListing *pListing)
{
    *pListing = SFsListing();
    CFsDeviceSource source;
    if (!source.mfOpen(strPath))
        return false;
    mfRead(source, pListing);
    return true;
}

void CFsReader::mfRead(CFsSource &source, SFsListing *pListing)
{
    *pListing = SFsListing();
    const int64_t i64Size = source.mfSize();
    // A volume's boot sector at the start wins over a partition table: a
    // FAT boot sector carries the same signature an MBR does.
    if (CExfatVolume::mfProbe(source, 0, i64Size) || CFatVolume::mfProbe(source, 0, i64Size)) {
        SFsVolume sVolume;
        if (mfReadVolume(source, 0, i64Size, &sVolume))
            pListing->vVolumes.push_back(std::move(sVolume));
        return;
    }
    if (!CPartitionTable::mfRead(source, &pListing->vPartitions, &pListing->vNotes)) {
        pListing->vNotes.push_back(SFsNote{0, "neither a partition table nor a FAT or exFAT volume at the start"});
        // What was wrong with the boot sector, when there is one.
        unsigned char a[512];
        SFsVolume sVolume;
        // Only the notes of this read are kept, and whatever it lists is dropped. An OEM name of
        // EXFAT at byte 3 picks the exFAT reader; a jump opcode at byte 0 picks the FAT one.
        if (source.mfRead(0, a, sizeof a) && a[510] == 0x55 && a[511] == 0xAA) {
            if (std::memcmp(a + 3, "EXFAT   ", 8) == 0)
                CExfatVolume::mfRead(source, 0, i64Size, &sVolume);
            else if (a[0] == 0xEB || a[0] == 0xE9)
                CFatVolume::mfRead(source, 0, i64Size, &sVolume);
        }
        pListing->vNotes.insert(pListing->vNotes.end(), sVolume.vNotes.begin(), sVolume.vNotes.end());
        return;
    }
    for (const SFsPartition &p : pListing->vPartitions) {
        SFsVolume sVolume;
        // A partition holding neither kind of volume is noted at its offset rather than listed.
        if (mfReadVolume(source, p.i64Offset, p.i64Length, &sVolume))
            pListing->vVolumes.push_back(std::move(sVolume));
        else
            pListing->vNotes.push_back(SFsNote{p.i64Offset, "partition without a FAT or exFAT volume"});
    }
}

bool CFsReader::mfReadVolume(CFsSource &source, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume)
{
    if (CExfatVolume::mfProbe(source, i64Offset, i64Length))
        return CExfatVolume::mfRead(source, i64Offset, i64Length, pVolume);
    if (CFatVolume::mfProbe(source, i64Offset, i64Length))
        return CFatVolume::mfRead(source, i64Offset, i64Length, pVolume);
    return false;
}
