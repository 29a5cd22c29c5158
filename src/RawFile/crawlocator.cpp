#include "crawlocator.h"

#include "DeviceLibrary/kvbdevice.h"
#include "ScanFragment/cscanfragment.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace
{
constexpr int64_t SECTOR = 512;
constexpr int64_t CHUNK = 1024 * 1024;
// The scan's marker classifier may look this far past the last position it
// examines.
constexpr int64_t CHUNK_GUARD = CScanFragment::MARKER_GUARD + CScanFragment::MARKER_LOOKAHEAD;
// The maker's own raw coding: 16 bytes hold 16 samples as an 11-bit maximum,
// an 11-bit minimum, the 4-bit positions of both and 14 seven-bit steps.
constexpr int32_t COMPRESSION_MAKER = 32767;
constexpr int32_t COMPRESSION_NONE = 1;
// Share of a sector's blocks or samples that may break the coding's rules
// before the sector counts as foreign; real data breaks none.
constexpr int32_t MAX_BROKEN_BLOCKS = 4;   // of 32
constexpr int32_t MAX_BROKEN_SAMPLES = 2;  // of 256

bool mfUniform(const unsigned char *p)
{
    for (int64_t i = 1; i < SECTOR; ++i)
        if (p[i] != p[0])
            return false;
    return true;
}

// Blocks of the maker's coding whose maximum lies below their minimum.
int32_t mfBrokenMakerBlocks(const unsigned char *p)
{
    int32_t i32Broken = 0;
    for (int64_t b = 0; b < SECTOR; b += 16) {
        const uint32_t u32 = uint32_t(p[b]) | uint32_t(p[b + 1]) << 8 | uint32_t(p[b + 2]) << 16 | uint32_t(p[b + 3]) << 24;
        const uint32_t u32Max = u32 & 0x7FF, u32Min = (u32 >> 11) & 0x7FF;
        const uint32_t u32IMax = (u32 >> 22) & 0xF, u32IMin = (u32 >> 26) & 0xF;
        if (u32Max < u32Min || (u32IMax == u32IMin && u32Max != u32Min))
            ++i32Broken;
    }
    return i32Broken;
}

// 16-bit samples of unpacked data that do not fit their bit depth.
int32_t mfBrokenSamples(const unsigned char *p, int32_t i32Bits, bool bBigEndian)
{
    int32_t i32Broken = 0;
    const unsigned char uHighMask = (0xFF << (i32Bits - 8)) & 0xFF;
    for (int64_t i = 0; i < SECTOR; i += 2)
        if (p[i + (bBigEndian ? 0 : 1)] & uHighMask)
            ++i32Broken;
    return i32Broken;
}
} // namespace

CRawLocator::CRawLocator() = default;

CRawLocator::~CRawLocator()
{
    delete[] m_pBack;
    delete[] m_pHead;
    delete[] m_pChunk;
}

bool CRawLocator::mfBuffers()
{
    if (!m_pBack)
        m_pBack = new (std::nothrow) unsigned char[HEADER_REACH];
    if (!m_pHead)
        m_pHead = new (std::nothrow) unsigned char[HEAD_READ];
    if (!m_pChunk)
        m_pChunk = new (std::nothrow) unsigned char[CHUNK + CHUNK_GUARD];
    return m_pBack && m_pHead && m_pChunk;
}

int64_t CRawLocator::mfRead(std::FILE *pFile, int64_t i64Offset, unsigned char *pDest, int64_t i64Length)
{
    if (i64Length <= 0 || fseeko(pFile, off_t(i64Offset), SEEK_SET) != 0)
        return 0;
    return int64_t(std::fread(pDest, 1, size_t(i64Length), pFile));
}

bool CRawLocator::mfLocate(const char *pPath, int64_t i64PictureStart, int64_t i64PictureEnd, bool bComplete,
                           SRawRange *pRange)
{
    *pRange = SRawRange();
    if (!pPath || !bComplete || i64PictureStart < 8 || i64PictureEnd <= i64PictureStart)
        return false;

    struct stat sStat;
    if (::stat(pPath, &sStat) != 0)
        return false;
    SSourceId sSource;
    sSource.u64Device = uint64_t(sStat.st_dev);
    sSource.u64Inode = uint64_t(sStat.st_ino);
    sSource.i64Size = int64_t(sStat.st_size);
    sSource.i64ModifiedNs = int64_t(sStat.st_mtim.tv_sec) * 1000000000 + sStat.st_mtim.tv_nsec;

    // The preview and the thumbnail of one file: judged once.
    for (const SJudged &j : m_vJudged) {
        if (j.pPath != pPath || !(j.sSource == sSource))
            continue;
        for (const SArwRegion &r : j.sLayout.vJpegs) {
            if (j.i64Header + r.i64Start == i64PictureStart) {
                if (!j.bIntact || i64PictureEnd > j.i64Header + r.i64End)
                    return false;
                pRange->i64Start = j.i64Header;
                pRange->i64End = j.i64Header + j.sLayout.i64End;
                return true;
            }
        }
    }

    if (!mfBuffers())
        return false;
    std::FILE *pFile = std::fopen(pPath, "rb");
    if (!pFile)
        return false;
    // Asked of the device layer: a seek to the end of the stream would read
    // the source's last block for every find, and on a failing card that
    // read may fail slowly or make the card stop answering.
    int64_t i64SourceSize = KVBfIODeviceSizeThroughPath(pPath);
    if (i64SourceSize <= 0)
        i64SourceSize = -1;

    bool bIntact = false;
    // Files start on sector boundaries: the nearest header before the
    // picture that walks as the maker's container decides.
    const int64_t i64BackStart = std::max<int64_t>(0, (i64PictureStart - HEADER_REACH + SECTOR - 1) / SECTOR * SECTOR);
    const int64_t i64BackGot = mfRead(pFile, i64BackStart, m_pBack, i64PictureStart - i64BackStart);
    for (int64_t h = (i64PictureStart - 8) / SECTOR * SECTOR; h >= i64BackStart; h -= SECTOR) {
        if (h - i64BackStart + 4 > i64BackGot || !CArwContainer::mfIsTiffHeader(m_pBack + (h - i64BackStart)))
            continue;
        const int64_t i64HeadGot = mfRead(pFile, h, m_pHead, HEAD_READ);
        SArwLayout sLayout;
        if (!CArwContainer::mfWalk(m_pHead, i64HeadGot, &sLayout))
            continue;
        bool bPointsHere = false;
        for (const SArwRegion &r : sLayout.vJpegs)
            bPointsHere |= h + r.i64Start == i64PictureStart && i64PictureEnd <= h + r.i64End;
        if (!bPointsHere)
            break; // the nearest container does not hold this picture
        bIntact = mfJudge(pPath, pFile, i64SourceSize, h, sLayout, i64HeadGot, i64PictureStart);
        if (m_vJudged.size() >= JUDGED_KEPT)
            m_vJudged.erase(m_vJudged.begin());
        m_vJudged.push_back({pPath, sSource, h, bIntact, sLayout});
        if (bIntact) {
            pRange->i64Start = h;
            pRange->i64End = h + sLayout.i64End;
        }
        break;
    }
    std::fclose(pFile);
    return bIntact;
}

bool CRawLocator::mfTakeDecoded(const char *pPath, int64_t i64Start, const unsigned char *pData, int64_t i64Length,
                                SDecodedCandidate *pOut)
{
    for (auto it = m_vDecoded.begin(); it != m_vDecoded.end(); ++it) {
        if (it->pPath != pPath || it->i64Start != i64Start)
            continue;
        // The decoder stops at the end of a whole picture, so the same bytes
        // up to there give the same result whatever follows them.
        const int64_t i64Picture = int64_t(it->vBytes.size());
        const bool bSame = i64Length >= i64Picture && std::memcmp(pData, it->vBytes.data(), size_t(i64Picture)) == 0;
        if (bSame)
            *pOut = std::move(it->sResult);
        m_vDecoded.erase(it);
        return bSame;
    }
    return false;
}

bool CRawLocator::mfJudge(const char *pPath, std::FILE *pFile, int64_t i64SourceSize, int64_t i64Header,
                          const SArwLayout &sLayout, int64_t i64HeadRead, int64_t i64PictureStart)
{
    if (i64SourceSize < 0 || sLayout.i64End > i64SourceSize - i64Header)
        return false; // cut off by the end of the source
    // Every JPEG the container names must still begin where it says.
    for (const SArwRegion &r : sLayout.vJpegs) {
        unsigned char a[3];
        const unsigned char *p = a;
        if (r.i64Start + 3 <= i64HeadRead)
            p = m_pHead + r.i64Start;
        else if (mfRead(pFile, i64Header + r.i64Start, a, 3) != 3)
            return false;
        if (p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF)
            return false;
    }
    // The file's other pictures must decode whole as well: an overwritten
    // preview beside a whole thumbnail means the file is not whole.
    for (const SArwRegion &r : sLayout.vJpegs) {
        const int64_t i64Length = r.i64End - r.i64Start;
        if (i64Header + r.i64Start == i64PictureStart || i64Length <= 0)
            continue;
        if (i64Length > MAX_PICTURE_BYTES)
            return false;
        // Decoded as the scan decodes a candidate, so that the scan can take
        // the result when it meets this picture.
        std::vector<unsigned char> vPicture(static_cast<size_t>(i64Length));
        SDecodedCandidate sDecoded;
        if (mfRead(pFile, i64Header + r.i64Start, vPicture.data(), i64Length) != i64Length
            || !mfDecodeCandidate(vPicture.data(), i64Length, &sDecoded) || sDecoded.i32Complete != 1)
            return false;
        vPicture.resize(size_t(sDecoded.i64PictureLength));
        if (m_vDecoded.size() >= DECODED_KEPT)
            m_vDecoded.erase(m_vDecoded.begin());
        m_vDecoded.push_back({pPath, i64Header + r.i64Start, std::move(vPicture), std::move(sDecoded)});
    }
    int64_t i64RawBytes = 0;
    for (const SArwRawData &sRaw : sLayout.vRawData)
        for (const SArwRegion &r : sRaw.vRegions)
            i64RawBytes += r.i64End - r.i64Start;
    if (i64RawBytes > MAX_RAW_BYTES)
        return false;
    for (const SArwRawData &sRaw : sLayout.vRawData)
        for (const SArwRegion &r : sRaw.vRegions)
            if (!mfRawDataClean(pFile, i64Header + r.i64Start, i64Header + r.i64End, sRaw, sLayout.bBigEndian))
                return false;
    return true;
}

bool CRawLocator::mfRawDataClean(std::FILE *pFile, int64_t i64Start, int64_t i64End, const SArwRawData &sRaw,
                                 bool bBigEndian)
{
    const bool bMakerCoding = sRaw.i32Compression == COMPRESSION_MAKER;
    const bool bUnpacked = sRaw.i32Compression == COMPRESSION_NONE
                           && (sRaw.i32BitsPerSample == 12 || sRaw.i32BitsPerSample == 14)
                           && int64_t(sRaw.i32Width) * sRaw.i32Height * 2 == i64End - i64Start;
    for (int64_t i64At = i64Start; i64At < i64End; i64At += CHUNK) {
        const int64_t i64Want = std::min(CHUNK, i64End - i64At);
        const int64_t i64Got = mfRead(pFile, i64At, m_pChunk, i64Want);
        if (i64Got != i64Want)
            return false;
        std::memset(m_pChunk + i64Got, 0, size_t(CHUNK_GUARD));

        // A picture start the scan would open means another file's bytes.
        int32_t i32Pos = 0;
        while (i32Pos < i64Got) {
            int32_t i32Hit = 0;
            const int32_t i32Kind = CScanFragment::mfFindMarker(
                m_pChunk + i32Pos, int32_t(i64Got - i32Pos) + CScanFragment::MARKER_LOOKAHEAD - 1, &i32Hit);
            if (i32Kind == CScanFragment::MARKER_START)
                return false;
            if (i32Kind != CScanFragment::MARKER_END)
                break;
            i32Pos += i32Hit + 1;
        }

        // Another file's beginning on a sector boundary.
        const int64_t i64FirstSector = (i64At + SECTOR - 1) / SECTOR * SECTOR;
        for (int64_t s = i64FirstSector; s + 4 <= i64At + i64Got; s += SECTOR) {
            const unsigned char *p = m_pChunk + (s - i64At);
            if (CArwContainer::mfIsTiffHeader(p) || (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF))
                return false;
        }
        // Runs of 512 bytes from the data's start (chunks are whole runs),
        // so that blocks and samples line up: bytes that break the coding.
        if (!bMakerCoding && !bUnpacked)
            continue;
        for (int64_t g = 0; g + SECTOR <= i64Got; g += SECTOR) {
            const unsigned char *p = m_pChunk + g;
            if (mfUniform(p))
                return false; // sensor data is never free of noise
            if (bMakerCoding && mfBrokenMakerBlocks(p) > MAX_BROKEN_BLOCKS)
                return false;
            if (bUnpacked && mfBrokenSamples(p, sRaw.i32BitsPerSample, bBigEndian) > MAX_BROKEN_SAMPLES)
                return false;
        }
    }
    return true;
}
