#include "crawlocator.h"

#include "DeviceLibrary/kvbdevice.h"
#include "RawFile/crawdatafacts.h"
#include "RawFile/findmarker.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace
{
constexpr int64_t SECTOR = 512;

// Which container names the picture, and what the picture is to its photo.
void mfNameContainer(int64_t i64Header, const SArwLayout &sLayout, const SArwJpeg &sHere, const SPhotoTags &sTags,
                     SRawClaim *pClaim)
{
    pClaim->i64Container = i64Header;
    pClaim->sTags = sTags;
    pClaim->eRole = CArwContainer::mfPictureRole(sLayout, sHere);
}
} // namespace

CRawLocator::CRawLocator() = default;

CRawLocator::~CRawLocator()
{
    delete[] m_pBack;
    delete[] m_pHead;
}

bool CRawLocator::mfBuffers()
{
    if (!m_pBack)
        m_pBack = new (std::nothrow) unsigned char[HEADER_REACH];
    if (!m_pHead)
        m_pHead = new (std::nothrow) unsigned char[HEAD_READ];
    return m_pBack && m_pHead;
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
    SRawClaim sClaim;
    *pRange = SRawRange();
    return mfClaim(pPath, i64PictureStart, i64PictureEnd, bComplete, &sClaim)
           && m_checker.mfConfirm(pPath, sClaim, pRange);
}

bool CRawLocator::mfClaim(const char *pPath, int64_t i64PictureStart, int64_t i64PictureEnd, bool bComplete,
                          SRawClaim *pClaim)
{
    *pClaim = SRawClaim();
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
        for (const SArwJpeg &r : j.sLayout.vJpegs) {
            if (j.i64Header + r.i64Start == i64PictureStart) {
                mfNameContainer(j.i64Header, j.sLayout, r, j.sTags, pClaim);
                if (!j.pCheck || i64PictureEnd > j.i64Header + r.i64End)
                    return false;
                pClaim->sRange.i64Start = j.i64Header;
                pClaim->sRange.i64End = j.i64Header + j.sLayout.i64End;
                pClaim->pCheck = j.pCheck;
                return true;
            }
        }
    }

    // Files start on sector boundaries: the nearest header before the
    // picture that walks as the maker's container decides. Every sector a
    // header may start is looked at; when the first pass saw none there,
    // nothing is read.
    const int64_t i64BackStart = std::max<int64_t>(0, (i64PictureStart - HEADER_REACH + SECTOR - 1) / SECTOR * SECTOR);
    const int64_t i64LastHeader = (i64PictureStart - 8) / SECTOR * SECTOR;
    if (m_pFacts
        && m_pFacts->mfFindHeaders(pPath, i64BackStart, i64LastHeader + SECTOR) == CRawDataFacts::EVerdict::Clean)
        return false;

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

    // The stretch before the picture is read nearest part first: a header
    // lies within a few KiB of its first picture, and the rest is read only
    // when none is found there.
    int64_t i64ReadFrom = std::max(i64BackStart, (i64PictureStart - NEAR_REACH) / SECTOR * SECTOR);
    int64_t i64ValidEnd =
        i64ReadFrom + mfRead(pFile, i64ReadFrom, m_pBack + (i64ReadFrom - i64BackStart), i64PictureStart - i64ReadFrom);
    for (int64_t h = i64LastHeader; h >= i64BackStart; h -= SECTOR) {
        if (h < i64ReadFrom) {
            const int64_t i64Got = mfRead(pFile, i64BackStart, m_pBack, i64ReadFrom - i64BackStart);
            // What follows a short read is not vouched for, as in one read.
            if (i64Got < i64ReadFrom - i64BackStart)
                i64ValidEnd = i64BackStart + i64Got;
            i64ReadFrom = i64BackStart;
        }
        if (h + 4 > i64ValidEnd || !CArwContainer::mfIsTiffHeader(m_pBack + (h - i64BackStart)))
            continue;
        const int64_t i64HeadGot = mfRead(pFile, h, m_pHead, HEAD_READ);
        SArwLayout sLayout;
        if (!CArwContainer::mfWalk(m_pHead, i64HeadGot, &sLayout))
            continue;
        const SArwJpeg *pHere = nullptr;
        for (const SArwJpeg &r : sLayout.vJpegs)
            if (h + r.i64Start == i64PictureStart && i64PictureEnd <= h + r.i64End)
                pHere = &r;
        if (!pHere)
            break; // the nearest container does not hold this picture
        // The camera's tags sit in the header just read: no read of their own.
        SPhotoTags sTags;
        CPhotoTags::mfFromTiff(m_pHead, i64HeadGot, &sTags);
        mfNameContainer(h, sLayout, *pHere, sTags, pClaim);
        std::shared_ptr<SRawDataCheck> pCheck;
        if (mfJudge(pPath, pFile, i64SourceSize, h, sLayout, i64HeadGot, i64PictureStart)) {
            pCheck = std::make_shared<SRawDataCheck>();
            pCheck->i64Header = h;
            pCheck->bBigEndian = sLayout.bBigEndian;
            pCheck->vRawData = sLayout.vRawData;
            pClaim->sRange.i64Start = h;
            pClaim->sRange.i64End = h + sLayout.i64End;
            pClaim->pCheck = pCheck;
        }
        if (m_vJudged.size() >= JUDGED_KEPT)
            m_vJudged.erase(m_vJudged.begin());
        m_vJudged.push_back({pPath, sSource, h, std::move(pCheck), sLayout, std::move(sTags)});
        break;
    }
    std::fclose(pFile);
    return pClaim->pCheck != nullptr;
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
    // A header and its previews alone are no raw file: nothing could develop it.
    if (!CArwContainer::mfHoldsRawImage(sLayout))
        return false;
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
            || !(m_fnDecode ? m_fnDecode(pPath, i64Header + r.i64Start, vPicture.data(), i64Length, &sDecoded)
                            : mfDecodeCandidate(vPicture.data(), i64Length, &sDecoded))
            || sDecoded.i32Complete != 1)
            return false;
        // A candidate of the scan reaches only so far: a longer picture is
        // never met whole, and its result would only take memory.
        if (sDecoded.i64PictureLength > CMarkerFinder::CANDIDATE_REACH)
            continue;
        vPicture.resize(size_t(sDecoded.i64PictureLength));
        if (m_vDecoded.size() >= DECODED_KEPT)
            m_vDecoded.erase(m_vDecoded.begin());
        m_vDecoded.push_back({pPath, i64Header + r.i64Start, std::move(vPicture), std::move(sDecoded)});
    }
    int64_t i64RawBytes = 0;
    for (const SArwRawData &sRaw : sLayout.vRawData)
        for (const SArwRegion &r : sRaw.vRegions)
            i64RawBytes += r.i64End - r.i64Start;
    // The raw data itself is left to the checker.
    return i64RawBytes <= MAX_RAW_BYTES;
}
