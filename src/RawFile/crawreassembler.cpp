#include "crawreassembler.h"

#include "RawFile/candidatedecoder.h"
#include "RawFile/cbudgetedsource.h"
#include "RawFile/cpicturereassembler.h"
#include "RawFile/crawlocator.h"
#include "RawFile/crawsectorrules.h"
#include "RawFile/ctilereassembler.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace
{
constexpr int64_t SECTOR = CRawSectorRules::SECTOR;
constexpr int64_t CHUNK = 1024 * 1024;
constexpr int32_t COMPRESSION_NONE = 1;
constexpr int32_t COMPRESSION_MAKER = 32767;
// A join is believed when its rows differ from the rows above them no more
// than the picture's own rows do by this factor (and a little for a flat
// picture), and the next best join differs by this factor more again.
constexpr double PLAUSIBLE_FACTOR = 2.0;
constexpr double PLAUSIBLE_SLACK = 16.0;
constexpr double MARGIN_FACTOR = 2.0;
constexpr double MARGIN_SLACK = 16.0;
// Bytes past the join of the first look at every run (32 blocks), and the
// runs that look best, scored over two rows.
constexpr int64_t COARSE_SPAN = 512;
constexpr size_t FINE_RUNS = 32;

// Repeats a read or write that may move fewer bytes than asked until all n
// are through; step(done, left) returns what one call moved. False at an
// error or an early end.
template<typename Step> bool allBytes(int64_t n, Step step)
{
    for (int64_t i64Done = 0; i64Done < n;) {
        const ssize_t k = step(i64Done, n - i64Done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        i64Done += k;
    }
    return true;
}

// How the strip's bytes hold samples: the maker's 8-bit blocks, or one 12-
// or 14-bit sample in every two bytes.
struct SStripCoding
{
    bool bUnpacked = false;
    int32_t i32Bits = 8;
    bool bBigEndian = false;

    bool mfBreaks(const unsigned char *p) const
    {
        return CRawSectorRules::mfStartsFile(p)
               || (bUnpacked ? CRawSectorRules::mfBreaksUnpacked(p, i32Bits, bBigEndian)
                             : CRawSectorRules::mfBreaksMakerCoding(p));
    }
    int64_t mfRowBytes(int32_t i32Width) const { return bUnpacked ? 2 * int64_t(i32Width) : int64_t(i32Width); }
    // Its name among the verdicts a sector map keeps.
    int32_t mfRule() const
    {
        return bUnpacked ? i32Bits + (bBigEndian ? CRawSectorMap::BIG_ENDIAN_RULE : 0) : CRawSectorMap::MAKER_RULE;
    }
};

// One block of the maker's coding: 16 samples of one colour, every other
// column of 32, from the 11-bit maximum and minimum, their positions and 14
// seven-bit steps.
void decodeBlock(const unsigned char *pBlock, uint16_t *pOut)
{
    unsigned char a[18] = {};
    std::memcpy(a, pBlock, 16);
    const uint32_t u32 = uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24;
    const int32_t i32Max = int32_t(u32 & 0x7FF), i32Min = int32_t((u32 >> 11) & 0x7FF);
    const int32_t i32IMax = int32_t((u32 >> 22) & 0xF), i32IMin = int32_t((u32 >> 26) & 0xF);
    int32_t i32Shift = 0;
    while (i32Shift < 4 && (0x80 << i32Shift) <= i32Max - i32Min)
        ++i32Shift;
    int32_t i32Bit = 30;
    for (int32_t i = 0; i < 16; ++i) {
        if (i == i32IMax)
            pOut[i] = uint16_t(i32Max);
        else if (i == i32IMin)
            pOut[i] = uint16_t(i32Min);
        else {
            const int32_t i32Byte = i32Bit >> 3;
            const uint32_t u16 = uint32_t(a[i32Byte]) | uint32_t(a[i32Byte + 1]) << 8;
            pOut[i] = uint16_t(std::min(0x7FF, int32_t(((u16 >> (i32Bit & 7)) & 0x7F) << i32Shift) + i32Min));
            i32Bit += 7;
        }
    }
}

// A stretch of the file's bytes and where it lies in the source.
struct SPiece
{
    int64_t i64File;
    int64_t i64Source;
    int64_t i64Length;
};

bool readFile(CBudgetedSource &source, const std::vector<SPiece> &vPieces, int64_t i64At, unsigned char *p,
              int64_t i64Length)
{
    while (i64Length > 0) {
        const SPiece *pHere = nullptr;
        for (const SPiece &s : vPieces)
            if (i64At >= s.i64File && i64At < s.i64File + s.i64Length)
                pHere = &s;
        if (!pHere)
            return false;
        const int64_t n = std::min(i64Length, pHere->i64File + pHere->i64Length - i64At);
        if (!source.mfRead(pHere->i64Source + (i64At - pHere->i64File), p, n))
            return false;
        p += n;
        i64At += n;
        i64Length -= n;
    }
    return true;
}

// How a join at file offset i64Join of the raw data [i64RawStart, +h rows)
// continues the picture: samples of the 16 bytes just past the join are
// compared with the same colour two rows up, before the join. The rows
// before the join are read and decoded once; each run then costs the few
// bytes it puts past the join.
class CJoinScore
{
public:
    CJoinScore(const SStripCoding &sCoding, int64_t i64RawStart, int32_t i32Width, int32_t i32Height, int64_t i64Join)
        : m_sCoding(sCoding)
        , m_i64RawStart(i64RawStart)
        , m_w(i32Width)
        , m_h(i32Height)
        , m_i64RowBytes(sCoding.mfRowBytes(i32Width))
        , m_i64Join(i64Join)
    {
        m_i32JoinRow = int32_t((i64Join - i64RawStart) / m_i64RowBytes);
        m_i32First = std::max(0, m_i32JoinRow - 4);
    }
    // The picture needs two rows above the join to be compared.
    bool mfUsable() const { return m_i32JoinRow >= 2 && m_i32JoinRow < m_h; }

    // Reads the rows above the join through the pieces so far; false when
    // the source fails. Sets the picture's own difference just above the join.
    bool mfPrepare(CBudgetedSource &source, const std::vector<SPiece> &vPieces, double *pNatural)
    {
        const int64_t i64From = m_i64RawStart + int64_t(m_i32First) * m_i64RowBytes;
        std::vector<unsigned char> vBytes(size_t(m_i64Join - i64From));
        if (!readFile(source, vPieces, i64From, vBytes.data(), int64_t(vBytes.size())))
            return false;
        m_vSamples.assign(size_t(m_i32JoinRow - m_i32First + 3) * size_t(m_w), 0);
        for (int64_t f = i64From; f + 16 <= m_i64Join; f += 16)
            mfDecodeAt(f, vBytes.data() + (f - i64From));
        double dSum = 0;
        int64_t n = 0;
        for (int64_t f = std::max(i64From + 2 * m_i64RowBytes, m_i64Join - 2 * m_i64RowBytes); f + 16 <= m_i64Join;
             f += 16)
            mfCompareUnit(f, &dSum, &n);
        *pNatural = n ? dSum / double(n) : -1;
        return n > 0;
    }

    // The join with a run at i64Source of i64Length bytes, over the first
    // i64Span bytes past it (at most two rows). -1 when it cannot be told.
    double mfScore(CBudgetedSource &source, int64_t i64Source, int64_t i64Length, int64_t i64Span)
    {
        i64Span =
            std::min({i64Span, 2 * m_i64RowBytes, i64Length, m_i64RawStart + int64_t(m_h) * m_i64RowBytes - m_i64Join})
            / 16 * 16;
        if (i64Span <= 0)
            return -1;
        m_vRun.resize(static_cast<size_t>(i64Span));
        if (!source.mfRead(i64Source, m_vRun.data(), i64Span))
            return -1;
        for (int64_t f = m_i64Join; f < m_i64Join + i64Span; f += 16)
            mfDecodeAt(f, m_vRun.data() + (f - m_i64Join));
        double dSum = 0;
        int64_t n = 0;
        for (int64_t f = m_i64Join; f < m_i64Join + i64Span; f += 16)
            mfCompareUnit(f, &dSum, &n);
        return n ? dSum / double(n) : -1;
    }

private:
    // Of the 16 bytes at f: a maker's block holds 16 samples of one colour,
    // every other column of 32; unpacked bytes 8 neighbouring samples.
    int32_t mfSamplesPerUnit() const { return m_sCoding.bUnpacked ? 8 : 16; }
    int32_t mfColumnStep() const { return m_sCoding.bUnpacked ? 1 : 2; }
    int32_t mfRow(int64_t f) const { return int32_t((f - m_i64RawStart) / m_i64RowBytes); }
    int32_t mfFirstColumn(int64_t f) const
    {
        const int64_t i64InRow = (f - m_i64RawStart) % m_i64RowBytes;
        if (m_sCoding.bUnpacked)
            return int32_t(i64InRow / 2);
        const int32_t i32Block = int32_t(i64InRow / 16);
        return (i32Block / 2) * 32 + (i32Block & 1);
    }
    uint16_t &mfSample(int32_t r, int32_t x) { return m_vSamples[size_t(r - m_i32First) * size_t(m_w) + size_t(x)]; }
    void mfDecodeAt(int64_t f, const unsigned char *p)
    {
        uint16_t a[16];
        if (m_sCoding.bUnpacked) {
            for (int32_t i = 0; i < 8; ++i)
                a[i] = m_sCoding.bBigEndian ? uint16_t(p[2 * i] << 8 | p[2 * i + 1])
                                            : uint16_t(p[2 * i] | p[2 * i + 1] << 8);
        } else {
            decodeBlock(p, a);
        }
        const int32_t r = mfRow(f), x0 = mfFirstColumn(f);
        for (int32_t i = 0; i < mfSamplesPerUnit(); ++i)
            if (x0 + mfColumnStep() * i < m_w)
                mfSample(r, x0 + mfColumnStep() * i) = a[i];
    }
    void mfCompareUnit(int64_t f, double *pSum, int64_t *pN)
    {
        const int32_t r = mfRow(f), x0 = mfFirstColumn(f);
        if (r - 2 < m_i32First)
            return;
        for (int32_t i = 0; i < mfSamplesPerUnit(); ++i) {
            const int32_t x = x0 + mfColumnStep() * i;
            if (x < m_w) {
                *pSum += std::abs(int32_t(mfSample(r, x)) - int32_t(mfSample(r - 2, x)));
                ++*pN;
            }
        }
    }

    SStripCoding m_sCoding;
    int64_t m_i64RawStart;
    int32_t m_w, m_h;
    int64_t m_i64RowBytes;
    int64_t m_i64Join;
    int32_t m_i32JoinRow = 0, m_i32First = 0;
    std::vector<uint16_t> m_vSamples;  // rows m_i32First .. join row + 2
    std::vector<unsigned char> m_vRun; // the bytes of the run being scored
};

// Sectors of a stretch of the source that break the coding, as running counts.
struct SWindow
{
    int64_t i64Start = 0, i64End = 0; // sector-aligned
    std::vector<int32_t> vBadBefore;  // bad sectors before sector k of the window
    bool mfClean(int64_t i64From, int64_t i64To) const
    {
        if (i64From < i64Start || i64To > i64End)
            return false;
        const size_t a = size_t((i64From - i64Start) / SECTOR), b = size_t((i64To - i64Start) / SECTOR);
        return vBadBefore[b] == vBadBefore[a];
    }
    // The first sector at or after i64From (inside, sector-aligned) that
    // breaks the coding; i64End when none does.
    int64_t mfFirstBad(int64_t i64From) const
    {
        const size_t a = size_t((i64From - i64Start) / SECTOR);
        const auto it = std::lower_bound(vBadBefore.begin() + long(a), vBadBefore.end(), vBadBefore[a] + 1);
        return it == vBadBefore.end() ? i64End : i64Start + (int64_t(it - vBadBefore.begin()) - 1) * SECTOR;
    }
};

bool readWindow(CBudgetedSource &source, const SStripCoding &sCoding, const char *pPath, CRawSectorMap *pMap,
                int64_t i64Start, int64_t i64End, SWindow *pWindow, bool *pCut)
{
    static_assert(CRawSectorMap::CHUNK % SECTOR == 0, "chunks hold whole sectors");
    constexpr int64_t SECTORS = CRawSectorMap::CHUNK / SECTOR;
    pWindow->i64Start = i64Start;
    pWindow->i64End = i64Start;
    pWindow->vBadBefore.assign(1, 0);
    pWindow->vBadBefore.reserve(size_t(std::max<int64_t>(0, i64End - i64Start) / SECTOR + 1));
    std::vector<unsigned char> vChunk(static_cast<size_t>(CHUNK));
    std::vector<uint64_t> vOwn;
    // Whole chunks of the source, each judged once; the window takes the
    // sectors of them it covers.
    for (int64_t c = i64Start / CRawSectorMap::CHUNK; c * CRawSectorMap::CHUNK < i64End; ++c) {
        const int64_t i64ChunkAt = c * CRawSectorMap::CHUNK;
        const int64_t i64ChunkEnd = std::min(i64ChunkAt + CRawSectorMap::CHUNK, source.mfSize() / SECTOR * SECTOR);
        const std::vector<uint64_t> *pBits = pMap ? pMap->mfChunk(pPath, c, sCoding.mfRule()) : nullptr;
        if (!pBits) {
            const int64_t n = i64ChunkEnd - i64ChunkAt;
            if (n > source.mfLeft()) {
                *pCut = true;
                return true;
            }
            if (n <= 0 || !source.mfRead(i64ChunkAt, vChunk.data(), n))
                return n <= 0;
            vOwn.assign(size_t(SECTORS / 64), 0);
            for (int64_t k = 0; k < n / SECTOR; ++k)
                if (sCoding.mfBreaks(vChunk.data() + k * SECTOR))
                    vOwn[size_t(k / 64)] |= uint64_t(1) << (k % 64);
            if (pMap) {
                pMap->mfKeep(pPath, c, vOwn, sCoding.mfRule());
                pBits = pMap->mfChunk(pPath, c, sCoding.mfRule());
            } else {
                pBits = &vOwn;
            }
        }
        const int64_t i64From = std::max(i64Start, i64ChunkAt), i64To = std::min(i64End, i64ChunkEnd);
        for (int64_t at = i64From; at + SECTOR <= i64To; at += SECTOR) {
            const int64_t k = (at - i64ChunkAt) / SECTOR;
            const bool bBad = ((*pBits)[size_t(k / 64)] >> (k % 64)) & 1;
            pWindow->vBadBefore.push_back(pWindow->vBadBefore.back() + (bBad ? 1 : 0));
            pWindow->i64End = at + SECTOR;
        }
    }
    return true;
}

// Wider than any sensor by far; the join's score holds a few rows of
// samples, which a width stated by a damaged or hostile header would make
// gigabytes.
constexpr int32_t MAX_STRIP_WIDTH = 65536;

// The raw image when it is one strip this search can continue: the maker's
// 8-bit blocks (rows of whole 32-column blocks), or unpacked 12- or 14-bit
// samples (rows of whole 16-byte units, so that no unit spans two rows).
const SArwRawData *continuableStrip(const SArwLayout &sLayout, SStripCoding *pCoding)
{
    for (const SArwRawData &r : sLayout.vRawData) {
        if (r.bReduced || r.vRegions.size() != 1 || r.i32Width > MAX_STRIP_WIDTH || r.i32Height <= 0)
            continue;
        const int64_t i64Length = r.vRegions[0].i64End - r.vRegions[0].i64Start;
        if (r.i32Compression == COMPRESSION_MAKER && r.i32Width >= 32 && r.i32Width % 32 == 0
            && i64Length == int64_t(r.i32Width) * r.i32Height) {
            *pCoding = SStripCoding();
            return &r;
        }
        if (r.i32Compression == COMPRESSION_NONE && (r.i32BitsPerSample == 12 || r.i32BitsPerSample == 14)
            && r.i32Width >= 16 && r.i32Width % 8 == 0 && i64Length == 2 * int64_t(r.i32Width) * r.i32Height) {
            pCoding->bUnpacked = true;
            pCoding->i32Bits = r.i32BitsPerSample;
            pCoding->bBigEndian = sLayout.bBigEndian;
            return &r;
        }
    }
    return nullptr;
}

// Joined bytes held in a file of memory: the locator that proves unbroken
// files judges by path, and the pieces go in from the source without
// passing through a buffer of the whole file.
class CMemoryFile
{
public:
    ~CMemoryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool mfOpen()
    {
        m_fd = ::memfd_create("tarnwick-reassembled", MFD_CLOEXEC);
        if (m_fd >= 0)
            std::snprintf(m_aPath, sizeof m_aPath, "/proc/self/fd/%d", m_fd);
        return m_fd >= 0;
    }
    bool mfAppend(const unsigned char *p, int64_t n)
    {
        return allBytes(n, [&](int64_t i64Done, int64_t i64Left) {
            const ssize_t k = ::write(m_fd, p + i64Done, size_t(i64Left));
            m_i64Size += std::max<ssize_t>(k, 0);
            return k;
        });
    }
    // [i64At, +n) of the source open at fdSource; in the kernel where it can.
    bool mfAppendFrom(int fdSource, int64_t i64At, int64_t n)
    {
        while (n > 0) {
            off_t offset = off_t(i64At);
            const ssize_t k = ::sendfile(m_fd, fdSource, &offset, size_t(std::min<int64_t>(n, CHUNK)));
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0 && (errno == EINVAL || errno == ENOSYS))
                return mfAppendRead(fdSource, i64At, n);
            if (k <= 0)
                return false;
            i64At += k;
            n -= k;
            m_i64Size += k;
        }
        return true;
    }
    bool mfRead(int64_t i64At, unsigned char *p, int64_t n) const
    {
        return allBytes(n, [&](int64_t i64Done, int64_t i64Left) {
            return ::pread(m_fd, p + i64Done, size_t(i64Left), off_t(i64At + i64Done));
        });
    }
    const char *mfPath() const { return m_aPath; }
    int64_t mfSize() const { return m_i64Size; }

private:
    bool mfAppendRead(int fdSource, int64_t i64At, int64_t n)
    {
        std::vector<unsigned char> vChunk(size_t(std::min<int64_t>(n, CHUNK)));
        while (n > 0) {
            const ssize_t k = ::pread(fdSource, vChunk.data(), size_t(std::min<int64_t>(n, CHUNK)), off_t(i64At));
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0 || !mfAppend(vChunk.data(), k))
                return false;
            i64At += k;
            n -= k;
        }
        return true;
    }

    int m_fd = -1;
    int64_t m_i64Size = 0;
    char m_aPath[64] = {};
};

// Whole-file judgement of the bytes in the file: its container spans them
// exactly, its preview decodes complete and the locator finds an intact raw
// file of exactly these bytes around it.
bool provedWhole(const CMemoryFile &file, std::string *pWhy)
{
    const int64_t i64Size = file.mfSize();
    std::vector<unsigned char> vHead(size_t(std::min<int64_t>(i64Size, CRawLocator::HEAD_READ)));
    SArwLayout sLayout;
    if (!file.mfRead(0, vHead.data(), int64_t(vHead.size()))
        || !CArwContainer::mfWalk(vHead.data(), int64_t(vHead.size()), &sLayout) || sLayout.i64End != i64Size) {
        *pWhy = "the container does not span exactly these bytes";
        return false;
    }
    const SArwRegion *pPreview = CArwContainer::mfPreview(sLayout);
    SDecodedCandidate sDecoded;
    std::vector<unsigned char> vPreview;
    if (pPreview && pPreview->i64Start >= 8 && pPreview->i64End <= i64Size && pPreview->i64Start < pPreview->i64End)
        vPreview.resize(size_t(pPreview->i64End - pPreview->i64Start));
    if (vPreview.empty() || !file.mfRead(pPreview->i64Start, vPreview.data(), int64_t(vPreview.size()))
        || !mfDecodeCandidate(vPreview.data(), int64_t(vPreview.size()), &sDecoded) || sDecoded.i32Complete != 1) {
        *pWhy = "the preview does not decode whole";
        return false;
    }
    // Judged by the very locator that proves unbroken files, over these bytes.
    CRawLocator locator;
    SRawRange sRange;
    const bool bWhole = locator.mfLocate(file.mfPath(), pPreview->i64Start,
                                         pPreview->i64Start + sDecoded.i64PictureLength, true, &sRange)
                        && sRange.i64Start == 0 && sRange.i64End == i64Size && sRange.vUnread.empty();
    if (!bWhole)
        *pWhy = "the joined bytes are not an intact raw file";
    return bWhole;
}

SReassembly done(SReassembly s, EReassembly e, const std::string &strWhy)
{
    s.eResult = e;
    s.strWhy = strWhy;
    if (e != EReassembly::Reassembled)
        s.vPieces.clear();
    return s;
}
} // namespace

const std::vector<uint64_t> *CRawSectorMap::mfChunk(const char *pPath, int64_t i64Chunk, int32_t i32Rule) const
{
    if (!pPath || m_strPath != pPath)
        return nullptr;
    const auto it = m_mapChunks.find({i32Rule, i64Chunk});
    return it == m_mapChunks.end() ? nullptr : &it->second;
}

void CRawSectorMap::mfKeep(const char *pPath, int64_t i64Chunk, std::vector<uint64_t> vBits, int32_t i32Rule)
{
    if (!pPath)
        return;
    if (m_strPath != pPath) {
        m_strPath = pPath;
        m_mapChunks.clear();
    }
    m_mapChunks[{i32Rule, i64Chunk}] = std::move(vBits);
}

void CRawSectorMap::mfKnow(const char *pPath, int64_t i64Size, const SSectorFacts &sFacts)
{
    constexpr int64_t SECTORS = CHUNK / SECTOR;
    std::vector<std::pair<int64_t, int64_t>> vSeen = sFacts.vSeen, vBreaking = sFacts.vBreaking;
    std::sort(vSeen.begin(), vSeen.end());
    std::sort(vBreaking.begin(), vBreaking.end());
    // What several runs stored may overlap or touch.
    const auto merged = [](const std::vector<std::pair<int64_t, int64_t>> &v) {
        std::vector<std::pair<int64_t, int64_t>> vOut;
        for (const auto &r : v) {
            if (!vOut.empty() && r.first <= vOut.back().second)
                vOut.back().second = std::max(vOut.back().second, r.second);
            else
                vOut.push_back(r);
        }
        return vOut;
    };
    const std::vector<std::pair<int64_t, int64_t>> vMerged = merged(vSeen);
    vBreaking = merged(vBreaking);
    const int64_t i64Whole = i64Size / SECTOR * SECTOR;
    for (const auto &r : vMerged) {
        for (int64_t c = (r.first + CHUNK - 1) / CHUNK; c * CHUNK < std::min(r.second, i64Whole); ++c) {
            const int64_t i64ChunkAt = c * CHUNK, i64ChunkEnd = std::min(i64ChunkAt + CHUNK, i64Whole);
            if (i64ChunkEnd > r.second)
                break;
            if (mfChunk(pPath, c))
                continue;
            std::vector<uint64_t> vBits(size_t(SECTORS / 64), 0);
            const int64_t i64First = i64ChunkAt / SECTOR, i64Last = i64ChunkEnd / SECTOR;
            // The first run that ends after the chunk's first sector.
            auto it =
                std::upper_bound(vBreaking.begin(), vBreaking.end(), i64First,
                                 [](int64_t v, const std::pair<int64_t, int64_t> &run) { return v < run.second; });
            for (; it != vBreaking.end() && it->first < i64Last; ++it)
                for (int64_t k = std::max(it->first, i64First); k < std::min(it->second, i64Last); ++k)
                    vBits[size_t((k - i64First) / 64)] |= uint64_t(1) << ((k - i64First) % 64);
            mfKeep(pPath, c, std::move(vBits));
        }
    }
}

const char *CRawReassembler::mfResultName(EReassembly eResult)
{
    switch (eResult) {
    case EReassembly::Reassembled:
        return "reassembled";
    case EReassembly::NotBroken:
        return "not broken";
    case EReassembly::NotHandled:
        return "not handled";
    case EReassembly::TooLarge:
        return "too large";
    case EReassembly::NoCandidate:
        return "no candidate";
    case EReassembly::Ambiguous:
        return "ambiguous";
    case EReassembly::NotWhole:
        return "not whole";
    case EReassembly::BudgetSpent:
        return "budget spent";
    case EReassembly::Unreadable:
        return "unreadable";
    }
    return "?";
}

SReassembly CRawReassembler::mfReassemble(const char *pPath, int64_t i64Header, const SClusterGeometry &sGeometry,
                                          const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                          const SReassemblyBudget &sBudget, CRawSectorMap *pMap)
{
    const auto t0 = std::chrono::steady_clock::now();
    SReassembly s = mfSearch(pPath, i64Header, sGeometry, vClaimed, sBudget, pMap);
    s.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return s;
}

SReassembly CRawReassembler::mfSearch(const char *pPath, int64_t i64Header, const SClusterGeometry &sGeometry,
                                      const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                      const SReassemblyBudget &sBudget, CRawSectorMap *pMap)
{
    SReassembly s;
    CBudgetedSource source(pPath, sBudget.i64MaxBytesRead, &s.i64BytesRead);
    CRawSectorMap ownMap; // when the caller keeps none
    if (!source.mfOpen() || i64Header < 0 || i64Header >= source.mfSize())
        return done(s, EReassembly::Unreadable, "the source cannot be read there");

    std::vector<unsigned char> vHead(static_cast<size_t>(CRawLocator::HEAD_READ));
    const int64_t i64HeadGot = std::min<int64_t>(CRawLocator::HEAD_READ, source.mfSize() - i64Header);
    SArwLayout sLayout;
    if (!source.mfRead(i64Header, vHead.data(), i64HeadGot)
        || !CArwContainer::mfWalk(vHead.data(), i64HeadGot, &sLayout) || !CArwContainer::mfHoldsRawImage(sLayout))
        return done(s, EReassembly::NotHandled, "no intact container holding a raw image");
    if (sLayout.i64End > MAX_FILE_BYTES)
        return done(s, EReassembly::TooLarge, "the container states more bytes than a raw file holds");
    // Lossless files are continued tile by tile, each tile proved by its decode.
    if (CTileReassembler::mfTiledLossless(sLayout)) {
        const SReassembly t = CTileReassembler::mfSearch(pPath, i64Header, sLayout, sGeometry, vClaimed, sBudget, s);
        return t.vPieces.empty() ? t : mfProve(pPath, t);
    }
    SStripCoding sCoding;
    const SArwRawData *pRaw = continuableStrip(sLayout, &sCoding);
    if (!pRaw)
        return done(s, EReassembly::NotHandled, "the raw data is not one strip of the maker's coding or unpacked");
    if (sCoding.bUnpacked)
        source.mfAllow(sBudget.i64MaxBytesReadUnjudged);
    const int64_t i64RawStart = pRaw->vRegions[0].i64Start, i64RawEnd = pRaw->vRegions[0].i64End;
    if (i64Header % SECTOR != 0 || i64RawStart % SECTOR != 0)
        return done(s, EReassembly::NotHandled, "the raw data does not start on a sector boundary");

    // A break inside the preview carries the rest of the file with it: the
    // preview's own rest tells where the camera went on, and the file goes
    // on from there in one piece.
    const SArwRegion *pPreview = CArwContainer::mfPreview(sLayout);
    SDecodedCandidate sPreview;
    if (pPreview && pPreview->i64End <= i64HeadGot && pPreview->i64Start < pPreview->i64End
        && !(mfDecodeCandidate(vHead.data() + pPreview->i64Start, pPreview->i64End - pPreview->i64Start, &sPreview)
             && sPreview.i32Complete == 1))
        return mfAfterBrokenPreview(pPath, i64Header, sLayout.i64End, *pPreview, sGeometry, vClaimed, sBudget, s);

    // The first sector of the raw data that is not raw data.
    const int64_t i64RawWhole = i64RawStart + (i64RawEnd - i64RawStart) / SECTOR * SECTOR;
    const int64_t i64Inside = std::min(i64RawWhole, source.mfSize() - i64Header) / SECTOR * SECTOR;
    int64_t i64BreakFile = -1;
    if (!pMap)
        pMap = &ownMap;
    {
        // Judged as the search's stretches are, so that what the scan saw of
        // the file is not read again.
        SWindow wFile;
        bool bCut = false;
        if (!readWindow(source, sCoding, pPath, pMap, i64Header + i64RawStart, i64Header + i64Inside, &wFile, &bCut)
            || bCut)
            return done(s, source.mfBudgetSpent() || bCut ? EReassembly::BudgetSpent : EReassembly::Unreadable,
                        "reading the raw data failed");
        if (wFile.i64End < i64Header + i64Inside)
            return done(s, EReassembly::Unreadable, "reading the raw data failed");
        if (wFile.i64End > wFile.i64Start && wFile.mfFirstBad(wFile.i64Start) < wFile.i64End)
            i64BreakFile = wFile.mfFirstBad(wFile.i64Start) - i64Header;
        if (i64BreakFile < 0 && i64Inside < i64RawWhole)
            i64BreakFile = i64Inside; // the source ends inside the file
    }
    if (i64BreakFile < 0)
        return done(s, EReassembly::NotBroken, "the raw data has no break");
    s.i64Break = i64Header + i64BreakFile;

    // Where the first piece ends: its last cluster's end, or the break itself
    // when the clusters are unknown and the break falls on a boundary.
    int64_t i64Cluster = sGeometry.i64ClusterSize, i64Data = sGeometry.i64DataOffset;
    int64_t i64JoinSource;
    if (i64Cluster > 0) {
        if (i64Cluster % SECTOR != 0 || i64Data % SECTOR != 0 || i64Cluster > 32 * MAX_CLUSTER)
            return done(s, EReassembly::NotHandled, "the cluster geometry is not sector-aligned");
        const int64_t k = (s.i64Break - i64Data) / i64Cluster;
        i64JoinSource = i64Data + k * i64Cluster;
        if (s.i64Break < i64Data)
            return done(s, EReassembly::NotHandled, "the break lies before the data area");
    } else {
        if ((s.i64Break - i64Header) % MIN_CLUSTER != 0)
            return done(s, EReassembly::NotHandled, "the break falls on no cluster boundary of a usual size");
        i64Cluster = MIN_CLUSTER;
        i64Data = i64Header % MIN_CLUSTER;
        i64JoinSource = s.i64Break;
    }
    // Each step continues the file from the end of its last piece: with a
    // run long enough for all the rest, or with a run that ends at a cluster
    // boundary where the coding breaks, after which the next step goes on.
    // The last step must reach the end.
    std::vector<SPiece> vPieces = {{0, i64Header, i64JoinSource - i64Header}};
    for (int32_t i32Step = 1;; ++i32Step) {
        const int64_t i64Join = vPieces.back().i64File + vPieces.back().i64Length;
        const int64_t i64JoinAt = vPieces.back().i64Source + vPieces.back().i64Length;
        if (i64Join <= i64RawStart)
            return done(s, EReassembly::NotHandled, "the break lies before the raw data");
        CJoinScore score(sCoding, i64RawStart, pRaw->i32Width, pRaw->i32Height, i64Join);
        if (!score.mfUsable())
            return done(s, EReassembly::NotHandled, "the break lies in the raw data's first rows");

        const int64_t i64Rest = sLayout.i64End - i64Join;
        const int64_t i64RestRaw = i64RawWhole - i64Join; // whole sectors that must follow the coding
        const auto claimed = [&](int64_t a, int64_t b) {
            for (const SPiece &p : vPieces)
                if (a < p.i64Source + p.i64Length && p.i64Source < b)
                    return true;
            for (const auto &c : vClaimed)
                if (c.first < b && a < c.second)
                    return true;
            return false;
        };

        // The stretches a continuation may lie in.
        bool bCut = false;
        std::vector<SWindow> vWindows(2);
        const int64_t i64AfterEnd = std::min(source.mfSize(), i64JoinAt + std::max(sBudget.i64ReachAfter, i64Rest));
        const int64_t i64BeforeStart = std::max<int64_t>(0, i64Header - sBudget.i64ReachBefore) / SECTOR * SECTOR;
        if (!readWindow(source, sCoding, pPath, pMap, i64JoinAt, i64AfterEnd / SECTOR * SECTOR, &vWindows[0], &bCut)
            || (!bCut && !readWindow(source, sCoding, pPath, pMap, i64BeforeStart, i64Header, &vWindows[1], &bCut)))
            return done(s, EReassembly::Unreadable, "reading around the file failed");

        // Runs as (source offset, length): first those long enough for all
        // the rest; runs that end where the coding breaks only when none of
        // those continues the picture, as the middle piece of three.
        double dNatural = -1;
        if (!score.mfPrepare(source, vPieces, &dNatural))
            return done(s, source.mfBudgetSpent() ? EReassembly::BudgetSpent : EReassembly::Unreadable,
                        "reading the rows above the break failed");
        s.dNatural = dNatural;
        const double dPlausible = PLAUSIBLE_FACTOR * dNatural + PLAUSIBLE_SLACK;
        struct SScored
        {
            int64_t i64Source, i64Length;
            double dJoin;
        };
        std::vector<SScored> vScored;
        bool bPartial = false;
        for (int32_t i32Kind = 0; i32Kind < 2; ++i32Kind) {
            bPartial = i32Kind == 1;
            if (bPartial && (i32Step + 1 >= MAX_PIECES || (!vScored.empty() && vScored[0].dJoin <= dPlausible)))
                break;
            std::vector<std::pair<int64_t, int64_t>> vRuns;
            for (const SWindow &w : vWindows) {
                const int64_t i64First =
                    i64Data + (std::max(w.i64Start, i64Data) - i64Data + i64Cluster - 1) / i64Cluster * i64Cluster;
                // A rest may lie in the last cluster alone, where a copy of
                // a card that was cut short ends inside it.
                for (int64_t c = i64First; c < w.i64End; c += i64Cluster) {
                    if (!bPartial) {
                        if (c + i64RestRaw <= w.i64End && c + i64Rest <= source.mfSize() && !claimed(c, c + i64Rest)
                            && w.mfClean(c, c + i64RestRaw))
                            vRuns.push_back({c, i64Rest});
                        continue;
                    }
                    const int64_t b = w.mfFirstBad(c);
                    if (b < w.i64End && (b - i64Data) % i64Cluster == 0 && b - c >= i64Cluster && b - c < i64RestRaw
                        && !claimed(c, b))
                        vRuns.push_back({c, b - c});
                }
            }
            // Once a piece lies before the file, the stretch after its end and
            // the one before the file overlap: a run found in both is one run,
            // not its own rival.
            std::sort(vRuns.begin(), vRuns.end());
            vRuns.erase(std::unique(vRuns.begin(), vRuns.end()), vRuns.end());
            if (int64_t(vRuns.size()) > int64_t(sBudget.i32MaxRuns) - s.i32Runs)
                return done(s, EReassembly::BudgetSpent, "more runs could continue it than the budget scores");
            // A first look at the blocks just past the join sorts the runs;
            // the best few are then scored over two rows.
            std::vector<SScored> vCoarse;
            for (const auto &r : vRuns) {
                const double d = score.mfScore(source, r.first, r.second, COARSE_SPAN);
                if (source.mfBudgetSpent())
                    return done(s, EReassembly::BudgetSpent, "the bytes read reached the budget while scoring");
                ++s.i32Runs;
                if (d >= 0)
                    vCoarse.push_back({r.first, r.second, d});
            }
            std::sort(vCoarse.begin(), vCoarse.end(),
                      [](const SScored &x, const SScored &y) { return x.dJoin < y.dJoin; });
            vCoarse.resize(std::min(vCoarse.size(), size_t(FINE_RUNS)));
            vScored.clear();
            for (const SScored &r : vCoarse) {
                const double d = score.mfScore(source, r.i64Source, r.i64Length, INT64_MAX);
                if (source.mfBudgetSpent())
                    return done(s, EReassembly::BudgetSpent, "the bytes read reached the budget while scoring");
                if (d >= 0)
                    vScored.push_back({r.i64Source, r.i64Length, d});
            }
            std::sort(vScored.begin(), vScored.end(),
                      [](const SScored &x, const SScored &y) { return x.dJoin < y.dJoin; });
        }
        if (vScored.empty())
            return done(s, bCut ? EReassembly::BudgetSpent : EReassembly::NoCandidate,
                        bCut ? "the bytes read reached the budget before a run was found"
                             : "no run of clusters in the raw data's coding can continue it");
        s.dBest = vScored[0].dJoin;
        s.dNext = vScored.size() > 1 ? vScored[1].dJoin : -1;
        if (s.dBest > dPlausible)
            return done(s, EReassembly::Ambiguous, "no run continues the picture");
        if (s.dNext >= 0 && s.dNext < MARGIN_FACTOR * s.dBest + MARGIN_SLACK)
            return done(s, EReassembly::Ambiguous,
                        "two runs continue the picture about as well (at byte " + std::to_string(vScored[0].i64Source)
                            + " and at byte " + std::to_string(vScored[1].i64Source) + " of the source, differences "
                            + std::to_string(int(s.dBest)) + " and " + std::to_string(int(s.dNext)) + " against "
                            + std::to_string(int(dNatural)) + " above the break)");
        // A run cut short by the budget might have had a rival past the cut.
        if (bCut)
            return done(s, EReassembly::BudgetSpent, "the bytes read reached the budget before the search was done");
        vPieces.push_back({i64Join, vScored[0].i64Source, vScored[0].i64Length});
        if (vScored[0].i64Length == i64Rest)
            break;
    }

    for (const SPiece &p : vPieces)
        s.vPieces.push_back({p.i64Source, p.i64Source + p.i64Length});
    return mfProve(pPath, s);
}

SReassembly CRawReassembler::mfAfterBrokenPreview(const char *pPath, int64_t i64Header, int64_t i64FileLength,
                                                  const SArwRegion &sPreview, const SClusterGeometry &sGeometry,
                                                  const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                                  const SReassemblyBudget &sBudget, SReassembly s)
{
    // The file's budget bounds the preview's search too.
    SPictureBudget sPictureBudget;
    sPictureBudget.i64MaxBytesRead = std::min(sPictureBudget.i64MaxBytesRead, sBudget.i64MaxBytesRead - s.i64BytesRead);
    sPictureBudget.i32MaxDecodes = std::min(sPictureBudget.i32MaxDecodes, sBudget.i32MaxRuns - s.i32Runs);
    const SReassembly p =
        CPictureReassembler::mfReassemble(pPath, i64Header, i64Header + sPreview.i64Start,
                                          sPreview.i64End - sPreview.i64Start, sGeometry, vClaimed, sPictureBudget);
    s.i64BytesRead += p.i64BytesRead;
    s.i32Runs += p.i32Runs;
    s.dNatural = p.dNatural;
    s.dBest = p.dBest;
    s.dNext = p.dNext;
    s.i64Break = p.i64Break;
    if (p.eResult != EReassembly::Reassembled)
        return done(s, p.eResult == EReassembly::NotBroken ? EReassembly::NotWhole : p.eResult,
                    "the preview is broken and its rest was not found: " + p.strWhy);
    const int64_t i64First = p.vPieces[0].second - i64Header, i64Second = p.vPieces[1].first;
    s.vPieces = {{i64Header, i64Header + i64First}, {i64Second, i64Second + (i64FileLength - i64First)}};
    for (const auto &c : vClaimed)
        if (c.first < s.vPieces[1].second && s.vPieces[1].first < c.second)
            return done(s, EReassembly::NoCandidate, "the file's rest past its preview lies in another file");
    return mfProve(pPath, s);
}

SReassembly CRawReassembler::mfProve(const char *pPath, SReassembly s)
{
    CMemoryFile file;
    if (!file.mfOpen())
        return done(s, EReassembly::NotWhole, "no memory file for the judgement");
    const int fd = pPath ? ::open(pPath, O_RDONLY | O_CLOEXEC) : -1;
    bool bRead = fd >= 0;
    int64_t i64Total = 0;
    for (const auto &p : s.vPieces) {
        bRead = bRead && p.first <= p.second && p.second - p.first <= MAX_FILE_BYTES - i64Total
                && file.mfAppendFrom(fd, p.first, p.second - p.first);
        i64Total += p.second - p.first;
    }
    if (fd >= 0)
        ::close(fd);
    if (!bRead)
        return done(s, EReassembly::Unreadable, "reading the pieces failed");
    s.i64BytesRead += i64Total;
    std::string strWhy;
    if (!provedWhole(file, &strWhy))
        return done(s, EReassembly::NotWhole, strWhy);
    return done(s, EReassembly::Reassembled, std::string());
}

bool CRawReassembler::mfReadPieces(const char *pPath, const std::vector<std::pair<int64_t, int64_t>> &vPieces,
                                   std::vector<unsigned char> *pBytes)
{
    pBytes->clear();
    int64_t i64Total = 0;
    for (const auto &p : vPieces) {
        if (p.second < p.first || p.second - p.first > MAX_FILE_BYTES - i64Total)
            return false;
        i64Total += p.second - p.first;
    }
    int64_t i64Read = 0;
    CBudgetedSource source(pPath, i64Total, &i64Read);
    if (!source.mfOpen())
        return false;
    // Appended through a small buffer rather than read into a vector resized
    // first: zeroing tens of MB of fresh pages costs three times the read.
    pBytes->reserve(size_t(i64Total));
    std::vector<unsigned char> vChunk(size_t(std::min<int64_t>(CHUNK, i64Total)));
    for (const auto &p : vPieces) {
        for (int64_t i64At = p.first; i64At < p.second;) {
            const int64_t n = std::min<int64_t>(CHUNK, p.second - i64At);
            if (!source.mfRead(i64At, vChunk.data(), n))
                return false;
            pBytes->insert(pBytes->end(), vChunk.begin(), vChunk.begin() + n);
            i64At += n;
        }
    }
    return true;
}

bool CRawReassembler::mfProvedWhole(const std::vector<unsigned char> &vBytes, std::string *pWhy)
{
    CMemoryFile file;
    if (!file.mfOpen() || !file.mfAppend(vBytes.data(), int64_t(vBytes.size()))) {
        *pWhy = "no memory file for the judgement";
        return false;
    }
    return provedWhole(file, pWhy);
}
