/*
 * Reads sector 0 as an MBR. When it is protective or lacks its signature, looks for a GPT header
 * at LBA 1 with 512- and 4096-byte sectors, then in the source's last sector. Every entry found
 * passes through mfAdd, which caps the count, skips empty entries and those starting before byte
 * 512 or past the end, and clips the rest to the source, noting each change.
 */
#include "cpartitiontable.h"

#include "FileSystem/fsdecode.h"

#include <cstring>
#include <libdeflate.h>

using namespace FsDecode;

namespace
{
constexpr int64_t MBR_SECTOR = 512;

bool mfIsExtended(uint32_t u32Type)
{
    return u32Type == 0x05 || u32Type == 0x0F || u32Type == 0x85;
}

void mfNote(std::vector<SFsNote> *pNotes, int64_t i64At, std::string strText)
{
    pNotes->push_back(SFsNote{i64At, std::move(strText)});
}
} // namespace

uint32_t CPartitionTable::mfCrc32(const unsigned char *p, int64_t i64Length)
{
    return libdeflate_crc32(0, p, size_t(i64Length));
}

void CPartitionTable::mfAdd(CFsSource &source, int64_t i64Start, int64_t i64Length, uint32_t u32Type, bool bGpt,
                            std::vector<SFsPartition> *pParts, std::vector<SFsNote> *pNotes)
{
    const int64_t i64Size = source.mfSize();
    if (int32_t(pParts->size()) >= MAX_PARTITIONS) {
        mfNote(pNotes, i64Start, "partition skipped: more than " + std::to_string(MAX_PARTITIONS) + " partitions");
        return;
    }
    if (i64Length <= 0) {
        mfNote(pNotes, i64Start, "partition skipped: empty");
        return;
    }
    if (i64Start < MBR_SECTOR || i64Start >= i64Size) {
        mfNote(pNotes, i64Start, "partition skipped: starts outside the source or over the partition table");
        return;
    }
    // Example: in a 10 MiB source, a partition at 1 MiB claiming 10 MiB ends 1048576 bytes past
    // the end and is cut to 9 MiB.
    if (i64Length > i64Size - i64Start) {
        mfNote(pNotes, i64Start,
               "partition clipped: it ends " + std::to_string(i64Length - (i64Size - i64Start))
                   + " bytes past the end of the source");
        i64Length = i64Size - i64Start;
    }
    SFsPartition s;
    s.i64Offset = i64Start;
    s.i64Length = i64Length;
    s.u32MbrType = u32Type;
    s.bGpt = bGpt;
    pParts->push_back(s);
}

bool CPartitionTable::mfRead(CFsSource &source, std::vector<SFsPartition> *pParts, std::vector<SFsNote> *pNotes)
{
    pParts->clear();
    unsigned char a[MBR_SECTOR];
    if (!source.mfRead(0, a, MBR_SECTOR))
        return false;
    // Without the 0x55AA signature sector 0 is no MBR, but a GPT header may still follow it.
    if (a[510] != 0x55 || a[511] != 0xAA)
        return mfReadGpt(source, pParts, pNotes); // a GPT without its protective MBR
    bool bProtective = false;
    for (int i = 0; i < 4; ++i)
        if (a[446 + 16 * i + 4] == 0xEE)
            bProtective = true;
    // Stays true when no GPT is readable, leaving an empty list and a note instead of reporting
    // that there is no table.
    if (bProtective) {
        if (mfReadGpt(source, pParts, pNotes))
            return true;
        mfNote(pNotes, 0, "protective MBR without a readable GPT");
        return true;
    }
    // Entries whose status byte is neither 0x00 nor 0x80 do not make a table.
    for (int i = 0; i < 4; ++i)
        if (a[446 + 16 * i] != 0x00 && a[446 + 16 * i] != 0x80)
            return false;
    bool bAny = false;
    // Each 16-byte entry has the type at byte 4, the first sector at byte 8 and the sector count
    // at byte 12, all in 512-byte units, so a start of 2048 is byte 1048576. Type 0 is an unused
    // slot.
    for (int i = 0; i < 4; ++i) {
        const unsigned char *e = a + 446 + 16 * i;
        const uint32_t u32Type = e[4];
        if (u32Type == 0)
            continue;
        bAny = true;
        const int64_t i64Start = int64_t(le32(e + 8)) * MBR_SECTOR;
        const int64_t i64Length = int64_t(le32(e + 12)) * MBR_SECTOR;
        if (!mfIsExtended(u32Type)) {
            mfAdd(source, i64Start, i64Length, u32Type, false, pParts, pNotes);
            continue;
        }
        // Logical partitions: a chain of extended boot records, each
        // relative to the extended partition's start.
        int64_t i64Ebr = i64Start;
        // In each extended boot record the first entry is relative to that record, and the second
        // gives the next record relative to the extended partition's start; a zero type in that
        // second entry ends the chain.
        for (int32_t n = 0;; ++n) {
            if (n == MAX_LOGICAL) {
                mfNote(pNotes, i64Ebr,
                       "logical partitions skipped: the chain is longer than " + std::to_string(MAX_LOGICAL)
                           + " records (a loop?)");
                break;
            }
            unsigned char b[MBR_SECTOR];
            if (!source.mfRead(i64Ebr, b, MBR_SECTOR) || b[510] != 0x55 || b[511] != 0xAA) {
                mfNote(pNotes, i64Ebr, "logical partition record unreadable or without signature");
                break;
            }
            if (b[446 + 4] != 0)
                mfAdd(source, i64Ebr + int64_t(le32(b + 446 + 8)) * MBR_SECTOR,
                      int64_t(le32(b + 446 + 12)) * MBR_SECTOR, b[446 + 4], false, pParts, pNotes);
            if (b[462 + 4] == 0)
                break;
            const int64_t i64Next = i64Start + int64_t(le32(b + 462 + 8)) * MBR_SECTOR;
            // Demanding that each record lie past the one before rules out a cycle; MAX_LOGICAL
            // still bounds a long forward chain.
            if (i64Next <= i64Ebr) {
                mfNote(pNotes, i64Ebr, "logical partition chain points backwards; not followed");
                break;
            }
            i64Ebr = i64Next;
        }
    }
    return bAny;
}

bool CPartitionTable::mfReadGpt(CFsSource &source, std::vector<SFsPartition> *pParts, std::vector<SFsNote> *pNotes)
{
    for (int64_t i64Sector : {int64_t(512), int64_t(4096)}) {
        if (mfGptAt(source, i64Sector, i64Sector, pParts, pNotes))
            return true;
    }
    // The backup header sits in the source's last sector.
    for (int64_t i64Sector : {int64_t(512), int64_t(4096)}) {
        // The last whole sector: a 1000000-byte source with 512-byte sectors gives 1953 * 512 -
        // 512 = 999424. Requiring it past LBA 1 keeps a tiny source from reading the primary spot
        // again.
        const int64_t i64Last = source.mfSize() / i64Sector * i64Sector - i64Sector;
        if (i64Last > i64Sector && mfGptAt(source, i64Last, i64Sector, pParts, pNotes)) {
            mfNote(pNotes, i64Sector, "first GPT header damaged; the backup at the end was used");
            return true;
        }
    }
    return false;
}

bool CPartitionTable::mfGptAt(CFsSource &source, int64_t i64Header, int64_t i64Sector,
                              std::vector<SFsPartition> *pParts, std::vector<SFsNote> *pNotes)
{
    unsigned char h[512];
    if (!source.mfRead(i64Header, h, sizeof h) || std::memcmp(h, "EFI PART", 8) != 0)
        return false;
    const uint32_t u32HeaderSize = le32(h + 12);
    if (u32HeaderSize < 92 || u32HeaderSize > sizeof h)
        return false;
    // The header CRC covers u32HeaderSize bytes with its own field at bytes 16 to 19 taken as
    // zero, so it is checked on a copy with that field cleared.
    unsigned char c[512];
    std::memcpy(c, h, u32HeaderSize);
    std::memset(c + 16, 0, 4);
    if (mfCrc32(c, u32HeaderSize) != le32(h + 16))
        return false;
    const uint64_t u64EntriesLba = le64(h + 72);
    const uint32_t u32Count = le32(h + 80);
    const uint32_t u32EntrySize = le32(h + 84);
    if (u32EntrySize < 128 || u32EntrySize > 4096 || u32EntrySize % 8 != 0 || u32Count == 0) {
        mfNote(pNotes, i64Header, "GPT header with an impossible entry size or count");
        return false;
    }
    uint32_t u32Read = u32Count;
    if (u32Read > uint32_t(MAX_GPT_ENTRIES)) {
        mfNote(pNotes, i64Header, "GPT entries beyond the first " + std::to_string(MAX_GPT_ENTRIES) + " skipped");
        u32Read = MAX_GPT_ENTRIES;
    }
    // Bounding the LBA by the source's sector count keeps the multiplication below within int64.
    // The read then checks that the whole array, at most 4096 entries of 4096 bytes, lies inside.
    if (u64EntriesLba > uint64_t(source.mfSize() / i64Sector)) {
        mfNote(pNotes, i64Header, "GPT entry array outside the source");
        return false;
    }
    std::vector<unsigned char> v(size_t(u32Read) * u32EntrySize);
    const int64_t i64Entries = int64_t(u64EntriesLba) * i64Sector;
    if (!source.mfRead(i64Entries, v.data(), int64_t(v.size()))) {
        mfNote(pNotes, i64Entries, "GPT entry array unreadable");
        return false;
    }
    // The array CRC covers all u32Count entries, so it is compared only when none were cut off; a
    // mismatch is noted but the entries are still used.
    if (u32Read == u32Count && mfCrc32(v.data(), int64_t(v.size())) != le32(h + 88))
        mfNote(pNotes, i64Entries, "GPT entry array checksum does not match; entries used as found");
    const uint64_t u64MaxLba = uint64_t(INT64_MAX / i64Sector) - 1;
    for (uint32_t i = 0; i < u32Read; ++i) {
        const unsigned char *e = v.data() + size_t(i) * u32EntrySize;
        static const unsigned char s_aZero[16] = {};
        // An all-zero type GUID in the first 16 bytes marks an unused entry.
        if (std::memcmp(e, s_aZero, 16) == 0)
            continue;
        const uint64_t u64First = le64(e + 32), u64Last = le64(e + 40);
        if (u64Last < u64First || u64Last > u64MaxLba) {
            mfNote(pNotes, i64Entries + int64_t(i) * u32EntrySize, "GPT entry with an impossible range skipped");
            continue;
        }
        // The last LBA is inclusive: first 2048 and last 4095 with 512-byte sectors give offset
        // 1048576 and length 1048576. GPT entries carry no MBR type, so 0 is passed.
        mfAdd(source, int64_t(u64First) * i64Sector, int64_t(u64Last - u64First + 1) * i64Sector, 0, true, pParts,
              pNotes);
    }
    return true;
}
