// The second raw decoder that the raw-writing tests check against: it must
// give back exactly the samples a file holds, agree with the system's LibRaw
// where both can read a file, and say clearly why when it cannot.
#include "arwfixture.h"
#include "libraworacle.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <libraw/libraw.h>

#include <gtest/gtest.h>

#include <memory>

using namespace ArwFixture;

namespace
{
// The samples as the file stores them: unpacked 16-bit words in the file's
// byte order.
std::vector<uint16_t> storedSamples(const SArwFile &sFile, bool bBig)
{
    std::vector<uint16_t> v;
    const uchar *p = reinterpret_cast<const uchar *>(sFile.baData.constData());
    for (qint64 i = sFile.i64RawStart; i + 1 < sFile.i64RawEnd; i += 2)
        v.push_back(bBig ? uint16_t(p[i] << 8 | p[i + 1]) : uint16_t(p[i] | p[i + 1] << 8));
    return v;
}

// The samples as the system's LibRaw unpacks them, or empty.
std::vector<uint16_t> systemLibRawSamples(const QByteArray &ba)
{
    auto pRaw = std::make_unique<LibRaw>();
    if (pRaw->open_buffer(const_cast<char *>(ba.constData()), size_t(ba.size())) != LIBRAW_SUCCESS
        || pRaw->unpack() != LIBRAW_SUCCESS || !pRaw->imgdata.rawdata.raw_image)
        return {};
    const auto &sizes = pRaw->imgdata.sizes;
    std::vector<uint16_t> v;
    v.reserve(size_t(sizes.raw_width) * sizes.raw_height);
    for (int r = 0; r < sizes.raw_height; ++r) {
        const uint16_t *pRow = pRaw->imgdata.rawdata.raw_image + size_t(r) * (sizes.raw_pitch / 2);
        v.insert(v.end(), pRow, pRow + sizes.raw_width);
    }
    return v;
}
} // namespace

// Unpacked 14-bit samples: the oracle must return every stored value, in
// place, whatever the frame's shape.
TEST(RawOracle, ReturnsTheStoredSamplesOfAnUnpackedFile)
{
    struct SCase
    {
        uint32_t u32Seed;
        int i32Width;
        int i32Height;
    };
    for (const SCase &c : {SCase{3, 1024, 512}, SCase{8, 640, 97}}) {
        SCOPED_TRACE(QString("%1 x %2").arg(c.i32Width).arg(c.i32Height).toStdString());
        SCodedArwOptions sOptions;
        sOptions.bBigEndian = true;
        sOptions.i32Width = c.i32Width;
        sOptions.i32Height = c.i32Height;
        const SArwFile file = codedArw(c.u32Seed, sOptions);
        const std::vector<uint16_t> vExpected = storedSamples(file, true);
        ASSERT_EQ(vExpected.size(), size_t(c.i32Width) * c.i32Height);

        QTemporaryDir dir;
        const QString strPath = dir.filePath("unpacked.arw");
        ASSERT_TRUE(writeFile(strPath, file.baData));
        SOracleRaw sRaw;
        QString strWhy;
        ASSERT_TRUE(oracleRawValues(strPath, &sRaw, &strWhy)) << strWhy.toStdString();
        EXPECT_EQ(oracleMismatch(sRaw, c.i32Width, c.i32Height, vExpected).toStdString(), "");
        EXPECT_TRUE(sRaw.strLibRawVersion.startsWith("libraw-wasm ")) << sRaw.strLibRawVersion.toStdString();
        // The comparison must be able to fail: one changed sample is named.
        std::vector<uint16_t> vWrong = vExpected;
        vWrong[size_t(c.i32Width) + 5] ^= 1;
        const QString strWrong = oracleMismatch(sRaw, c.i32Width, c.i32Height, vWrong);
        EXPECT_TRUE(strWrong.startsWith(QString("1 of %1 samples differ; first row 1 column 5: oracle %2,")
                                            .arg(vExpected.size())
                                            .arg(vExpected[size_t(c.i32Width) + 5])))
            << strWrong.toStdString();
    }
}

// The maker's 8-bit block coding: the oracle and the system's LibRaw, two
// versions apart, decode it to the same samples.
TEST(RawOracle, AgreesWithTheSystemLibRawOnMakerCodedFiles)
{
    for (const bool bPicture : {false, true}) {
        SCOPED_TRACE(bPicture ? "picture" : "noise");
        SCodedArwOptions sOptions;
        sOptions.bPicture = bPicture;
        const SArwFile file = codedArw(21, sOptions);
        const std::vector<uint16_t> vSystem = systemLibRawSamples(file.baData);
        ASSERT_EQ(vSystem.size(), size_t(sOptions.i32Width) * sOptions.i32Height);
        SOracleRaw sRaw;
        QString strWhy;
        ASSERT_TRUE(oracleRawValues(file.baData, &sRaw, &strWhy)) << strWhy.toStdString();
        EXPECT_EQ(oracleMismatch(sRaw, sOptions.i32Width, sOptions.i32Height, vSystem).toStdString(), "");
    }
}

// What the oracle cannot read comes back as false with the reason, never as
// an empty success.
TEST(RawOracle, SaysWhyItCannotDecode)
{
    struct SCase
    {
        const char *pName;
        QByteArray baFile; // null: no file at all
        const char *pWhy;
    };
    // A raw file cut short inside its sensor data is not here: LibRaw decodes
    // what is there and succeeds, so only a comparison of the values shows it.
    const SCase aCases[] = {
        {"a JPEG", previewJpeg(5), "could not decode"},
        {"an empty file", QByteArray(""), "could not decode"},
        {"no file", QByteArray(), "is not a file"},
    };
    for (const SCase &c : aCases) {
        SCOPED_TRACE(c.pName);
        QTemporaryDir dir;
        const QString strPath = dir.filePath("input.arw");
        if (!c.baFile.isNull()) {
            ASSERT_TRUE(writeFile(strPath, c.baFile));
        }
        SOracleRaw sRaw;
        sRaw.i32Width = 7;
        QString strWhy;
        EXPECT_FALSE(oracleRawValues(strPath, &sRaw, &strWhy));
        EXPECT_TRUE(strWhy.contains(c.pWhy)) << strWhy.toStdString();
        EXPECT_EQ(sRaw.i32Width, 0);
        EXPECT_TRUE(sRaw.vSamples.empty());
    }
}

// Lossless compressed and uncompressed files as the writer makes them: an
// independent decoder must read back every sensor value that went in, so
// that the tile layout, the predictor and the Huffman coding are the
// cameras' and not only this program's own reading of them.
TEST(RawOracle, ReadsBackEveryValueOfTheNewerCodings)
{
    const struct
    {
        const char *pName;
        ERawCoding eCoding;
        bool bShuffled;
    } aCases[] = {
        {"lossless, tiles in index order", ERawCoding::Lossless, false},
        {"lossless, tiles out of order", ERawCoding::Lossless, true},
        {"uncompressed, little-endian", ERawCoding::Uncompressed, false},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pName);
        SCodedArwOptions o;
        o.eCoding = c.eCoding;
        // (A file of 1024 x 1024 has a length that LibRaw's table of
        // headerless raw files claims for another camera.)
        o.i32Width = 1536;
        o.i32Height = 1024;
        o.bShuffledTiles = c.bShuffled;
        const SArwFile f = codedArw(91, o);
        ASSERT_EQ(f.vSamples.size(), size_t(f.i32RawWidth) * size_t(f.i32RawHeight));
        SOracleRaw sRaw;
        QString strWhy;
        ASSERT_TRUE(oracleRawValues(f.baData, &sRaw, &strWhy)) << strWhy.toStdString();
        EXPECT_EQ(oracleMismatch(sRaw, f.i32RawWidth, f.i32RawHeight, f.vSamples), QString())
            << sRaw.i32Width << "x" << sRaw.i32Height;
    }
}
