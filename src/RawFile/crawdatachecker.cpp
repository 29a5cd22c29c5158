#include "crawdatachecker.h"

#include "RawFile/closslessjpeg.h"
#include "RawFile/crawsectorrules.h"
#include "RawFile/findmarker.h"

#include <algorithm>
#include <cstring>
#include <endian.h>
#include <cerrno>
#include <chrono>
#include <new>
#include <unistd.h>

namespace
{
constexpr int64_t SECTOR = CRawSectorRules::SECTOR;
constexpr int64_t CHUNK = 1024 * 1024;
// The scan's marker classifier may look this far past the last position it
// examines.
constexpr int64_t CHUNK_GUARD = CMarkerFinder::MARKER_GUARD + CMarkerFinder::MARKER_LOOKAHEAD;
// The maker's own raw coding: 16 bytes hold 16 samples as an 11-bit maximum,
// an 11-bit minimum, the 4-bit positions of both and 14 seven-bit steps.
constexpr int32_t COMPRESSION_MAKER = 32767;
constexpr int32_t COMPRESSION_NONE = 1;
constexpr int32_t COMPRESSION_LOSSLESS_JPEG = 7;
// What the maker writes in the raw IFD of lossless files too (old-style
// JPEG by the number), and always for the reduced YCbCr sizes.
constexpr int32_t COMPRESSION_OLD_JPEG = 6;
bool mfUnpacked(const SArwRawData &sRaw, int64_t i64Length)
{
    return sRaw.i32Compression == COMPRESSION_NONE && (sRaw.i32BitsPerSample == 12 || sRaw.i32BitsPerSample == 14)
           && int64_t(sRaw.i32Width) * sRaw.i32Height * 2 == i64Length;
}

// Fill after a tile's end marker: a run of one padding value, never data.
bool mfOnlyFill(const unsigned char *p, int64_t i64Length)
{
    for (int64_t i = 0; i < i64Length; ++i)
        if (p[i] != p[0] || (p[0] != 0x00 && p[0] != 0xFF))
            return false;
    return true;
}

} // namespace

CRawDataChecker::ECoding CRawDataChecker::mfCodingOf(const SArwRawData &sRaw, int64_t i64Length)
{
    switch (sRaw.i32Compression) {
    case COMPRESSION_MAKER:
        return ECoding::MakerBlocks;
    case COMPRESSION_LOSSLESS_JPEG:
        return ECoding::LosslessJpeg;
    case COMPRESSION_OLD_JPEG:
        return CArwContainer::mfIsRawImage(sRaw) ? ECoding::LosslessJpeg : ECoding::Uncoded;
    case COMPRESSION_NONE:
        return mfUnpacked(sRaw, i64Length) ? ECoding::Unpacked : ECoding::Uncoded;
    case 0:
        return ECoding::Uncoded;
    default:
        // Only the sensor image's own coding matters to the file's proof;
        // other IFDs are judged as before, by other files' marks alone.
        return CArwContainer::mfIsRawImage(sRaw) ? ECoding::Unknown : ECoding::Uncoded;
    }
}

const char *CRawDataChecker::mfCodingName(const SArwRawData &sRaw)
{
    switch (sRaw.i32Compression) {
    case COMPRESSION_MAKER:
        return "compressed (the maker's 8-bit blocks)";
    case COMPRESSION_LOSSLESS_JPEG:
    case COMPRESSION_OLD_JPEG:
        return "lossless compressed";
    case COMPRESSION_NONE:
        return "uncompressed";
    default:
        return "a coding this program does not know";
    }
}

CRawDataChecker::CRawDataChecker(const CRawDataFacts *pFacts)
    : m_pFacts(pFacts)
{
}

CRawDataChecker::~CRawDataChecker()
{
    delete[] m_pChunk;
}

bool CRawDataChecker::mfConfirm(const char *pPath, const SRawClaim &sClaim, SRawRange *pRange)
{
    *pRange = SRawRange();
    SRawDataCheck *pCheck = sClaim.pCheck.get();
    if (!pCheck)
        return false;
    if (!pCheck->bDone) {
        pCheck->bDone = true;
        m_i64UnreadNs = 0;
        if (!m_pChunk)
            m_pChunk = new (std::nothrow) unsigned char[CHUNK + CHUNK_GUARD];
        std::FILE *pFile = m_pChunk && pPath ? std::fopen(pPath, "rb") : nullptr;
        bool bClean = pFile != nullptr;
        for (const SArwRawData &sRaw : pCheck->vRawData) {
            for (const SArwRegion &r : sRaw.vRegions) {
                bClean = bClean
                         && mfRegionClean(pFile, pPath, pCheck->i64Header + r.i64Start, pCheck->i64Header + r.i64End,
                                          sRaw, pCheck->bBigEndian, &pCheck->vUnread);
                if (bClean && !pCheck->bCodingUnproved && mfCodingOf(sRaw, r.i64End - r.i64Start) == ECoding::Unknown) {
                    pCheck->bCodingUnproved = true;
                    pCheck->i32UnprovedCompression = sRaw.i32Compression;
                }
            }
        }
        pCheck->bCodingUnproved = pCheck->bCodingUnproved && bClean;
        bClean = bClean && !pCheck->bCodingUnproved;
        if (pFile)
            std::fclose(pFile);
        pCheck->bClean = bClean;
        // Regions come in the order their tags name them.
        std::sort(pCheck->vUnread.begin(), pCheck->vUnread.end());
        RawUnread vMerged;
        for (const auto &u : pCheck->vUnread) {
            if (!vMerged.empty() && vMerged.back().second >= u.first)
                vMerged.back().second = std::max(vMerged.back().second, u.second);
            else
                vMerged.push_back(u);
        }
        pCheck->vUnread = std::move(vMerged);
    }
    if (pCheck->bClean || pCheck->bCodingUnproved) {
        *pRange = sClaim.sRange;
        pRange->vUnread = pCheck->vUnread;
        pRange->bCodingUnproved = pCheck->bCodingUnproved;
        pRange->i32UnprovedCompression = pCheck->i32UnprovedCompression;
    }
    return pCheck->bClean;
}

bool CRawDataChecker::mfRegionClean(std::FILE *pFile, const char *pPath, int64_t i64Start, int64_t i64End,
                                    const SArwRawData &sRaw, bool bBigEndian, RawUnread *pUnread)
{
    if (mfCodingOf(sRaw, i64End - i64Start) == ECoding::LosslessJpeg) {
        ++m_i64RegionsRead;
        return mfLosslessProved(pFile, i64Start, i64End, sRaw, pUnread);
    }
    // What the scan saw serves for the region's whole sectors, unless the
    // data is unpacked (its rule depends on the bit depth); a last part
    // sector is read.
    const CRawDataFacts::EVerdict eVerdict =
        !m_pFacts || mfUnpacked(sRaw, i64End - i64Start)
            ? CRawDataFacts::EVerdict::Unknown
            : m_pFacts->mfJudge(pPath, i64Start, i64End, sRaw.i32Compression == COMPRESSION_MAKER);
    if (eVerdict == CRawDataFacts::EVerdict::Unknown) {
        ++m_i64RegionsRead;
        return mfRawDataClean(pFile, i64Start, i64End, sRaw, bBigEndian, pUnread);
    }
    ++m_i64RegionsFromScan;
    if (eVerdict == CRawDataFacts::EVerdict::Foreign)
        return false;
    const int64_t i64Whole = i64Start + (i64End - i64Start) / SECTOR * SECTOR;
    return i64Whole == i64End || mfRawDataClean(pFile, i64Whole, i64End, sRaw, bBigEndian, pUnread);
}

bool CRawDataChecker::mfLosslessProved(std::FILE *pFile, int64_t i64Start, int64_t i64End, const SArwRawData &sRaw,
                                       RawUnread *pUnread)
{
    const int64_t i64Length = i64End - i64Start;
    if (i64Length > MAX_TILE_BYTES)
        return false;
    m_vTile.resize(size_t(i64Length));
    unsigned char *p = m_vTile.data();
    if (fseeko(pFile, off_t(i64Start), SEEK_SET) != 0
        || int64_t(std::fread(p, 1, size_t(i64Length), pFile)) != i64Length) {
        if (!mfReadAround(pFile, p, i64Start, i64Length, pUnread))
            return false;
        std::clearerr(pFile);
        // A tile with a hole in it cannot be decoded; its sectors are
        // already marked unread, and the file is offered damaged at best.
        const bool bHole = std::any_of(pUnread->begin(), pUnread->end(), [&](const std::pair<int64_t, int64_t> &u) {
            return u.first < i64End && i64Start < u.second;
        });
        if (bHole)
            return true;
    }
    SLosslessFrame sFrame;
    return mfLosslessRegionWhole(p, i64Length, sRaw, &sFrame);
}

bool CRawDataChecker::mfLosslessRegionWhole(const unsigned char *p, int64_t i64Length, const SArwRawData &sRaw,
                                            SLosslessFrame *pFrame)
{
    // What one region must hold: a tile's samples exactly; a strip no more
    // than the whole image.
    const int64_t i64Planes = std::max(1, sRaw.i32SamplesPerPixel);
    const int64_t i64TileArea = int64_t(sRaw.i32TileWidth) * sRaw.i32TileLength;
    if ((sRaw.bTiled && i64TileArea <= 0) || i64Length > MAX_TILE_BYTES)
        return false;
    const int64_t i64Cap = sRaw.bTiled ? i64TileArea * i64Planes : int64_t(sRaw.i32Width) * sRaw.i32Height * i64Planes;
    int64_t i64StreamEnd = 0;
    if (!CLosslessJpeg::mfDecode(p, i64Length, pFrame, &i64StreamEnd, nullptr, 0, i64Cap))
        return false;
    if (sRaw.i32BitsPerSample > 0 && pFrame->i32Precision != sRaw.i32BitsPerSample)
        return false;
    if (sRaw.bTiled) {
        const bool bFits = pFrame->bSubsampled ? int64_t(pFrame->i32Width) * pFrame->i32Height == i64TileArea
                                               : pFrame->i64Samples == i64TileArea * i64Planes;
        if (!bFits)
            return false;
    }
    return mfOnlyFill(p + i64StreamEnd, i64Length - i64StreamEnd);
}

bool CRawDataChecker::mfReadAround(std::FILE *pFile, unsigned char *pDest, int64_t i64At, int64_t i64Length,
                                   RawUnread *pUnread)
{
    // Read past each failure, one sector at a time, without stdio's buffer
    // (whose larger reads would give up good sectors beside a bad one).
    const int fd = fileno(pFile);
    int64_t i64Done = 0;
    while (i64Done < i64Length) {
        const auto t0 = std::chrono::steady_clock::now();
        const ssize_t n = ::pread(fd, pDest + i64Done, size_t(i64Length - i64Done), off_t(i64At + i64Done));
        if (n > 0) {
            i64Done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false; // the source ends inside the raw data
        m_i64UnreadNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        if (m_i64UnreadNs > MAX_UNREAD_NS)
            return false;
        const int64_t i64From = i64At + i64Done;
        const int64_t i64To = std::min((i64From / SECTOR + 1) * SECTOR, i64At + i64Length);
        std::memset(pDest + i64Done, 0, size_t(i64To - i64From));
        if (!pUnread->empty() && pUnread->back().second == i64From)
            pUnread->back().second = i64To;
        else
            pUnread->push_back({i64From, i64To});
        int64_t i64Sectors = 0;
        for (const auto &u : *pUnread)
            i64Sectors += (u.second - u.first + SECTOR - 1) / SECTOR;
        if (i64Sectors > MAX_UNREAD_SECTORS)
            return false;
        i64Done = i64To - i64At;
    }
    return true;
}

bool CRawDataChecker::mfRawDataClean(std::FILE *pFile, int64_t i64Start, int64_t i64End, const SArwRawData &sRaw,
                                     bool bBigEndian, RawUnread *pUnread)
{
    // The zeros standing in for unreadable sectors are not the data's own.
    const auto unread = [pUnread](int64_t a, int64_t b) {
        return std::any_of(pUnread->begin(), pUnread->end(),
                           [&](const std::pair<int64_t, int64_t> &u) { return u.first < b && a < u.second; });
    };
    const bool bMakerCoding = sRaw.i32Compression == COMPRESSION_MAKER;
    const bool bUnpacked = mfUnpacked(sRaw, i64End - i64Start);
    for (int64_t i64At = i64Start; i64At < i64End; i64At += CHUNK) {
        const int64_t i64Want = std::min(CHUNK, i64End - i64At);
        int64_t i64Got = 0;
        if (fseeko(pFile, off_t(i64At), SEEK_SET) == 0)
            i64Got = int64_t(std::fread(m_pChunk, 1, size_t(i64Want), pFile));
        if (i64Got != i64Want) {
            if (!mfReadAround(pFile, m_pChunk, i64At, i64Want, pUnread))
                return false;
            std::clearerr(pFile); // handled: the next chunk reads afresh
            i64Got = i64Want;
        }
        std::memset(m_pChunk + i64Got, 0, size_t(CHUNK_GUARD));

        // A picture start the scan would open means another file's bytes.
        int32_t i32Pos = 0;
        while (i32Pos < i64Got) {
            int32_t i32Hit = 0;
            const int32_t i32Kind = CMarkerFinder::mfFindMarker(
                m_pChunk + i32Pos, int32_t(i64Got - i32Pos) + CMarkerFinder::MARKER_LOOKAHEAD - 1, &i32Hit);
            if (i32Kind == CMarkerFinder::MARKER_START)
                return false;
            if (i32Kind != CMarkerFinder::MARKER_END)
                break;
            i32Pos += i32Hit + 1;
        }

        // Another file's beginning on a sector boundary.
        const int64_t i64FirstSector = (i64At + SECTOR - 1) / SECTOR * SECTOR;
        for (int64_t s = i64FirstSector; s + 4 <= i64At + i64Got; s += SECTOR) {
            if (CRawSectorRules::mfStartsFile(m_pChunk + (s - i64At)))
                return false;
        }
        // Runs of 512 bytes from the data's start (chunks are whole runs),
        // so that blocks and samples line up: bytes that break the coding.
        if (!bMakerCoding && !bUnpacked)
            continue;
        const bool bAnyUnread = !pUnread->empty() && unread(i64At, i64At + i64Got);
        for (int64_t g = 0; g + SECTOR <= i64Got; g += SECTOR) {
            if (bAnyUnread && unread(i64At + g, i64At + g + SECTOR))
                continue;
            const unsigned char *p = m_pChunk + g;
            if (bMakerCoding && CRawSectorRules::mfBreaksMakerCoding(p))
                return false;
            if (bUnpacked && CRawSectorRules::mfBreaksUnpacked(p, sRaw.i32BitsPerSample, bBigEndian))
                return false; // sensor data is never free of noise
        }
    }
    return true;
}
