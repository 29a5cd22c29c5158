#pragma once
// What the file-system reader hands back: plain values, no handles. Every
// offset is in bytes from the start of the source that was read (not of the
// partition), so that a caller can read a file's bytes with the device layer
// alone.
//
// Names are UTF-8. The reader never lets a name carry '/' or NUL unmarked:
// such characters, UTF-16 that does not decode and short-name bytes outside
// ASCII are replaced by U+FFFD and the name gets NAME_REPLACED. A name that
// is "." or ".." (other than a directory's own dot entries, which are never
// listed) is kept as it is and gets NAME_DOTS. Making names safe to create
// on another file system is left to the caller.

#include <cstdint>
#include <string>
#include <vector>

struct SFsExtent
{
    int64_t i64Offset = 0; // in the source
    int64_t i64Length = 0;
};

// A time as the card stored it. FAT stores local time without a zone; exFAT
// may add its offset from UTC (bHasUtcOffset).
struct SFsTime
{
    bool bValid = false;
    int32_t i32Year = 0, i32Month = 0, i32Day = 0;
    int32_t i32Hour = 0, i32Minute = 0, i32Second = 0;
    int32_t i32Millisecond = 0;
    bool bHasUtcOffset = false;
    int32_t i32UtcOffsetMinutes = 0;
};

enum EFsNameFlag : uint32_t
{
    NAME_REPLACED = 1u << 0,     // a character was replaced by U+FFFD (see above)
    NAME_DOTS = 1u << 1,         // the name is "." or ".."
    NAME_FIRST_LOST = 1u << 2,   // deleted FAT short name: its first character is unknown and shown as '_'
    NAME_LONG_DROPPED = 1u << 3, // a long name was present but broken; the short name is given
};

struct SFsFile
{
    // Folder path from the volume's root (or from the orphaned directory it
    // was found in), components joined by '/', "" for the top. Components
    // follow the name rules above; a flag of any of them is in
    // u32FolderFlags.
    std::string strFolder;
    std::string strName;
    uint32_t u32NameFlags = 0;
    uint32_t u32FolderFlags = 0;
    bool bDirectory = false;
    // The entry is marked deleted, or lies under a deleted or orphaned
    // directory.
    bool bDeleted = false;
    // Found in a directory that no live directory leads to; i64OrphanAt is
    // the source offset of the cluster where that directory was found.
    bool bOrphan = false;
    int64_t i64OrphanAt = -1;
    int64_t i64Size = 0;
    uint32_t u32FirstCluster = 0;
    SFsTime sModified, sCreated;
    // Where the bytes lie, in file order. For live files the allocation
    // chain; for deleted FAT files contiguous clusters from the first (the
    // chain is cleared on deletion). Empty for empty files.
    std::vector<SFsExtent> vExtents;
    // The extents cover i64Size bytes, all inside the volume, without
    // clusters another live file claims. False when the chain was cut,
    // crossed another file, looped or left the volume; the extents then hold
    // what was found before that.
    bool bExtentsWhole = false;
};

// Something the reader skipped or could not trust, with where it was.
struct SFsNote
{
    int64_t i64Offset = -1; // in the source; -1 when not tied to a place
    std::string strText;    // English, for logs and reports
};

enum class EFsKind
{
    FAT12,
    FAT16,
    FAT32,
    EXFAT
};

struct SFsVolume
{
    EFsKind eKind = EFsKind::FAT32;
    int64_t i64Offset = 0; // where the volume starts in the source
    int64_t i64Length = 0; // as far as the source holds it
    int64_t i64ClusterSize = 0;
    int64_t i64DataOffset = 0; // cluster 2, in the source
    uint32_t u32ClusterCount = 0;
    bool bBackupBoot = false; // the first boot sector was damaged; the backup was used
    std::vector<SFsFile> vFiles;
    std::vector<SFsNote> vNotes;
};

struct SFsPartition
{
    int64_t i64Offset = 0;
    int64_t i64Length = 0;
    uint32_t u32MbrType = 0; // 0 for GPT entries
    bool bGpt = false;
};

struct SFsListing
{
    std::vector<SFsPartition> vPartitions; // empty for a bare volume
    std::vector<SFsVolume> vVolumes;
    std::vector<SFsNote> vNotes; // about the source and its partition table
};

const char *fsKindName(EFsKind eKind);
