/*
 * Generates seeded test data: JPEG pictures, ARW-like TIFF files with a thumbnail, a preview, an
 * optional full-size JPEG and raw data in several codings, variants of such files whose IFD chains
 * loop or lose their raw IFD, and disk images built from these pieces over seeded filler bytes.
 * All content is drawn from seeds through splitmix64, and JPEG encodings are cached per parameter
 * set behind mutexes. CImageBuilder records stored pieces and placed streams, refuses overlaps,
 * and renders any byte range on demand. It fills seeded background, then regenerates raw ARW
 * regions from their seeds, then copies stored pieces on top, so a large image can be written
 * chunk by chunk.
 */
#include "arwfixture.h"

#include "losslessjpegwriter.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ArwFixture
{
namespace
{
// Adds a fixed increment, then mixes with xor-shifts and multiplies. The same input always gives
// the same output, so every generator built on it can be reproduced from its seed.
uint64_t splitmix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A small sequential generator for picture content.
class CRandom
{
public:
    // The seed is mixed once before use, so seeds that differ by one do not start from similar
    // states.
    explicit CRandom(uint64_t u64Seed)
        : m_u64State(splitmix64(u64Seed))
    {
    }
    // Advances the state by mixing it again and returns the upper 32 bits of the new state.
    uint32_t next()
    {
        m_u64State = splitmix64(m_u64State);
        return uint32_t(m_u64State >> 32);
    }
    // Reduces by modulo, giving a value in [0, limit). Every caller passes a limit of at least 1,
    // often through std::max(1, ...), because a zero limit would divide by zero.
    int below(int i32Limit) { return int(next() % uint32_t(i32Limit)); }

private:
    uint64_t m_u64State;
};

// Gradients, a scatter of coloured blocks and fine noise: enough detail for a
// camera-like compressed size, and every seed gives a different picture.
QImage makePicture(int i32Width, int i32Height, uint32_t u32Seed, bool bBusy)
{
    // RGB888 stores three bytes per pixel with no padding inside a row, which the 3 * x indexing
    // and the 3-byte memcpy below rely on.
    QImage image(i32Width, i32Height, QImage::Format_RGB888);
    // The multiply is done in 64 bits, so neighbouring 32-bit seeds map to different starting
    // states; seed 1 gives 7936.
    CRandom random(u32Seed * 7919ULL + 17);
    // Base levels fall in 0..255 and slopes in -100..99. They are drawn in a fixed order, so the
    // same seed always yields the same gradient.
    const int r0 = random.below(256), g0 = random.below(256), b0 = random.below(256);
    const int rX = random.below(200) - 100, gY = random.below(200) - 100, bXY = random.below(200) - 100;
    for (int y = 0; y < i32Height; ++y) {
        uchar *pLine = image.scanLine(y);
        for (int x = 0; x < i32Width; ++x) {
            // The & 0xFF wraps instead of clamping. For example, r0 = 200 with rX = 99 at the
            // right edge gives 299, which wraps to 43, so gradients can jump sharply. std::max(1,
            // ...) keeps each divisor nonzero.
            pLine[3 * x + 0] = uchar((r0 + rX * x / std::max(1, i32Width)) & 0xFF);
            pLine[3 * x + 1] = uchar((g0 + gY * y / std::max(1, i32Height)) & 0xFF);
            pLine[3 * x + 2] = uchar((b0 + bXY * (x + y) / std::max(1, i32Width + i32Height)) & 0xFF);
        }
    }
    // Busy pictures get 60 blocks and plain ones 4; the extra detail and the noise below make the
    // compressed size larger.
    const int i32Blocks = bBusy ? 60 : 4;
    for (int i = 0; i < i32Blocks; ++i) {
        // Each block is 1 to a quarter of the image in each dimension. It may start near an edge
        // and is clipped to the image by the loop bounds below.
        const int w = 1 + random.below(std::max(1, i32Width / 4));
        const int h = 1 + random.below(std::max(1, i32Height / 4));
        const int x0 = random.below(i32Width), y0 = random.below(i32Height);
        const uchar c[3] = {uchar(random.next()), uchar(random.next()), uchar(random.next())};
        for (int y = y0; y < std::min(i32Height, y0 + h); ++y) {
            uchar *pLine = image.scanLine(y);
            for (int x = x0; x < std::min(i32Width, x0 + w); ++x)
                std::memcpy(pLine + 3 * x, c, 3);
        }
    }
    if (bBusy) {
        // Noise of a few levels per channel, cheap to generate: one random
        // word gives eight 3-bit offsets.
        for (int y = 0; y < i32Height; ++y) {
            uchar *pLine = image.scanLine(y);
            const int i32Bytes = 3 * i32Width;
            // Steps through the row eight bytes at a time and draws one random word per step. The
            // last step of a row may cover fewer than eight bytes.
            for (int i = 0; i < i32Bytes; i += 8) {
                uint32_t u32Bits = random.next();
                for (int k = i; k < std::min(i32Bytes, i + 8); ++k, u32Bits >>= 3) {
                    // The three low bits give 0..7; times 3 minus 10 gives an offset in -10..11.
                    // Each shift by 3 moves to the next offset, so eight bytes use 24 of the 32
                    // bits.
                    const int v = pLine[k] + int(u32Bits & 7) * 3 - 10;
                    pLine[k] = uchar(std::clamp(v, 0, 255));
                }
            }
        }
    }
    return image;
}

// Encodes through Qt's JPEG image writer into memory. It returns an empty array when the writer
// fails, so callers and the cache can receive empty data.
QByteArray encode(const QImage &image, int i32Quality, bool bProgressive)
{
    QByteArray baOut;
    QBuffer buffer(&baOut);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(i32Quality);
    writer.setProgressiveScanWrite(bProgressive);
    if (!writer.write(image))
        return QByteArray();
    return baOut;
}

// The encoder opens with an APP0 segment; camera previews open with DQT.
QByteArray withoutApp0(const QByteArray &baJpeg)
{
    // Treats bytes 0..1 as SOI and checks for an FF E0 marker at byte 2. Input that is shorter
    // than 6 bytes or does not start that way comes back unchanged.
    const auto *p = reinterpret_cast<const uchar *>(baJpeg.constData());
    if (baJpeg.size() < 6 || p[2] != 0xFF || p[3] != 0xE0)
        return baJpeg;
    // The big-endian length counts its own two bytes but not the marker, so 2 is added; a length
    // of 16 removes 18 bytes starting at offset 2.
    const int i32Segment = 2 + (p[4] << 8 | p[5]);
    QByteArray baOut = baJpeg;
    baOut.remove(2, i32Segment);
    return baOut;
}

// An APP1 segment holding a minimal Exif block (a TIFF header and an IFD with
// the orientation "normal"), put right after SOI.
QByteArray withExif(const QByteArray &baJpeg)
{
    // A little-endian TIFF block with IFD0 at offset 8. It holds one SHORT entry of count 1, whose
    // value sits in the low two bytes of the value field.
    static const uchar kPayload[] = {
        'E',  'x',  'i',  'f', 0, 0,                   // identifier
        'I',  'I',  0x2A, 0,   8, 0, 0, 0,             // TIFF header, IFD0 at 8
        1,    0,                                       // one entry
        0x12, 0x01, 3,    0,   1, 0, 0, 0, 1, 0, 0, 0, // Orientation = 1
        0,    0,    0,    0,                           // no next IFD
    };
    // The payload is 6 + 8 + 2 + 12 + 4 = 32 bytes. The APP1 length also counts its own two bytes,
    // giving 34.
    const int i32Length = int(sizeof(kPayload)) + 2;
    QByteArray baSegment;
    baSegment.append(char(0xFF)).append(char(0xE1));
    baSegment.append(char(i32Length >> 8)).append(char(i32Length & 0xFF));
    baSegment.append(reinterpret_cast<const char *>(kPayload), int(sizeof(kPayload)));
    QByteArray baOut = baJpeg;
    // Inserting at offset 2 puts the segment right after SOI and ahead of whatever segment was
    // first; the SOI itself is not checked.
    baOut.insert(2, baSegment);
    return baOut;
}

// Little-endian 16-bit store into bytes that must already exist; arwHead sizes its buffer in full
// before any store.
void putU16(QByteArray &ba, int i32At, uint32_t u)
{
    ba[i32At] = char(u & 0xFF);
    ba[i32At + 1] = char((u >> 8) & 0xFF);
}

// Little-endian 32-bit store, low byte first, under the same size rule as putU16.
void putU32(QByteArray &ba, int i32At, uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        ba[i32At + i] = char((u >> (8 * i)) & 0xFF);
}

// Writes one IFD at i32At: entries (tag, type, count, value) sorted by tag,
// then the offset of the next IFD.
struct STiffEntry
{
    uint16_t u16Tag;
    uint16_t u16Type; // 2 ASCII, 3 SHORT, 4 LONG
    uint32_t u32Count;
    // A value of four bytes or fewer is stored inline; longer data is stored elsewhere and this
    // field holds its file offset.
    uint32_t u32Value; // the value, or the offset of values longer than 4 bytes
};
// A 2-byte entry count, 12 bytes per entry and a 4-byte next-IFD offset; ifdSize(6) is 78 and
// ifdSize(3) is 42.
int ifdSize(int i32Entries)
{
    return 2 + 12 * i32Entries + 4;
}
// Entries are written in the order given, so callers pass them sorted by tag. A single SHORT is
// written as 16 bits, which leaves the upper half of the zero-filled value field at zero.
void putIfd(QByteArray &ba, int i32At, const QList<STiffEntry> &qlEntries, uint32_t u32Next)
{
    putU16(ba, i32At, uint32_t(qlEntries.size()));
    int i32Pos = i32At + 2;
    for (const STiffEntry &e : qlEntries) {
        putU16(ba, i32Pos, e.u16Tag);
        putU16(ba, i32Pos + 2, e.u16Type);
        putU32(ba, i32Pos + 4, e.u32Count);
        if (e.u16Type == 3 && e.u32Count == 1)
            putU16(ba, i32Pos + 8, e.u32Value);
        else
            putU32(ba, i32Pos + 8, e.u32Value);
        i32Pos += 12;
    }
    putU32(ba, i32Pos, u32Next);
}

// Derives the raw-data seed from the file seed in wrapping 32-bit arithmetic, so raw bytes differ
// from the JPEG pictures made from the same seed. addArw and arwFile both use it, so they produce
// the same raw bytes.
uint32_t rawSeed(uint32_t u32Seed)
{
    return u32Seed * 2654435761U + 0x5EED;
}

// The TIFF structure, thumbnail and preview of an ARW-like file, everything
// but the raw data, which follows at i64RawStart.
struct SArwHead
{
    QByteArray baHead;
    // Offsets are relative to the start of baHead. The raw data is not part of baHead; the raw
    // region starts where baHead ends.
    qint64 i64ThumbStart, i64ThumbEnd, i64PreviewStart, i64PreviewEnd, i64RawStart;
};

// The layout is fixed apart from the JPEG sizes: IFD0 at 8, IFD1 at 86, the raw IFD at 128, the
// make string at 206 and the thumbnail at 212. The preview follows at the next even offset and the
// raw data at the next multiple of 16. A 5001-byte thumbnail ends at 5213, so the preview starts
// at 5214.
SArwHead arwHead(uint32_t u32Seed, qint64 i64RawBytes)
{
    const QByteArray baThumb = thumbnailJpeg(u32Seed);
    const QByteArray baPreview = previewJpeg(u32Seed);
    const int i32Ifd0 = 8;
    const int i32Ifd1 = i32Ifd0 + ifdSize(6);
    const int i32RawIfd = i32Ifd1 + ifdSize(3);
    const int i32Make = i32RawIfd + ifdSize(6);
    const int i32Thumb = i32Make + 6;
    const int i32Preview = (i32Thumb + baThumb.size() + 1) & ~1;
    const int i32Raw = (i32Preview + baPreview.size() + 15) & ~15;

    SArwHead head;
    // Zero-filled to exactly the raw start, so every alignment gap holds zeros and the raw data
    // can be appended directly after the head.
    head.baHead = QByteArray(i32Raw, '\0');
    QByteArray &ba = head.baHead;
    ba[0] = 'I';
    ba[1] = 'I';
    putU16(ba, 2, 42);
    putU32(ba, 4, i32Ifd0);
    // IFD0 points at the make string (count 5, including its NUL), at the raw IFD through tag
    // 0x014A, and at the preview's offset and length. Its next-IFD link leads to IFD1.
    putIfd(ba, i32Ifd0,
           {{0x00FE, 4, 1, 1},
            {0x010F, 2, 5, uint32_t(i32Make)},
            {0x0112, 3, 1, 1},
            {0x014A, 4, 1, uint32_t(i32RawIfd)},
            {0x0201, 4, 1, uint32_t(i32Preview)},
            {0x0202, 4, 1, uint32_t(baPreview.size())}},
           uint32_t(i32Ifd1));
    // IFD1 describes the thumbnail with compression 6. Its next link is 0, which ends the chain.
    putIfd(ba, i32Ifd1,
           {{0x0103, 3, 1, 6}, {0x0201, 4, 1, uint32_t(i32Thumb)}, {0x0202, 4, 1, uint32_t(baThumb.size())}}, 0);
    // The raw IFD gives fixed dimensions whatever i64RawBytes is, and one strip at i32Raw. The
    // byte count is stored as 32 bits.
    putIfd(ba, i32RawIfd,
           {{0x00FE, 4, 1, 0},
            {0x0100, 4, 1, 6048},
            {0x0101, 4, 1, 4024},
            {0x0103, 3, 1, 1},
            {0x0111, 4, 1, uint32_t(i32Raw)},
            {0x0117, 4, 1, uint32_t(i64RawBytes)}},
           0);
    // Copies four letters plus a NUL into the six-byte slot reserved before the thumbnail.
    std::memcpy(ba.data() + i32Make, "SONY", 5);
    std::memcpy(ba.data() + i32Thumb, baThumb.constData(), size_t(baThumb.size()));
    std::memcpy(ba.data() + i32Preview, baPreview.constData(), size_t(baPreview.size()));
    head.i64ThumbStart = i32Thumb;
    head.i64ThumbEnd = i32Thumb + baThumb.size();
    head.i64PreviewStart = i32Preview;
    head.i64PreviewEnd = i32Preview + baPreview.size();
    head.i64RawStart = i32Raw;
    return head;
}
// Writes TIFF structures in either byte order into a growing file.
class CTiffWriter
{
public:
    // The flag picks the byte order for every store made by u16, u32 and ifd.
    explicit CTiffWriter(bool bBig)
        : m_bBig(bBig)
    {
    }
    // The growing file image. Stores past its end pad it with zeros first, so offsets handed out
    // earlier stay valid.
    QByteArray baData;
    // In big-endian order the byte at i32At takes bits 8..15; in little-endian order it takes bits
    // 0..7.
    void u16(int i32At, uint32_t u)
    {
        mfGrow(i32At + 2);
        for (int i = 0; i < 2; ++i)
            baData[i32At + i] = char((u >> (8 * (m_bBig ? 1 - i : i))) & 0xFF);
    }
    void u32(int i32At, uint32_t u)
    {
        mfGrow(i32At + 4);
        for (int i = 0; i < 4; ++i)
            baData[i32At + i] = char((u >> (8 * (m_bBig ? 3 - i : i))) & 0xFF);
    }
    // Rounds the current size up to the alignment, zero-pads to it, appends the data and returns
    // where it landed. At size 13, alignment 4 gives offset 16; at size 1000, alignment 512 gives
    // 1024; alignment 1 appends directly.
    int append(const QByteArray &ba, int i32Align = 2)
    {
        const int i32At = (baData.size() + i32Align - 1) / i32Align * i32Align;
        mfGrow(i32At);
        baData.append(ba);
        return i32At;
    }
    // Reserves zeroed space so that later data gets known offsets. The IFD itself is written by
    // ifd() once all offsets exist, and the number of entries written must equal the number
    // reserved.
    int reserveIfd(int i32Entries) { return append(QByteArray(ifdSize(i32Entries), '\0')); }
    // Entries sorted by tag; a SHORT fits left-aligned in its value field.
    void ifd(int i32At, const QList<STiffEntry> &qlEntries, uint32_t u32Next)
    {
        u16(i32At, uint32_t(qlEntries.size()));
        int o = i32At + 2;
        for (const STiffEntry &e : qlEntries) {
            u16(o, e.u16Tag);
            u16(o + 2, e.u16Type);
            u32(o + 4, e.u32Count);
            if (e.u16Type == 3 && e.u32Count == 1)
                u16(o + 8, e.u32Value);
            else
                u32(o + 8, e.u32Value);
            o += 12;
        }
        u32(o, u32Next);
    }

private:
    // Pads with zeros up to i32Size and never shrinks.
    void mfGrow(int i32Size)
    {
        if (baData.size() < i32Size)
            baData.append(QByteArray(i32Size - baData.size(), '\0'));
    }
    bool m_bBig;
};

// Raw data in the maker's block coding: every 16 bytes hold 16 samples of
// one colour as maximum, minimum, their positions and 14 seven-bit steps.
QByteArray makerCodedRaw(int i32Width, int i32Height, uint32_t u32Seed)
{
    // One byte per sample, since each 16-byte block holds 16 samples. The loop walks 16 bytes at a
    // time.
    QByteArray ba(i32Width * i32Height, '\0');
    CRandom random(u32Seed);
    auto *p = reinterpret_cast<uchar *>(ba.data());
    for (int b = 0; b < ba.size(); b += 16, p += 16) {
        // The minimum is 60..459. The maximum lies 20..619 above it and is capped at 0x7FF, the
        // largest value its 11-bit field holds.
        const uint32_t u32Min = 60 + uint32_t(random.below(400));
        const uint32_t u32Max = std::min<uint32_t>(0x7FF, u32Min + 20 + uint32_t(random.below(600)));
        // Finds the smallest shift (at most 4) for which the range shifted right fits 7 bits. For
        // a range of 300: 128 ≤ 300 gives 1, 256 ≤ 300 gives 2, 512 > 300 stops, and 300 >> 2 =
        // 75.
        int sh = 0;
        while (sh < 4 && (0x80U << sh) <= u32Max - u32Min)
            ++sh;
        const uint32_t u32IMax = uint32_t(random.below(16));
        // Adding 1..15 modulo 16 guarantees that the index of the minimum differs from the index
        // of the maximum.
        const uint32_t u32IMin = (u32IMax + 1 + uint32_t(random.below(15))) % 16;
        // Bit layout: maximum in bits 0–10, minimum in 11–21, index of the maximum in 22–25, index
        // of the minimum in 26–29. The 14 seven-bit steps fill 30–127, since 30 + 14 × 7 = 128.
        unsigned __int128 v = u32Max | u32Min << 11 | u32IMax << 22 | uint64_t(u32IMin) << 26;
        for (int i = 0; i < 14; ++i) {
            // Steps are random values within the shifted range rather than derived from a picture,
            // so this raw data decodes to noise.
            const uint32_t u32Step = uint32_t(random.below(int(((u32Max - u32Min) >> sh) + 1))) & 0x7F;
            v |= (unsigned __int128)u32Step << (30 + 7 * i);
        }
        // Stores the 128-bit block little-endian, lowest byte first.
        for (int i = 0; i < 16; ++i)
            p[i] = uchar(uint64_t(v >> (8 * i)) & 0xFF);
    }
    return ba;
}

// A picture in the maker's block coding: a Bayer mosaic of soft shapes and
// fine texture, so that rows near each other look alike and rows of
// another picture, or of this one far away, do not.
// A picture's level at (x, y) around zero: soft shapes and a lattice of
// random values blended across cells of 8, so that neighbouring rows look
// alike and rows far apart do not.
class CPictureField
{
public:
    // The lattice has two more cells than the image covers in each direction, so the cx + 1 and cy
    // + 1 reads in operator() stay inside for any x < width and y < height.
    CPictureField(int i32Width, int i32Height, uint32_t u32Seed)
        : m_i32CellsX(i32Width / kCell + 2)
    {
        const int i32CellsY = i32Height / kCell + 2;
        CRandom random(u32Seed);
        m_vLattice.resize(size_t(m_i32CellsX) * size_t(i32CellsY));
        for (int &v : m_vLattice)
            v = int(random.below(500)) - 250;
        // Phases are 0..6.24 and frequencies 0.01..0.03475 radians per sample, so the shapes span
        // tens to hundreds of pixels.
        m_dPhaseX = random.below(1000) / 160.0;
        m_dPhaseY = random.below(1000) / 160.0;
        m_dFreqX = 0.01 + random.below(100) / 4000.0;
        m_dFreqY = 0.01 + random.below(100) / 4000.0;
    }
    // Blends the four lattice values around the point by its fraction within the 8-sample cell,
    // then adds a sine-cosine shape of amplitude 300. At x = 12, cx = 1 and fx = 0.5, so the value
    // lies halfway between columns 1 and 2. Results stay within about ±550, and x and y must be
    // non-negative.
    double operator()(int x, int y) const
    {
        const int cx = x / kCell, cy = y / kCell;
        const double fx = double(x % kCell) / kCell, fy = double(y % kCell) / kCell;
        const auto at = [&](int i, int j) { return double(m_vLattice[size_t(j) * size_t(m_i32CellsX) + size_t(i)]); };
        const double dNoise = (at(cx, cy) * (1 - fx) + at(cx + 1, cy) * fx) * (1 - fy)
                              + (at(cx, cy + 1) * (1 - fx) + at(cx + 1, cy + 1) * fx) * fy;
        return 300 * std::sin(x * m_dFreqX + m_dPhaseX) * std::cos(y * m_dFreqY + m_dPhaseY) + dNoise;
    }

private:
    static constexpr int kCell = 8;
    int m_i32CellsX;
    std::vector<int> m_vLattice;
    double m_dPhaseX = 0, m_dPhaseY = 0, m_dFreqX = 0, m_dFreqY = 0;
};

QByteArray makerCodedPicture(int i32Width, int i32Height, uint32_t u32Seed)
{
    const CPictureField field(i32Width, i32Height, u32Seed);
    const auto sample = [&](int x, int y) {
        // Channels 0..3 follow the parity of row and column, matching a 2x2 mosaic; each channel
        // is raised 120 above the one before it.
        const int i32Channel = (y & 1) * 2 + (x & 1);
        // Clamped to 40..2000, so the maximum and minimum always fit their 11-bit fields.
        return std::clamp(int(700 + 120 * i32Channel + field(x, y)), 40, 2000);
    };
    QByteArray ba(i32Width * i32Height, '\0');
    auto *p = reinterpret_cast<uchar *>(ba.data());
    for (int y = 0; y < i32Height; ++y)
        for (int b = 0; b < i32Width / 16; ++b, p += 16) {
            int a[16];
            const int i32First = (b / 2) * 32 + (b & 1);
            for (int i = 0; i < 16; ++i)
                a[i] = sample(i32First + 2 * i, y);
            const int i32IMax = int(std::max_element(a, a + 16) - a);
            int i32IMin = int(std::min_element(a, a + 16) - a);
            // When all 16 values are equal, both searches return index 0. Moving the minimum to
            // the next index keeps the two indices different, as the format needs; the steps then
            // all come out 0.
            if (i32IMin == i32IMax)
                i32IMin = (i32IMax + 1) % 16;
            const uint32_t u32Max = uint32_t(a[i32IMax]), u32Min = uint32_t(a[i32IMin]);
            int sh = 0;
            while (sh < 4 && (0x80U << sh) <= u32Max - u32Min)
                ++sh;
            unsigned __int128 v = u32Max | u32Min << 11 | uint32_t(i32IMax) << 22 | uint64_t(i32IMin) << 26;
            int i32Bit = 30;
            for (int i = 0; i < 16; ++i) {
                if (i == i32IMax || i == i32IMin)
                    continue;
                // The 14 remaining samples are written in position order, with the maximum and
                // minimum skipped. Each step is the sample's offset above the minimum, shifted and
                // capped at 0x7F, so precision drops by 2^sh.
                const uint32_t u32Step = std::min<uint32_t>(0x7F, (uint32_t(a[i]) - u32Min) >> sh);
                v |= (unsigned __int128)u32Step << i32Bit;
                i32Bit += 7;
            }
            for (int i = 0; i < 16; ++i)
                p[i] = uchar(uint64_t(v >> (8 * i)) & 0xFF);
        }
    return ba;
}

// Unpacked 14-bit samples in 16 bits, in the file's byte order.
QByteArray unpackedRaw(int i32Width, int i32Height, uint32_t u32Seed, bool bBig)
{
    // Two bytes per sample. Values 512..12511 fit 14 bits; the flag picks which byte of each pair
    // holds the high half.
    QByteArray ba(i32Width * i32Height * 2, '\0');
    CRandom random(u32Seed);
    for (int i = 0; i < ba.size(); i += 2) {
        const uint32_t u = 512 + uint32_t(random.below(12000));
        ba[i + (bBig ? 1 : 0)] = char(u & 0xFF);
        ba[i + (bBig ? 0 : 1)] = char(u >> 8);
    }
    return ba;
}
// A 14-bit picture for lossless files: soft shapes, a little noise, each
// colour of the mosaic at its own level; for YCbCr, three planes alike.
std::vector<uint16_t> smoothSamples(int i32Width, int i32Height, int i32Planes, uint32_t u32Seed)
{
    CRandom random(u32Seed);
    const double dFreqX = 0.004 + random.below(100) / 20000.0, dFreqY = 0.004 + random.below(100) / 20000.0;
    const double dPhase = random.below(1000) / 100.0;
    std::vector<uint16_t> v(size_t(i32Width) * size_t(i32Height) * size_t(i32Planes));
    size_t i = 0;
    for (int y = 0; y < i32Height; ++y)
        for (int x = 0; x < i32Width; ++x)
            for (int c = 0; c < i32Planes; ++c) {
                const int i32Channel = i32Planes == 1 ? (y & 1) * 2 + (x & 1) : c;
                const double dShape = 3000 * std::sin(x * dFreqX + dPhase) * std::cos(y * dFreqY);
                // The noise of 0..63 is drawn in fill order, which keeps the output reproducible.
                // The clamp keeps values within 14 bits (0..16383).
                v[i++] = uint16_t(std::clamp(int(6000 + 900 * i32Channel + dShape) + random.below(64), 0, 16383));
            }
    return v;
}

// Unpacked 14-bit samples that form a picture: the maker-coded picture's
// field at eight times the scale, with a little noise of the sensor's.
QByteArray unpackedPicture(int i32Width, int i32Height, uint32_t u32Seed, bool bBig)
{
    // The noise seed is xored so it does not repeat the sequence that built the field's lattice
    // from the same seed.
    const CPictureField field(i32Width, i32Height, u32Seed);
    CRandom random(u32Seed ^ 0x5A5A5A5AU);
    QByteArray ba(i32Width * i32Height * 2, '\0');
    int i = 0;
    for (int y = 0; y < i32Height; ++y)
        for (int x = 0; x < i32Width; ++x, i += 2) {
            const int i32Channel = (y & 1) * 2 + (x & 1);
            // The field is scaled by 8 to about ±4400 around levels of 5600..8480. The highest
            // sum, about 12911, stays below the 14-bit clamp.
            const uint32_t u =
                uint32_t(std::clamp(int(5600 + 960 * i32Channel + 8 * field(x, y)) + int(random.below(32)), 0, 16383));
            ba[i + (bBig ? 1 : 0)] = char(u & 0xFF);
            ba[i + (bBig ? 0 : 1)] = char(u >> 8);
        }
    return ba;
}

// The tiles of a lossless file, in index order: a mosaic tile codes each
// 2x2 group of sensor values as the four components of one position.
QList<QByteArray> losslessTiles(const std::vector<uint16_t> &vSamples, int i32Width, int i32Height, bool bYcbcr)
{
    // Only whole 512-sample tiles are produced, in row-major order; writeLossless rounds both
    // dimensions up to multiples of 512 first.
    constexpr int kTile = 512;
    QList<QByteArray> qlTiles;
    for (int ty = 0; ty < i32Height / kTile; ++ty)
        for (int tx = 0; tx < i32Width / kTile; ++tx) {
            std::vector<uint16_t> vTile;
            if (bYcbcr) {
                // A YCbCr tile copies its three interleaved samples per pixel, row by row, and is
                // encoded as a 512x512 picture.
                vTile.reserve(size_t(kTile) * kTile * 3);
                for (int y = 0; y < kTile; ++y)
                    for (int x = 0; x < kTile; ++x)
                        for (int c = 0; c < 3; ++c)
                            vTile.push_back(
                                vSamples[((size_t(ty) * kTile + y) * size_t(i32Width) + size_t(tx) * kTile + x) * 3
                                         + c]);
                qlTiles << LosslessJpegWriter::encodeYcbcr420(vTile, kTile, kTile);
                continue;
            }
            vTile.reserve(size_t(kTile) * kTile);
            for (int y = 0; y < kTile / 2; ++y)
                for (int x = 0; x < kTile / 2; ++x)
                    for (int c = 0; c < 4; ++c) {
                        // c = 0..3 maps to top-left, top-right, bottom-left and bottom-right of
                        // each 2x2 group. For c = 3 the sample is one row down and one column
                        // right, so a tile becomes 256x256 positions of four components.
                        const size_t uRow = size_t(ty) * kTile + 2 * size_t(y) + size_t(c >> 1);
                        const size_t uCol = size_t(tx) * kTile + 2 * size_t(x) + size_t(c & 1);
                        vTile.push_back(vSamples[uRow * size_t(i32Width) + uCol]);
                    }
            qlTiles << LosslessJpegWriter::encode(vTile, kTile / 2, kTile / 2, 4);
        }
    return qlTiles;
}

// The raw IFD of a lossless file, and its tiles after the pictures.
void writeLossless(CTiffWriter &t, int i32RawIfd, int i32Bits, uint32_t u32Seed, const SCodedArwOptions &o,
                   SArwFile *pFile)
{
    const bool bYcbcr = o.eCoding == ERawCoding::LosslessYcbcr;
    // Rounds each dimension up to a multiple of 512; a width of 6000 becomes 6144, which is 12
    // tiles.
    const int w = (o.i32Width + 511) / 512 * 512, h = (o.i32Height + 511) / 512 * 512;
    // The samples are kept in the result so tests can compare decoded data against them.
    pFile->vSamples = smoothSamples(w, h, bYcbcr ? 3 : 1, rawSeed(u32Seed));
    // Chroma once per 2x2 block, as the reduced sizes keep it.
    if (bYcbcr)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 1; c < 3; ++c)
                    pFile->vSamples[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
                        pFile->vSamples[(size_t(y & ~1) * size_t(w) + size_t(x & ~1)) * 3 + size_t(c)];
    pFile->i32RawWidth = w;
    pFile->i32RawHeight = h;
    const QList<QByteArray> qlTiles = losslessTiles(pFile->vSamples, w, h, bYcbcr);
    const int n = qlTiles.size();
    // With more than one tile, the offset and count arrays go out of line, each 4-byte aligned.
    // With a single tile the TIFF entry holds the value itself, so no array is written.
    const int i32Offsets = n > 1 ? t.append(QByteArray(4 * n, '\0'), 4) : 0;
    const int i32Counts = n > 1 ? t.append(QByteArray(4 * n, '\0'), 4) : 0;
    std::vector<uint32_t> vOffset(static_cast<size_t>(n)), vCount(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        // Shuffled tiles are written to the file in reverse order. The offset and count tables are
        // still indexed by tile number, so readers must follow the table and not assume file
        // order.
        const int i = o.bShuffledTiles ? n - 1 - k : k;
        QByteArray baTile = qlTiles[i];
        if (o.bSectorFill)
            baTile.append(QByteArray((512 - baTile.size() % 512) % 512, '\0'));
        // The first tile always starts on a 512 boundary. Later tiles follow with no gap unless
        // sector fill aligns each one.
        vOffset[size_t(i)] = uint32_t(t.append(baTile, k == 0 || o.bSectorFill ? 512 : 1));
        vCount[size_t(i)] = uint32_t(baTile.size());
    }
    // Tile ranges are reported in tile order. The raw range spans from the lowest start to the
    // highest end, whatever order the tiles were written in.
    for (int i = 0; i < n; ++i) {
        pFile->qlTiles << qMakePair(qint64(vOffset[size_t(i)]), qint64(vOffset[size_t(i)]) + vCount[size_t(i)]);
        pFile->i64RawStart = i == 0 ? vOffset[0] : std::min<qint64>(pFile->i64RawStart, vOffset[size_t(i)]);
        pFile->i64RawEnd = std::max<qint64>(pFile->i64RawEnd, vOffset[size_t(i)] + vCount[size_t(i)]);
        if (n > 1) {
            t.u32(i32Offsets + 4 * i, vOffset[size_t(i)]);
            t.u32(i32Counts + 4 * i, vCount[size_t(i)]);
        }
    }
    const uint32_t u32Offsets = n > 1 ? uint32_t(i32Offsets) : vOffset[0];
    const uint32_t u32Counts = n > 1 ? uint32_t(i32Counts) : vCount[0];
    QList<STiffEntry> qlEntries = {{0x00FE, 4, 1, 0},
                                   {0x0100, 4, 1, uint32_t(w)},
                                   {0x0101, 4, 1, uint32_t(h)},
                                   {0x0102, 3, 3, uint32_t(i32Bits)},
                                   // the maker numbers the reduced sizes' coding 6
                                   {0x0103, 3, 1, bYcbcr ? 6U : 7U},
                                   {0x0106, 3, 1, bYcbcr ? 6U : 32803U}};
    // Entries must stay sorted by tag, so the optional 0x0111 and 0x0117 entries are added around
    // 0x0115 and not at the end.
    if (o.bTilesAsStrips)
        qlEntries << STiffEntry{0x0111, 4, uint32_t(n), u32Offsets};
    qlEntries << STiffEntry{0x0115, 3, 1, bYcbcr ? 3U : 1U};
    if (o.bTilesAsStrips)
        qlEntries << STiffEntry{0x0117, 4, uint32_t(n), u32Counts};
    qlEntries << STiffEntry{0x0142, 4, 1, 512} << STiffEntry{0x0143, 4, 1, 512}
              << STiffEntry{0x0144, 4, uint32_t(n), u32Offsets} << STiffEntry{0x0145, 4, uint32_t(n), u32Counts};
    // The 2 | 2 << 16 value holds two SHORTs of 2 in either byte order. The four BYTE values are
    // chosen per byte order so that both orders store the bytes 00 01 01 02.
    if (!bYcbcr)
        qlEntries << STiffEntry{0x828D, 3, 2, 2 | 2 << 16}
                  << STiffEntry{0x828E, 1, 4, o.bBigEndian ? 0x00010102U : 0x02010100U};
    t.ifd(i32RawIfd, qlEntries, 0);
}

// Must match the number of entries written later, because the raw IFD's space is reserved before
// its contents are known. Lossless has 11 entries, plus 2 for the mosaic pattern and 2 more for
// strips; the other codings write 10.
int rawIfdEntries(const SCodedArwOptions &o)
{
    switch (o.eCoding) {
    case ERawCoding::Lossless:
        return o.bTilesAsStrips ? 15 : 13;
    case ERawCoding::LosslessYcbcr:
        return o.bTilesAsStrips ? 13 : 11;
    default:
        return 10;
    }
}
} // namespace

// Names for test output; "?" covers values outside the listed enumerators.
const char *rawCodingName(ERawCoding eCoding)
{
    switch (eCoding) {
    case ERawCoding::Classic:
        return "Classic";
    case ERawCoding::Uncompressed:
        return "Uncompressed";
    case ERawCoding::Lossless:
        return "Lossless";
    case ERawCoding::LosslessYcbcr:
        return "LosslessYcbcr";
    case ERawCoding::Unknown:
        return "Unknown";
    }
    return "?";
}

// Reserves all IFDs first, then appends strings, the exposure value, maker notes, the
// bits-per-sample slot, the thumbnail, the preview, the optional full-size JPEG, the raw data and
// a private block. It fills each IFD last, once every offset is known. All offsets stored are
// absolute within the file.
SArwFile codedArw(uint32_t u32Seed, const SCodedArwOptions &sOptions)
{
    const QByteArray baThumb = thumbnailJpeg(u32Seed);
    const QByteArray baPreview = previewJpeg(u32Seed);
    const bool bBig = sOptions.bBigEndian;
    const int w = sOptions.i32Width, h = sOptions.i32Height;
    CTiffWriter t(bBig);
    // The length argument keeps the embedded NUL, so exactly four header bytes are written. The
    // next four zero bytes are patched with IFD0's offset once it is reserved.
    t.append(QByteArray(bBig ? "MM\0*" : "II*\0", 4));
    t.append(QByteArray(4, '\0'));
    const int i32Ifd0 = t.reserveIfd(9);
    t.u32(4, uint32_t(i32Ifd0));
    const int i32Ifd1 = t.reserveIfd(3);
    const int i32RawIfd = t.reserveIfd(rawIfdEntries(sOptions));
    // The Exif IFD gets a third entry only when a capture date is given, matching the two forms
    // written near the end.
    const int i32ExifIfd = t.reserveIfd(sOptions.strTaken.empty() ? 2 : 3);
    const int i32PrivateIfd = t.reserveIfd(2);
    const int i32FullSizeIfd = sOptions.bFullSizeJpeg ? t.reserveIfd(6) : 0;
    const int i32Make = t.append(QByteArray("SONY\0", 5));
    const bool bLossless = sOptions.eCoding == ERawCoding::Lossless || sOptions.eCoding == ERawCoding::LosslessYcbcr;
    const int i32Model = t.append(bLossless ? QByteArray("ILCE-7M4\0", 9) : QByteArray("ILCE-7M3\0", 9));
    // The +1 includes the terminating NUL, and the date's TIFF count below uses that same size.
    const QByteArray baTaken(sOptions.strTaken.c_str(), int(sOptions.strTaken.size()) + 1);
    const int i32Taken = sOptions.strTaken.empty() ? 0 : t.append(baTaken);
    // An 8-byte rational at a 4-aligned offset: numerator 1, denominator 250.
    const int i32Exposure = t.append(QByteArray(8, '\0'), 4);
    t.u32(i32Exposure, 1);
    t.u32(i32Exposure + 4, 250);
    // Maker notes: signature, then an IFD whose one entry points at a value
    // of its own.
    QByteArray baNotes("SONY DSC \0\0\0", 12);
    // After the 12-byte signature comes a one-entry IFD, then the entry's 32 value bytes, then the
    // requested extra bytes. The entry's offset points at the bytes right after the IFD.
    baNotes.append(QByteArray(ifdSize(1) + 32 + sOptions.i32ExtraNoteBytes, '\0'));
    const int i32Notes = t.append(baNotes, 4);
    t.ifd(i32Notes + 12, {{0x2010, 7, 32, uint32_t(i32Notes + 12 + ifdSize(1))}}, 0);
    // Space for three SHORTs, filled at the end once the sample width is known.
    const int i32Bits = t.append(QByteArray(6, '\0'));
    const int i32Thumb = t.append(baThumb);
    const int i32Preview = t.append(baPreview);
    const QByteArray baFullSize = sOptions.bFullSizeJpeg ? fullSizeJpeg(u32Seed) : QByteArray();
    const int i32FullSize = sOptions.bFullSizeJpeg ? t.append(baFullSize) : 0;
    SArwFile file;
    // Uncompressed files and big-endian classic files both carry 16-bit samples in file byte
    // order; only little-endian classic files use the 16-byte block coding.
    const bool bUnpacked =
        sOptions.eCoding == ERawCoding::Uncompressed || (sOptions.eCoding == ERawCoding::Classic && bBig);
    QByteArray baRaw;
    int i32Raw = 0;
    if (bLossless) {
        writeLossless(t, i32RawIfd, i32Bits, u32Seed, sOptions, &file);
    } else {
        baRaw = bUnpacked && sOptions.bPicture ? unpackedPicture(w, h, rawSeed(u32Seed), bBig)
                : bUnpacked                    ? unpackedRaw(w, h, rawSeed(u32Seed), bBig)
                : sOptions.bPicture            ? makerCodedPicture(w, h, rawSeed(u32Seed))
                                               : makerCodedRaw(w, h, rawSeed(u32Seed));
        // The raw data starts on a 512-byte boundary.
        i32Raw = t.append(baRaw, 512);
    }
    // Unpacked samples are read back out of the raw bytes so tests can compare against them.
    // Block-coded files leave vSamples empty.
    if (bUnpacked) {
        file.i32RawWidth = w;
        file.i32RawHeight = h;
        for (int i = 0; i + 1 < baRaw.size(); i += 2)
            file.vSamples.push_back(uint16_t(uchar(baRaw[i + (bBig ? 1 : 0)]) | uchar(baRaw[i + (bBig ? 0 : 1)]) << 8));
    }
    const int i32Block = t.append(QByteArray(64, char(0x5A)), 4);
    // Unpacked and lossless data report 14 bits per sample and block-coded data 8, written to all
    // three SHORT slots.
    const uint32_t u32Bits = bUnpacked || bLossless ? 14 : 8;
    for (int i = 0; i < 3; ++i)
        t.u16(i32Bits + 2 * i, u32Bits);

    // IFD0 reaches the raw IFD through 0x014A, the Exif IFD through 0x8769 and the private IFD
    // through 0xC634. Its nine entries match reserveIfd(9).
    t.ifd(i32Ifd0,
          {{0x00FE, 4, 1, 1},
           {0x010F, 2, 5, uint32_t(i32Make)},
           {0x0110, 2, 9, uint32_t(i32Model)},
           {0x0112, 3, 1, 1},
           {0x014A, 4, 1, uint32_t(i32RawIfd)},
           {0x0201, 4, 1, uint32_t(i32Preview)},
           {0x0202, 4, 1, uint32_t(baPreview.size())},
           {0x8769, 4, 1, uint32_t(i32ExifIfd)},
           {0xC634, 4, 1, uint32_t(i32PrivateIfd)}},
          uint32_t(i32Ifd1));
    // When there is no full-size JPEG, i32FullSizeIfd is 0, so IFD1's next link ends the chain.
    t.ifd(i32Ifd1, {{0x0103, 3, 1, 6}, {0x0201, 4, 1, uint32_t(i32Thumb)}, {0x0202, 4, 1, uint32_t(baThumb.size())}},
          uint32_t(i32FullSizeIfd));
    if (sOptions.bFullSizeJpeg)
        t.ifd(i32FullSizeIfd,
              {{0x00FE, 4, 1, 1},
               {0x0100, 4, 1, uint32_t(kFullSizeWidth)},
               {0x0101, 4, 1, uint32_t(kFullSizeHeight)},
               {0x0103, 3, 1, 6},
               {0x0201, 4, 1, uint32_t(i32FullSize)},
               {0x0202, 4, 1, uint32_t(baFullSize.size())}},
              0);
    // A number no reader knows stands for a coding newer than this program.
    const uint32_t u32Compression = bUnpacked ? 1U : sOptions.eCoding == ERawCoding::Unknown ? 32770U : 32767U;
    // Lossless raw IFDs were already written by writeLossless. This one describes a single strip
    // whose rows-per-strip value equals the height.
    if (!bLossless)
        t.ifd(i32RawIfd,
              {{0x00FE, 4, 1, 0},
               {0x0100, 4, 1, uint32_t(w)},
               {0x0101, 4, 1, uint32_t(h)},
               {0x0102, 3, 3, uint32_t(i32Bits)},
               {0x0103, 3, 1, u32Compression},
               {0x0106, 3, 1, 32803},
               {0x0111, 4, 1, uint32_t(i32Raw)},
               {0x0115, 3, 1, 1},
               {0x0116, 4, 1, uint32_t(h)},
               {0x0117, 4, 1, uint32_t(baRaw.size())}},
              0);
    if (sOptions.strTaken.empty())
        t.ifd(i32ExifIfd,
              {{0x829A, 5, 1, uint32_t(i32Exposure)}, {0x927C, 7, uint32_t(baNotes.size()), uint32_t(i32Notes)}}, 0);
    else
        t.ifd(i32ExifIfd,
              {{0x829A, 5, 1, uint32_t(i32Exposure)},
               {0x9003, 2, uint32_t(baTaken.size()), uint32_t(i32Taken)},
               {0x927C, 7, uint32_t(baNotes.size()), uint32_t(i32Notes)}},
              0);
    // Gives the offset and length of the 64-byte filler block.
    t.ifd(i32PrivateIfd, {{0x7200, 4, 1, uint32_t(i32Block)}, {0x7201, 4, 1, 64}}, 0);

    file.baData = t.baData;
    file.i64PreviewStart = i32Preview;
    file.i64PreviewEnd = i32Preview + baPreview.size();
    file.i64ThumbStart = i32Thumb;
    file.i64ThumbEnd = i32Thumb + baThumb.size();
    // For lossless files the raw range was set by writeLossless from the tiles.
    if (!bLossless) {
        file.i64RawStart = i32Raw;
        file.i64RawEnd = i32Raw + baRaw.size();
    }
    if (sOptions.bFullSizeJpeg) {
        file.i64FullSizeStart = i32FullSize;
        file.i64FullSizeEnd = i32FullSize + baFullSize.size();
    }
    return file;
}

// Builds a default file in the requested byte order, then patches it in place. The readers and the
// writer follow the file's byte order, and u32 joins its two 16-bit halves in that order.
SArwFile hostileArw(uint32_t u32Seed, bool bBigEndian, HostileArw eKind)
{
    SCodedArwOptions sOptions;
    sOptions.bBigEndian = bBigEndian;
    SArwFile file = codedArw(u32Seed, sOptions);
    QByteArray &ba = file.baData;
    const bool bBig = bBigEndian;
    const auto u16 = [&](int i32At) {
        const uint32_t a = uchar(ba[i32At]), b = uchar(ba[i32At + 1]);
        return int(bBig ? a << 8 | b : b << 8 | a);
    };
    const auto u32 = [&](int i32At) {
        const uint32_t hi = uint32_t(u16(i32At + (bBig ? 0 : 2))), lo = uint32_t(u16(i32At + (bBig ? 2 : 0)));
        return int(hi << 16 | lo);
    };
    const auto put32 = [&](int i32At, uint32_t u) {
        for (int i = 0; i < 4; ++i)
            ba[i32At + i] = char((u >> (8 * (bBig ? 3 - i : i))) & 0xFF);
    };
    // Returns the offset of an IFD's next-link field: after the 2-byte count and 12 bytes per
    // entry.
    const auto next = [&](int i32Ifd) { return i32Ifd + 2 + 12 * u16(i32Ifd); };
    const int i32Ifd0 = u32(4);
    const int i32Ifd1 = u32(next(i32Ifd0));
    // Rewrites IFD0's 0x014A tag as 0xFEFE, which is the same in either byte order. The raw IFD
    // then stays in the file but nothing reaches it.
    const auto dropSensorData = [&] {
        for (int i = 0; i < u16(i32Ifd0); ++i)
            if (u16(i32Ifd0 + 2 + 12 * i) == 0x014A) {
                ba[i32Ifd0 + 2 + 12 * i] = char(0xFE);
                ba[i32Ifd0 + 3 + 12 * i] = char(0xFE);
            }
    };
    switch (eKind) {
    case HostileArw::None:
        break;
    case HostileArw::LoopToIfd0:
        // IFD1's next link is pointed back at IFD0, so a reader that follows links without
        // tracking visited IFDs never stops.
        put32(next(i32Ifd1), uint32_t(i32Ifd0));
        dropSensorData();
        break;
    case HostileArw::IfdIsItsOwnNext:
        put32(next(i32Ifd0), uint32_t(i32Ifd0));
        dropSensorData();
        break;
    case HostileArw::LoopWithSensorData:
        put32(next(i32Ifd1), uint32_t(i32Ifd0));
        break;
    case HostileArw::LastIfdIsItsOwnNext:
        // IFD1 links to itself, while IFD0 still reaches the sensor data.
        put32(next(i32Ifd1), uint32_t(i32Ifd1));
        break;
    case HostileArw::NoSensorData:
        dropSensorData();
        break;
    }
    return file;
}

// Labels for test output; the text matches each case's patches in hostileArw.
const char *hostileArwName(HostileArw eKind)
{
    switch (eKind) {
    case HostileArw::None:
        return "untouched";
    case HostileArw::LoopToIfd0:
        return "IFD0 -> IFD1 -> IFD0, no sensor data";
    case HostileArw::IfdIsItsOwnNext:
        return "IFD0 -> IFD0, no sensor data";
    case HostileArw::LoopWithSensorData:
        return "IFD0 -> IFD1 -> IFD0 with its sensor data";
    case HostileArw::LastIfdIsItsOwnNext:
        return "IFD1 -> IFD1 with its sensor data";
    case HostileArw::NoSensorData:
        return "no loop, no sensor data";
    }
    return "";
}

// Results are cached under a key built from all five arguments. The lock is released while
// encoding, so two callers that miss on the same key may both encode, and the later insert
// replaces the earlier one. A failed encode caches an empty array.
QByteArray jpeg(JpegKind eKind, int i32Width, int i32Height, uint32_t u32Seed, int i32Quality)
{
    static QMutex s_mutex;
    static QHash<QString, QByteArray> s_qhCache;
    const QString strKey =
        QString("%1/%2/%3/%4/%5").arg(int(eKind)).arg(i32Width).arg(i32Height).arg(u32Seed).arg(i32Quality);
    {
        QMutexLocker lock(&s_mutex);
        auto it = s_qhCache.constFind(strKey);
        if (it != s_qhCache.constEnd())
            return *it;
    }
    // Every kind starts from a busy picture, so sizes resemble camera output.
    const QImage image = makePicture(i32Width, i32Height, u32Seed, true);
    QByteArray baOut;
    switch (eKind) {
    case JpegKind::Baseline:
        // Baseline drops APP0 so the stream starts with the segment the encoder put after it. Exif
        // also drops APP0 and then inserts the APP1 segment right after SOI.
        baOut = withoutApp0(encode(image, i32Quality, false));
        break;
    case JpegKind::Jfif:
        baOut = encode(image, i32Quality, false);
        break;
    case JpegKind::Exif:
        baOut = withExif(withoutApp0(encode(image, i32Quality, false)));
        break;
    case JpegKind::Progressive:
        baOut = encode(image, i32Quality, true);
        break;
    }
    QMutexLocker lock(&s_mutex);
    s_qhCache.insert(strKey, baOut);
    return baOut;
}

QByteArray previewJpeg(uint32_t u32Seed)
{
    return jpeg(JpegKind::Baseline, kPreviewWidth, kPreviewHeight, u32Seed);
}

QByteArray thumbnailJpeg(uint32_t u32Seed)
{
    // Xoring the seed gives the thumbnail a different picture from the preview made from the same
    // seed; fullSizeJpeg does the same with another mask.
    return jpeg(JpegKind::Baseline, kThumbWidth, kThumbHeight, u32Seed ^ 0x7A000000U);
}

QByteArray fullSizeJpeg(uint32_t u32Seed)
{
    return jpeg(JpegKind::Baseline, kFullSizeWidth, kFullSizeHeight, u32Seed ^ 0x3F000000U);
}

QByteArray decoyJpeg(DecoyKind eKind, uint32_t u32Seed)
{
    switch (eKind) {
    case DecoyKind::Exif:
        return jpeg(JpegKind::Exif, kPreviewWidth, kPreviewHeight, u32Seed);
    case DecoyKind::Progressive:
        return jpeg(JpegKind::Progressive, kPreviewWidth, kPreviewHeight, u32Seed);
    // A separate cache keyed only by seed. Its lock is held during encoding, so concurrent callers
    // wait instead of encoding twice. The picture is plain, at 320x240 and quality 50.
    case DecoyKind::Small: {
        static QMutex s_mutex;
        static QHash<uint32_t, QByteArray> s_qhCache;
        QMutexLocker lock(&s_mutex);
        auto it = s_qhCache.constFind(u32Seed);
        if (it != s_qhCache.constEnd())
            return *it;
        const QByteArray ba = withoutApp0(encode(makePicture(320, 240, u32Seed, false), 50, false));
        s_qhCache.insert(u32Seed, ba);
        return ba;
    }
    case DecoyKind::Narrow:
        // Narrow is 100x2000 and Flat is 2000x100; both keep the preview's baseline form.
        return jpeg(JpegKind::Baseline, 100, 2000, u32Seed);
    case DecoyKind::Flat:
        return jpeg(JpegKind::Baseline, 2000, 100, u32Seed);
    }
    // Reached only for values outside the listed kinds.
    return QByteArray();
}

void fillBytes(char *pOut, qint64 i64Length, qint64 i64Offset, uint32_t u32Seed, Filler eFiller)
{
    // Each aligned 8-byte word of the source is a hash of its index, so any
    // sub-range can be produced on its own.
    const uint64_t u64Key = splitmix64(u32Seed) ^ 0xA5A5A5A5A5A5A5A5ULL;
    // A request from offset 13 of length 10 copies bytes 5..7 of word 1, then 7 bytes of word 2,
    // since fewer than 8 remain. Those match bytes 13..22 of a single call from offset 0. The
    // bytes come from memcpy of a 64-bit value, so they follow the host's byte order.
    qint64 i64Done = 0;
    while (i64Done < i64Length) {
        const qint64 i64Pos = i64Offset + i64Done;
        const qint64 i64Word = i64Pos >> 3;
        const int i32Skip = int(i64Pos & 7);
        const uint64_t u64Value = splitmix64(u64Key + uint64_t(i64Word));
        if (i32Skip == 0 && i64Length - i64Done >= 8) {
            std::memcpy(pOut + i64Done, &u64Value, 8);
            i64Done += 8;
        } else {
            const int i32Take = int(std::min<qint64>(8 - i32Skip, i64Length - i64Done));
            std::memcpy(pOut + i64Done, reinterpret_cast<const char *>(&u64Value) + i32Skip, size_t(i32Take));
            i64Done += i32Take;
        }
    }
    // Replacing 0xFF with 0x7F means no filler byte can start a JPEG marker, so scanners find no
    // false SOI or EOI in it.
    if (eFiller == Filler::NoMarkers) {
        auto *p = reinterpret_cast<uchar *>(pOut);
        for (qint64 i = 0; i < i64Length; ++i)
            if (p[i] == 0xFF)
                p[i] = 0x7F;
    }
}

// The head is followed directly by seeded raw bytes filled from relative offset 0. The result
// matches byte for byte what CImageBuilder renders after addArw with the same seed and filler.
SArwFile arwFile(uint32_t u32Seed, qint64 i64RawBytes, Filler eFiller)
{
    const SArwHead head = arwHead(u32Seed, i64RawBytes);
    SArwFile file;
    file.baData = head.baHead;
    file.baData.resize(int(head.i64RawStart + i64RawBytes));
    fillBytes(file.baData.data() + head.i64RawStart, i64RawBytes, 0, rawSeed(u32Seed), eFiller);
    file.i64PreviewStart = head.i64PreviewStart;
    file.i64PreviewEnd = head.i64PreviewEnd;
    file.i64ThumbStart = head.i64ThumbStart;
    file.i64ThumbEnd = head.i64ThumbEnd;
    file.i64RawStart = head.i64RawStart;
    file.i64RawEnd = head.i64RawStart + i64RawBytes;
    return file;
}

// The seed and filler choose the background bytes for every offset not covered by raw regions or
// stored pieces.
CImageBuilder::CImageBuilder(uint32_t u32Seed, Filler eFiller)
    : m_u32Seed(u32Seed)
    , m_eFiller(eFiller)
{
}

// The reserved span runs from i64Offset to the furthest end of the data or any stream, so gaps
// inside it count as taken. Ranges are half-open: with a piece at 100..200, adding at 200 succeeds
// and adding at 150 fails. Both lists stay sorted by start, and nothing changes on failure.
bool CImageBuilder::mfAdd(qint64 i64Offset, const QByteArray &baData, const QList<SPlaced> &qlStreams)
{
    qint64 i64End = i64Offset + baData.size();
    for (const SPlaced &s : qlStreams)
        i64End = std::max(i64End, s.i64End);
    if (i64Offset < 0)
        return false;
    for (const SPlaced &s : m_qlPlaced)
        if (s.i64Start < i64End && i64Offset < s.i64End)
            return false;
    for (const SPiece &p : m_qlPieces)
        if (p.i64Offset < i64End && i64Offset < p.i64Offset + p.baData.size())
            return false;
    // Empty data is not stored, but its streams are still recorded.
    if (!baData.isEmpty()) {
        auto it = std::lower_bound(m_qlPieces.begin(), m_qlPieces.end(), i64Offset,
                                   [](const SPiece &p, qint64 o) { return p.i64Offset < o; });
        m_qlPieces.insert(it, SPiece{i64Offset, baData});
    }
    for (const SPlaced &s : qlStreams) {
        auto it = std::lower_bound(m_qlPlaced.begin(), m_qlPlaced.end(), s.i64Start,
                                   [](const SPlaced &p, qint64 o) { return p.i64Start < o; });
        m_qlPlaced.insert(it, s);
    }
    return true;
}

// Only the header is stored. The raw region is recorded with its raw seed and regenerated in
// mfRender, so raw sizes far larger than memory cost nothing. It is added to m_qlRaw only after
// mfAdd succeeds.
bool CImageBuilder::addArw(qint64 i64Offset, uint32_t u32Seed, qint64 i64RawBytes)
{
    const SArwHead head = arwHead(u32Seed, i64RawBytes);
    SPlaced thumb, preview, raw;
    thumb.eKind = SPlaced::Thumbnail;
    thumb.u32Seed = u32Seed;
    thumb.i64Start = i64Offset + head.i64ThumbStart;
    thumb.i64End = i64Offset + head.i64ThumbEnd;
    preview.eKind = SPlaced::Preview;
    preview.u32Seed = u32Seed;
    preview.i64Start = i64Offset + head.i64PreviewStart;
    preview.i64End = i64Offset + head.i64PreviewEnd;
    // The raw data is not held but rendered on demand from its seed.
    raw.eKind = SPlaced::Bytes;
    raw.u32Seed = rawSeed(u32Seed);
    raw.i64Start = i64Offset + head.i64RawStart;
    raw.i64End = raw.i64Start + i64RawBytes;
    if (!mfAdd(i64Offset, head.baHead, {thumb, preview, raw}))
        return false;
    m_qlRaw.append(raw);
    return true;
}

bool CImageBuilder::addDecoy(qint64 i64Offset, DecoyKind eKind, uint32_t u32Seed)
{
    SPlaced decoy;
    const QByteArray ba = decoyJpeg(eKind, u32Seed);
    decoy.eKind = SPlaced::Decoy;
    decoy.eDecoy = eKind;
    decoy.u32Seed = u32Seed;
    decoy.i64Start = i64Offset;
    decoy.i64End = i64Offset + ba.size();
    return mfAdd(i64Offset, ba, {decoy});
}

// The stream is recorded as a preview with the given seed, so placed(SPlaced::Preview) includes
// it.
bool CImageBuilder::addJpeg(qint64 i64Offset, const QByteArray &baJpeg, uint32_t u32Seed)
{
    SPlaced stream;
    stream.eKind = SPlaced::Preview;
    stream.u32Seed = u32Seed;
    stream.i64Start = i64Offset;
    stream.i64End = i64Offset + baJpeg.size();
    return mfAdd(i64Offset, baJpeg, {stream});
}

// A full-size JPEG stream is recorded only when the file reports one ending above 0; it copies the
// preview's seed.
bool CImageBuilder::addArwFile(qint64 i64Offset, const SArwFile &sFile, uint32_t u32Seed)
{
    SPlaced thumb, preview;
    thumb.eKind = SPlaced::Thumbnail;
    thumb.u32Seed = preview.u32Seed = u32Seed;
    thumb.i64Start = i64Offset + sFile.i64ThumbStart;
    thumb.i64End = i64Offset + sFile.i64ThumbEnd;
    preview.eKind = SPlaced::Preview;
    preview.i64Start = i64Offset + sFile.i64PreviewStart;
    preview.i64End = i64Offset + sFile.i64PreviewEnd;
    if (sFile.i64FullSizeEnd <= 0)
        return mfAdd(i64Offset, sFile.baData, {thumb, preview});
    SPlaced full = preview;
    full.eKind = SPlaced::FullSize;
    full.i64Start = i64Offset + sFile.i64FullSizeStart;
    full.i64End = i64Offset + sFile.i64FullSizeEnd;
    return mfAdd(i64Offset, sFile.baData, {thumb, preview, full});
}

// Recorded as Bytes, so placed() without a kind leaves it out while it still blocks overlapping
// additions.
bool CImageBuilder::addBytes(qint64 i64Offset, const QByteArray &baBytes)
{
    SPlaced bytes;
    bytes.eKind = SPlaced::Bytes;
    bytes.i64Start = i64Offset;
    bytes.i64End = i64Offset + baBytes.size();
    return mfAdd(i64Offset, baBytes, {bytes});
}

// The highest end over all streams and pieces, or 0 when nothing was added.
qint64 CImageBuilder::usedEnd() const
{
    qint64 i64End = 0;
    for (const SPlaced &s : m_qlPlaced)
        i64End = std::max(i64End, s.i64End);
    for (const SPiece &p : m_qlPieces)
        i64End = std::max(i64End, p.i64Offset + p.baData.size());
    return i64End;
}

// Leaves out Bytes entries, which cover raw regions and addBytes data, so only picture streams are
// listed.
QList<SPlaced> CImageBuilder::placed() const
{
    QList<SPlaced> qlOut;
    for (const SPlaced &s : m_qlPlaced)
        if (s.eKind != SPlaced::Bytes)
            qlOut.append(s);
    return qlOut;
}

QList<SPlaced> CImageBuilder::placed(SPlaced::Kind eKind) const
{
    QList<SPlaced> qlOut;
    for (const SPlaced &s : m_qlPlaced)
        if (s.eKind == eKind)
            qlOut.append(s);
    return qlOut;
}

// Later steps overwrite earlier ones: background keyed on absolute offset, then each raw region
// keyed on its offset within the region, then stored pieces. mfAdd keeps raw regions and pieces
// from overlapping, so only the background is ever overwritten.
void CImageBuilder::mfRender(char *pOut, qint64 i64Offset, qint64 i64Length) const
{
    const qint64 i64End = i64Offset + i64Length;
    fillBytes(pOut, i64Length, i64Offset, m_u32Seed, m_eFiller);
    for (const SPlaced &r : m_qlRaw) {
        const qint64 a = std::max(i64Offset, r.i64Start), b = std::min(i64End, r.i64End);
        if (a < b)
            fillBytes(pOut + (a - i64Offset), b - a, a - r.i64Start, r.u32Seed, m_eFiller);
    }
    for (const SPiece &p : m_qlPieces) {
        const qint64 a = std::max(i64Offset, p.i64Offset), b = std::min(i64End, p.i64Offset + p.baData.size());
        if (a < b)
            std::memcpy(pOut + (a - i64Offset), p.baData.constData() + (a - p.i64Offset), size_t(b - a));
    }
}

QByteArray CImageBuilder::build(qint64 i64Size) const
{
    // Holds the whole image in memory; writeTo renders the same bytes in chunks instead.
    QByteArray baOut(int(i64Size), Qt::Uninitialized);
    mfRender(baOut.data(), 0, i64Size);
    return baOut;
}

bool CImageBuilder::writeTo(const QString &strPath, qint64 i64Size) const
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Each 8 MiB chunk is rendered independently from its absolute offset, and the last chunk may
    // be shorter. The file therefore equals build(i64Size). A failed open, a short write or a
    // failed flush returns false.
    const qint64 i64Chunk = 8 * kMiB;
    QByteArray baChunk(int(i64Chunk), Qt::Uninitialized);
    for (qint64 i64Pos = 0; i64Pos < i64Size; i64Pos += i64Chunk) {
        const qint64 i64Take = std::min(i64Chunk, i64Size - i64Pos);
        mfRender(baChunk.data(), i64Pos, i64Take);
        if (file.write(baChunk.constData(), i64Take) != i64Take)
            return false;
    }
    return file.flush();
}

qint64 expectedCandidateEnd(const QByteArray &baImage, qint64 i64Start)
{
    const auto *p = reinterpret_cast<const uchar *>(baImage.constData());
    // Scans backwards for the last FF D9 within 5 MiB of the start and returns the offset just
    // past it. The last 100 bytes are not searched, which also keeps p[a + 1] in range. With no
    // match the window end is returned, capped at the image size.
    const qint64 i64Last = std::min<qint64>(i64Start + 5 * kMiB, qint64(baImage.size()) - 100);
    for (qint64 a = i64Last; a > i64Start; --a)
        if (p[a] == 0xFF && p[a + 1] == 0xD9)
            return a + 2;
    return std::min<qint64>(i64Start + 5 * kMiB, baImage.size());
}

QByteArray hugeHeaderJpeg(uint32_t u32Seed)
{
    QByteArray ba = previewJpeg(u32Seed);
    // In a baseline SOF segment, the height and width follow the marker, the length and the
    // precision byte. Setting bytes +5..+8 to 0xFF makes both 65535. If no SOF marker is found
    // past offset 0, the preview is returned unchanged.
    const int i32Sof = ba.indexOf(QByteArray("\xFF\xC0", 2));
    if (i32Sof > 0)
        ba.replace(i32Sof + 5, 4, QByteArray(4, char(0xFF)));
    return ba;
}

QByteArray tiffWithTags(bool bBig, const std::vector<std::pair<uint16_t, std::string>> &vIfd0,
                        const std::string &strOriginal)
{
    // The length argument keeps the embedded NUL in the 4-byte header. The IFD0 offset written
    // below is always 8.
    QByteArray ba = bBig ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    auto put16 = [&](QByteArray &b, int at, uint16_t v) {
        b[at + (bBig ? 0 : 1)] = char(v >> 8);
        b[at + (bBig ? 1 : 0)] = char(v & 0xFF);
    };
    auto put32 = [&](QByteArray &b, int at, uint32_t v) {
        put16(b, at + (bBig ? 0 : 2), uint16_t(v >> 16));
        put16(b, at + (bBig ? 2 : 0), uint16_t(v & 0xFFFF));
    };
    ba.resize(8);
    put32(ba, 4, 8);
    const int i32Entries = int(vIfd0.size()) + (strOriginal.empty() ? 0 : 1);
    const int i32Ifd0Size = 2 + 12 * i32Entries + 4;
    const int i32ExifAt = 8 + i32Ifd0Size;
    // The optional Exif IFD has one entry: 2 + 12 + 4 = 18 bytes. String data starts after it.
    const int i32ExifSize = strOriginal.empty() ? 0 : 2 + 12 + 4;
    QByteArray baData;
    // Writes an ASCII entry whose count includes the NUL. A string of at most 3 characters fits
    // inline, and the zero-filled buffer supplies the NUL. Longer strings are appended to baData
    // and referenced by offset: "abc" stays inline, while "Camera" takes 7 bytes out of line.
    auto entry = [&](QByteArray &b, int at, uint16_t tag, const std::string &str, int dataBase) {
        put16(b, at, tag);
        put16(b, at + 2, 2);
        put32(b, at + 4, uint32_t(str.size() + 1));
        if (str.size() + 1 <= 4) {
            for (size_t i = 0; i < str.size(); ++i)
                b[at + 8 + int(i)] = str[i];
        } else {
            put32(b, at + 8, uint32_t(dataBase + baData.size()));
            baData.append(str.c_str(), int(str.size()) + 1);
        }
    };
    QByteArray baIfd(i32Ifd0Size + i32ExifSize, '\0');
    const int i32DataBase = 8 + i32Ifd0Size + i32ExifSize;
    put16(baIfd, 0, uint16_t(i32Entries));
    int i = 0;
    // Entries are written in the order given, so callers pass them sorted by tag. The Exif pointer
    // 0x8769 always goes last.
    for (const auto &e : vIfd0)
        entry(baIfd, 2 + 12 * i++, e.first, e.second, i32DataBase);
    if (!strOriginal.empty()) {
        put16(baIfd, 2 + 12 * i, 0x8769);
        put16(baIfd, 2 + 12 * i + 2, 4);
        put32(baIfd, 2 + 12 * i + 4, 1);
        put32(baIfd, 2 + 12 * i + 8, uint32_t(i32ExifAt));
        put16(baIfd, i32Ifd0Size, 1);
        entry(baIfd, i32Ifd0Size + 2, 0x9003, strOriginal, i32DataBase);
    }
    // The next-IFD links of both IFDs stay zero from the buffer's initial fill, ending the chain.
    return ba + baIfd + baData;
}

} // namespace ArwFixture

namespace ArwFixture
{
QByteArray jpegWithExif(const QByteArray &baJpeg, const QByteArray &baTiff)
{
    if (baJpeg.size() < 6)
        return baJpeg;
    // Finds the end of the segment that follows SOI. Its big-endian length at bytes 4..5 counts
    // its own two bytes, so an APP0 with length 16 gives an insert point of 20.
    const int i32First = 4 + (uchar(baJpeg[4]) << 8 | uchar(baJpeg[5]));
    QByteArray baSegment("\xFF\xE1\0\0Exif\0\0", 10);
    baSegment.append(baTiff);
    // The length excludes the two marker bytes. A 100-byte TIFF block makes a 110-byte segment
    // with length 108.
    const int i32Length = baSegment.size() - 2;
    baSegment[2] = char(i32Length >> 8);
    baSegment[3] = char(i32Length & 0xFF);
    QByteArray ba = baJpeg;
    ba.insert(i32First, baSegment);
    return ba;
}
} // namespace ArwFixture
