/*
 * Lists a FAT12, FAT16 or FAT32 volume into an SFsVolume, read-only. mfRead finds a boot sector
 * (the first one, or the FAT32 backup in sector 6) and derives the layout from it. A CFatReader
 * then loads the allocation table, lists directories depth-first from the root, and rebuilds long
 * names for live and deleted entries. It then searches the clusters nothing claimed for directory
 * starts, to list orphaned directories, and last marks deleted files whose clusters live files now
 * hold. Two claim maps are shared through the run: m_claims holds the clusters of live files and
 * directories, and m_visited the deleted and orphaned directories already entered.
 */
#include "cfatvolume.h"

#include "FileSystem/callocationtable.h"
#include "FileSystem/fsdecode.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

using namespace FsDecode;

namespace
{
// Bits of byte 11 of a 32-byte entry; ATTR_LONG_NAME is the whole value that marks a long-name
// entry, and DELETED is the first byte of a deleted entry.
constexpr unsigned char ATTR_VOLUME = 0x08;
constexpr unsigned char ATTR_DIRECTORY = 0x10;
constexpr unsigned char ATTR_LONG_NAME = 0x0F;
constexpr unsigned char DELETED = 0xE5;
// Caps the long-name entries gathered for one name: 20 parts of 13 UTF-16 units give 260 units.
constexpr int32_t MAX_LONG_PARTS = 20;

// Layout taken from one boot sector; i64VolumeBytes may exceed what the source holds.
struct SBoot
{
    EFsKind eKind = EFsKind::FAT32;
    int64_t i64SectorSize = 0;
    int64_t i64ClusterSize = 0;
    int64_t i64FatOffset = 0; // from the volume's start
    int64_t i64FatBytes = 0;
    int64_t i64RootOffset = 0; // FAT12/16: the fixed root directory
    int64_t i64RootBytes = 0;
    int64_t i64DataOffset = 0;
    int64_t i64VolumeBytes = 0; // as the boot sector says
    uint32_t u32ClusterCount = 0;
    uint32_t u32RootCluster = 0; // FAT32
};

// Clearing the lowest set bit leaves zero only for a power of two, e.g. 4096 & 4095 == 0; zero and
// negatives give false.
bool mfPowerOfTwo(int64_t v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// The boot sector at p describes a volume that fits i64Room bytes; on false
// *pWhy says what is wrong.
bool mfParseBoot(const unsigned char *p, int64_t i64Room, SBoot *pBoot, std::string *pWhy)
{
    // A jump opcode at byte 0 and 0x55 0xAA at bytes 510 and 511; p must hold at least 512 bytes.
    if (!(p[0] == 0xEB || p[0] == 0xE9) || p[510] != 0x55 || p[511] != 0xAA) {
        *pWhy = "no FAT boot sector signature";
        return false;
    }
    // The exFAT name at byte 3 is rejected here, since its boot sector also passes the checks
    // above.
    if (std::memcmp(p + 3, "EXFAT   ", 8) == 0) {
        *pWhy = "exFAT, not FAT";
        return false;
    }
    SBoot b;
    b.i64SectorSize = le16(p + 11);
    const int64_t i64PerCluster = p[13];
    const int64_t i64Reserved = le16(p + 14);
    const int64_t i64Fats = p[16];
    const int64_t i64RootEntries = le16(p + 17);
    // A zero 16-bit field means the 32-bit one holds the value; the FAT size at 22/36 works the
    // same way.
    const int64_t i64Sectors = le16(p + 19) ? le16(p + 19) : le32(p + 32);
    const int64_t i64FatSectors = le16(p + 22) ? le16(p + 22) : le32(p + 36);
    if (!mfPowerOfTwo(b.i64SectorSize) || b.i64SectorSize < 512 || b.i64SectorSize > 4096) {
        *pWhy = "impossible sector size " + std::to_string(b.i64SectorSize);
        return false;
    }
    if (!mfPowerOfTwo(i64PerCluster)) {
        *pWhy = "impossible cluster size of " + std::to_string(i64PerCluster) + " sectors";
        return false;
    }
    // E.g. 8 sectors of 512 bytes give 4096-byte clusters.
    b.i64ClusterSize = i64PerCluster * b.i64SectorSize;
    if (i64Reserved < 1 || i64Fats < 1 || i64Fats > 4 || i64Sectors == 0 || i64FatSectors == 0) {
        *pWhy = "boot sector with no reserved sector, no FAT or no sectors";
        return false;
    }
    b.i64VolumeBytes = i64Sectors * b.i64SectorSize;
    if (b.i64ClusterSize > b.i64VolumeBytes) {
        *pWhy = "cluster size beyond the volume";
        return false;
    }
    b.i64FatOffset = i64Reserved * b.i64SectorSize;
    b.i64FatBytes = i64FatSectors * b.i64SectorSize;
    // Reserved sectors come first, then each FAT copy, then the fixed root (entries × 32 rounded
    // up to whole sectors, e.g. 512 × 32 = 16384 bytes), then the data area.
    b.i64RootOffset = b.i64FatOffset + i64Fats * b.i64FatBytes;
    b.i64RootBytes = (i64RootEntries * 32 + b.i64SectorSize - 1) / b.i64SectorSize * b.i64SectorSize;
    b.i64DataOffset = b.i64RootOffset + b.i64RootBytes;
    // The data area must start inside both the size the boot sector claims and the room the caller
    // has.
    if (b.i64DataOffset >= b.i64VolumeBytes || b.i64DataOffset >= i64Room) {
        *pWhy = "the FATs and root directory are longer than the volume";
        return false;
    }
    const int64_t i64Clusters = (b.i64VolumeBytes - b.i64DataOffset) / b.i64ClusterSize;
    if (i64Clusters < 1) {
        *pWhy = "no room for clusters";
        return false;
    }
    // FAT32 is recognized by a zero 16-bit FAT size, not by cluster count; FAT12 versus FAT16 is
    // then chosen by the count of data clusters.
    if (le16(p + 22) == 0) {
        if (i64RootEntries != 0) {
            *pWhy = "FAT32 boot sector with a fixed root directory";
            return false;
        }
        b.eKind = EFsKind::FAT32;
        b.u32RootCluster = le32(p + 44);
    } else {
        b.eKind = i64Clusters < 4085 ? EFsKind::FAT12 : EFsKind::FAT16;
        if (i64RootEntries == 0) {
            *pWhy = "FAT12/16 boot sector without a root directory";
            return false;
        }
    }
    // Clusters the FAT has no entries for do not exist.
    const int64_t i64Covered = b.eKind == EFsKind::FAT12   ? b.i64FatBytes * 2 / 3
                               : b.eKind == EFsKind::FAT16 ? b.i64FatBytes / 2
                                                           : b.i64FatBytes / 4;
    // The cluster count is the least of what the data area fits, what the FAT covers and the cap
    // 0x0FFFFFF5.
    b.u32ClusterCount = uint32_t(std::min<int64_t>({i64Clusters, i64Covered - 2, 0x0FFFFFF5}));
    if (i64Covered - 2 < 1) {
        *pWhy = "FAT too short for any cluster";
        return false;
    }
    // Cluster numbers run from 2 to u32ClusterCount + 1, so the root must lie in that range.
    if (b.eKind == EFsKind::FAT32 && (b.u32RootCluster < 2 || b.u32RootCluster >= b.u32ClusterCount + 2)) {
        *pWhy = "root directory cluster outside the volume";
        return false;
    }
    *pBoot = b;
    return true;
}

// Finds a usable boot sector at the volume's start or, for FAT32, its backup.
bool mfFindBoot(CFsSource &source, int64_t i64Offset, int64_t i64Length, SBoot *pBoot, bool *pBackup, std::string *pWhy)
{
    // Only 512 bytes are read; mfParseBoot reads no further than byte 511.
    unsigned char a[512];
    *pBackup = false;
    if (!source.mfRead(i64Offset, a, sizeof a)) {
        *pWhy = "boot sector unreadable";
        return false;
    }
    if (mfParseBoot(a, i64Length, pBoot, pWhy))
        return true;
    const std::string strFirst = *pWhy;
    // mkfs puts the FAT32 backup in sector 6; its sector size is unknown
    // while the first boot sector is not trusted.
    for (int64_t i64Sector : {512, 1024, 2048, 4096}) {
        std::string strIgnored;
        if (6 * i64Sector + 512 <= i64Length && source.mfRead(i64Offset + 6 * i64Sector, a, sizeof a)
            && mfParseBoot(a, i64Length, pBoot, &strIgnored) && pBoot->eKind == EFsKind::FAT32
            && pBoot->i64SectorSize == i64Sector) {
            *pBackup = true;
            *pWhy = "first boot sector damaged (" + strFirst + "); the backup in sector 6 was used";
            return true;
        }
    }
    *pWhy = strFirst;
    return false;
}

// Rotate right by one bit, then add the next byte, over all 11 name bytes; long-name entries keep
// this value in their byte 13.
uint8_t mfShortChecksum(const unsigned char *pName)
{
    uint8_t u = 0;
    for (int i = 0; i < 11; ++i)
        u = uint8_t(((u & 1) << 7) + (u >> 1) + pName[i]);
    return u;
}

// The names are "." or ".." padded with spaces to 11 bytes, and the directory bit must be set.
bool mfDotEntry(const unsigned char *e, bool bDotDot)
{
    static const char s_aDot[] = ".          ";
    static const char s_aDotDot[] = "..         ";
    return std::memcmp(e, bDotDot ? s_aDotDot : s_aDot, 11) == 0 && (e[11] & ATTR_DIRECTORY);
}

// A short entry that could have been written by a file system: used to
// drop garbage in deleted and orphaned directories.
bool mfPlausible(const unsigned char *e)
{
    // Entries with either top attribute bit set are rejected.
    if (e[11] & 0xC0)
        return false;
    // Bytes 1 to 10 may hold no control character or listed symbol; '.' is among them, so dot
    // entries must be caught before this is called.
    for (int i = 1; i < 11; ++i) {
        const unsigned char c = e[i];
        if (c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", c))
            return false;
    }
    // The first byte may also be DELETED or 0x05 (mfParse turns 0x05 into 0xE5 for live names); a
    // space or a listed symbol there is rejected.
    return e[0] == DELETED || e[0] == 0x05 || (e[0] > 0x20 && !std::strchr("\"*+,./:;<=>?[\\]|", e[0]));
}

// "NAME.EXT" from the 11 bytes, with the lower-case bits of byte 12.
std::string mfShortName(const unsigned char *e, unsigned char u8First, uint32_t *pFlags)
{
    // A copy, so the first byte can be replaced: deleted entries lost theirs.
    unsigned char a[11];
    std::memcpy(a, e, 11);
    a[0] = u8First;
    // Bits 0x08 and 0x10 of byte 12 put the base and the extension in lower case.
    const bool bLowerBase = e[12] & 0x08, bLowerExt = e[12] & 0x10;
    int iBase = 8, iExt = 3;
    // Trailing spaces are trimmed: "README  TXT" gives a base of 6 and an extension of 3, so
    // "README.TXT"; an empty extension adds no dot.
    while (iBase > 0 && a[iBase - 1] == ' ')
        --iBase;
    while (iExt > 0 && a[8 + iExt - 1] == ' ')
        --iExt;
    std::string str;
    auto put = [&](unsigned char c, bool bLower) {
        // Bytes of 0x80 and above, NUL and '/' become the UTF-8 replacement character, and the
        // name is flagged.
        if (c >= 0x80 || c == 0 || c == '/') {
            str += "\xEF\xBF\xBD";
            *pFlags |= NAME_REPLACED;
        } else {
            str += char(bLower && c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    };
    for (int i = 0; i < iBase; ++i)
        put(a[i], bLowerBase);
    if (iExt > 0) {
        str += '.';
        for (int i = 0; i < iExt; ++i)
            put(a[8 + i], bLowerExt);
    }
    markDots(str, pFlags);
    return str;
}

// The 13 UTF-16 units of a long-name entry.
void mfLongUnits(const unsigned char *e, uint16_t *pOut)
{
    // The units lie at bytes 1-10, 14-25 and 28-31 of the entry; the attribute at 11, the checksum
    // at 13 and the cluster field at 26 sit between them.
    static const int s_aAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i)
        pOut[i] = le16(e + s_aAt[i]);
}

// Units up to the terminating NUL (padding after it is 0xFFFF).
int32_t mfLongLength(const std::vector<uint16_t> &v)
{
    // With no NUL, the whole vector counts.
    int32_t n = 0;
    while (n < int32_t(v.size()) && v[size_t(n)] != 0)
        ++n;
    return n;
}

// Lists one volume in one pass; made by mfRead and run once with mfRun.
class CFatReader
{
public:
    // m_g holds absolute offsets; its end is bounded by both the source's length and the boot
    // sector's volume size. The claim maps are sized by the cluster count.
    CFatReader(CFsSource &source, const SBoot &b, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume)
        : m_source(source)
        , m_b(b)
        , m_pVolume(pVolume)
        , m_claims(b.u32ClusterCount)
        , m_visited(b.u32ClusterCount)
    {
        m_g.i64DataOffset = i64Offset + b.i64DataOffset;
        m_g.i64ClusterSize = b.i64ClusterSize;
        m_g.u32ClusterCount = b.u32ClusterCount;
        m_g.i64End = i64Offset + std::min(i64Length, b.i64VolumeBytes);
        m_i64Offset = i64Offset;
    }

    void mfRun();

private:
    // A directory waiting on the listing stack, with what its entries inherit.
    struct SDir
    {
        std::vector<uint32_t> vClusters; // empty: the FAT12/16 root region
        std::string strPath;
        uint32_t u32PathFlags = 0;
        bool bDeleted = false;
        // -1 for directories reached from the root; otherwise the offset of the orphaned directory
        // this one lies under, passed on to its children.
        int64_t i64OrphanAt = -1;
        int32_t i32Depth = 0;
    };

    void mfNote(int64_t i64At, const std::string &strText);
    bool mfFull();
    void mfList(SDir sTop);
    void mfParse(const SDir &sDir, const std::vector<unsigned char> &v, std::vector<SDir> *pStack);
    void mfAddEntry(const SDir &sDir, const unsigned char *e, const std::string &strName, uint32_t u32Flags,
                    bool bDeleted, std::vector<SDir> *pStack);
    bool mfDeletedDirectory(uint32_t c);
    void mfOrphans();
    void mfCheckDeletedExtents();

    CFsSource &m_source;
    SBoot m_b;
    SFsVolume *m_pVolume;
    SClusterGeometry m_g;
    CAllocationTable m_table;
    // Live chains claim here, so a cluster is held by one live owner, and the orphan search skips
    // these clusters.
    CClusterClaims m_claims;  // live files and directories
    // Each deleted or orphaned directory cluster enters this map once, so a directory reached
    // twice is listed once.
    CClusterClaims m_visited; // deleted and orphaned directories listed
    int64_t m_i64Offset = 0;
    bool m_bFullNoted = false;
};

void CFatReader::mfNote(int64_t i64At, const std::string &strText)
{
    FsDecode::addNote(m_pVolume, CFatVolume::MAX_NOTES, i64At, strText);
}

bool CFatReader::mfFull()
{
    return FsDecode::listingFull(m_pVolume, CFatVolume::MAX_FILES, &m_bFullNoted);
}

void CFatReader::mfRun()
{
    const auto eWidth = m_b.eKind == EFsKind::FAT12   ? CAllocationTable::EWidth::W12
                        : m_b.eKind == EFsKind::FAT16 ? CAllocationTable::EWidth::W16
                                                      : CAllocationTable::EWidth::W32;
    std::string strWhy;
    // The first FAT copy, then the second one just after it. The note comes only when both fail;
    // the table then stays unloaded, and later code falls back to contiguous extents.
    if (!m_table.mfLoad(m_source, m_i64Offset + m_b.i64FatOffset, eWidth, m_b.u32ClusterCount, &strWhy)) {
        std::string strSecond;
        if (!m_table.mfLoad(m_source, m_i64Offset + m_b.i64FatOffset + m_b.i64FatBytes, eWidth, m_b.u32ClusterCount,
                            &strSecond))
            mfNote(m_i64Offset + m_b.i64FatOffset,
                   strWhy + "; live files are taken as contiguous and directories as one cluster");
    }
    SDir sRoot;
    if (m_b.eKind == EFsKind::FAT32) {
        std::string strChain;
        // The chain is capped at MAX_DIRECTORY_BYTES in clusters plus one, e.g. 32 MiB / 4096 + 1
        // = 8193.
        if (!ClusterWalk::directoryChain(m_table, m_g, &m_claims, m_b.u32RootCluster,
                                         uint32_t(CFatVolume::MAX_DIRECTORY_BYTES / m_g.i64ClusterSize) + 1,
                                         &sRoot.vClusters, &strChain)) {
            mfNote(m_g.mfOffset(m_b.u32RootCluster), "root directory: " + strChain);
            // With no FAT at all, the root is taken as its first cluster alone, claimed like a
            // live chain.
            if (sRoot.vClusters.empty() && !m_table.mfLoaded() && m_claims.mfClaim(m_b.u32RootCluster))
                sRoot.vClusters.push_back(m_b.u32RootCluster);
        }
    }
    // The FAT12/16 root is the fixed region, listed through an empty vClusters; a FAT32 root is
    // listed only when it got clusters.
    if (m_b.eKind != EFsKind::FAT32 || !sRoot.vClusters.empty())
        mfList(sRoot);
    // The orphan search runs after the live listing so every live claim is in place; the overwrite
    // check runs last, once every file is known.
    mfOrphans();
    mfCheckDeletedExtents();
}

void CFatReader::mfList(SDir sTop)
{
    // An explicit stack instead of recursion; how far down it goes is bounded by MAX_DEPTH in
    // mfAddEntry.
    std::vector<SDir> vStack;
    vStack.push_back(std::move(sTop));
    std::vector<unsigned char> v;
    while (!vStack.empty() && !mfFull()) {
        SDir sDir = std::move(vStack.back());
        vStack.pop_back();
        if (sDir.vClusters.empty()) {
            v.assign(size_t(m_b.i64RootBytes), 0);
            if (!m_source.mfRead(m_i64Offset + m_b.i64RootOffset, v.data(), int64_t(v.size()))) {
                mfNote(m_i64Offset + m_b.i64RootOffset, "root directory unreadable");
                continue;
            }
        } else {
            // The buffer is capped at MAX_DIRECTORY_BYTES, so a longer directory is read only that
            // far; an unreadable cluster ends the directory at what was read.
            v.assign(size_t(std::min<int64_t>(int64_t(sDir.vClusters.size()) * m_g.i64ClusterSize,
                                              CFatVolume::MAX_DIRECTORY_BYTES)),
                     0);
            size_t uFilled = 0;
            for (uint32_t c : sDir.vClusters) {
                const size_t uTake = std::min(size_t(m_g.i64ClusterSize), v.size() - uFilled);
                if (uTake == 0)
                    break;
                if (!m_source.mfRead(m_g.mfOffset(c), v.data() + uFilled, int64_t(uTake))) {
                    mfNote(m_g.mfOffset(c), "directory cluster unreadable; the directory ends there");
                    break;
                }
                uFilled += uTake;
            }
            // Trimmed to what was read, so mfParse sees no zeroed tail after a read failure.
            v.resize(uFilled);
        }
        mfParse(sDir, v, &vStack);
    }
}

void CFatReader::mfParse(const SDir &sDir, const std::vector<unsigned char> &v, std::vector<SDir> *pStack)
{
    // Live long names carry their order; deleted ones lost it with their
    // first byte and are taken in the order they lie.
    std::vector<uint16_t> vLive(MAX_LONG_PARTS * 13, 0xFFFF);
    // i32LiveTotal is the part count from the entry marked 0x40, and i32LiveNext is the sequence
    // number expected next; it falls to 0 once all parts have arrived.
    int32_t i32LiveTotal = 0, i32LiveNext = -1;
    uint8_t u8LiveSum = 0;
    bool bLiveSeen = false, bLiveBroken = false;
    std::vector<uint16_t> vDeleted; // parts in disk order: last part first
    uint8_t u8DeletedSum = 0;
    int32_t i32Skipped = 0;

    auto resetLive = [&] {
        i32LiveTotal = 0;
        i32LiveNext = -1;
        bLiveSeen = bLiveBroken = false;
    };
    // Whole 32-byte entries only; a first byte of 0x00 ends the directory.
    const int64_t i64Count = int64_t(v.size()) / 32;
    for (int64_t i = 0; i < i64Count; ++i) {
        const unsigned char *e = v.data() + i * 32;
        if (e[0] == 0x00)
            break;
        if (e[11] == ATTR_LONG_NAME) {
            uint16_t a[13];
            mfLongUnits(e, a);
            if (e[0] == DELETED) {
                // A deleted chain restarts when the checksum changes or the cap is reached, so
                // parts of two names are not joined.
                if (vDeleted.empty() || e[13] != u8DeletedSum || vDeleted.size() >= size_t(MAX_LONG_PARTS) * 13)
                    vDeleted.clear();
                u8DeletedSum = e[13];
                vDeleted.insert(vDeleted.end(), a, a + 13);
                continue;
            }
            vDeleted.clear();
            const int32_t i32Seq = e[0] & 0x1F;
            // Bit 0x40 marks the last part, which lies first on disk, and its number is the part
            // count. A 27-unit name takes three parts on disk, 0x43, 0x02 and 0x01: each fills
            // slot (seq-1)*13, and next goes 3, 2, 1, 0.
            if (e[0] & 0x40) {
                resetLive();
                bLiveSeen = true;
                i32LiveTotal = i32Seq;
                u8LiveSum = e[13];
                bLiveBroken = i32Seq < 1 || i32Seq > MAX_LONG_PARTS || (e[0] & 0xA0);
                i32LiveNext = i32Seq;
            } else if (!bLiveSeen || bLiveBroken || i32Seq != i32LiveNext || e[13] != u8LiveSum) {
                bLiveSeen = true;
                bLiveBroken = true;
            }
            if (!bLiveBroken) {
                std::copy(a, a + 13, vLive.begin() + (i32Seq - 1) * 13);
                --i32LiveNext;
            }
            continue;
        }
        // Dot entries carry no long name of their own, so any pending parts are dropped.
        if (mfDotEntry(e, false) || mfDotEntry(e, true)) {
            resetLive();
            vDeleted.clear();
            continue;
        }
        const bool bDeleted = e[0] == DELETED;
        // Labels and implausible entries drop the pending long name. Plain volume labels are not
        // counted as skipped; implausible entries, and labels with the directory bit, are.
        if ((e[11] & ATTR_VOLUME) || !mfPlausible(e)) {
            if (!(e[11] & ATTR_VOLUME) || (e[11] & ATTR_DIRECTORY))
                ++i32Skipped;
            resetLive();
            vDeleted.clear();
            continue;
        }
        uint32_t u32Flags = 0;
        std::string strName;
        if (!bDeleted) {
            // A long name counts only when every part arrived and its checksum matches this short
            // entry.
            const bool bLongOk = bLiveSeen && !bLiveBroken && i32LiveNext == 0 && u8LiveSum == mfShortChecksum(e);
            if (bLongOk) {
                std::vector<uint16_t> vUnits(vLive.begin(), vLive.begin() + i32LiveTotal * 13);
                strName = nameFromUtf16(vUnits.data(), mfLongLength(vUnits), &u32Flags);
            }
            if (bLiveSeen && !bLongOk)
                u32Flags |= NAME_LONG_DROPPED;
            if (strName.empty())
                strName = mfShortName(e, e[0] == 0x05 ? DELETED : e[0], &u32Flags);
        } else {
            // The first byte is lost; the long name's checksum tells it
            // back, the long name's first letter first.
            bool bLongOk = false;
            if (!vDeleted.empty()) {
                std::vector<uint16_t> vUnits;
                // Parts lie last part first on disk, so 13-unit blocks are taken from the end to
                // put the name in order.
                for (size_t k = vDeleted.size(); k >= 13; k -= 13)
                    vUnits.insert(vUnits.end(), vDeleted.begin() + long(k - 13), vDeleted.begin() + long(k));
                unsigned char a[11];
                std::memcpy(a, e, 11);
                std::vector<int> vTry;
                // Bytes to try as the lost first one: the long name's first letter in upper case
                // when it is ASCII, then every byte from 0x21 to 0xFF. The first that makes the
                // checksum match accepts the long name; the byte itself is not kept.
                if (vUnits[0] < 0x80)
                    vTry.push_back(vUnits[0] >= 'a' && vUnits[0] <= 'z' ? vUnits[0] - 32 : vUnits[0]);
                for (int c = 0x21; c < 0x100; ++c)
                    vTry.push_back(c);
                for (int c : vTry) {
                    a[0] = uint8_t(c);
                    if (mfShortChecksum(a) == u8DeletedSum) {
                        bLongOk = true;
                        break;
                    }
                }
                if (bLongOk)
                    strName = nameFromUtf16(vUnits.data(), mfLongLength(vUnits), &u32Flags);
                else
                    u32Flags |= NAME_LONG_DROPPED;
            }
            // Without a long name, the short name gets '_' for its lost first byte.
            if (strName.empty()) {
                strName = mfShortName(e, '_', &u32Flags);
                u32Flags |= NAME_FIRST_LOST;
            }
        }
        // Pending parts belong only to the short entry right after them.
        resetLive();
        vDeleted.clear();
        // An entry counts as deleted when it, or the directory it lies in, is deleted.
        mfAddEntry(sDir, e, strName, u32Flags, bDeleted || sDir.bDeleted, pStack);
        if (mfFull())
            return;
    }
    // One note per directory, at its first cluster or at the fixed root.
    if (i32Skipped > 0)
        mfNote(sDir.vClusters.empty() ? m_i64Offset + m_b.i64RootOffset : m_g.mfOffset(sDir.vClusters[0]),
               std::to_string(i32Skipped) + " entries in \"" + sDir.strPath
                   + "\" that do not look like directory entries skipped");
}

void CFatReader::mfAddEntry(const SDir &sDir, const unsigned char *e, const std::string &strName, uint32_t u32Flags,
                            bool bDeleted, std::vector<SDir> *pStack)
{
    SFsFile f;
    f.strFolder = sDir.strPath;
    f.u32FolderFlags = sDir.u32PathFlags;
    f.strName = strName;
    f.u32NameFlags = u32Flags;
    f.bDirectory = e[11] & ATTR_DIRECTORY;
    f.bDeleted = bDeleted;
    f.bOrphan = sDir.i64OrphanAt >= 0;
    f.i64OrphanAt = sDir.i64OrphanAt;
    // Byte 20 holds the high 16 bits of the cluster number only on FAT32.
    f.u32FirstCluster = uint32_t(le16(e + 26)) | (m_b.eKind == EFsKind::FAT32 ? uint32_t(le16(e + 20)) << 16 : 0);
    f.i64Size = f.bDirectory ? 0 : int64_t(le32(e + 28));
    f.sModified = fatTime(le16(e + 24), le16(e + 22), 0);
    f.sCreated = fatTime(le16(e + 16), le16(e + 14), e[13]);
    const int64_t i64At = sDir.vClusters.empty() ? m_i64Offset + m_b.i64RootOffset : m_g.mfOffset(sDir.vClusters[0]);
    const std::string strWho = "\"" + (sDir.strPath.empty() ? "" : sDir.strPath + "/") + strName + "\": ";

    if (!f.bDirectory) {
        std::string strWhy;
        // A non-zero size with no first cluster gets no extents.
        if (f.i64Size > 0 && f.u32FirstCluster == 0)
            strWhy = "no first cluster for " + std::to_string(f.i64Size) + " bytes";
        else if (!bDeleted && m_table.mfLoaded())
            f.bExtentsWhole =
                ClusterWalk::chain(m_table, m_g, &m_claims, f.u32FirstCluster, f.i64Size, &f.vExtents, &strWhy);
        else {
            // An entry not itself deleted, under a lost or deleted folder,
            // may still have its chain: taken when it covers the size.
            std::string strIgnored;
            // Only an entry that was not deleted itself tries its chain, and claims nothing
            // (nullptr); otherwise, or when the chain does not cover the size, the clusters are
            // taken as contiguous from the first one.
            f.bExtentsWhole =
                e[0] != DELETED && m_table.mfLoaded() && f.i64Size > 0
                && ClusterWalk::chain(m_table, m_g, nullptr, f.u32FirstCluster, f.i64Size, &f.vExtents, &strIgnored);
            if (!f.bExtentsWhole)
                f.bExtentsWhole = ClusterWalk::contiguous(m_g, f.u32FirstCluster, f.i64Size, &f.vExtents, &strWhy);
        }
        // Reasons are noted only for entries not counted as deleted.
        if (!strWhy.empty() && !bDeleted)
            mfNote(i64At, strWho + strWhy);
        m_pVolume->vFiles.push_back(std::move(f));
        return;
    }

    // The directory is listed before the depth and cluster checks, so one that is too deep or out
    // of range still shows, just not entered.
    f.bExtentsWhole = true;
    const uint32_t c = f.u32FirstCluster;
    m_pVolume->vFiles.push_back(f);
    SDir sChild;
    sChild.strPath = (sDir.strPath.empty() ? "" : sDir.strPath + "/") + strName;
    sChild.u32PathFlags = sDir.u32PathFlags | u32Flags;
    sChild.bDeleted = bDeleted;
    sChild.i64OrphanAt = sDir.i64OrphanAt;
    sChild.i32Depth = sDir.i32Depth + 1;
    if (sChild.i32Depth > CFatVolume::MAX_DEPTH) {
        mfNote(i64At, strWho + "deeper than " + std::to_string(CFatVolume::MAX_DEPTH) + " folders; not entered");
        return;
    }
    if (!m_g.mfValid(c)) {
        if (!bDeleted)
            mfNote(i64At, strWho + "directory whose first cluster is outside the volume; not entered");
        return;
    }
    if (!bDeleted && m_table.mfLoaded()) {
        std::string strWhy;
        // A live directory's chain claims its clusters; it is entered when any clusters came back,
        // even if the chain failed.
        if (!ClusterWalk::directoryChain(m_table, m_g, &m_claims, c,
                                         uint32_t(CFatVolume::MAX_DIRECTORY_BYTES / m_g.i64ClusterSize) + 1,
                                         &sChild.vClusters, &strWhy))
            mfNote(i64At, strWho + strWhy);
    } else if (mfDeletedDirectory(c)) {
        sChild.vClusters.push_back(c);
    }
    if (!sChild.vClusters.empty())
        pStack->push_back(std::move(sChild));
}

// A deleted directory (or one under a deleted or orphaned one) is entered
// only while its first cluster still holds that directory's start, and
// each such cluster once.
bool CFatReader::mfDeletedDirectory(uint32_t c)
{
    // Only a readable cluster that no live owner holds and that was not listed yet. Its first 64
    // bytes must hold "." pointing at c and then ".."; the claim in m_visited keeps it from being
    // entered again.
    if (!m_g.mfReadable(c) || m_claims.mfClaimed(c) || m_visited.mfClaimed(c))
        return false;
    unsigned char a[64];
    uint32_t u32Parent = 0;
    if (!m_source.mfRead(m_g.mfOffset(c), a, sizeof a) || !CFatVolume::mfIsDirectoryStart(a, sizeof a, c, &u32Parent))
        return false;
    return m_visited.mfClaim(c);
}

// Directories no live one leads to: every cluster that nothing claimed is
// asked whether it starts a directory; those whose parent is not among them
// are listed, and their subdirectories with them.
void CFatReader::mfOrphans()
{
    std::vector<std::pair<uint32_t, uint32_t>> vFound; // cluster, parent
    // Clusters per read: at least 4 MiB worth and at least one, e.g. 1024 clusters of 4096 bytes,
    // or 1 cluster of 8 MiB.
    const int64_t i64Chunk = std::max<int64_t>(m_g.i64ClusterSize, 4 << 20) / m_g.i64ClusterSize;
    std::vector<unsigned char> v;
    uint64_t c = 2, n = 0;
    // Each run that nextUnclaimedRun gives is read in one piece, and the search goes on after it;
    // a run that cannot be read is noted and skipped.
    for (; nextUnclaimedRun(m_g, m_claims, m_visited, uint64_t(i64Chunk), &c, &n); c += n) {
        v.resize(size_t(n * uint64_t(m_g.i64ClusterSize)));
        if (!m_source.mfRead(m_g.mfOffset(uint32_t(c)), v.data(), int64_t(v.size()))) {
            mfNote(m_g.mfOffset(uint32_t(c)), "clusters unreadable; not searched for lost directories");
        } else {
            for (uint64_t k = 0; k < n; ++k) {
                const uint32_t u = uint32_t(c + k);
                uint32_t u32Parent = 0;
                if (CFatVolume::mfIsDirectoryStart(v.data() + k * uint64_t(m_g.i64ClusterSize), m_g.i64ClusterSize, u,
                                                   &u32Parent))
                    vFound.emplace_back(u, u32Parent);
            }
        }
    }
    std::unordered_set<uint32_t> setFound;
    for (const auto &p : vFound)
        setFound.insert(p.first);
    // Roots first, then whatever a loop of parents kept from being reached.
    int32_t i32Lost = 0;
    int64_t i64First = -1;
    for (int32_t i32Pass = 0; i32Pass < 2; ++i32Pass) {
        for (const auto &p : vFound) {
            if (mfFull())
                break;
            // Pass 0 lists only directories whose parent was not found, or that name themselves as
            // parent; children are entered from their parent's listing. Pass 1 takes what a loop
            // kept out, e.g. two directories that each name the other as parent.
            if (i32Pass == 0 && setFound.count(p.second) && p.second != p.first)
                continue;
            // Directories already entered as a child, which mfDeletedDirectory claimed in
            // m_visited, are skipped here.
            if (m_visited.mfClaimed(p.first) || !m_visited.mfClaim(p.first))
                continue;
            SDir sDir;
            sDir.vClusters.push_back(p.first);
            // An orphan and everything under it counts as deleted.
            sDir.bDeleted = true;
            sDir.i64OrphanAt = m_g.mfOffset(p.first);
            // Counts orphan roots listed; one note at the end gives the total and the first
            // offset.
            if (i32Lost++ == 0)
                i64First = sDir.i64OrphanAt;
            mfList(sDir);
        }
    }
    if (i32Lost > 0)
        mfNote(i64First, std::to_string(i32Lost) + " lost directories found (the first here)");
}

// A deleted file whose clusters a live file now holds has been overwritten
// at least in part.
void CFatReader::mfCheckDeletedExtents()
{
    markOverwrittenDeleted(m_pVolume, m_g, m_claims);
}
} // namespace

bool CFatVolume::mfIsDirectoryStart(const unsigned char *p, int64_t i64Length, uint32_t u32Cluster, uint32_t *pParent)
{
    // Both dot entries are needed, so fewer than 64 bytes never match.
    if (i64Length < 64 || !mfDotEntry(p, false) || !mfDotEntry(p + 32, true))
        return false;
    // The cluster the "." entry names, with its high half from byte 20. A match of the low 16 bits
    // alone also counts, for entries whose high half holds other bits; u32Cluster 0 skips the
    // check.
    const uint32_t u32Self = uint32_t(le16(p + 26)) | uint32_t(le16(p + 20)) << 16;
    if (u32Cluster != 0 && u32Self != u32Cluster && (u32Self & 0xFFFF) != u32Cluster)
        return false;
    *pParent = uint32_t(le16(p + 32 + 26)) | uint32_t(le16(p + 32 + 20)) << 16;
    return true;
}

bool CFatVolume::mfProbe(CFsSource &source, int64_t i64Offset, int64_t i64Length)
{
    SBoot b;
    bool bBackup = false;
    std::string strWhy;
    // Same search as mfRead, with the details thrown away.
    return mfFindBoot(source, i64Offset, i64Length, &b, &bBackup, &strWhy);
}

bool CFatVolume::mfRead(CFsSource &source, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume)
{
    *pVolume = SFsVolume();
    pVolume->i64Offset = i64Offset;
    SBoot b;
    std::string strWhy;
    if (!mfFindBoot(source, i64Offset, i64Length, &b, &pVolume->bBackupBoot, &strWhy)) {
        pVolume->vNotes.push_back(SFsNote{i64Offset, "no usable FAT boot sector: " + strWhy});
        return false;
    }
    if (pVolume->bBackupBoot)
        pVolume->vNotes.push_back(SFsNote{i64Offset, strWhy});
    // A volume longer than the source is noted at the source's end; the listing stays within
    // i64Length through m_g.i64End.
    if (b.i64VolumeBytes > i64Length)
        pVolume->vNotes.push_back(
            SFsNote{i64Offset + i64Length, "the volume runs " + std::to_string(b.i64VolumeBytes - i64Length)
                                               + " bytes past the end of the source or partition"});
    pVolume->eKind = b.eKind;
    pVolume->i64Length = std::min(i64Length, b.i64VolumeBytes);
    pVolume->i64ClusterSize = b.i64ClusterSize;
    pVolume->i64DataOffset = i64Offset + b.i64DataOffset;
    pVolume->u32ClusterCount = b.u32ClusterCount;
    // A temporary reader fills *pVolume; true from here on, even if the listing found nothing.
    CFatReader(source, b, i64Offset, i64Length, pVolume).mfRun();
    return true;
}
