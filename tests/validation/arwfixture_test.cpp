// The generated test data must really have the shape that the engine, export
// and reliability tests take for granted; a fixture that drifts would make
// those tests pass or fail for the wrong reason.
#include "RawFile/findmarker.h"
#include "arwfixture.h"
#include "testsupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ArwFixture;

namespace
{
// The bytes are read as unsigned, so values of 0x80 and above are not sign-extended by the shifts
// below.
const uchar *bytes(const QByteArray &ba)
{
    return reinterpret_cast<const uchar *>(ba.constData());
}

// Little-endian, low byte first: the bytes 0x34 0x12 give 0x1234. This matches the "II" byte order
// that the ARW test asserts.
uint32_t u16At(const QByteArray &ba, qint64 i)
{
    return bytes(ba)[i] | bytes(ba)[i + 1] << 8;
}
// The value is built from two little-endian halves, with the low half at i.
uint32_t u32At(const QByteArray &ba, qint64 i)
{
    return u16At(ba, i) | u16At(ba, i + 2) << 16;
}

// Value of a tag of the IFD at i64Ifd (the value field itself), or -1.
qint64 tagValue(const QByteArray &ba, qint64 i64Ifd, uint32_t u32Tag)
{
    // The IFD opens with its entry count, followed by 12-byte entries: the tag at +0, the type at
    // +2 and the value field at +8. For example, entry 2 starts at i64Ifd + 26. Type 3 reads only
    // 16 bits of the value field; every other type reads 32.
    const uint32_t n = u16At(ba, i64Ifd);
    for (uint32_t i = 0; i < n; ++i) {
        const qint64 e = i64Ifd + 2 + 12 * i;
        if (u16At(ba, e) == u32Tag)
            return u16At(ba, e + 2) == 3 ? u16At(ba, e + 8) : u32At(ba, e + 8);
    }
    // A missing tag gives -1, which is why callers assert a positive value before using it as an
    // offset.
    return -1;
}

// Positions of FF D8 and FF D9 pairs.
int countMarkers(const QByteArray &ba, uchar u8Code)
{
    // Every offset is tested, overlapping pairs included, so FF FF D8 counts once for D8.
    int n = 0;
    for (int i = 0; i + 1 < ba.size(); ++i)
        n += bytes(ba)[i] == 0xFF && bytes(ba)[i + 1] == u8Code;
    return n;
}

bool hasMarker(const QByteArray &ba, uchar u8Code)
{
    return countMarkers(ba, u8Code) > 0;
}
} // namespace

// Both seeds must give streams above 30720 bytes with exactly one start pair and one end pair,
// decoding at the preview size. Stray pairs inside the data would break a scan that looks for
// these markers.
TEST(ArwFixture, PreviewIsABaselineStreamOpeningWithDqt)
{
    const QByteArray a = previewJpeg(1), b = previewJpeg(2);
    for (const QByteArray &ba : {a, b}) {
        ASSERT_GT(ba.size(), 30720);
        EXPECT_EQ(ba.left(4), QByteArray("\xFF\xD8\xFF\xDB", 4));
        EXPECT_EQ(ba.right(2), QByteArray("\xFF\xD9", 2));
        EXPECT_EQ(countMarkers(ba, 0xD8), 1);
        EXPECT_EQ(countMarkers(ba, 0xD9), 1);
        EXPECT_TRUE(hasMarker(ba, 0xC0));
        EXPECT_EQ(QImage::fromData(ba).size(), QSize(kPreviewWidth, kPreviewHeight));
    }
    EXPECT_NE(a, b);
    EXPECT_EQ(previewJpeg(1), a); // the same seed gives the same stream
}

TEST(ArwFixture, ArwFileIsATiffWhoseIfdsPointAtPreviewAndThumbnail)
{
    // Seed 7 with 3 MiB of raw data. The file must open with "II*\0", with the offset of the first
    // IFD at byte 4.
    const SArwFile f = arwFile(7, 3 * kMiB);
    const QByteArray &ba = f.baData;
    ASSERT_EQ(ba.left(4), QByteArray("II*\0", 4));
    const qint64 i64Ifd0 = u32At(ba, 4);
    // This tag's value is an offset to a zero-terminated string; QByteArray from a char pointer
    // stops at the first zero.
    const qint64 i64Make = tagValue(ba, i64Ifd0, 0x010F);
    ASSERT_GT(i64Make, 0);
    EXPECT_EQ(QByteArray(ba.constData() + i64Make), QByteArray("SONY"));
    // Two tags of the first IFD must agree with the recorded preview start and length, and the
    // bytes they point at must be the preview stream itself.
    EXPECT_EQ(tagValue(ba, i64Ifd0, 0x0201), f.i64PreviewStart);
    EXPECT_EQ(tagValue(ba, i64Ifd0, 0x0202), f.i64PreviewEnd - f.i64PreviewStart);
    EXPECT_EQ(ba.mid(int(f.i64PreviewStart), int(f.i64PreviewEnd - f.i64PreviewStart)), previewJpeg(7));

    // The offset of the next IFD follows the last entry. With 10 entries, for example, it sits at
    // i64Ifd0 + 2 + 120.
    const qint64 i64Ifd1 = u32At(ba, i64Ifd0 + 2 + 12 * u16At(ba, i64Ifd0));
    ASSERT_GT(i64Ifd1, 0);
    EXPECT_EQ(tagValue(ba, i64Ifd1, 0x0201), f.i64ThumbStart);
    EXPECT_EQ(tagValue(ba, i64Ifd1, 0x0202), f.i64ThumbEnd - f.i64ThumbStart);
    const QByteArray baThumb = ba.mid(int(f.i64ThumbStart), int(f.i64ThumbEnd - f.i64ThumbStart));
    EXPECT_EQ(baThumb.left(4), QByteArray("\xFF\xD8\xFF\xDB", 4));
    EXPECT_EQ(QImage::fromData(baThumb).size(), QSize(kThumbWidth, kThumbHeight));

    // This tag's value is the offset of the raw IFD. In that IFD, one tag gives the raw data's
    // start and another its length, here 3 MiB.
    const qint64 i64RawIfd = tagValue(ba, i64Ifd0, 0x014A);
    EXPECT_EQ(tagValue(ba, i64RawIfd, 0x0111), f.i64RawStart);
    EXPECT_EQ(tagValue(ba, i64RawIfd, 0x0117), 3 * kMiB);
    EXPECT_EQ(f.i64RawEnd, ba.size());
    // The raw data follows the preview and runs to the end of the file.
    EXPECT_GE(f.i64RawStart, f.i64PreviewEnd);
    // Raw data of different files differs.
    EXPECT_NE(ba.mid(int(f.i64RawStart), 4096), arwFile(8, 3 * kMiB).baData.mid(int(f.i64RawStart), 4096));
}

TEST(ArwFixture, DecoysHaveTheShapeTheirNameSays)
{
    // After the start pair, the segment's two-byte length sits at offsets 4 and 5, so the "Exif"
    // identifier begins at offset 6.
    const QByteArray exif = decoyJpeg(DecoyKind::Exif, 3);
    EXPECT_EQ(exif.left(4), QByteArray("\xFF\xD8\xFF\xE1", 4));
    EXPECT_EQ(exif.mid(6, 6), QByteArray("Exif\0\0", 6));
    EXPECT_GT(exif.size(), 30720);
    EXPECT_EQ(QImage::fromData(exif).size(), QSize(kPreviewWidth, kPreviewHeight));

    // The progressive decoy must carry the 0xC2 pair and must not carry the 0xC0 pair that the
    // baseline preview holds.
    const QByteArray progressive = decoyJpeg(DecoyKind::Progressive, 3);
    EXPECT_TRUE(hasMarker(progressive, 0xC2));
    EXPECT_FALSE(hasMarker(progressive, 0xC0));
    EXPECT_GT(progressive.size(), 30720);
    EXPECT_EQ(QImage::fromData(progressive).size(), QSize(kPreviewWidth, kPreviewHeight));

    const QByteArray small = decoyJpeg(DecoyKind::Small, 3);
    EXPECT_EQ(small.left(4), QByteArray("\xFF\xD8\xFF\xDB", 4));
    EXPECT_LT(small.size(), 30720);
    EXPECT_FALSE(QImage::fromData(small).isNull());

    // Narrow and flat stay above 30720 bytes like a preview; only their shapes differ, 100 by 2000
    // and 2000 by 100.
    const QByteArray narrow = decoyJpeg(DecoyKind::Narrow, 3), flat = decoyJpeg(DecoyKind::Flat, 3);
    EXPECT_GT(narrow.size(), 30720);
    EXPECT_GT(flat.size(), 30720);
    EXPECT_EQ(QImage::fromData(narrow).size(), QSize(100, 2000));
    EXPECT_EQ(QImage::fromData(flat).size(), QSize(2000, 100));
}

TEST(ArwFixture, ImageHoldsEveryPieceAtItsOffset)
{
    // The first ARW covers 1001 up to 1001 plus its 2 MiB file, so a decoy at 1501 overlaps it and
    // is refused. A negative offset is refused as well.
    CImageBuilder builder(5, Filler::NoMarkers);
    ASSERT_TRUE(builder.addArw(1001, 11, 2 * kMiB));
    ASSERT_TRUE(builder.addDecoy(7 * kMiB + 3, DecoyKind::Narrow, 12));
    ASSERT_TRUE(builder.addArw(9 * kMiB - 777, 13, 1 * kMiB));
    EXPECT_FALSE(builder.addDecoy(1001 + 500, DecoyKind::Small, 1)); // inside the first file
    EXPECT_FALSE(builder.addBytes(-1, "x"));

    // The image runs 4099 bytes past the last piece, so it also ends in filler.
    const qint64 i64Size = builder.usedEnd() + 4099;
    const QByteArray image = builder.build(i64Size);
    ASSERT_EQ(image.size(), i64Size);

    const QList<SPlaced> placed = builder.placed();
    // Each ARW adds a thumbnail and a preview, and the pieces must be listed in rising order of
    // start.
    ASSERT_EQ(placed.size(), 5); // two thumbnails, two previews, one decoy
    for (int i = 1; i < placed.size(); ++i)
        EXPECT_LT(placed[i - 1].i64Start, placed[i].i64Start);
    for (const SPlaced &s : placed) {
        const QByteArray want = s.eKind == SPlaced::Preview     ? previewJpeg(s.u32Seed)
                                : s.eKind == SPlaced::Thumbnail ? thumbnailJpeg(s.u32Seed)
                                                                : decoyJpeg(s.eDecoy, s.u32Seed);
        // Each piece, rebuilt from its kind and seed, must match the image byte for byte. On
        // failure its start is printed.
        EXPECT_EQ(image.mid(int(s.i64Start), int(s.i64End - s.i64Start)), want) << s.i64Start;
    }
    // The whole first file, built alone with the same seed and filler, must appear unchanged at
    // offset 1001.
    const SArwFile first = arwFile(11, 2 * kMiB, Filler::NoMarkers);
    EXPECT_EQ(image.mid(1001, first.baData.size()), first.baData);

    // Without markers in the filler, the only FF D8 / FF D9 are the streams' own.
    EXPECT_EQ(countMarkers(image, 0xD8), 5);
    EXPECT_EQ(countMarkers(image, 0xD9), 5);
    const QList<SPlaced> previews = builder.placed(SPlaced::Preview);
    ASSERT_EQ(previews.size(), 2);
    // The second preview lies within 5 MiB of the decoy, so a candidate opened
    // at the decoy runs to the preview's end.
    EXPECT_EQ(expectedCandidateEnd(image, 7 * kMiB + 3), previews[1].i64End);
    // A candidate opened at the second preview itself ends at that same point.
    EXPECT_EQ(expectedCandidateEnd(image, previews[1].i64Start), previews[1].i64End);

    // Writing to disk with the same size must give exactly the bytes of build.
    QTemporaryDir dir;
    const QString strPath = dir.filePath("image.bin");
    ASSERT_TRUE(builder.writeTo(strPath, i64Size));
    EXPECT_EQ(readFile(strPath), image);
}

TEST(ArwFixture, ClassifierSeesPreviewsAndPlainDecoysAsStartsButNotExifOrProgressive)
{
    CImageBuilder builder(6, Filler::NoMarkers);
    ASSERT_TRUE(builder.addArw(333, 21, kMiB));
    // Each decoy starts a short gap after the piece before it: 101 bytes after the ARW, then 77
    // bytes after each decoy.
    qint64 i64At = builder.usedEnd() + 101;
    for (DecoyKind e :
         {DecoyKind::Exif, DecoyKind::Progressive, DecoyKind::Small, DecoyKind::Narrow, DecoyKind::Flat}) {
        ASSERT_TRUE(builder.addDecoy(i64At, e, 22));
        i64At = builder.usedEnd() + 77;
    }
    const qint64 i64Size = builder.usedEnd() + 1000;
    QByteArray image = builder.build(i64Size);
    image.append(QByteArray(70000, '\0')); // the classifier reads ahead of the examined bytes

    QList<qint64> qlStarts;
    int32_t i32Pos = 0, i32Offset = 0, i32Result;
    // Each call sees only the examined bytes from i32Pos on and reports its hit relative to
    // i32Pos. The scan resumes one byte past each hit, so every marker is reported once; a hit at
    // offset 333 from position 0 resumes at 334. The loop ends at MARKER_NONE.
    while ((i32Result = CMarkerFinder::mfFindMarker(bytes(image) + i32Pos, int32_t(i64Size) - i32Pos, &i32Offset))
           != CMarkerFinder::MARKER_NONE) {
        if (i32Result == CMarkerFinder::MARKER_START)
            qlStarts.append(i32Pos + i32Offset);
        i32Pos += i32Offset + 1;
    }
    // The expected starts are every thumbnail and preview, plus the decoys other than Exif and
    // Progressive, in placement order.
    QList<qint64> qlExpected;
    for (const SPlaced &s : builder.placed())
        if (s.eKind != SPlaced::Decoy || (s.eDecoy != DecoyKind::Exif && s.eDecoy != DecoyKind::Progressive))
            qlExpected.append(s.i64Start);
    EXPECT_EQ(qlStarts, qlExpected);
}

TEST(ArwFixture, FillerDoesNotDependOnHowItIsCut)
{
    // whole is filled in one call. parts is filled in pieces whose lengths run 1, 4, 13, 40, 121,
    // 364, 81 and so on, and each call passes 12345 + i as its third argument. The two match only
    // if that argument places each piece within one sequence.
    QByteArray whole(100000, '\0'), parts(100000, '\0');
    fillBytes(whole.data(), whole.size(), 12345, 9, Filler::Random);
    for (int i = 0, step = 1; i < parts.size(); i += step, step = step * 3 % 1013 + 1)
        fillBytes(parts.data() + i, std::min(step, parts.size() - i), 12345 + i, 9, Filler::Random);
    EXPECT_EQ(whole, parts);
    EXPECT_GT(whole.count(char(0xFF)), 300); // random bytes do hold 0xFF, about one in 256
    QByteArray clean(100000, '\0');
    fillBytes(clean.data(), clean.size(), 12345, 9, Filler::NoMarkers);
    // The NoMarkers filler must hold no 0xFF byte at all, whereas the random filler holds many.
    EXPECT_EQ(clean.count(char(0xFF)), 0);
}
