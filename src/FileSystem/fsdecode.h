#pragma once
// Small decoders both FAT kinds share: little-endian fields, UTF-16 names,
// on-disk times, the capped notes and files of a listing, and a map of the
// clusters live files and directories claim.

#include "FileSystem/fsresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FsDecode
{
inline uint16_t le16(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const unsigned char *p)
{
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

// UTF-16 code units to UTF-8 under the name rules of fsresult.h; the flags
// found are or-ed into *pFlags.
std::string nameFromUtf16(const uint16_t *pUnits, int32_t i32Count, uint32_t *pFlags);
// Adds NAME_DOTS when the name is "." or "..".
void markDots(const std::string &strName, uint32_t *pFlags);

// A FAT date and time (local); i32Tenths adds 0..199 units of 10 ms.
SFsTime fatTime(uint16_t u16Date, uint16_t u16Time, int32_t i32Tenths);
// An exFAT timestamp with its 10 ms increment and UTC offset byte.
SFsTime exfatTime(uint32_t u32Stamp, uint8_t u8Centis, uint8_t u8UtcOffset);

// A note on the volume, or, once i32MaxNotes are there, one saying that
// further notes were dropped.
void addNote(SFsVolume *pVolume, int32_t i32MaxNotes, int64_t i64At, const std::string &strText);
// Whether the volume lists i64MaxFiles files already; the first time it
// does, a note says the rest is skipped, past the cap of notes too, since
// that one must be seen.
bool listingFull(SFsVolume *pVolume, int64_t i64MaxFiles, bool *pNoted);
} // namespace FsDecode

// One bit per cluster of a volume: set when a live file or directory holds
// it, so that a second claim (a loop or a cross-linked chain) is seen, and so
// that the orphan search skips clusters in use.
class CClusterClaims
{
public:
    explicit CClusterClaims(uint32_t u32ClusterCount)
        : m_vBits((uint64_t(u32ClusterCount) + 2 + 63) / 64, 0)
        , m_u32Count(u32ClusterCount)
    {
    }
    // Cluster numbers start at 2. False when out of range or already claimed.
    bool mfClaim(uint32_t u32Cluster)
    {
        if (!mfValid(u32Cluster) || mfClaimed(u32Cluster))
            return false;
        m_vBits[u32Cluster / 64] |= uint64_t(1) << (u32Cluster % 64);
        return true;
    }
    bool mfClaimed(uint32_t u32Cluster) const
    {
        return mfValid(u32Cluster) && (m_vBits[u32Cluster / 64] >> (u32Cluster % 64) & 1);
    }
    bool mfValid(uint32_t u32Cluster) const
    {
        return u32Cluster >= 2 && uint64_t(u32Cluster) < uint64_t(m_u32Count) + 2;
    }
    // Whether any of the u64Count clusters from u32First is claimed; at most
    // one step per 64 clusters.
    bool mfAnyClaimed(uint32_t u32First, uint64_t u64Count) const;

private:
    std::vector<uint64_t> m_vBits;
    uint32_t m_u32Count;
};
