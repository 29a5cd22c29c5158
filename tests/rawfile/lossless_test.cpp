// Lossless compressed raw data: the decoder against an independent encoder,
// its refusals of broken and hostile streams, and whole files of every
// coding judged in a source.
#include "RawFile/carwcontainer.h"
#include "RawFile/closslessjpeg.h"
#include "RawFile/crawlocator.h"
#include "arwfixture.h"
#include "losslessjpegwriter.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ArwFixture;

namespace
{
// Gives the decoder an unsigned byte view of the array without copying it.
const uchar *bytes(const QByteArray &ba)
{
    return reinterpret_cast<const uchar *>(ba.constData());
}

// Builds n deterministic samples that fit in i32Precision bits. The level drifts by -15 to +16 per
// step and sometimes jumps anywhere in range, so every Huffman category and every predictor gets
// exercised. The same seed always gives the same sequence.
std::vector<uint16_t> noisySamples(int n, int i32Precision, uint32_t u32Seed)
{
    std::vector<uint16_t> v(static_cast<size_t>(n));
    // Mixes the seed so that nearby seeds start far apart. The +1 keeps a seed of 0 from starting
    // the generator at 0.
    uint32_t x = u32Seed * 2654435761U + 1;
    // Starts at mid-range, for example 8192 for 14 bits and 2 for 2 bits.
    int i32Level = 1 << (i32Precision - 1);
    for (int i = 0; i < n; ++i) {
        x = x * 1664525U + 1013904223U;
        // A wandering level with noise; now and then a jump across the range.
        i32Level += int((x >> 24) & 31) - 15;
        // A jump happens only when the low byte of the state is 7.
        if ((x & 0xFF) == 7)
            i32Level = int(x >> 8) & ((1 << i32Precision) - 1);
        // Clamping keeps the drift from leaving the range at either edge.
        i32Level = std::clamp(i32Level, 0, (1 << i32Precision) - 1);
        v[size_t(i)] = uint16_t(i32Level);
    }
    return v;
}

struct SDecoded
{
    bool bOk = false;
    SLosslessFrame sFrame;
    int64_t i64End = 0;
    std::vector<uint16_t> vSamples;
};
SDecoded decode(const QByteArray &ba, int64_t i64Cap = CLosslessJpeg::MAX_SAMPLES)
{
    SDecoded d;
    // The buffer holds 1,048,576 samples, far more than any stream here (at most 256*64*4 =
    // 65,536). This means only i64Cap can cause a refusal for size.
    d.vSamples.assign(1 << 20, 0xFFFF);
    d.bOk = CLosslessJpeg::mfDecode(bytes(ba), ba.size(), &d.sFrame, &d.i64End, d.vSamples.data(), d.vSamples.size(),
                                    i64Cap);
    return d;
}
} // namespace

TEST(LosslessJpeg, DecodesWhatTheEncoderWrote)
{
    const struct
    {
        const char *pName;
        int w, h, nc;
        LosslessJpegWriter::SOptions o;
    } aCases[] = {
        {"a raw tile: four components, 14 bits, predictor 1", 256, 64, 4, {14, 1, 0, true}},
        {"one component, 16 bits", 100, 30, 1, {16, 1, 0, false}},
        {"three components, 12 bits", 33, 17, 3, {12, 1, 0, true}},
        {"predictor 2", 40, 20, 4, {14, 2, 0, true}},
        {"predictor 3", 40, 20, 2, {14, 3, 0, true}},
        {"predictor 4", 40, 20, 4, {14, 4, 0, true}},
        {"predictor 5", 40, 20, 4, {14, 5, 0, true}},
        {"predictor 6", 40, 20, 4, {14, 6, 0, true}},
        {"predictor 7", 40, 20, 4, {14, 7, 0, true}},
        {"restarts every line", 64, 16, 4, {14, 1, 64, true}},
        {"restarts in the middle of lines", 50, 16, 4, {14, 6, 37, true}},
        {"precision 2", 20, 5, 1, {2, 1, 0, false}},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pName);
        // The seed is the frame's area (for example 256*64 = 16384), so each shape gets its own
        // samples.
        const std::vector<uint16_t> vIn = noisySamples(c.w * c.h * c.nc, c.o.i32Precision, uint32_t(c.w * c.h));
        const QByteArray ba = LosslessJpegWriter::encode(vIn, c.w, c.h, c.nc, c.o);
        const SDecoded d = decode(ba);
        ASSERT_TRUE(d.bOk);
        // The decoder must report that it consumed the stream exactly, up to and including its end
        // marker.
        EXPECT_EQ(d.i64End, ba.size());
        EXPECT_EQ(d.sFrame.i32Width, c.w);
        EXPECT_EQ(d.sFrame.i32Components, c.nc);
        EXPECT_EQ(d.sFrame.i64Samples, int64_t(vIn.size()));
        // Only the first vIn.size() samples are compared. The rest of the buffer is beyond the
        // frame.
        EXPECT_TRUE(std::equal(vIn.begin(), vIn.end(), d.vSamples.begin()));
        // The stream is proved to its end marker, not past it.
        EXPECT_TRUE(decode(ba + QByteArray(100, '\x5A')).bOk);
    }
}

TEST(LosslessJpeg, RefusesBrokenAndHostileStreams)
{
    const std::vector<uint16_t> vIn = noisySamples(256 * 64 * 4, 14, 9);
    const QByteArray baGood = LosslessJpegWriter::encode(vIn, 256, 64, 4);
    ASSERT_TRUE(decode(baGood).bOk);
    // JPEG segment lengths are big-endian and count their own two bytes. Adding that length to the
    // marker position plus 2 gives the first byte of the entropy-coded data.
    const int i32Sos = baGood.indexOf("\xFF\xDA");
    // The last three bytes of the scan header sit just before i32Data. At -3 is the start of
    // selection (the predictor here), and at -1 is the byte holding the point transform in its low
    // nibble.
    const int i32Data = i32Sos + 2 + (uchar(baGood[i32Sos + 2]) << 8 | uchar(baGood[i32Sos + 3]));
    const int i32Sof = baGood.indexOf("\xFF\xC3");
    const int i32Dht = baGood.indexOf("\xFF\xC4");

    // Each replacement is the same size as the bytes it overwrites. Each broken stream therefore
    // keeps the good stream's length and layout apart from that one change.
    const auto with = [&](int i32At, const QByteArray &baNew) {
        QByteArray ba = baGood;
        ba.replace(i32At, baNew.size(), baNew);
        return ba;
    };
    QByteArray baForeign(512, '\0');
    fillBytes(baForeign.data(), 512, 0, 5, Filler::Random);
    QByteArray baNoDht = baGood;
    // Cuts every byte from the DHT marker up to the SOS marker.
    baNoDht.remove(i32Dht, i32Sos - i32Dht);
    const struct
    {
        const char *pName;
        QByteArray ba;
        // Cases that leave the cap at its default are refused for their bytes alone.
        int64_t i64Cap = CLosslessJpeg::MAX_SAMPLES;
    } aCases[] = {
        {"cut in the middle of its data", baGood.left(baGood.size() / 2)},
        {"cut just before the end marker", baGood.left(baGood.size() - 2)},
        {"a foreign sector in its data", with(i32Data + 2000, baForeign)},
        {"a shifted run of its data", with(i32Data + 3000, baGood.mid(i32Data + 3001, 700))},
        {"its data doubled", baGood.left(baGood.size() - 2) + baGood.mid(i32Data)},
        {"a baseline frame", with(i32Sof, QByteArray("\xFF\xC0", 2))},
        {"17-bit samples", with(i32Sof + 4, QByteArray("\x11", 1))},
        {"five components", with(i32Sof + 9, QByteArray("\x05", 1))},
        {"no lines", with(i32Sof + 5, QByteArray("\x00\x00", 2))},
        {"a sampling factor of 0", with(i32Sof + 11, QByteArray("\x01", 1))},
        {"no Huffman table", baNoDht},
        {"a Huffman table with more codes than lengths allow", with(i32Dht + 5, QByteArray("\x03", 1))},
        {"predictor 0", with(i32Data - 3, QByteArray("\x00", 1))},
        {"predictor 8", with(i32Data - 3, QByteArray("\x08", 1))},
        {"a point transform as wide as the samples", with(i32Data - 1, QByteArray("\x0E", 1))},
        {"more samples than the caller allows", baGood, 256 * 64 * 4 - 1},
        {"not a stream at all", baForeign},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pName);
        EXPECT_FALSE(decode(c.ba, c.i64Cap).bOk);
    }
}

TEST(LosslessJpeg, SubsampledFramesDecodeToTheirEnd)
{
    // Two lines of luma to one of each chroma plane: a hand-made stream
    // whose samples are all the initial prediction (every difference 0).
    QByteArray ba("\xFF\xD8", 2);
    // A lossless frame header with 14-bit precision, 4 lines of 4 samples and 3 components. The
    // first component is sampled 2x2 and the other two 1x1, which gives 16 + 4 + 4 = 24 samples.
    ba += QByteArray("\xFF\xC3\x00\x11\x0E\x00\x04\x00\x04\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 19);
    // One code of length 1 for category 0.
    ba += QByteArray("\xFF\xC4\x00\x14\x00\x01", 6) + QByteArray(15, '\0') + QByteArray(1, '\0');
    // The scan covers all three components with table 0. Its header ends with predictor 1, end of
    // selection 0 and no point transform.
    ba += QByteArray("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x01\x00\x00", 14);
    // 4x4 luma + 2x2 + 2x2 chroma = 24 zero bits, then the padding.
    ba += QByteArray("\x00\x00\x00", 3) + QByteArray("\xFF\xD9", 2);
    SLosslessFrame sFrame;
    int64_t i64End = 0;
    ASSERT_TRUE(CLosslessJpeg::mfDecode(bytes(ba), ba.size(), &sFrame, &i64End));
    EXPECT_TRUE(sFrame.bSubsampled);
    EXPECT_EQ(sFrame.i64Samples, 24);
    EXPECT_EQ(i64End, ba.size());
    // A byte short of the last samples.
    QByteArray baShort = ba;
    // Removes one of the three data bytes. That leaves 16 bits for 24 one-bit codes, so the decode
    // must fail.
    baShort.remove(ba.size() - 3, 1);
    EXPECT_FALSE(CLosslessJpeg::mfDecode(bytes(baShort), baShort.size(), &sFrame, &i64End));
}

class LosslessFileTest : public ::testing::Test
{
protected:
    // Each call writes to a new file, numbered by m_i32Files. It returns the path in local 8-bit
    // form, or an empty array if opening or writing fails.
    QByteArray mfWrite(const QByteArray &ba)
    {
        const QString strPath = m_dir.filePath(QString("source%1.img").arg(m_i32Files++));
        QFile f(strPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(ba) != ba.size())
            return QByteArray();
        return strPath.toLocal8Bit();
    }
    QTemporaryDir m_dir;
    int m_i32Files = 0;
};

// A lossless file is proved by decoding all of its tiles: intact ones are
// offered whole however their tiles lie, and one foreign sector in any tile
// refuses the file.
TEST_F(LosslessFileTest, TilesDecodedWholeProveTheFile)
{
    // Every case shares the 1500x700 frame. Only the layout switches differ: tile order, sector
    // fill, tiles also listed as strips, and byte order.
    const auto options = [](ERawCoding eCoding, bool bShuffled, bool bFill, bool bStrips, bool bBig = false) {
        SCodedArwOptions o;
        o.eCoding = eCoding;
        o.i32Width = 1500; // three tiles across, two down once rounded up
        o.i32Height = 700;
        o.bShuffledTiles = bShuffled;
        o.bSectorFill = bFill;
        o.bTilesAsStrips = bStrips;
        o.bBigEndian = bBig;
        return o;
    };
    const struct
    {
        const char *pName;
        SCodedArwOptions o;
    } aCases[] = {
        {"mosaic tiles on sector boundaries, listed as strips too", options(ERawCoding::Lossless, false, true, true)},
        {"mosaic tiles out of index order", options(ERawCoding::Lossless, true, true, false)},
        {"mosaic tiles packed without fill", options(ERawCoding::Lossless, false, false, true)},
        {"YCbCr tiles of a reduced size", options(ERawCoding::LosslessYcbcr, true, true, true)},
        {"uncompressed 14-bit, little-endian", options(ERawCoding::Uncompressed, false, true, true)},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pName);
        const SArwFile f = codedArw(81, c.o);
        SArwLayout sLayout;
        ASSERT_TRUE(CArwContainer::mfWalk(bytes(f.baData), f.baData.size(), &sLayout));
        ASSERT_TRUE(CArwContainer::mfHoldsRawImage(sLayout));
        if (!f.qlTiles.isEmpty()) {
            // Rounding 1500x700 up to whole tiles gives 3 across by 2 down, which makes 6.
            ASSERT_EQ(f.qlTiles.size(), 6);
            // Tiles repeated as strips are one set of regions.
            ASSERT_EQ(sLayout.vRawData.size(), 1u);
            EXPECT_EQ(sLayout.vRawData[0].vRegions.size(), 6u);
            EXPECT_TRUE(sLayout.vRawData[0].bTiled);
        }

        // Placing the file at 3 MiB makes the locator search back from the preview to a header
        // that is not at offset 0.
        const qint64 i64At = 3 * kMiB;
        CImageBuilder builder(8);
        ASSERT_TRUE(builder.addArwFile(i64At, f, 81));
        const QByteArray baImage = builder.build(i64At + f.baData.size() + kMiB);
        const QByteArray baPath = mfWrite(baImage);
        SRawRange sRange;
        // The preview's bounds within the file are shifted by the file's place in the image.
        ASSERT_TRUE(CRawLocator().mfLocate(baPath.constData(), i64At + f.i64PreviewStart, i64At + f.i64PreviewEnd, true,
                                           &sRange));
        EXPECT_EQ(sRange.i64Start, i64At);
        EXPECT_EQ(sRange.i64End, i64At + f.baData.size());

        // A sector of another file inside the last tile, and inside the first.
        for (const qint64 i64Spot : {f.i64RawEnd - 2048, f.i64RawStart + 1024}) {
            QByteArray baOther = baImage;
            QByteArray baForeign(512, '\0');
            fillBytes(baForeign.data(), 512, 0, 99, Filler::NoMarkers);
            // Rounds the spot down to its 512-byte sector, for example 5000 becomes 4608. The
            // foreign bytes therefore replace exactly one whole sector.
            baOther.replace(int(i64At + i64Spot / 512 * 512), 512, baForeign);
            const QByteArray baOtherPath = mfWrite(baOther);
            EXPECT_FALSE(CRawLocator().mfLocate(baOtherPath.constData(), i64At + f.i64PreviewStart,
                                                i64At + f.i64PreviewEnd, true, &sRange))
                << i64Spot;
        }
    }
}

// A coding no rule here proves is never a whole raw file to the carver,
// but the judgement says that nothing else was wrong with it.
TEST_F(LosslessFileTest, AnUnknownCodingIsUnprovedNotWhole)
{
    // A coding with no rule to prove it. The locator must refuse the range, yet still report the
    // compression value and where the file would end.
    SCodedArwOptions o;
    o.eCoding = ERawCoding::Unknown;
    const SArwFile f = codedArw(82, o);
    CImageBuilder builder(9);
    ASSERT_TRUE(builder.addArwFile(kMiB, f, 82));
    const QByteArray baImage = builder.build(kMiB + f.baData.size() + kMiB);
    const QByteArray baPath = mfWrite(baImage);
    SRawRange sRange;
    EXPECT_FALSE(
        CRawLocator().mfLocate(baPath.constData(), kMiB + f.i64PreviewStart, kMiB + f.i64PreviewEnd, true, &sRange));
    EXPECT_TRUE(sRange.bCodingUnproved);
    // The compression value read from the container is reported back as the reason.
    EXPECT_EQ(sRange.i32UnprovedCompression, 32770);
    EXPECT_EQ(sRange.i64End, kMiB + f.baData.size());

    // With another file's header inside, it is not even that.
    QByteArray baOther = baImage;
    // Writes a little-endian TIFF header 4096 bytes into the raw data. Once that is found inside
    // the file, the locator no longer blames only the unproved coding.
    baOther.replace(int(kMiB + f.i64RawStart + 4096), 4, QByteArray("II*\0", 4));
    const QByteArray baOtherPath = mfWrite(baOther);
    EXPECT_FALSE(CRawLocator().mfLocate(baOtherPath.constData(), kMiB + f.i64PreviewStart, kMiB + f.i64PreviewEnd, true,
                                        &sRange));
    EXPECT_FALSE(sRange.bCodingUnproved);
}
