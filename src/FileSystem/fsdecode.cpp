/*
 * Decoding helpers shared by the volume readers: UTF-16 names turned into UTF-8 with unusable
 * units replaced, FAT and exFAT timestamps, note and file lists held to a cap, and a lookup in a
 * bitmap of claimed clusters.
 */
#include "fsdecode.h"

#include <algorithm>

namespace
{
void mfAppendUtf8(std::string &str, uint32_t u32Code)
{
    if (u32Code < 0x80) {
        str += char(u32Code);
    } else if (u32Code < 0x800) {
        str += char(0xC0 | u32Code >> 6);
        str += char(0x80 | (u32Code & 0x3F));
    } else if (u32Code < 0x10000) {
        str += char(0xE0 | u32Code >> 12);
        str += char(0x80 | (u32Code >> 6 & 0x3F));
        str += char(0x80 | (u32Code & 0x3F));
    } else {
        str += char(0xF0 | u32Code >> 18);
        str += char(0x80 | (u32Code >> 12 & 0x3F));
        str += char(0x80 | (u32Code >> 6 & 0x3F));
        str += char(0x80 | (u32Code & 0x3F));
    }
}
constexpr uint32_t REPLACEMENT = 0xFFFD;
} // namespace

namespace FsDecode
{
std::string nameFromUtf16(const uint16_t *pUnits, int32_t i32Count, uint32_t *pFlags)
{
    std::string str;
    for (int32_t i = 0; i < i32Count; ++i) {
        uint32_t u = pUnits[i];
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < i32Count && pUnits[i + 1] >= 0xDC00 && pUnits[i + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (pUnits[i + 1] - 0xDC00);
            ++i;
        } else if ((u >= 0xD800 && u < 0xE000) || u == 0 || u == '/') {
            u = REPLACEMENT;
            *pFlags |= NAME_REPLACED;
        }
        mfAppendUtf8(str, u);
    }
    markDots(str, pFlags);
    return str;
}

void markDots(const std::string &strName, uint32_t *pFlags)
{
    if (strName == "." || strName == "..")
        *pFlags |= NAME_DOTS;
}

SFsTime fatTime(uint16_t u16Date, uint16_t u16Time, int32_t i32Tenths)
{
    SFsTime s;
    // The date holds years since 1980 in bits 15-9, the month in 8-5 and the day in 4-0. The time
    // holds the hour in 15-11, the minute in 10-5 and the seconds halved in 4-0.
    s.i32Year = 1980 + (u16Date >> 9);
    s.i32Month = u16Date >> 5 & 0x0F;
    s.i32Day = u16Date & 0x1F;
    s.i32Hour = u16Time >> 11;
    s.i32Minute = u16Time >> 5 & 0x3F;
    s.i32Second = (u16Time & 0x1F) * 2;
    // The extra field adds up to 1.99 s: 150 gives one more second and 500 ms, and other values
    // are ignored.
    if (i32Tenths >= 0 && i32Tenths < 200) {
        s.i32Second += i32Tenths / 100;
        s.i32Millisecond = (i32Tenths % 100) * 10;
    }
    s.bValid =
        s.i32Month >= 1 && s.i32Month <= 12 && s.i32Day >= 1 && s.i32Hour < 24 && s.i32Minute < 60 && s.i32Second < 60;
    return s;
}

SFsTime exfatTime(uint32_t u32Stamp, uint8_t u8Centis, uint8_t u8UtcOffset)
{
    SFsTime s = fatTime(uint16_t(u32Stamp >> 16), uint16_t(u32Stamp & 0xFFFF), u8Centis);
    if (u8UtcOffset & 0x80) {
        // Seven-bit signed count of 15-minute steps.
        const int32_t i32Steps = (u8UtcOffset & 0x40) ? int32_t(u8UtcOffset & 0x7F) - 128 : int32_t(u8UtcOffset & 0x7F);
        s.bHasUtcOffset = true;
        s.i32UtcOffsetMinutes = i32Steps * 15;
    }
    return s;
}
void addNote(SFsVolume *pVolume, int32_t i32MaxNotes, int64_t i64At, const std::string &strText)
{
    auto &v = pVolume->vNotes;
    // Up to i32MaxNotes notes are kept, then one marker at -1; every later note is dropped.
    if (int32_t(v.size()) < i32MaxNotes)
        v.push_back(SFsNote{i64At, strText});
    else if (int32_t(v.size()) == i32MaxNotes)
        v.push_back(SFsNote{-1, "further notes dropped"});
}

bool listingFull(SFsVolume *pVolume, int64_t i64MaxFiles, bool *pNoted)
{
    if (int64_t(pVolume->vFiles.size()) < i64MaxFiles)
        return false;
    if (!*pNoted)
        pVolume->vNotes.push_back(
            SFsNote{-1, "more than " + std::to_string(i64MaxFiles) + " entries; the rest skipped"});
    *pNoted = true;
    return true;
}
} // namespace FsDecode

bool CClusterClaims::mfAnyClaimed(uint32_t u32First, uint64_t u64Count) const
{
    uint64_t c = u32First;
    const uint64_t u64End = std::min<uint64_t>(c + u64Count, uint64_t(m_u32Count) + 2);
    while (c < u64End) {
        // A whole 64-bit word is tested at once when the cluster is word-aligned and the word lies
        // wholly in range. Clusters 60 to 259 go 60-63 bit by bit, 64-255 by word, and 256-259 bit
        // by bit.
        if (c % 64 == 0 && c + 64 <= u64End) {
            if (m_vBits[c / 64])
                return true;
            c += 64;
            continue;
        }
        if (m_vBits[c / 64] >> (c % 64) & 1)
            return true;
        ++c;
    }
    return false;
}

const char *fsKindName(EFsKind eKind)
{
    switch (eKind) {
    case EFsKind::FAT12:
        return "FAT12";
    case EFsKind::FAT16:
        return "FAT16";
    case EFsKind::FAT32:
        return "FAT32";
    case EFsKind::EXFAT:
        return "exFAT";
    }
    return "?";
}
