/*
 * Walks the IFD tree of a TIFF-style raw container within the given head bytes and records in an
 * SArwLayout the regions the file must hold: IFDs, large tag values, embedded JPEGs, the private
 * block, and raw strips or tiles. CWalk queues IFD offsets in m_vPending, starting from the
 * header's first offset. mfRun walks them in queue order, so every sub-IFD, Exif, maker-note or
 * next-link target is appended and walked once. Each region widens i64End, the length the file
 * must have. The static CArwContainer helpers then judge a finished layout: whether it holds the
 * raw image, and what each embedded JPEG is.
 */
#include "carwcontainer.h"

#include <cstring>

namespace
{
constexpr uint16_t TAG_SUBFILE_TYPE = 0x00FE;
constexpr uint16_t TAG_WIDTH = 0x0100;
constexpr uint16_t TAG_HEIGHT = 0x0101;
constexpr uint16_t TAG_BITS = 0x0102;
constexpr uint16_t TAG_COMPRESSION = 0x0103;
constexpr uint16_t TAG_PHOTOMETRIC = 0x0106;
constexpr uint32_t PHOTOMETRIC_CFA = 32803;
constexpr uint32_t PHOTOMETRIC_LINEAR_RAW = 34892;
// Photometric 6 together with compression 6 or 7 is how mfIsRawImage recognises sensor data stored
// as YCbCr.
constexpr int32_t PHOTOMETRIC_YCBCR = 6;
constexpr int32_t COMPRESSION_LOSSLESS_JPEG = 7;
constexpr int32_t COMPRESSION_OLD_JPEG = 6; // the maker's number for the same in some files
constexpr uint16_t TAG_MAKE = 0x010F;
constexpr uint16_t TAG_STRIP_OFFSETS = 0x0111;
constexpr uint16_t TAG_SAMPLES_PER_PIXEL = 0x0115;
constexpr uint16_t TAG_STRIP_COUNTS = 0x0117;
constexpr uint16_t TAG_TILE_WIDTH = 0x0142;
constexpr uint16_t TAG_TILE_LENGTH = 0x0143;
constexpr uint16_t TAG_TILE_OFFSETS = 0x0144;
constexpr uint16_t TAG_TILE_COUNTS = 0x0145;
constexpr uint16_t TAG_SUB_IFDS = 0x014A;
constexpr uint16_t TAG_JPEG_OFFSET = 0x0201;
constexpr uint16_t TAG_JPEG_LENGTH = 0x0202;
constexpr uint16_t TAG_EXIF_IFD = 0x8769;
constexpr uint16_t TAG_GPS_IFD = 0x8825;
constexpr uint16_t TAG_INTEROP_IFD = 0xA005;
constexpr uint16_t TAG_MAKER_NOTE = 0x927C;
// The maker's private IFD, and inside it the location of its encrypted block.
constexpr uint16_t TAG_PRIVATE_IFD = 0xC634;
constexpr uint16_t TAG_PRIVATE_BLOCK_OFFSET = 0x7200;
constexpr uint16_t TAG_PRIVATE_BLOCK_LENGTH = 0x7201;

// Byte size of one value of each TIFF field type; 0 for types we do not know.
int32_t mfTypeSize(uint16_t u16Type)
{
    // Indexed by TIFF type number: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 6 SBYTE, 7
    // UNDEFINED, 8 SSHORT, 9 SLONG, 10 SRATIONAL, 11 FLOAT, 12 DOUBLE, 13 IFD; index 0 and
    // anything from 14 up give 0, which makes the walk skip the entry.
    static const int32_t s_aSize[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return u16Type < 14 ? s_aSize[u16Type] : 0;
}

// One walk over one head buffer: it fills the caller's layout as it goes and keeps its own queue
// of IFDs, so each walk needs a fresh CWalk.
class CWalk
{
public:
    CWalk(const unsigned char *pHead, int64_t i64Length, SArwLayout *pLayout)
        : m_pHead(pHead)
        , m_i64Length(i64Length)
        , m_pLayout(pLayout)
    {
    }

    bool mfRun()
    {
        // mfWalk has already checked the header, so a leading 'M' here means MM, big-endian.
        m_bBig = m_pHead[0] == 'M';
        m_pLayout->bBigEndian = m_bBig;
        // The 8 header bytes are the least any file holds; regions found later only raise this.
        m_pLayout->i64End = 8;
        // The offset at byte 4 names the first IFD: reached from the header (-1), and place 0 of
        // the next-link chain.
        if (!mfQueue(mfU32(4), -1, 0))
            return false;
        // The size is read again on every pass because mfIfd appends newly named IFDs; MAX_IFDS
        // bounds the loop.
        for (size_t i = 0; i < m_vPending.size(); ++i)
            if (!mfIfd(int32_t(i)))
                return false;
        m_pLayout->i32IfdCount = int32_t(m_vPending.size());
        // Even a well-formed container gives false unless the first IFD's Make began with SONY.
        return m_bSony;
    }

private:
    // No bounds check here: callers first prove the bytes lie in the head, e.g. the whole IFD
    // before its entries are read.
    uint16_t mfU16(int64_t o) const
    {
        const unsigned char *p = m_pHead + o;
        return m_bBig ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t mfU32(int64_t o) const
    {
        const unsigned char *p = m_pHead + o;
        return m_bBig ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                      : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    bool mfInHead(int64_t i64Start, int64_t i64Size) const
    {
        // Written as a subtraction so that a large start plus size cannot overflow; a zero-size
        // region at the very end counts as inside.
        return i64Start >= 0 && i64Size >= 0 && i64Start <= m_i64Length && i64Size <= m_i64Length - i64Start;
    }
    // A region the file must hold; the file's end is the furthest of them.
    bool mfRegion(int64_t i64Start, int64_t i64Size)
    {
        // Unlike mfInHead, this bounds a region by MAX_FILE_LENGTH rather than by the head, so raw
        // data and JPEGs may lie past the bytes read.
        if (i64Start < 0 || i64Size < 0 || i64Start > CArwContainer::MAX_FILE_LENGTH
            || i64Size > CArwContainer::MAX_FILE_LENGTH - i64Start)
            return false;
        // E.g. strips at 0x20000 of 0x1000 bytes raise i64End to 0x21000 unless another region
        // already ends further.
        if (i64Start + i64Size > m_pLayout->i64End)
            m_pLayout->i64End = i64Start + i64Size;
        return true;
    }
    // Every IFD is walked once, however often it is referenced: a cycle
    // ends where it meets an IFD already queued. A reference back to the
    // referring IFD or one it was reached from marks the container unsound;
    // two IFDs naming a third do not.
    // i32ChainPlace is the IFD's place in the chain of next links when a
    // next link names it, else -1; the first reference decides.
    bool mfQueue(int64_t i64Offset, int32_t i32From, int32_t i32ChainPlace = -1)
    {
        for (size_t k = 0; k < m_vPending.size(); ++k) {
            if (m_vPending[k] != i64Offset)
                continue;
            // Follows the first-reference chain from the referring IFD back to the header.
            // Example: IFD 0 links to 1 and 1 names 0 again: a=1, then a=0 matches k=0, so bSound
            // becomes false. If 0 and 2 both name 1, the chain from 2 never meets 1, so the layout
            // stays sound.
            for (int32_t a = i32From; a >= 0; a = m_vFrom[size_t(a)])
                if (a == int32_t(k))
                    m_pLayout->bSound = false;
            // A repeated reference is neither queued again nor a failure of the walk.
            return true;
        }
        // Reaching the cap fails the whole walk instead of dropping an IFD.
        if (int32_t(m_vPending.size()) >= CArwContainer::MAX_IFDS)
            return false;
        m_vPending.push_back(i64Offset);
        m_vFrom.push_back(i32From);
        m_vChainPlace.push_back(i32ChainPlace);
        return true;
    }

    struct SEntry
    {
        uint16_t u16Tag;
        uint16_t u16Type;
        uint32_t u32Count;
        int64_t i64Value; // where the value's bytes lie in the head
        int64_t i64Size;
    };

    // Value number i of an entry of SHORT or LONG (or IFD) type.
    bool mfNumber(const SEntry &e, uint32_t i, uint32_t *pOut) const
    {
        // The check covers the value's exact bytes, so values of an array that runs past the head
        // give false rather than a read beyond the buffer.
        if (i >= e.u32Count || !mfInHead(e.i64Value + int64_t(i) * mfTypeSize(e.u16Type), mfTypeSize(e.u16Type)))
            return false;
        if (e.u16Type == 3)
            *pOut = mfU16(e.i64Value + 2 * int64_t(i));
        else if (e.u16Type == 4 || e.u16Type == 13)
            *pOut = mfU32(e.i64Value + 4 * int64_t(i));
        else if ((e.u16Type == 1 || e.u16Type == 7) && e.u32Count == 4 && i == 0 && mfInHead(e.i64Value, 4))
            *pOut = mfU32(e.i64Value); // an offset stored as four bytes
        else
            return false;
        return true;
    }

    bool mfIfd(int32_t i32Index)
    {
        const int64_t i64Offset = m_vPending[size_t(i32Index)];
        const bool bFirst = i32Index == 0;
        // Offsets taken from the queue are unchecked until here.
        if (!mfInHead(i64Offset, 2))
            return false;
        const uint32_t u32Entries = mfU16(i64Offset);
        // An IFD with no entries, or with more than MAX_ENTRIES_PER_IFD, fails the walk.
        if (u32Entries == 0 || u32Entries > uint32_t(CArwContainer::MAX_ENTRIES_PER_IFD))
            return false;
        // Two bytes of count, 12 per entry and 4 for the next link: 10 entries take 126 bytes.
        const int64_t i64Size = 2 + 12 * int64_t(u32Entries) + 4;
        // The IFD must lie wholly in the head to be parsed, and it also counts toward the file's
        // end.
        if (!mfInHead(i64Offset, i64Size) || !mfRegion(i64Offset, i64Size))
            return false;

        // The strip and tile arrays are kept until every entry is read, since offsets and counts
        // are paired only after the loop.
        SEntry eStripOffsets{}, eStripCounts{}, eTileOffsets{}, eTileCounts{};
        uint32_t u32JpegOffset = 0, u32JpegLength = 0, u32BlockOffset = 0, u32BlockLength = 0;
        // One record per IFD, filled from its tags and kept only if it ends up with data regions.
        SArwRawData sRaw;
        for (uint32_t i = 0; i < u32Entries; ++i) {
            const int64_t o = i64Offset + 2 + 12 * int64_t(i);
            SEntry e{mfU16(o), mfU16(o + 2), mfU32(o + 4), o + 8, 0};
            const int32_t i32TypeSize = mfTypeSize(e.u16Type);
            // Such an entry does not widen the file's end either, since its size is unknown.
            if (i32TypeSize == 0)
                continue; // a type we cannot size: its value is not ours to follow
            e.i64Size = int64_t(e.u32Count) * i32TypeSize;
            // Values over four bytes lie elsewhere and the field holds their offset, which must
            // fit MAX_FILE_LENGTH or the walk fails; smaller values stay in the entry itself at o
            // + 8.
            if (e.i64Size > 4) {
                e.i64Value = mfU32(o + 8);
                if (!mfRegion(e.i64Value, e.i64Size))
                    return false;
            }
            uint32_t u32 = 0;
            switch (e.u16Tag) {
            case TAG_MAKE:
                // Only the first IFD decides the maker; Make must be ASCII with at least four
                // bytes in the head.
                if (bFirst && e.u16Type == 2 && e.i64Size >= 4 && mfInHead(e.i64Value, 4)
                    && std::memcmp(m_pHead + e.i64Value, "SONY", 4) == 0)
                    m_bSony = true;
                break;
            case TAG_SUBFILE_TYPE:
                if (mfNumber(e, 0, &u32))
                    sRaw.bReduced = (u32 & 1) != 0;
                break;
            case TAG_PHOTOMETRIC:
                if (mfNumber(e, 0, &u32))
                    sRaw.i32Photometric = int32_t(u32 & 0xFFFF);
                break;
            case TAG_WIDTH:
                // The top bit is masked off so sizes stay non-negative as int32_t.
                if (mfNumber(e, 0, &u32))
                    sRaw.i32Width = int32_t(u32 & 0x7FFFFFFF);
                break;
            case TAG_HEIGHT:
                if (mfNumber(e, 0, &u32))
                    sRaw.i32Height = int32_t(u32 & 0x7FFFFFFF);
                break;
            case TAG_BITS:
                if (mfNumber(e, 0, &u32))
                    sRaw.i32BitsPerSample = int32_t(u32 & 0xFFFF);
                break;
            case TAG_COMPRESSION:
                if (mfNumber(e, 0, &u32))
                    sRaw.i32Compression = int32_t(u32 & 0xFFFF);
                break;
            case TAG_SAMPLES_PER_PIXEL:
                if (mfNumber(e, 0, &u32))
                    sRaw.i32SamplesPerPixel = int32_t(u32 & 0xFFFF);
                break;
            case TAG_TILE_WIDTH:
                if (mfNumber(e, 0, &u32))
                    sRaw.i32TileWidth = int32_t(u32 & 0x7FFFFFFF);
                break;
            case TAG_TILE_LENGTH:
                if (mfNumber(e, 0, &u32))
                    sRaw.i32TileLength = int32_t(u32 & 0x7FFFFFFF);
                break;
            case TAG_STRIP_OFFSETS:
                eStripOffsets = e;
                break;
            case TAG_STRIP_COUNTS:
                eStripCounts = e;
                break;
            case TAG_TILE_OFFSETS:
                eTileOffsets = e;
                break;
            case TAG_TILE_COUNTS:
                eTileCounts = e;
                break;
            case TAG_JPEG_OFFSET:
                mfNumber(e, 0, &u32JpegOffset);
                break;
            case TAG_JPEG_LENGTH:
                // A missing or unreadable length stays 0, and then no JPEG is recorded for this
                // IFD.
                mfNumber(e, 0, &u32JpegLength);
                break;
            case TAG_PRIVATE_BLOCK_OFFSET:
                mfNumber(e, 0, &u32BlockOffset);
                break;
            case TAG_PRIVATE_BLOCK_LENGTH:
                mfNumber(e, 0, &u32BlockLength);
                break;
            case TAG_SUB_IFDS:
            case TAG_EXIF_IFD:
            case TAG_GPS_IFD:
            case TAG_INTEROP_IFD:
            case TAG_PRIVATE_IFD:
                // Unlike other values, the whole offset array must lie in the head, because each
                // offset is read to queue an IFD.
                if (!mfInHead(e.i64Value, e.i64Size))
                    return false;
                // Each named IFD is queued with this IFD as its referrer and no chain place; the
                // loop stops at the first value mfNumber cannot read, such as a type other than
                // SHORT, LONG, IFD or a four-byte BYTE.
                for (uint32_t k = 0; k < e.u32Count && mfNumber(e, k, &u32); ++k)
                    if (!mfQueue(u32, i32Index))
                        return false;
                break;
            case TAG_MAKER_NOTE:
                // The maker's notes are an IFD of their own behind a
                // 12-byte signature, with offsets from the file's header.
                if (e.i64Size > 14 && mfInHead(e.i64Value, 12)
                    && std::memcmp(m_pHead + e.i64Value, "SONY DSC \0\0\0", 12) == 0
                    && !mfQueue(e.i64Value + 12, i32Index))
                    return false;
                break;
            default:
                break;
            }
        }
        // A JPEG inherits its IFD's chain place, which mfPictureRole and mfPreview later go by.
        const int32_t i32ChainPlace = m_vChainPlace[size_t(i32Index)];
        if (u32JpegLength > 0 && !mfJpeg(u32JpegOffset, u32JpegLength, i32ChainPlace))
            return false;
        // The private block only extends the file's end; its contents are not read.
        if (u32BlockLength > 0 && !mfRegion(u32BlockOffset, u32BlockLength))
            return false;
        // Tiled files often repeat the tiles as strips: one copy is kept.
        std::vector<SArwRegion> vStrips, vTiles;
        // Either array failing its checks fails the whole walk.
        if (!mfData(eStripOffsets, eStripCounts, &vStrips) || !mfData(eTileOffsets, eTileCounts, &vTiles))
            return false;
        // Tiles are kept alone when there are no strips, or when the strips list the same regions
        // in the same order; e.g. two identical lists of four regions give four tiles, not eight.
        sRaw.bTiled = !vTiles.empty() && (vStrips.empty() || mfSameRegions(vStrips, vTiles));
        if (sRaw.bTiled) {
            sRaw.vRegions = std::move(vTiles);
        } else {
            // Strips and tiles that disagree: both are the file's, no grid is trusted.
            sRaw.vRegions = std::move(vStrips);
            sRaw.vRegions.insert(sRaw.vRegions.end(), vTiles.begin(), vTiles.end());
            // The combined list is capped, so the dropped regions still widened i64End but are not
            // listed.
            if (sRaw.vRegions.size() > size_t(CArwContainer::MAX_RAW_REGIONS))
                sRaw.vRegions.resize(size_t(CArwContainer::MAX_RAW_REGIONS));
        }
        // An IFD without data regions, like an Exif IFD, adds no raw-data record.
        if (!sRaw.vRegions.empty())
            m_pLayout->vRawData.push_back(std::move(sRaw));

        // The next link is the IFD's last four bytes, already proven to lie in the head; 0 ends
        // the chain, and its target gets the next chain place only when this IFD is on the chain.
        const uint32_t u32Next = mfU32(i64Offset + i64Size - 4);
        // What an IFD off the chain links to is off the chain too.
        return u32Next == 0 || mfQueue(u32Next, i32Index, i32ChainPlace < 0 ? -1 : i32ChainPlace + 1);
    }

    bool mfJpeg(uint32_t u32Offset, uint32_t u32Length, int32_t i32ChainPlace)
    {
        // The stream must fit within MAX_FILE_LENGTH but need not lie in the head; nothing here
        // checks that its bytes are JPEG.
        if (!mfRegion(u32Offset, u32Length))
            return false;
        SArwJpeg sJpeg;
        sJpeg.i64Start = int64_t(u32Offset);
        sJpeg.i64End = int64_t(u32Offset) + u32Length;
        sJpeg.i32ChainPlace = i32ChainPlace;
        m_pLayout->vJpegs.push_back(sJpeg);
        return true;
    }

    // Compared position by position, so the same regions in another order count as different.
    static bool mfSameRegions(const std::vector<SArwRegion> &a, const std::vector<SArwRegion> &b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].i64Start != b[i].i64Start || a[i].i64End != b[i].i64End)
                return false;
        return true;
    }

    // Strips or tiles: offsets and byte counts pair up one to one.
    bool mfData(const SEntry &eOffsets, const SEntry &eCounts, std::vector<SArwRegion> *pRegions)
    {
        // An IFD with neither tag has no regions; one with only one of the two fails the count
        // check below.
        if (eOffsets.u32Count == 0 && eCounts.u32Count == 0)
            return true;
        // Offsets and counts must have the same number of values, at most MAX_RAW_REGIONS, and
        // both arrays must lie in the head.
        if (eOffsets.u32Count != eCounts.u32Count || eOffsets.u32Count > uint32_t(CArwContainer::MAX_RAW_REGIONS)
            || !mfInHead(eOffsets.i64Value, eOffsets.i64Size) || !mfInHead(eCounts.i64Value, eCounts.i64Size))
            return false;
        for (uint32_t i = 0; i < eOffsets.u32Count; ++i) {
            uint32_t u32Offset = 0, u32Count = 0;
            if (!mfNumber(eOffsets, i, &u32Offset) || !mfNumber(eCounts, i, &u32Count))
                return false;
            // Every region, even one of zero bytes, must fit the file bound and widens its end.
            if (!mfRegion(u32Offset, u32Count))
                return false;
            // Zero-length regions are not listed.
            if (u32Count > 0 && int32_t(pRegions->size()) < CArwContainer::MAX_RAW_REGIONS)
                pRegions->push_back({int64_t(u32Offset), int64_t(u32Offset) + u32Count});
        }
        return true;
    }

    const unsigned char *m_pHead;
    int64_t m_i64Length;
    SArwLayout *m_pLayout;
    // Set from the header's first byte in mfRun; every number read goes by it.
    bool m_bBig = false;
    // Set only by the first IFD's Make, and returned by mfRun.
    bool m_bSony = false;
    std::vector<int64_t> m_vPending;    // IFDs to walk, each once, in the order met
    std::vector<int32_t> m_vFrom;       // the IFD that first named each; -1 the header
    std::vector<int32_t> m_vChainPlace; // each one's place in the chain of next links; -1 off it
};
} // namespace

bool CArwContainer::mfIsTiffHeader(const unsigned char *p)
{
    // II followed by 42 in little-endian, or MM followed by 42 in big-endian; the caller must
    // supply four readable bytes.
    return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0)
           || (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

// Photometric 0 counts as sensor data, as do CFA, LinearRaw, and YCbCr with lossless JPEG
// compression under either number.
bool CArwContainer::mfIsRawImage(const SArwRawData &sRaw)
{
    // Reduced sizes of the sensor image come as YCbCr, lossless compressed.
    const bool bSensor =
        sRaw.i32Photometric == 0 || uint32_t(sRaw.i32Photometric) == PHOTOMETRIC_CFA
        || uint32_t(sRaw.i32Photometric) == PHOTOMETRIC_LINEAR_RAW
        || (sRaw.i32Photometric == PHOTOMETRIC_YCBCR
            && (sRaw.i32Compression == COMPRESSION_LOSSLESS_JPEG || sRaw.i32Compression == COMPRESSION_OLD_JPEG));
    // A reduced copy, a missing width or height, or no data regions excludes an IFD whatever its
    // photometric.
    return bSensor && !sRaw.bReduced && sRaw.i32Width > 0 && sRaw.i32Height > 0 && !sRaw.vRegions.empty();
}

bool CArwContainer::mfHoldsRawImage(const SArwLayout &sLayout)
{
    // A damaged structure disqualifies the layout even when it has a raw IFD.
    if (!sLayout.bSound)
        return false;
    for (const SArwRawData &sRaw : sLayout.vRawData)
        if (mfIsRawImage(sRaw))
            return true;
    return false;
}

EArwPicture CArwContainer::mfPictureRole(const SArwLayout &sLayout, const SArwJpeg &sJpeg)
{
    // Chain places 0, 1, and 2 or later give preview, thumbnail and full size; e.g. a JPEG in the
    // third IFD of the chain is FullSize.
    if (sJpeg.i32ChainPlace == 0)
        return EArwPicture::Preview;
    if (sJpeg.i32ChainPlace == 1)
        return EArwPicture::Thumbnail;
    if (sJpeg.i32ChainPlace >= 2)
        return EArwPicture::FullSize;
    // Off the chain, sJpeg is a thumbnail when the chain names a preview or any picture is
    // strictly larger; e.g. of 5000 and 20000 bytes off the chain, the first is a thumbnail and
    // the second the preview, and equal largest sizes are all previews.
    const int64_t i64Size = sJpeg.i64End - sJpeg.i64Start;
    for (const SArwJpeg &r : sLayout.vJpegs)
        if (r.i32ChainPlace == 0 || r.i64End - r.i64Start > i64Size)
            return EArwPicture::Thumbnail;
    return EArwPicture::Preview;
}

const SArwJpeg *CArwContainer::mfPreview(const SArwLayout &sLayout)
{
    const SArwJpeg *pLargest = nullptr;
    for (const SArwJpeg &r : sLayout.vJpegs) {
        // A preview by chain place wins at once, wherever it stands in the list.
        if (r.i32ChainPlace == 0)
            return &r;
        // Only a strictly larger picture replaces the current one, so among equal sizes the first
        // listed is kept; an empty list gives null.
        if (!pLargest || r.i64End - r.i64Start > pLargest->i64End - pLargest->i64Start)
            pLargest = &r;
    }
    return pLargest;
}

bool CArwContainer::mfWalk(const unsigned char *pHead, int64_t i64HeadLength, SArwLayout *pLayout)
{
    // Fewer than 8 bytes cannot hold the header and the first IFD's offset.
    if (!pHead || !pLayout || i64HeadLength < 8 || !mfIsTiffHeader(pHead))
        return false;
    *pLayout = SArwLayout();
    // The layout was reset just before, so nothing from an earlier call survives; on failure it
    // holds whatever the walk had reached.
    CWalk walk(pHead, i64HeadLength, pLayout);
    return walk.mfRun();
}
