/*
 * Reads an exFAT volume's boot region, allocation table and directory tree into an SFsVolume of
 * files, extents and notes. mfFindBoot tries the main boot region, then a backup region 12 sectors
 * later for each common sector size, and then the main one again without its checksum.
 * CExfatReader loads the FAT, using the second copy if the first fails, and lists directories from
 * a stack, claiming each live file's clusters in m_claims. It then searches clusters nobody
 * claimed for lost entry sets, and finally marks deleted files whose clusters a live file holds.
 * mfParseSet parses and checksums one entry set and is shared with mfHoldsEntrySet.
 */
#include "cexfatvolume.h"

#include "FileSystem/callocationtable.h"
#include "FileSystem/fsdecode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace FsDecode;

namespace
{
// The high bit of an entry's type byte is set while the entry is in use; a deleted entry keeps the
// same type with that bit cleared.
constexpr unsigned char IN_USE = 0x80;
constexpr unsigned char TYPE_BITMAP = 0x81;
constexpr unsigned char TYPE_UPCASE = 0x82;
constexpr unsigned char TYPE_FILE = 0x85;
constexpr unsigned char TYPE_STREAM = 0xC0;
constexpr unsigned char TYPE_NAME = 0xC1;
constexpr uint16_t ATTR_DIRECTORY = 0x10;
// Stream flag for data stored in consecutive clusters, with no FAT chain to follow.
constexpr unsigned char FLAG_NO_CHAIN = 0x02;

// Sizes and offsets are in bytes. The FAT and heap offsets are measured from the volume's start.
struct SBoot
{
    int64_t i64SectorSize = 0;
    int64_t i64ClusterSize = 0;
    int64_t i64VolumeBytes = 0;
    int64_t i64FatOffset = 0; // from the volume's start
    int64_t i64FatBytes = 0;
    int64_t i64HeapOffset = 0;
    uint32_t u32ClusterCount = 0;
    uint32_t u32RootCluster = 0;
    // Number of FAT copies, checked below to be 1 or 2.
    int32_t i32Fats = 1;
};

// The boot region at i64At: sector 0 parsed, the checksum of sectors 0-10
// against sector 11. bCheck false accepts a region whose checksum fails.
bool mfParseBoot(CFsSource &source, int64_t i64At, int64_t i64Room, bool bCheck, SBoot *pBoot, std::string *pWhy)
{
    unsigned char a[512];
    if (!source.mfRead(i64At, a, sizeof a)) {
        *pWhy = "boot sector unreadable";
        return false;
    }
    // Checks the file-system name at byte 3 and the 0x55 0xAA mark that ends the sector.
    if (std::memcmp(a + 3, "EXFAT   ", 8) != 0 || a[510] != 0x55 || a[511] != 0xAA) {
        *pWhy = "no exFAT boot sector signature";
        return false;
    }
    // exFAT requires bytes 11 to 63 to be zero, which is where a FAT boot sector keeps its fields.
    for (int i = 11; i < 64; ++i)
        if (a[i] != 0) {
            *pWhy = "boot sector with FAT fields set";
            return false;
        }
    SBoot b;
    const int32_t i32SectorShift = a[108], i32ClusterShift = a[109];
    // Sectors are 512 to 4096 bytes, and a cluster is at most 2^25 bytes. For example, a sector
    // shift of 9 allows a cluster shift up to 16, which gives 512 << 16 = 32 MiB.
    if (i32SectorShift < 9 || i32SectorShift > 12 || i32ClusterShift > 25 - i32SectorShift) {
        *pWhy = "impossible sector or cluster size";
        return false;
    }
    b.i64SectorSize = int64_t(1) << i32SectorShift;
    b.i64ClusterSize = b.i64SectorSize << i32ClusterShift;
    const uint64_t u64Sectors = le64(a + 72);
    // Volumes longer than 2^50 bytes are rejected, which keeps the byte lengths below well inside
    // int64_t.
    if (u64Sectors == 0 || u64Sectors > (uint64_t(1) << 50) / uint64_t(b.i64SectorSize)) {
        *pWhy = "impossible volume length";
        return false;
    }
    b.i64VolumeBytes = int64_t(u64Sectors) * b.i64SectorSize;
    b.i64FatOffset = int64_t(le32(a + 80)) * b.i64SectorSize;
    b.i64FatBytes = int64_t(le32(a + 84)) * b.i64SectorSize;
    b.i64HeapOffset = int64_t(le32(a + 88)) * b.i64SectorSize;
    b.i32Fats = a[110];
    b.u32RootCluster = le32(a + 96);
    // The checks that follow use the part of the volume the source actually holds.
    const int64_t i64Volume = std::min(b.i64VolumeBytes, i64Room);
    // The FAT must start after the two 12-sector boot regions, and every FAT copy must end before
    // the cluster heap begins.
    if (b.i32Fats < 1 || b.i32Fats > 2 || b.i64FatOffset < 24 * b.i64SectorSize || b.i64FatBytes == 0
        || b.i64FatOffset + b.i32Fats * b.i64FatBytes > b.i64HeapOffset || b.i64HeapOffset >= i64Volume) {
        *pWhy = "the FATs are longer than the volume or overlap the clusters";
        return false;
    }
    if (b.i64ClusterSize > b.i64VolumeBytes) {
        *pWhy = "cluster size beyond the volume";
        return false;
    }
    const int64_t i64Fit = (b.i64VolumeBytes - b.i64HeapOffset) / b.i64ClusterSize;
    // The cluster count is the smallest of three limits: the boot field, what fits in the heap,
    // and what the FAT can map at 4 bytes per entry less the two reserved entries. A 4096-byte
    // FAT, for example, maps 1022 clusters.
    b.u32ClusterCount = uint32_t(std::min<int64_t>({int64_t(le32(a + 92)), i64Fit, b.i64FatBytes / 4 - 2}));
    if (b.u32ClusterCount < 1 || b.u32RootCluster < 2
        || uint64_t(b.u32RootCluster) >= uint64_t(b.u32ClusterCount) + 2) {
        *pWhy = "root directory cluster outside the volume";
        return false;
    }
    if (bCheck) {
        // The boot region is 12 sectors: 11 are summed, and the 12th holds the checksum repeated
        // in every 4-byte word.
        std::vector<unsigned char> v(size_t(b.i64SectorSize) * 12);
        if (!source.mfRead(i64At, v.data(), int64_t(v.size()))) {
            *pWhy = "boot region unreadable";
            return false;
        }
        uint32_t u = 0;
        for (size_t i = 0; i < size_t(b.i64SectorSize) * 11; ++i) {
            // Bytes 106, 107 and 112 (the volume flags and the percent in use) change while the
            // volume is mounted, so they are left out of the sum.
            if (i == 106 || i == 107 || i == 112)
                continue;
            u = ((u & 1) ? 0x80000000u : 0) + (u >> 1) + v[i];
        }
        for (size_t i = size_t(b.i64SectorSize) * 11; i < v.size(); i += 4)
            if (le32(v.data() + i) != u) {
                *pWhy = "boot region checksum does not match";
                return false;
            }
    }
    *pBoot = b;
    return true;
}

bool mfFindBoot(CFsSource &source, int64_t i64Offset, int64_t i64Length, SBoot *pBoot, bool *pBackup, std::string *pWhy)
{
    *pBackup = false;
    if (mfParseBoot(source, i64Offset, i64Length, true, pBoot, pWhy))
        return true;
    // Keeps the main region's reason for failing; it is reported if no later attempt works.
    const std::string strFirst = *pWhy;
    // The backup region follows the first 12 sectors.
    for (int64_t i64Sector : {512, 1024, 2048, 4096}) {
        std::string strIgnored;
        // The backup must fit in the source along with the main region, and its own sector size
        // must match the size that was guessed. With 512-byte sectors the backup is looked for
        // 6144 bytes in.
        if (24 * i64Sector <= i64Length
            && mfParseBoot(source, i64Offset + 12 * i64Sector, i64Length, true, pBoot, &strIgnored)
            && pBoot->i64SectorSize == i64Sector) {
            *pBackup = true;
            *pWhy = "first boot region damaged (" + strFirst + "); the backup was used";
            return true;
        }
    }
    // Both checksums fail but the first sector still reads as a volume.
    if (mfParseBoot(source, i64Offset, i64Length, false, pBoot, pWhy)) {
        *pWhy = "boot region checksum does not match; its fields used as found";
        return true;
    }
    *pWhy = strFirst;
    return false;
}

// One file entry set: a file entry, its stream extension and its names.
struct SSet
{
    bool bDeleted = false;
    uint16_t u16Attributes = 0;
    SFsTime sCreated, sModified;
    unsigned char u8Flags = 0;
    int64_t i64Length = 0;
    uint32_t u32FirstCluster = 0;
    std::string strName;
    uint32_t u32NameFlags = 0;
    // Number of 32-byte slots the set takes, counting the file entry itself.
    int32_t i32Slots = 0;
};

// Parses the set starting at p with i64Slots slots left. 0 when p does not
// start a file entry; -1 when its shape or checksum fails; otherwise the
// number of slots the set takes. A deleted set is checked as it was when in
// use.
int32_t mfParseSet(const unsigned char *p, int64_t i64Slots, SSet *pSet)
{
    // Forcing the in-use bit on lets both live and deleted file entries pass this test.
    if ((p[0] | IN_USE) != TYPE_FILE)
        return 0;
    const bool bDeleted = !(p[0] & IN_USE);
    const int32_t i32Secondary = p[1];
    // A set needs a stream extension and at least one name entry, and at most 17 name entries. The
    // whole set must also fit in the slots left.
    if (i32Secondary < 2 || i32Secondary > 18 || i32Secondary + 1 > i64Slots)
        return -1;
    uint16_t u16Sum = 0;
    for (int32_t k = 0; k <= i32Secondary; ++k) {
        const unsigned char *e = p + 32 * k;
        const unsigned char u8Type = e[0];
        // Every secondary must have the same in-use state as the file entry and must have the 0x40
        // bit set.
        if (k > 0 && (bool(u8Type & IN_USE) == bDeleted || !(u8Type & 0x40)))
            return -1; // not a secondary of the same state
        for (int i = 0; i < 32; ++i) {
            // Bytes 2 and 3 of the file entry hold the checksum, so they are left out of the sum.
            if (k == 0 && (i == 2 || i == 3))
                continue;
            const unsigned char c = i == 0 ? (u8Type | IN_USE) : e[i];
            u16Sum = uint16_t(((u16Sum & 1) ? 0x8000 : 0) + (u16Sum >> 1) + c);
        }
    }
    // Compares the sum with the checksum stored in the file entry.
    if (u16Sum != le16(p + 2))
        return -1;
    const unsigned char *s = p + 32;
    if ((s[0] | IN_USE) != TYPE_STREAM)
        return -1;
    // Names follow the stream extension; benign secondaries may come after.
    uint16_t aUnits[15 * 17];
    int32_t i32NameEntries = 0;
    // Name entries are counted only while they run on without a break after the stream extension.
    while (i32NameEntries < i32Secondary - 1 && (p[64 + 32 * i32NameEntries] | IN_USE) == TYPE_NAME) {
        const unsigned char *e = p + 64 + 32 * i32NameEntries;
        for (int i = 0; i < 15; ++i)
            aUnits[i32NameEntries * 15 + i] = le16(e + 2 + 2 * i);
        ++i32NameEntries;
    }
    const int32_t i32NameLength = s[3];
    // The name length must fit in the name entries found. For example, a 20-unit name needs 2
    // entries.
    if (i32NameLength < 1 || i32NameLength > 15 * i32NameEntries)
        return -1;
    SSet r;
    r.bDeleted = bDeleted;
    r.u16Attributes = le16(p + 4);
    r.sCreated = exfatTime(le32(p + 8), p[20], p[22]);
    r.sModified = exfatTime(le32(p + 12), p[21], p[23]);
    r.u8Flags = s[1];
    const uint64_t u64Length = le64(s + 24);
    // Beyond any volume this reads (2^50 bytes), and safe to round up to
    // clusters.
    r.i64Length = int64_t(std::min<uint64_t>(u64Length, uint64_t(1) << 52));
    // The first cluster is at byte 20 of the stream extension and the data length at byte 24.
    r.u32FirstCluster = le32(s + 20);
    r.strName = nameFromUtf16(aUnits, i32NameLength, &r.u32NameFlags);
    r.i32Slots = i32Secondary + 1;
    *pSet = std::move(r);
    return pSet->i32Slots;
}

// Holds the state one volume read shares across its steps. m_claims holds the clusters of the boot
// structures and of live files and directories. m_visited holds the clusters that deleted and lost
// directories were read from, so none is listed twice.
class CExfatReader
{
public:
    CExfatReader(CFsSource &source, const SBoot &b, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume)
        : m_source(source)
        , m_b(b)
        , m_pVolume(pVolume)
        , m_claims(b.u32ClusterCount)
        , m_visited(b.u32ClusterCount)
        , m_i64Offset(i64Offset)
    {
        // Geometry is kept in absolute source offsets, with the volume's own start added in.
        m_g.i64DataOffset = i64Offset + b.i64HeapOffset;
        m_g.i64ClusterSize = b.i64ClusterSize;
        m_g.u32ClusterCount = b.u32ClusterCount;
        // The readable end is wherever the volume or the source ends first.
        m_g.i64End = i64Offset + std::min(i64Length, b.i64VolumeBytes);
    }

    void mfRun();

private:
    // A directory waiting on the stack to be read. i64OrphanAt is -1 unless the directory came
    // from the lost-directory search. bRoot enables claiming the bitmap and up-case table.
    struct SDir
    {
        std::vector<uint32_t> vClusters;
        std::string strPath;
        uint32_t u32PathFlags = 0;
        bool bDeleted = false;
        int64_t i64OrphanAt = -1;
        int32_t i32Depth = 0;
        bool bRoot = false;
    };

    void mfNote(int64_t i64At, const std::string &strText);
    bool mfFull();
    void mfList(SDir sTop);
    void mfParse(const SDir &sDir, const std::vector<unsigned char> &v, std::vector<SDir> *pStack);
    void mfAddSet(const SDir &sDir, const SSet &sSet, int64_t i64At, std::vector<SDir> *pStack);
    bool mfClaimRun(uint32_t u32First, int64_t i64Length, std::string *pWhy);
    std::vector<uint32_t> mfDeletedDirectory(uint32_t u32First, int64_t i64Length);
    void mfOrphans();
    void mfCheckDeletedExtents();

    CFsSource &m_source;
    SBoot m_b;
    SFsVolume *m_pVolume;
    SClusterGeometry m_g;
    CAllocationTable m_table;
    CClusterClaims m_claims;
    CClusterClaims m_visited;
    int64_t m_i64Offset;
    bool m_bFullNoted = false;
};

void CExfatReader::mfNote(int64_t i64At, const std::string &strText)
{
    FsDecode::addNote(m_pVolume, CExfatVolume::MAX_NOTES, i64At, strText);
}

bool CExfatReader::mfFull()
{
    return FsDecode::listingFull(m_pVolume, CExfatVolume::MAX_FILES, &m_bFullNoted);
}

void CExfatReader::mfRun()
{
    std::string strWhy;
    // Tries the first FAT, then the second copy when there is one. A note is written only when no
    // copy loads; the table then stays unloaded and the fallback paths in mfAddSet are used.
    if (!m_table.mfLoad(m_source, m_i64Offset + m_b.i64FatOffset, CAllocationTable::EWidth::EXFAT, m_b.u32ClusterCount,
                        &strWhy)) {
        std::string strSecond;
        if (m_b.i32Fats < 2
            || !m_table.mfLoad(m_source, m_i64Offset + m_b.i64FatOffset + m_b.i64FatBytes,
                               CAllocationTable::EWidth::EXFAT, m_b.u32ClusterCount, &strSecond))
            mfNote(m_i64Offset + m_b.i64FatOffset, strWhy + "; files with a chain are taken as contiguous");
    }
    SDir sRoot;
    sRoot.bRoot = true;
    // The byte limit on a directory is converted to clusters, plus one.
    const uint32_t u32Max = uint32_t(CExfatVolume::MAX_DIRECTORY_BYTES / m_g.i64ClusterSize) + 1;
    if (!ClusterWalk::directoryChain(m_table, m_g, &m_claims, m_b.u32RootCluster, u32Max, &sRoot.vClusters, &strWhy))
        mfNote(m_g.mfOffset(m_b.u32RootCluster), "root directory: " + strWhy);
    // When the walk produced no clusters at all, the root's first cluster is listed alone if it
    // can still be claimed.
    if (sRoot.vClusters.empty() && m_claims.mfClaim(m_b.u32RootCluster))
        sRoot.vClusters.push_back(m_b.u32RootCluster);
    if (!sRoot.vClusters.empty())
        mfList(sRoot);
    // Orphans are searched only after the whole tree is listed, so every live cluster is already
    // claimed. The overwrite check runs last because it needs every claim.
    mfOrphans();
    mfCheckDeletedExtents();
}

void CExfatReader::mfList(SDir sTop)
{
    std::vector<SDir> vStack;
    vStack.push_back(std::move(sTop));
    std::vector<unsigned char> v;
    // Directories are read in last-in, first-out order, so a child pushed by mfParse is read
    // before its parent's siblings.
    while (!vStack.empty() && !mfFull()) {
        SDir sDir = std::move(vStack.back());
        vStack.pop_back();
        // The buffer holds the directory's clusters, up to MAX_DIRECTORY_BYTES. The last cluster
        // may be read only in part.
        v.assign(size_t(std::min<int64_t>(int64_t(sDir.vClusters.size()) * m_g.i64ClusterSize,
                                          CExfatVolume::MAX_DIRECTORY_BYTES)),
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
        // An unreadable cluster shortens the buffer to what was read, and the entries before it
        // are still parsed.
        v.resize(uFilled);
        mfParse(sDir, v, &vStack);
    }
}

void CExfatReader::mfParse(const SDir &sDir, const std::vector<unsigned char> &v, std::vector<SDir> *pStack)
{
    const int64_t i64Slots = int64_t(v.size()) / 32;
    int32_t i32Broken = 0;
    // Maps slot i to its offset in the source. With 4096-byte clusters, slot 130 is byte 4160: 64
    // bytes into the directory's second cluster. It gives -1 past the directory's clusters.
    const auto offsetOf = [&](int64_t i) {
        const int64_t i64Byte = i * 32;
        const size_t k = size_t(i64Byte / m_g.i64ClusterSize);
        return k < sDir.vClusters.size() ? m_g.mfOffset(sDir.vClusters[k]) + i64Byte % m_g.i64ClusterSize : -1;
    };
    for (int64_t i = 0; i < i64Slots;) {
        const unsigned char *e = v.data() + i * 32;
        // A type byte of zero marks the end of the directory's entries.
        if (e[0] == 0x00)
            break;
        // The allocation bitmap and the up-case table hold clusters too.
        if (sDir.bRoot && (e[0] == TYPE_BITMAP || e[0] == TYPE_UPCASE)) {
            std::string strWhy;
            // The bitmap and up-case table are claimed as consecutive runs, so no file listed
            // later can hold their clusters.
            if (!mfClaimRun(le32(e + 20), int64_t(std::min<uint64_t>(le64(e + 24), uint64_t(1) << 52)), &strWhy))
                mfNote(offsetOf(i), (e[0] == TYPE_BITMAP ? "allocation bitmap: " : "up-case table: ") + strWhy);
            ++i;
            continue;
        }
        SSet sSet;
        const int32_t n = mfParseSet(e, i64Slots - i, &sSet);
        // A slot that does not start a file entry, such as a stray secondary, is passed over one
        // slot at a time.
        if (n == 0) {
            ++i;
            continue;
        }
        if (n < 0) {
            // Deleted sets are often half overwritten; a live one that
            // fails is worth a note.
            if (e[0] & IN_USE)
                ++i32Broken;
            ++i;
            continue;
        }
        // Everything inside a deleted directory counts as deleted, even when its entries are still
        // marked in use.
        if (sDir.bDeleted)
            sSet.bDeleted = true;
        mfAddSet(sDir, sSet, offsetOf(i), pStack);
        if (mfFull())
            return;
        // Skips the whole set, so its secondaries are not taken for new sets.
        i += n;
    }
    if (i32Broken > 0)
        mfNote(offsetOf(0), std::to_string(i32Broken) + " entry sets in \"" + sDir.strPath
                                + "\" whose checksum or shape is wrong skipped");
}

bool CExfatReader::mfClaimRun(uint32_t u32First, int64_t i64Length, std::string *pWhy)
{
    // Rounds the length up to whole clusters. For example, 10000 bytes with 4096-byte clusters
    // need 3.
    const int64_t i64Clusters = (i64Length + m_g.i64ClusterSize - 1) / m_g.i64ClusterSize;
    if (!m_g.mfValid(u32First) || i64Clusters > int64_t(m_g.u32ClusterCount)) {
        *pWhy = "outside the volume";
        return false;
    }
    // Clusters claimed before a failure stay claimed.
    for (int64_t k = 0; k < i64Clusters; ++k)
        if (!m_claims.mfClaim(uint32_t(u32First + k))) {
            *pWhy = "cluster " + std::to_string(u32First + k)
                    + " already belongs to another file, or is outside the volume";
            return false;
        }
    return true;
}

void CExfatReader::mfAddSet(const SDir &sDir, const SSet &sSet, int64_t i64At, std::vector<SDir> *pStack)
{
    SFsFile f;
    f.strFolder = sDir.strPath;
    f.u32FolderFlags = sDir.u32PathFlags;
    f.strName = sSet.strName;
    f.u32NameFlags = sSet.u32NameFlags;
    f.bDirectory = sSet.u16Attributes & ATTR_DIRECTORY;
    f.bDeleted = sSet.bDeleted;
    f.bOrphan = sDir.i64OrphanAt >= 0;
    f.i64OrphanAt = sDir.i64OrphanAt;
    f.u32FirstCluster = sSet.u32FirstCluster;
    // Directories get a size of 0 in the listing, so no file data is read for them.
    f.i64Size = f.bDirectory ? 0 : sSet.i64Length;
    f.sCreated = sSet.sCreated;
    f.sModified = sSet.sModified;
    const bool bNoChain = sSet.u8Flags & FLAG_NO_CHAIN;
    const std::string strWho = "\"" + (sDir.strPath.empty() ? "" : sDir.strPath + "/") + f.strName + "\": ";

    if (!f.bDirectory) {
        std::string strWhy;
        // A file with data must start at a valid cluster. An empty file's first cluster does not
        // matter.
        if (f.i64Size > 0 && !m_g.mfValid(f.u32FirstCluster)) {
            strWhy = "first cluster outside the volume";
        } else if (!f.bDeleted && bNoChain) {
            // A live file with no chain is laid out in one run and then claimed, so a later file
            // cannot take its clusters.
            f.bExtentsWhole = ClusterWalk::contiguous(m_g, f.u32FirstCluster, f.i64Size, &f.vExtents, &strWhy)
                              && mfClaimRun(f.u32FirstCluster, f.i64Size, &strWhy);
        } else if (!f.bDeleted && m_table.mfLoaded()) {
            // A live file with a table follows its chain and claims each cluster as it goes.
            f.bExtentsWhole =
                ClusterWalk::chain(m_table, m_g, &m_claims, f.u32FirstCluster, f.i64Size, &f.vExtents, &strWhy);
        } else {
            // A deleted file's chain may survive; contiguous otherwise.
            std::string strIgnored;
            // Deleted files land here, and so do live files when no table loaded. Neither kind is
            // claimed. A chain is tried first, and the file is taken as contiguous when there is
            // no chain, no table, or the chain fails.
            if (bNoChain || !m_table.mfLoaded()
                || !ClusterWalk::chain(m_table, m_g, nullptr, f.u32FirstCluster, f.i64Size, &f.vExtents, &strIgnored))
                f.bExtentsWhole = ClusterWalk::contiguous(m_g, f.u32FirstCluster, f.i64Size, &f.vExtents, &strWhy);
            else
                f.bExtentsWhole = true;
        }
        // Only live files' problems are noted, since a damaged deleted file is normal.
        if (!strWhy.empty() && !f.bDeleted)
            mfNote(i64At, strWho + strWhy);
        m_pVolume->vFiles.push_back(std::move(f));
        return;
    }

    // A directory's own entry has no extents, so it is always listed as whole.
    f.bExtentsWhole = true;
    m_pVolume->vFiles.push_back(f);
    SDir sChild;
    sChild.strPath = (sDir.strPath.empty() ? "" : sDir.strPath + "/") + f.strName;
    sChild.u32PathFlags = sDir.u32PathFlags | f.u32NameFlags;
    sChild.bDeleted = f.bDeleted;
    sChild.i64OrphanAt = sDir.i64OrphanAt;
    sChild.i32Depth = sDir.i32Depth + 1;
    // Directories deeper than MAX_DEPTH are listed but not entered.
    if (sChild.i32Depth > CExfatVolume::MAX_DEPTH) {
        mfNote(i64At, strWho + "deeper than " + std::to_string(CExfatVolume::MAX_DEPTH) + " folders; not entered");
        return;
    }
    // A directory with no valid first cluster or no length has nothing to read.
    if (!m_g.mfValid(f.u32FirstCluster) || sSet.i64Length <= 0)
        return;
    const int64_t i64Clusters = std::min<int64_t>((sSet.i64Length + m_g.i64ClusterSize - 1) / m_g.i64ClusterSize,
                                                  CExfatVolume::MAX_DIRECTORY_BYTES / m_g.i64ClusterSize + 1);
    std::string strWhy;
    if (!f.bDeleted && bNoChain) {
        // For a live directory with no chain, all its clusters are claimed first; only the
        // readable ones are then kept for reading.
        if (mfClaimRun(f.u32FirstCluster, i64Clusters * m_g.i64ClusterSize, &strWhy))
            for (int64_t k = 0; k < i64Clusters; ++k)
                if (m_g.mfReadable(uint32_t(f.u32FirstCluster + k)))
                    sChild.vClusters.push_back(uint32_t(f.u32FirstCluster + k));
    } else if (!f.bDeleted && m_table.mfLoaded()) {
        ClusterWalk::directoryChain(m_table, m_g, &m_claims, f.u32FirstCluster, uint32_t(i64Clusters),
                                    &sChild.vClusters, &strWhy);
    } else {
        // A deleted directory, or a live one without a table, is read from consecutive clusters
        // through m_visited, without claiming them.
        sChild.vClusters = mfDeletedDirectory(f.u32FirstCluster, sSet.i64Length);
    }
    if (!strWhy.empty() && !f.bDeleted)
        mfNote(i64At, strWho + strWhy);
    // Only a directory with clusters to read is pushed onto the stack.
    if (!sChild.vClusters.empty())
        pStack->push_back(std::move(sChild));
}

// The clusters of a deleted (or orphaned) directory: consecutive from its
// first, as long as no live file holds them and no other listing took them.
std::vector<uint32_t> CExfatReader::mfDeletedDirectory(uint32_t u32First, int64_t i64Length)
{
    std::vector<uint32_t> v;
    const int64_t i64Clusters = std::min<int64_t>((i64Length + m_g.i64ClusterSize - 1) / m_g.i64ClusterSize,
                                                  CExfatVolume::MAX_DIRECTORY_BYTES / m_g.i64ClusterSize + 1);
    for (int64_t k = 0; k < i64Clusters; ++k) {
        const uint64_t c = uint64_t(u32First) + uint64_t(k);
        // m_visited.mfClaim both tests and marks the cluster. A cluster already taken by another
        // deleted or lost directory ends this one.
        if (c > 0xFFFFFFFFu || !m_g.mfReadable(uint32_t(c)) || m_claims.mfClaimed(uint32_t(c))
            || !m_visited.mfClaim(uint32_t(c)))
            break;
        v.push_back(uint32_t(c));
    }
    return v;
}

// Clusters nobody claimed that hold entry sets are lost directories (or
// parts of them). Those that a found directory's entry names are reached
// through it; the others are listed on their own.
void CExfatReader::mfOrphans()
{
    std::vector<uint32_t> vFound;
    // Each read covers at least 4 MiB, or one cluster when clusters are larger. With 32 KiB
    // clusters that is 128 clusters at a time.
    const int64_t i64Chunk = std::max<int64_t>(m_g.i64ClusterSize, 4 << 20) / m_g.i64ClusterSize;
    std::vector<unsigned char> v;
    // Clusters of directories that found entry sets name, as ranges: a
    // cluster inside one is reached through its directory.
    std::vector<std::pair<uint64_t, uint64_t>> vChildren;
    uint64_t c = 2, n = 0;
    for (; nextUnclaimedRun(m_g, m_claims, m_visited, uint64_t(i64Chunk), &c, &n); c += n) {
        v.resize(size_t(n * uint64_t(m_g.i64ClusterSize)));
        // A run that cannot be read is skipped as a whole; the loop then moves past it.
        if (!m_source.mfRead(m_g.mfOffset(uint32_t(c)), v.data(), int64_t(v.size()))) {
            mfNote(m_g.mfOffset(uint32_t(c)), "clusters unreadable; not searched for lost directories");
            continue;
        }
        for (uint64_t k = 0; k < n; ++k) {
            const uint32_t u = uint32_t(c + k);
            const unsigned char *p = v.data() + k * uint64_t(m_g.i64ClusterSize);
            if (!CExfatVolume::mfHoldsEntrySet(p, m_g.i64ClusterSize))
                continue;
            vFound.push_back(u);
            // Directories named here, with all their clusters.
            const int64_t i64Slots = m_g.i64ClusterSize / 32;
            for (int64_t i = 0; i < i64Slots;) {
                SSet s;
                const int32_t r = mfParseSet(p + i * 32, i64Slots - i, &s);
                if (r <= 0) {
                    ++i;
                    continue;
                }
                if ((s.u16Attributes & ATTR_DIRECTORY) && m_g.mfValid(s.u32FirstCluster)) {
                    const int64_t i64Clusters =
                        std::min<int64_t>((s.i64Length + m_g.i64ClusterSize - 1) / m_g.i64ClusterSize,
                                          CExfatVolume::MAX_DIRECTORY_BYTES / m_g.i64ClusterSize + 1);
                    // A directory entry that points back to the cluster it sits in is not counted
                    // as a child.
                    if (s.u32FirstCluster != u)
                        vChildren.emplace_back(s.u32FirstCluster, uint64_t(s.u32FirstCluster) + uint64_t(i64Clusters));
                }
                i += r;
            }
        }
    }
    // Sorts the child ranges and merges any that overlap or touch, so isChild can use a binary
    // search.
    std::sort(vChildren.begin(), vChildren.end());
    std::vector<std::pair<uint64_t, uint64_t>> vMerged;
    for (const auto &r : vChildren) {
        if (!vMerged.empty() && r.first <= vMerged.back().second)
            vMerged.back().second = std::max(vMerged.back().second, r.second);
        else
            vMerged.push_back(r);
    }
    const auto isChild = [&](uint32_t u) {
        // upper_bound with (u, UINT64_MAX) finds the first range that starts after u. The range
        // before it is the only one that can contain u.
        auto it = std::upper_bound(vMerged.begin(), vMerged.end(), std::make_pair(uint64_t(u), UINT64_MAX));
        return it != vMerged.begin() && u < std::prev(it)->second;
    };
    int32_t i32Lost = 0;
    int64_t i64First = -1;
    // The first pass lists lost clusters that no found entry names. Those listings reach their
    // named children through mfDeletedDirectory, which marks them in m_visited. The second pass
    // lists the named clusters that no listing reached.
    for (int32_t i32Pass = 0; i32Pass < 2; ++i32Pass) {
        for (uint32_t u : vFound) {
            if (mfFull())
                break;
            // Claiming in m_visited here keeps a cluster from being listed again in the second
            // pass or by a child listing.
            if ((i32Pass == 0 && isChild(u)) || !m_visited.mfClaim(u))
                continue;
            SDir sDir;
            sDir.vClusters.push_back(u);
            // Everything found in a lost directory is counted as deleted.
            sDir.bDeleted = true;
            sDir.i64OrphanAt = m_g.mfOffset(u);
            if (i32Lost++ == 0)
                i64First = sDir.i64OrphanAt;
            mfList(sDir);
        }
    }
    if (i32Lost > 0)
        mfNote(i64First, std::to_string(i32Lost) + " clusters of lost directory entries found (the first here)");
}

void CExfatReader::mfCheckDeletedExtents()
{
    markOverwrittenDeleted(m_pVolume, m_g, m_claims);
}
} // namespace

bool CExfatVolume::mfHoldsEntrySet(const unsigned char *p, int64_t i64Length)
{
    const int64_t i64Slots = i64Length / 32;
    // Every slot is tried as a start, not only the ones reached by stepping over whole sets.
    for (int64_t i = 0; i < i64Slots; ++i) {
        SSet s;
        if (mfParseSet(p + i * 32, i64Slots - i, &s) > 0)
            return true;
    }
    return false;
}

bool CExfatVolume::mfProbe(CFsSource &source, int64_t i64Offset, int64_t i64Length)
{
    SBoot b;
    bool bBackup = false;
    std::string strWhy;
    // The probe only checks whether some boot region can be used; the rest of the volume is not
    // read.
    return mfFindBoot(source, i64Offset, i64Length, &b, &bBackup, &strWhy);
}

bool CExfatVolume::mfRead(CFsSource &source, int64_t i64Offset, int64_t i64Length, SFsVolume *pVolume)
{
    *pVolume = SFsVolume();
    pVolume->i64Offset = i64Offset;
    pVolume->eKind = EFsKind::EXFAT;
    SBoot b;
    std::string strWhy;
    // bBackupBoot records whether the backup region was used.
    if (!mfFindBoot(source, i64Offset, i64Length, &b, &pVolume->bBackupBoot, &strWhy)) {
        pVolume->vNotes.push_back(SFsNote{i64Offset, "no usable exFAT boot region: " + strWhy});
        return false;
    }
    // A boot region that was accepted can still carry a note, such as the backup being used or the
    // checksum failing.
    if (!strWhy.empty())
        pVolume->vNotes.push_back(SFsNote{i64Offset, strWhy});
    if (b.i64VolumeBytes > i64Length)
        pVolume->vNotes.push_back(
            SFsNote{i64Offset + i64Length, "the volume runs " + std::to_string(b.i64VolumeBytes - i64Length)
                                               + " bytes past the end of the source or partition"});
    // The volume's length is cut to what the source holds.
    pVolume->i64Length = std::min(i64Length, b.i64VolumeBytes);
    pVolume->i64ClusterSize = b.i64ClusterSize;
    pVolume->i64DataOffset = i64Offset + b.i64HeapOffset;
    pVolume->u32ClusterCount = b.u32ClusterCount;
    // The reader is a temporary that fills *pVolume and is then discarded.
    CExfatReader(source, b, i64Offset, i64Length, pVolume).mfRun();
    return true;
}
