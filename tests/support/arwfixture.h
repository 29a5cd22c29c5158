#pragma once
// Test data that looks like what a camera card holds: raw files of the ARW
// kind (a little-endian TIFF container with a JPEG preview, a JPEG thumbnail
// and megabytes of raw sensor data), JPEG streams that must not be reported,
// and disk images with such files laid at chosen offsets among filler.
// Everything is generated from seeds, so no binary test data is committed.

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>
#include <utility>
#include <vector>
#include <cstdint>

namespace ArwFixture
{
constexpr int kPreviewWidth = 1616;
constexpr int kPreviewHeight = 1080;
constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;
// The full-size JPEG of a coded raw file that has one: far smaller than a
// camera's, so that tests stay fast, but larger than the preview.
constexpr int kFullSizeWidth = 2400;
constexpr int kFullSizeHeight = 1600;
constexpr qint64 kMiB = 1024 * 1024;

// How a JPEG stream begins and is coded.
enum class JpegKind
{
    Baseline,    // SOI then DQT, no application segment: how camera previews begin
    Jfif,        // as a common encoder writes it: APP0 "JFIF" first
    Exif,        // APP1 "Exif" first
    Progressive, // progressive frame (SOF2), APP0 first
};

// A seeded, busy picture (gradients, blocks and noise) encoded as JPEG.
// Distinct seeds give distinct pictures. Results are cached per argument set,
// so asking again is free. The stream ends with FF D9 and contains no other
// FF D8 or FF D9.
QByteArray jpeg(JpegKind eKind, int i32Width, int i32Height, uint32_t u32Seed, int i32Quality = 85);

// The preview of an ARW-like file: Baseline, 1616 x 1080, well over 30,720 bytes.
QByteArray previewJpeg(uint32_t u32Seed);
// The thumbnail of an ARW-like file: Baseline, 160 x 120.
QByteArray thumbnailJpeg(uint32_t u32Seed);
// The full-size JPEG of a coded raw file that has one: Baseline,
// kFullSizeWidth x kFullSizeHeight.
QByteArray fullSizeJpeg(uint32_t u32Seed);

// Streams that a scan must not report.
enum class DecoyKind
{
    Exif,        // 1616 x 1080, APP1 first
    Progressive, // 1616 x 1080, SOF2
    Small,       // Baseline but under 30,720 bytes in all (320 x 240, low detail)
    Narrow,      // Baseline 100 x 2000, over 30,720 bytes
    Flat,        // Baseline 2000 x 100, over 30,720 bytes
};
QByteArray decoyJpeg(DecoyKind eKind, uint32_t u32Seed);
// A real preview whose frame header claims 65,535 x 65,535 pixels.
QByteArray hugeHeaderJpeg(uint32_t u32Seed);

// What stands for raw sensor data and for the free space between files.
enum class Filler
{
    Random,    // uniform random bytes: FF D8 and FF D9 occur by chance, as on real media
    NoMarkers, // random bytes without 0xFF, so no marker occurs outside the streams
};
// Deterministic filler for the source range [i64Offset, i64Offset + len):
// the same seed and offset always give the same bytes, whatever the chunking.
void fillBytes(char *pOut, qint64 i64Length, qint64 i64Offset, uint32_t u32Seed, Filler eFiller);

// One ARW-like file and where its streams lie inside it.
struct SArwFile
{
    QByteArray baData;
    qint64 i64PreviewStart = 0; // offset of the preview's FF D8
    qint64 i64PreviewEnd = 0;   // just past the preview's FF D9
    qint64 i64ThumbStart = 0;
    qint64 i64ThumbEnd = 0;
    qint64 i64RawStart = 0; // the raw-data filler
    qint64 i64RawEnd = 0;
    // Lossless files: each tile's bytes in the file, in the order the tile
    // index runs (left to right, top to bottom), fill after its end included.
    QList<QPair<qint64, qint64>> qlTiles;
    // The sensor values a decoder must give back (lossless and unpacked
    // codings): raw width x raw height, row by row; for YCbCr files the
    // three samples of each pixel side by side.
    std::vector<uint16_t> vSamples;
    int i32RawWidth = 0, i32RawHeight = 0;
    qint64 i64FullSizeStart = 0; // the full-size JPEG; both 0 when the file has none
    qint64 i64FullSizeEnd = 0;
};
// "II*\0", IFD0 (Make "SONY", preview offset and length, a sub-IFD for the raw
// data), IFD1 (thumbnail offset and length), the thumbnail, the preview, then
// i64RawBytes of filler.
SArwFile arwFile(uint32_t u32Seed, qint64 i64RawBytes = 6 * kMiB, Filler eFiller = Filler::Random);

// A raw file that LibRaw opens and unpacks: TIFF header in either byte
// order, IFD0 (Make "SONY", Model, the preview, a sub-IFD for the raw data,
// an Exif IFD whose maker notes are an IFD of their own, the maker's private
// IFD), IFD1 with the thumbnail; then the raw data, i32Width x i32Height
// samples in the maker's 8-bit block coding (little-endian files) or as
// 14-bit samples in 16 bits (big-endian files); and last the maker's private
// block, which the private IFD points to, so the file ends past its raw data.
// How the raw data of a coded file is written.
enum class ERawCoding
{
    Classic,       // the maker's 8-bit blocks (little-endian), or unpacked 14-bit samples (big-endian)
    Uncompressed,  // unpacked 14-bit samples in the file's byte order, either order
    Lossless,      // 512 x 512 tiles of lossless JPEG, 14 bits, each a 2x2 Bayer group per position
    LosslessYcbcr, // the reduced sizes: YCbCr tiles of lossless JPEG, chroma once per 2x2 block
    Unknown,       // a compression number no reader knows, over bytes that look like raw data
};
const char *rawCodingName(ERawCoding eCoding);

struct SCodedArwOptions
{
    bool bBigEndian = false;
    int i32Width = 1024; // a multiple of 32
    int i32Height = 512;
    int i32ExtraNoteBytes = 0; // pushes the pictures that much further from the header
    // When set ("2024:05:06 07:08:10"), the Exif IFD holds it as the time taken.
    std::string strTaken;
    // The coded samples form a picture whose rows continue one another,
    // rather than noise (little-endian only for the maker's coding).
    bool bPicture = false;
    ERawCoding eCoding = ERawCoding::Classic;
    // Lossless codings: the image size is rounded up to whole tiles; the
    // tiles are stored in an order other than their index's, and each is
    // padded with zeros after its end marker to a whole number of sectors
    // (so that every tile starts on one).
    bool bShuffledTiles = false;
    bool bSectorFill = true;
    // Lossless codings: the tiles are listed as strips too, as cameras do.
    bool bTilesAsStrips = true;
    // As newer bodies write them: IFD1 links on to an IFD2 that names a
    // full-size JPEG (kFullSizeWidth x kFullSizeHeight, Baseline), which
    // lies after the preview and before the raw data.
    bool bFullSizeJpeg = false;
};
SArwFile codedArw(uint32_t u32Seed, const SCodedArwOptions &sOptions = SCodedArwOptions());

// A coded raw file whose container is made hostile: it still names the
// maker and places its preview and thumbnail where its IFDs say, but its
// IFD chain loops back on itself or it names no sensor data (the sub-IFD
// entry renamed to a tag no reader follows; the bytes stay in place).
enum class HostileArw
{
    None,                // the file as codedArw makes it
    LoopToIfd0,          // IFD0 -> IFD1 -> IFD0, no sensor data
    IfdIsItsOwnNext,     // IFD0 -> IFD0, no sensor data
    LoopWithSensorData,  // IFD0 -> IFD1 -> IFD0, sensor data still named
    LastIfdIsItsOwnNext, // IFD1 -> IFD1, sensor data still named
    NoSensorData,        // no loop, no sensor data
};
SArwFile hostileArw(uint32_t u32Seed, bool bBigEndian, HostileArw eKind);
const char *hostileArwName(HostileArw eKind);

// A stream placed in an image, with its exact range.
struct SPlaced
{
    enum Kind
    {
        Preview,
        Thumbnail,
        Decoy,
        Bytes,
        FullSize,
    };
    Kind eKind = Bytes;
    DecoyKind eDecoy = DecoyKind::Exif; // only for Decoy
    uint32_t u32Seed = 0;
    qint64 i64Start = 0; // offset of the first byte (the FF D8 for a JPEG)
    qint64 i64End = 0;   // just past the last byte (the FF D9 for a JPEG)
};

// Lays files and streams into one disk image at chosen, possibly unaligned,
// offsets; everything in between is filler. Pieces must not overlap.
class CImageBuilder
{
public:
    explicit CImageBuilder(uint32_t u32Seed = 1, Filler eFiller = Filler::Random);

    // Each returns false (and adds nothing) when the piece would overlap one
    // already added or start below 0.
    bool addArw(qint64 i64Offset, uint32_t u32Seed, qint64 i64RawBytes = 6 * kMiB);
    bool addDecoy(qint64 i64Offset, DecoyKind eKind, uint32_t u32Seed);
    bool addJpeg(qint64 i64Offset, const QByteArray &baJpeg, uint32_t u32Seed = 0);
    bool addBytes(qint64 i64Offset, const QByteArray &baBytes);
    // A whole file, its preview, thumbnail and full-size JPEG (if any)
    // listed as placed streams.
    bool addArwFile(qint64 i64Offset, const SArwFile &sFile, uint32_t u32Seed);

    // Offset just past the last piece added.
    qint64 usedEnd() const;
    // Every preview, thumbnail, decoy and raw byte run added, in offset order.
    QList<SPlaced> placed() const;
    QList<SPlaced> placed(SPlaced::Kind eKind) const;

    // The whole image of i64Size bytes (at least usedEnd()); pieces past the
    // size are cut. Fine up to a few hundred MiB; use writeTo for more.
    QByteArray build(qint64 i64Size) const;
    // Writes the image to a file in chunks, without holding it in memory.
    bool writeTo(const QString &strPath, qint64 i64Size) const;

private:
    struct SPiece
    {
        qint64 i64Offset;
        QByteArray baData;
    };
    bool mfAdd(qint64 i64Offset, const QByteArray &baData, const QList<SPlaced> &qlStreams);
    void mfRender(char *pOut, qint64 i64Offset, qint64 i64Length) const;

    uint32_t m_u32Seed;
    Filler m_eFiller;
    QList<SPiece> m_qlPieces; // sorted by offset
    QList<SPlaced> m_qlPlaced;
    QList<SPlaced> m_qlRaw; // raw-data runs of the ARW files, rendered from their seeds
};

// Where a scan that opens a candidate at i64Start ends it: just past the last
// FF D9 whose FF lies within 5 MiB after the start and among the positions
// that get examined (not in the last 99 bytes of the source), or start + 5 MiB
// (at most the end of the source) when there is none.
qint64 expectedCandidateEnd(const QByteArray &baImage, qint64 i64Start);
// A TIFF block with IFD0 holding the given ASCII entries (tag, text) and,
// when strOriginal is set, an Exif IFD holding it as the time taken, in
// either byte order.
QByteArray tiffWithTags(bool bBig, const std::vector<std::pair<uint16_t, std::string>> &vIfd0,
                        const std::string &strOriginal);
// A Baseline JPEG (its tables first, as the scan finds them) whose APP1
// Exif block, right after its first segment, holds baTiff.
QByteArray jpegWithExif(const QByteArray &baJpeg, const QByteArray &baTiff);
} // namespace ArwFixture
