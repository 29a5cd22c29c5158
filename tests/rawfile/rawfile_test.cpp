// Whole raw files: the container walk, the judgement of intact files in a
// source, and the recovered bytes opened by LibRaw.
#include "RawFile/carwcontainer.h"
#include "RawFile/crawdatafacts.h"
#include "RawFile/crawlocator.h"
#include "RawFile/crawsectorrules.h"
#include "RawFile/cphototags.h"
#include "RawFile/findmarker.h"
#include "ScanFragment/cscanfragment.h"
#include "arwfixture.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <libraw/libraw.h>

#include <gtest/gtest.h>

using namespace ArwFixture;

namespace
{
const uchar *bytes(const QByteArray &ba)
{
    return reinterpret_cast<const uchar *>(ba.constData());
}

bool librawUnpacks(const QByteArray &ba, int i32Width)
{
    LibRaw raw;
    if (raw.open_buffer(const_cast<char *>(ba.constData()), size_t(ba.size())) != LIBRAW_SUCCESS)
        return false;
    return raw.unpack() == LIBRAW_SUCCESS && raw.imgdata.sizes.raw_width == i32Width;
}

// Little-endian helpers to edit a container in place.
void putLe16(QByteArray &ba, int i32At, uint32_t u)
{
    ba[i32At] = char(u & 0xFF);
    ba[i32At + 1] = char(u >> 8);
}
void putLe32(QByteArray &ba, int i32At, uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        ba[i32At + i] = char((u >> (8 * i)) & 0xFF);
}
uint32_t le32(const QByteArray &ba, int i32At)
{
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = u << 8 | uchar(ba[i32At + i]);
    return u;
}
// Byte offset of the entry with this tag in the IFD at i32Ifd, or -1.
int entryAt(const QByteArray &ba, int i32Ifd, uint16_t u16Tag)
{
    const int n = uchar(ba[i32Ifd]) | uchar(ba[i32Ifd + 1]) << 8;
    for (int i = 0; i < n; ++i) {
        const int o = i32Ifd + 2 + 12 * i;
        if ((uchar(ba[o]) | uchar(ba[o + 1]) << 8) == u16Tag)
            return o;
    }
    return -1;
}
int nextPointerAt(const QByteArray &ba, int i32Ifd)
{
    const int n = uchar(ba[i32Ifd]) | uchar(ba[i32Ifd + 1]) << 8;
    return i32Ifd + 2 + 12 * n;
}

bool contains(const std::vector<SArwJpeg> &v, qint64 a, qint64 b)
{
    for (const SArwJpeg &r : v)
        if (r.i64Start == a && r.i64End == b)
            return true;
    return false;
}

// A file system's cluster, the unit in which another file's bytes replace
// a file's own.
constexpr qint64 kCluster = 32 * 1024;

// Coded (little-endian) or unpacked (big-endian) raw data of 2 MiB or 4 MiB.
SCodedArwOptions largeArw(bool bBigEndian)
{
    SCodedArwOptions sOptions;
    sOptions.i32Width = 2048;
    sOptions.i32Height = 1024;
    sOptions.bBigEndian = bBigEndian;
    return sOptions;
}

// The file with baForeign in place of its raw data's 20th cluster, moved
// i64Skew bytes on.
QByteArray withForeignCluster(const SArwFile &f, const QByteArray &baForeign, qint64 i64Skew = 0)
{
    QByteArray ba = f.baData;
    const qint64 i64Spot = (f.i64RawStart + 20 * kCluster) / kCluster * kCluster + i64Skew;
    ba.replace(int(i64Spot), int(baForeign.size()), baForeign);
    return ba;
}
} // namespace

TEST(ArwContainer, WalksBothByteOrdersToTheFilesEnd)
{
    for (bool bBig : {false, true}) {
        SCodedArwOptions sOptions;
        sOptions.bBigEndian = bBig;
        const SArwFile f = codedArw(3, sOptions);
        ASSERT_TRUE(librawUnpacks(f.baData, sOptions.i32Width)) << bBig;
        SArwLayout sLayout;
        ASSERT_TRUE(CArwContainer::mfWalk(bytes(f.baData), f.i64RawStart, &sLayout)) << bBig;
        EXPECT_EQ(sLayout.bBigEndian, bBig);
        // The maker's private block lies behind the raw data and ends the file.
        EXPECT_EQ(sLayout.i64End, f.baData.size()) << bBig;
        EXPECT_TRUE(contains(sLayout.vJpegs, f.i64PreviewStart, f.i64PreviewEnd));
        EXPECT_TRUE(contains(sLayout.vJpegs, f.i64ThumbStart, f.i64ThumbEnd));
        ASSERT_EQ(sLayout.vRawData.size(), 1u);
        EXPECT_EQ(sLayout.vRawData[0].i32Compression, bBig ? 1 : 32767);
        EXPECT_EQ(sLayout.vRawData[0].i32BitsPerSample, bBig ? 14 : 8);
        ASSERT_EQ(sLayout.vRawData[0].vRegions.size(), 1u);
        EXPECT_EQ(sLayout.vRawData[0].vRegions[0].i64Start, f.i64RawStart);
        EXPECT_EQ(sLayout.vRawData[0].vRegions[0].i64End, f.i64RawEnd);
    }
}

// Containers built to make a walker loop, read out of bounds or allocate
// without limit: each is refused or walked within the walker's bounds.
TEST(ArwContainer, HostileContainersStayBounded)
{
    const SArwFile f = codedArw(4);
    const QByteArray baHead = f.baData.left(int(f.i64ThumbStart));
    const int i32Ifd0 = int(le32(baHead, 4));
    const int i32RawIfd = int(le32(baHead, entryAt(baHead, i32Ifd0, 0x014A) + 8));
    const int i32Ifd1 = int(le32(baHead, nextPointerAt(baHead, i32Ifd0)));
    const int i32Strip = entryAt(baHead, i32RawIfd, 0x0111);
    const int i32StripCount = entryAt(baHead, i32RawIfd, 0x0117);

    struct SCase
    {
        const char *pName;
        std::function<void(QByteArray &)> fnEdit;
        bool bWalks;
    };
    const QList<SCase> qlCases = {
        {"next IFD is itself", [&](QByteArray &ba) { putLe32(ba, nextPointerAt(ba, i32Ifd1), uint32_t(i32Ifd1)); },
         true},
        {"sub-IFD points back at IFD0",
         [&](QByteArray &ba) { putLe32(ba, nextPointerAt(ba, i32RawIfd), uint32_t(i32Ifd0)); }, true},
        {"IFD0 past the end", [&](QByteArray &ba) { putLe32(ba, 4, 0xFFFFFFF0U); }, false},
        {"65,535 entries", [&](QByteArray &ba) { putLe16(ba, i32Ifd0, 0xFFFF); }, false},
        {"strip of four GiB", [&](QByteArray &ba) { putLe32(ba, i32StripCount + 8, 0xFFFFFFFFU); }, false},
        {"strip starting past four GiB",
         [&](QByteArray &ba) {
             putLe32(ba, i32Strip + 8, 0xFFFFFF00U);
             putLe32(ba, i32StripCount + 8, 0xFFFFFFFFU);
         },
         false},
        {"a billion strip offsets", [&](QByteArray &ba) { putLe32(ba, i32Strip + 4, 1000000000U); }, false},
        {"value count that overflows 32 bits",
         [&](QByteArray &ba) { putLe32(ba, entryAt(ba, i32Ifd0, 0x010F) + 4, 0xFFFFFFFFU); }, false},
        {"not the maker's", [&](QByteArray &ba) { ba.replace(ba.indexOf("SONY"), 4, "SNOY"); }, false},
    };
    for (const SCase &c : qlCases) {
        QByteArray ba = baHead;
        c.fnEdit(ba);
        SArwLayout sLayout;
        EXPECT_EQ(CArwContainer::mfWalk(bytes(ba), ba.size(), &sLayout), c.bWalks) << c.pName;
        EXPECT_LE(sLayout.i32IfdCount, CArwContainer::MAX_IFDS) << c.pName;
        if (c.bWalks) {
            EXPECT_EQ(sLayout.i64End, f.baData.size()) << c.pName;
        }
    }

    // A chain of more IFDs than the walker follows.
    QByteArray baChain = baHead;
    int i32Last = i32Ifd1;
    for (int i = 0; i < CArwContainer::MAX_IFDS + 5; ++i) {
        const int i32New = baChain.size();
        baChain.append(QByteArray(18, '\0'));
        putLe16(baChain, i32New, 1);
        putLe16(baChain, i32New + 2, 0x0112);
        putLe16(baChain, i32New + 4, 3);
        putLe32(baChain, i32New + 6, 1);
        putLe32(baChain, nextPointerAt(baChain, i32Last), uint32_t(i32New));
        i32Last = i32New;
    }
    SArwLayout sLayout;
    EXPECT_FALSE(CArwContainer::mfWalk(bytes(baChain), baChain.size(), &sLayout));

    // Headers cut short, down to a single byte.
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(CArwContainer::mfWalk(bytes(baHead), i, &sLayout)) << i;
}

// A picture is what its IFD's place in the chain says: IFD0's the preview,
// IFD1's the thumbnail, and in newer files IFD2's the full-size JPEG. One
// named off the chain goes by size, never beside a preview by place; the
// judgement starts from the preview by place, else from the largest. LibRaw
// opens the newer files as it does the older ones.
TEST(ArwContainer, PicturesTakeTheirRolesFromTheirPlaceInTheChain)
{
    SCodedArwOptions sFull;
    sFull.bFullSizeJpeg = true;
    const SArwFile fOld = codedArw(61), fFull = codedArw(62, sFull);
    // IFD0's picture entries renamed to tags no reader follows, and the
    // raw sub-IFD's SamplesPerPixel and RowsPerStrip entries turned into a
    // pair naming the same picture, off the chain.
    const auto fnMoveOffChain = [](const SArwFile &f) {
        QByteArray ba = f.baData;
        const int i32Ifd0 = int(le32(ba, 4));
        const int i32RawIfd = int(le32(ba, entryAt(ba, i32Ifd0, 0x014A) + 8));
        putLe16(ba, entryAt(ba, i32Ifd0, 0x0201), 0xFE01);
        putLe16(ba, entryAt(ba, i32Ifd0, 0x0202), 0xFE02);
        const int i32Offset = entryAt(ba, i32RawIfd, 0x0115), i32Length = entryAt(ba, i32RawIfd, 0x0116);
        for (const auto &e : {std::make_pair(i32Offset, f.i64PreviewStart),
                              std::make_pair(i32Length, f.i64PreviewEnd - f.i64PreviewStart)}) {
            putLe16(ba, e.first, e.first == i32Offset ? 0x0201 : 0x0202);
            putLe16(ba, e.first + 2, 4);
            putLe32(ba, e.first + 4, 1);
            putLe32(ba, e.first + 8, uint32_t(e.second));
        }
        return ba;
    };
    using R = EArwPicture;
    struct SCase
    {
        const char *pName;
        const SArwFile *pFile;
        QByteArray baData;
        R ePreview, eThumb, eFull;
        qint64 i64JudgedFrom; // where mfPreview points
    } aCases[] = {
        {"older file", &fOld, fOld.baData, R::Preview, R::Thumbnail, R::None, fOld.i64PreviewStart},
        {"newer file", &fFull, fFull.baData, R::Preview, R::Thumbnail, R::FullSize, fFull.i64PreviewStart},
        {"older file, preview off the chain", &fOld, fnMoveOffChain(fOld), R::Preview, R::Thumbnail, R::None,
         fOld.i64PreviewStart},
        {"newer file, preview off the chain", &fFull, fnMoveOffChain(fFull), R::Thumbnail, R::Thumbnail, R::FullSize,
         fFull.i64FullSizeStart},
    };
    for (const SCase &c : aCases) {
        SCOPED_TRACE(c.pName);
        const SArwFile &f = *c.pFile;
        SArwLayout sLayout;
        ASSERT_TRUE(CArwContainer::mfWalk(bytes(c.baData), c.baData.size(), &sLayout));
        EXPECT_EQ(sLayout.i64End, c.baData.size());
        ASSERT_EQ(sLayout.vJpegs.size(), c.eFull == R::None ? 2u : 3u);
        for (const SArwJpeg &r : sLayout.vJpegs) {
            const R eRole = CArwContainer::mfPictureRole(sLayout, r);
            if (r.i64Start == f.i64PreviewStart && r.i64End == f.i64PreviewEnd)
                EXPECT_EQ(eRole, c.ePreview);
            else if (r.i64Start == f.i64ThumbStart && r.i64End == f.i64ThumbEnd)
                EXPECT_EQ(eRole, c.eThumb);
            else if (r.i64Start == f.i64FullSizeStart && r.i64End == f.i64FullSizeEnd)
                EXPECT_EQ(eRole, c.eFull);
            else
                ADD_FAILURE() << "a picture the file does not hold: " << r.i64Start;
        }
        const SArwJpeg *pPreview = CArwContainer::mfPreview(sLayout);
        ASSERT_NE(pPreview, nullptr);
        EXPECT_EQ(pPreview->i64Start, c.i64JudgedFrom);
    }
    // The full-size JPEG lies between the preview and the raw data, and
    // the rest of the file is as an older one lays it out.
    EXPECT_GT(fFull.i64FullSizeStart, fFull.i64PreviewEnd);
    EXPECT_LT(fFull.i64FullSizeEnd, fFull.i64RawStart);
    EXPECT_GT(fFull.i64FullSizeEnd - fFull.i64FullSizeStart, fFull.i64PreviewEnd - fFull.i64PreviewStart);
    const SArwFile fSameSeed = codedArw(62);
    EXPECT_EQ(fFull.baData.mid(int(fFull.i64RawStart), int(fFull.i64RawEnd - fFull.i64RawStart)),
              fSameSeed.baData.mid(int(fSameSeed.i64RawStart), int(fSameSeed.i64RawEnd - fSameSeed.i64RawStart)));
    EXPECT_EQ(fSameSeed.i64FullSizeEnd, 0);
    for (bool bBig : {false, true}) {
        SCodedArwOptions sOptions = sFull;
        sOptions.bBigEndian = bBig;
        EXPECT_TRUE(librawUnpacks(codedArw(63, sOptions).baData, sOptions.i32Width)) << bBig;
    }
}

class RawLocatorTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
    QString mfWrite(const QByteArray &ba)
    {
        const QString strPath = m_dir.filePath(QString("source%1.img").arg(++m_i32Count));
        EXPECT_TRUE(writeFile(strPath, ba));
        return strPath;
    }
    int m_i32Count = 0;
};

// Both finds of an intact file give its exact range; the bytes of that range
// are the file, and LibRaw opens and unpacks them.
TEST(PhotoTags, CameraAndTimeTakenFromContainersAndJpegExif)
{
    struct Case
    {
        const char *pName;
        QByteArray baBytes;
        std::string strCamera, strTaken;
    };
    const std::string strOriginal = "2024:05:06 07:08:10";
    const QByteArray baSony = tiffWithTags(false, {{0x010F, "SONY"}, {0x0110, "ILCE-7M3"}}, strOriginal);
    QByteArray baApp1 = QByteArray("Exif\0\0", 6) + baSony;
    const QByteArray baJpeg = QByteArray("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xE1", 10)
                              + QByteArray(1, char((baApp1.size() + 2) >> 8)) + QByteArray(1, char(baApp1.size() + 2))
                              + baApp1 + QByteArray("\xFF\xDA\x00\x02", 4);
    const std::vector<Case> vCases = {
        {"little-endian ARW head", baSony, "SONY ILCE-7M3", "2024-05-06T07:08:10"},
        {"big-endian, camera time only in IFD0",
         tiffWithTags(true, {{0x010F, "NIKON"}, {0x0110, "Z 6"}, {0x0132, "2023:12:31 23:59:58"}}, ""), "NIKON Z 6",
         "2023-12-31T23:59:58"},
        {"the model repeats the maker", tiffWithTags(false, {{0x010F, "Canon"}, {0x0110, "Canon EOS R5"}}, ""),
         "Canon EOS R5", ""},
        {"a clock never set", tiffWithTags(false, {{0x0110, "ILCE-6400"}}, "0000:00:00 00:00:00"), "ILCE-6400", ""},
        {"JPEG with its Exif block after APP0", baJpeg, "SONY ILCE-7M3", "2024-05-06T07:08:10"},
        {"JPEG without Exif", QByteArray("\xFF\xD8\xFF\xDA\x00\x02", 6), "", ""},
        {"cut inside its IFD", baSony.left(20), "", ""},
        {"a time pointing past the end", baSony.left(baSony.size() - 12), "SONY ILCE-7M3", ""},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pName);
        SPhotoTags sTags;
        const bool bFound = CPhotoTags::mfFromFile(reinterpret_cast<const unsigned char *>(c.baBytes.constData()),
                                                   c.baBytes.size(), &sTags);
        EXPECT_EQ(bFound, !c.strCamera.empty() || !c.strTaken.empty());
        EXPECT_EQ(sTags.strCamera, c.strCamera);
        EXPECT_EQ(sTags.strTaken, c.strTaken);
    }
}

TEST_F(RawLocatorTest, IntactFilesAreFoundWhole)
{
    SCodedArwOptions sBig, sFarPictures;
    sBig.bBigEndian = true;
    // Its header lies further before its pictures than the first look back.
    sFarPictures.i32ExtraNoteBytes = int(CRawLocator::NEAR_REACH) + 3000;
    const SArwFile aFiles[] = {codedArw(11), codedArw(12, sBig), codedArw(13, sFarPictures)};
    const qint64 aAt[] = {3 * kMiB, 5 * kMiB + 512 * 7, 7 * kMiB};
    CImageBuilder builder(2);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(builder.addArwFile(aAt[i], aFiles[i], 11 + i));
    const QByteArray baImage = builder.build(9 * kMiB);
    const QByteArray baPath = mfWrite(baImage).toLocal8Bit();

    CRawLocator locator;
    for (int i = 0; i < 3; ++i) {
        const SArwFile &f = aFiles[i];
        for (const auto &picture :
             {std::make_pair(f.i64PreviewStart, f.i64PreviewEnd), std::make_pair(f.i64ThumbStart, f.i64ThumbEnd)}) {
            SRawRange sRange;
            ASSERT_TRUE(
                locator.mfLocate(baPath.constData(), aAt[i] + picture.first, aAt[i] + picture.second, true, &sRange))
                << i;
            EXPECT_EQ(sRange.i64Start, aAt[i]);
            EXPECT_EQ(sRange.i64End, aAt[i] + f.baData.size());
        }
        const QByteArray baRecovered = baImage.mid(int(aAt[i]), int(f.baData.size()));
        EXPECT_EQ(baRecovered, f.baData);
        EXPECT_TRUE(librawUnpacks(baRecovered, 1024)) << i;
        // A damaged picture does not vouch for its file.
        SRawRange sRange;
        EXPECT_FALSE(CRawLocator().mfLocate(baPath.constData(), aAt[i] + f.i64PreviewStart, aAt[i] + f.i64PreviewEnd,
                                            false, &sRange));
        EXPECT_EQ(sRange.i64Start, -1);
    }
}

// Files whose bytes show that they are fragmented, overwritten or cut off
// get no range.
TEST_F(RawLocatorTest, FragmentedCutAndOverwrittenFilesGetNoRange)
{
    const qint64 i64At = kMiB;
    QByteArray baRandom(int(kCluster), '\0');
    fillBytes(baRandom.data(), kCluster, 0, 77, Filler::Random);
    const QByteArray baJpegStart = previewJpeg(78).left(int(kCluster));
    const QByteArray baZeros(int(kCluster), '\0');
    const SArwFile fLe = codedArw(21, largeArw(false)), fBe = codedArw(22, largeArw(true));

    const struct
    {
        const char *pName;
        SArwFile sFile;
        QByteArray baFile;
        qint64 i64SourceCut; // bytes of the file left out at the source's end
    } aCases[] = {
        {"coded data split by random bytes", fLe, withForeignCluster(fLe, baRandom), 0},
        {"coded data split by a JPEG file", fLe, withForeignCluster(fLe, baJpegStart), 0},
        {"coded data split by a wiped cluster", fLe, withForeignCluster(fLe, baZeros), 0},
        {"unpacked data split by random bytes", fBe, withForeignCluster(fBe, baRandom), 0},
        {"unpacked data split by a JPEG file", fBe, withForeignCluster(fBe, baJpegStart), 0},
        {"cut by the end of the source", fLe, fLe.baData, 1000},
        {"cut just before its last byte", fBe, fBe.baData, 1},
    };
    for (const auto &c : aCases) {
        QByteArray baImage(int(i64At), '\0');
        fillBytes(baImage.data(), i64At, 0, 5, Filler::Random);
        baImage.append(c.baFile.left(int(c.baFile.size() - c.i64SourceCut)));
        const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
        SRawRange sRange;
        EXPECT_FALSE(CRawLocator().mfLocate(baPath.constData(), i64At + c.sFile.i64PreviewStart,
                                            i64At + c.sFile.i64PreviewEnd, true, &sRange))
            << c.pName;
        EXPECT_EQ(sRange.i64End, -1) << c.pName;

        // As the scan asks, in two steps: a file cut short fails the first;
        // a split one is claimed by both its pictures, and the first
        // confirmation reads its raw data once for both and refuses them.
        CRawLocator locator;
        CRawDataChecker checker;
        SRawClaim sThumb, sPreview;
        const bool bClaimed = locator.mfClaim(baPath.constData(), i64At + c.sFile.i64ThumbStart,
                                              i64At + c.sFile.i64ThumbEnd, true, &sThumb);
        EXPECT_EQ(bClaimed, c.i64SourceCut == 0) << c.pName;
        if (!bClaimed)
            continue;
        ASSERT_TRUE(locator.mfClaim(baPath.constData(), i64At + c.sFile.i64PreviewStart, i64At + c.sFile.i64PreviewEnd,
                                    true, &sPreview));
        EXPECT_EQ(sThumb.pCheck, sPreview.pCheck) << c.pName;
        EXPECT_FALSE(checker.mfConfirm(baPath.constData(), sThumb, &sRange)) << c.pName;
        EXPECT_TRUE(sPreview.pCheck->bDone);
        EXPECT_FALSE(checker.mfConfirm(baPath.constData(), sPreview, &sRange)) << c.pName;
        EXPECT_EQ(sRange.i64End, -1) << c.pName;
    }

    // The untouched files pass the same judgement.
    for (const SArwFile &f : {fLe, fBe}) {
        QByteArray baImage(int(i64At), '\0');
        baImage.append(f.baData);
        const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
        SRawRange sRange;
        EXPECT_TRUE(CRawLocator().mfLocate(baPath.constData(), i64At + f.i64PreviewStart, i64At + f.i64PreviewEnd, true,
                                           &sRange));
    }
}

// A picture that is not where the container names one, and a source that
// is gone, give nothing.
TEST_F(RawLocatorTest, PicturesTheContainerDoesNotNameGetNoRange)
{
    const SArwFile f = codedArw(31);
    QByteArray baImage(4096, '\0');
    baImage.append(f.baData);
    const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
    CRawLocator locator;
    SRawRange sRange;
    EXPECT_FALSE(
        locator.mfLocate(baPath.constData(), 4096 + f.i64PreviewStart + 2, 4096 + f.i64PreviewEnd, true, &sRange));
    EXPECT_FALSE(
        locator.mfLocate(baPath.constData(), 4096 + f.i64PreviewStart, 4096 + f.i64PreviewEnd + 1, true, &sRange));
    EXPECT_TRUE(locator.mfLocate(baPath.constData(), 4096 + f.i64PreviewStart, 4096 + f.i64PreviewEnd, true, &sRange));
    EXPECT_FALSE(locator.mfLocate("/nonexistent/source", 4096 + f.i64ThumbStart, 4096 + f.i64ThumbEnd, true, &sRange));
}

// Containers that name the maker and place a real preview where their IFD
// says, yet whose IFD chain loops or which hold no sensor data: the
// preview's container is found, but no raw range is given, since nothing
// could develop those bytes. Whatever range the judgement gives must open
// and unpack.
TEST_F(RawLocatorTest, LoopingOrEmptyContainersGetNoRange)
{
    const qint64 i64At = 2 * 512 * 1024;
    for (bool bBig : {false, true}) {
        for (HostileArw eKind :
             {HostileArw::None, HostileArw::LoopToIfd0, HostileArw::IfdIsItsOwnNext, HostileArw::LoopWithSensorData,
              HostileArw::LastIfdIsItsOwnNext, HostileArw::NoSensorData}) {
            const char *pName = hostileArwName(eKind);
            const bool bWhole = eKind == HostileArw::None;
            const SArwFile f = hostileArw(bBig ? 51 : 52, bBig, eKind);
            QByteArray baImage(int(i64At), '\0');
            fillBytes(baImage.data(), i64At, 0, 6, Filler::Random);
            baImage.append(f.baData);
            const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
            SArwLayout sLayout;
            ASSERT_TRUE(CArwContainer::mfWalk(bytes(f.baData), f.i64RawStart, &sLayout)) << pName << bBig;
            EXPECT_TRUE(contains(sLayout.vJpegs, f.i64PreviewStart, f.i64PreviewEnd)) << pName << bBig;
            EXPECT_EQ(CArwContainer::mfHoldsRawImage(sLayout), bWhole) << pName << bBig;

            CRawLocator locator;
            SRawRange sRange;
            const bool bRange =
                locator.mfLocate(baPath.constData(), i64At + f.i64PreviewStart, i64At + f.i64PreviewEnd, true, &sRange);
            EXPECT_EQ(bRange, bWhole) << pName << bBig;
            if (bRange) {
                EXPECT_TRUE(librawUnpacks(baImage.mid(int(sRange.i64Start), int(sRange.i64End - sRange.i64Start)),
                                          SCodedArwOptions().i32Width))
                    << pName << bBig;
            }
        }
    }
}

// Each of a newer file's three pictures claims the file under its own role
// and, the file intact, gives its exact range; with its raw data split by
// another file's cluster, every claim keeps its role but none is confirmed.
TEST_F(RawLocatorTest, ANewerFilesThreePicturesClaimItUnderTheirRoles)
{
    SCodedArwOptions sOptions = largeArw(false);
    sOptions.bFullSizeJpeg = true;
    const SArwFile f = codedArw(64, sOptions);
    QByteArray baForeign(int(kCluster), '\0');
    fillBytes(baForeign.data(), kCluster, 0, 65, Filler::Random);
    const qint64 aAt[] = {kMiB, 8 * kMiB};
    QByteArray baImage(int(aAt[0]), '\0');
    baImage.append(f.baData);
    ASSERT_LT(baImage.size(), aAt[1]);
    baImage.append(QByteArray(int(aAt[1] - baImage.size()), '\0'));
    baImage.append(withForeignCluster(f, baForeign));
    const QByteArray baPath = mfWrite(baImage).toLocal8Bit();

    const struct
    {
        qint64 i64Start, i64End;
        EArwPicture eRole;
    } aPictures[] = {{f.i64ThumbStart, f.i64ThumbEnd, EArwPicture::Thumbnail},
                     {f.i64FullSizeStart, f.i64FullSizeEnd, EArwPicture::FullSize},
                     {f.i64PreviewStart, f.i64PreviewEnd, EArwPicture::Preview}};
    for (int i = 0; i < 2; ++i) {
        const bool bIntact = i == 0;
        for (const auto &p : aPictures) {
            SCOPED_TRACE(::testing::Message() << (bIntact ? "intact " : "split ") << int(p.eRole));
            // A fresh locator each time: every picture is the one the file is judged from.
            CRawLocator locator;
            CRawDataChecker checker;
            SRawClaim sClaim;
            ASSERT_TRUE(locator.mfClaim(baPath.constData(), aAt[i] + p.i64Start, aAt[i] + p.i64End, true, &sClaim));
            EXPECT_EQ(sClaim.eRole, p.eRole);
            EXPECT_EQ(sClaim.i64Container, aAt[i]);
            SRawRange sRange;
            EXPECT_EQ(checker.mfConfirm(baPath.constData(), sClaim, &sRange), bIntact);
            EXPECT_EQ(sRange.i64Start, bIntact ? aAt[i] : -1);
            EXPECT_EQ(sRange.i64End, bIntact ? aAt[i] + f.baData.size() : -1);
        }
    }
}

// A whole thumbnail does not vouch for a file whose preview was overwritten.
TEST_F(RawLocatorTest, AnOverwrittenPreviewCostsTheThumbnailItsRange)
{
    SArwFile f = codedArw(41);
    const int i32Half = int(f.i64PreviewStart + (f.i64PreviewEnd - f.i64PreviewStart) / 2);
    QByteArray baOther(int(f.i64PreviewEnd) - i32Half - 2, '\0');
    fillBytes(baOther.data(), baOther.size(), 0, 42, Filler::NoMarkers);
    f.baData.replace(i32Half, baOther.size(), baOther);
    QByteArray baImage(8192, '\0');
    baImage.append(f.baData);
    const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
    SRawRange sRange;
    EXPECT_FALSE(
        CRawLocator().mfLocate(baPath.constData(), 8192 + f.i64ThumbStart, 8192 + f.i64ThumbEnd, true, &sRange));
    EXPECT_EQ(sRange.i64Start, -1);
}

// Judging a file from its thumbnail decodes its preview; the scan, meeting
// the preview next, takes exactly what its own decode would give, once, and
// only for the same bytes.
TEST_F(RawLocatorTest, ThePreviewDecodedForTheJudgementServesItsCandidateOnce)
{
    const SArwFile f = codedArw(51);
    QByteArray baImage(4096, '\0');
    baImage.append(f.baData);
    baImage.append(QByteArray(65536, '\0'));
    const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
    const qint64 i64Preview = 4096 + f.i64PreviewStart;
    // The candidate runs past the picture's end, as the scan's candidates do.
    const QByteArray baCandidate = baImage.mid(int(i64Preview), int(f.i64PreviewEnd - f.i64PreviewStart) + 4096);
    SDecodedCandidate sFresh;
    ASSERT_TRUE(mfDecodeCandidate(bytes(baCandidate), baCandidate.size(), &sFresh));

    struct SCase
    {
        const char *pName;
        int i32FlipAt; // a byte of the candidate changed after the judgement; -1 none
        qint64 i64Length;
        bool bTaken;
    } aCases[] = {
        {"same bytes", -1, baCandidate.size(), true},
        {"same picture, cut right after its end", -1, f.i64PreviewEnd - f.i64PreviewStart, true},
        {"a byte inside the picture differs", int(f.i64PreviewEnd - f.i64PreviewStart) / 2, baCandidate.size(), false},
        {"cut before the picture's end", -1, f.i64PreviewEnd - f.i64PreviewStart - 1, false},
    };
    for (const SCase &c : aCases) {
        CRawLocator locator;
        SRawRange sRange;
        ASSERT_TRUE(locator.mfLocate(baPath.constData(), 4096 + f.i64ThumbStart, 4096 + f.i64ThumbEnd, true, &sRange))
            << c.pName;
        QByteArray baSeen = baCandidate;
        if (c.i32FlipAt >= 0)
            baSeen[c.i32FlipAt] = char(baSeen[c.i32FlipAt] ^ 0x55);
        SDecodedCandidate sTaken;
        EXPECT_FALSE(locator.mfTakeDecoded(baPath.constData(), i64Preview + 512, bytes(baSeen), c.i64Length, &sTaken))
            << c.pName << ": another start";
        ASSERT_EQ(locator.mfTakeDecoded(baPath.constData(), i64Preview, bytes(baSeen), c.i64Length, &sTaken), c.bTaken)
            << c.pName;
        EXPECT_FALSE(locator.mfTakeDecoded(baPath.constData(), i64Preview, bytes(baSeen), c.i64Length, &sTaken))
            << c.pName << ": handed out twice";
        if (!c.bTaken)
            continue;
        EXPECT_EQ(sTaken.i32Width, sFresh.i32Width);
        EXPECT_EQ(sTaken.i32Height, sFresh.i32Height);
        EXPECT_EQ(sTaken.i64PictureLength, sFresh.i64PictureLength);
        EXPECT_EQ(sTaken.i32Complete, 1);
        EXPECT_EQ(sTaken.qThumb, sFresh.qThumb) << c.pName;
    }
}

// The vector count of broken blocks agrees with the portable one on random
// sectors, on sectors of real coded data, and on blocks built at each rule's
// edge (maximum one below, at and above the minimum; positions equal or
// not; the unused top bits set).
TEST(RawDataChecker, BrokenBlocksAreCountedAlikeOnEveryPath)
{
    std::vector<QByteArray> vSectors;
    for (uint32_t u32Seed = 1; u32Seed <= 2000; ++u32Seed) {
        QByteArray ba(512, '\0');
        fillBytes(ba.data(), ba.size(), 0, u32Seed, Filler::Random);
        vSectors.push_back(ba);
    }
    const SArwFile f = codedArw(61);
    for (qint64 i = f.i64RawStart; i + 512 <= f.i64RawStart + 64 * 512; i += 512)
        vSectors.push_back(f.baData.mid(int(i), 512));
    const uint32_t aEdges[][2] = {{100, 101}, {101, 101}, {102, 101}, {0, 0}, {0x7FF, 0x7FF}, {0, 0x7FF}};
    for (const auto &edge : aEdges)
        for (uint32_t u32Positions = 0; u32Positions < 4; ++u32Positions)
            for (uint32_t u32Top = 0; u32Top < 4; ++u32Top) {
                QByteArray ba(512, '\0');
                for (int b = 0; b < 512; b += 16) {
                    const uint32_t u32IMax = uint32_t(b / 16) & 0xF;
                    const uint32_t u32IMin = u32Positions & 1 ? u32IMax : (u32IMax + 1 + u32Positions) & 0xF;
                    putLe32(ba, b, edge[0] | edge[1] << 11 | u32IMax << 22 | u32IMin << 26 | u32Top << 30);
                }
                vSectors.push_back(ba);
            }

    int32_t i32Broken = 0, i32Clean = 0;
    for (const QByteArray &ba : vSectors) {
        const int32_t i32Expected = CRawSectorRules::mfBrokenMakerBlocksPortable(bytes(ba));
        EXPECT_EQ(CRawSectorRules::mfBrokenMakerBlocks(bytes(ba)), i32Expected);
#if defined(__SSE2__)
        EXPECT_EQ(CRawSectorRules::mfBrokenMakerBlocksSse2(bytes(ba)), i32Expected);
#endif
        (i32Expected > 0 ? i32Broken : i32Clean)++;
    }
    // Both verdicts occur, so the comparison says something.
    EXPECT_GT(i32Broken, 100);
    EXPECT_GT(i32Clean, 60);
}

// Feeds the facts what the scan's first pass gives them over ba: aligned
// reads of a window's shift, and every picture start the classifier accepts
// up to i64Examined.
void feedAsTheScan(CRawDataFacts &facts, const char *pPath, const QByteArray &ba, qint64 i64Examined)
{
    facts.mfBeginItem(pPath);
    const qint64 i64Shift = CScanFragment::SHIFT_SIZE;
    for (qint64 i64At = 0; i64At < ba.size(); i64At += i64Shift)
        facts.mfNoteRead(i64At, bytes(ba) + i64At, std::min<qint64>(i64Shift, ba.size() - i64At));
    const QByteArray baGuarded = ba + QByteArray(CMarkerFinder::MARKER_GUARD + CMarkerFinder::MARKER_LOOKAHEAD, '\0');
    int32_t i32Pos = 0;
    while (i32Pos < i64Examined) {
        int32_t i32Hit = 0;
        const int32_t i32Kind = CMarkerFinder::mfFindMarker(
            bytes(baGuarded) + i32Pos, int32_t(i64Examined - i32Pos) + CMarkerFinder::MARKER_LOOKAHEAD - 1, &i32Hit);
        if (i32Kind == CMarkerFinder::MARKER_NONE)
            break;
        if (i32Kind == CMarkerFinder::MARKER_START)
            facts.mfNoteStart(i32Pos + i32Hit);
        i32Pos += i32Hit + 1;
    }
    facts.mfNoteExamined(i64Examined);
}

// What the scan saw judges raw data as reading it again would: intact files
// pass, files split by random bytes, a JPEG file, a wiped cluster or a
// container header do not; where the scan has not seen all of the data, it
// is read.
TEST_F(RawLocatorTest, WhatTheScanSawJudgesRawDataAsReadingWould)
{
    const qint64 i64At = kMiB + 512 * 5;
    QByteArray baRandom(int(kCluster), '\0');
    fillBytes(baRandom.data(), kCluster, 0, 87, Filler::Random);
    QByteArray baHeader = QByteArray("II*\0\x08\0\0\0", 8);
    const SArwFile fLe = codedArw(71, largeArw(false)), fBe = codedArw(72, largeArw(true));

    const struct
    {
        const char *pName;
        SArwFile sFile;
        QByteArray baFile;
        bool bIntact;
    } aCases[] = {
        {"intact coded data", fLe, fLe.baData, true},
        {"intact unpacked data", fBe, fBe.baData, true},
        {"coded data split by random bytes", fLe, withForeignCluster(fLe, baRandom), false},
        {"coded data split by a JPEG file", fLe, withForeignCluster(fLe, previewJpeg(88).left(int(kCluster))), false},
        {"coded data split by a wiped cluster", fLe, withForeignCluster(fLe, QByteArray(int(kCluster), '\0')), false},
        {"coded data with a one-sector gap of one byte value", fLe, withForeignCluster(fLe, QByteArray(512, '\x5A')),
         false},
        {"coded data with a container header on a sector", fLe, withForeignCluster(fLe, baHeader, 512), false},
        {"unpacked data split by a JPEG file", fBe, withForeignCluster(fBe, previewJpeg(89).left(int(kCluster))),
         false},
    };
    for (const auto &c : aCases) {
        QByteArray baImage(int(i64At), '\0');
        fillBytes(baImage.data(), i64At, 0, 6, Filler::Random);
        baImage.append(c.baFile);
        baImage.append(QByteArray(int(kMiB), '\x11'));
        const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
        const char *pPath = baPath.constData();
        const bool bCoded = c.sFile.baData == fLe.baData;

        for (const qint64 i64Examined : {qint64(baImage.size()), i64At + c.sFile.i64RawStart + 3 * kCluster}) {
            CRawDataFacts facts;
            feedAsTheScan(facts, pPath, baImage, i64Examined);
            CRawLocator locator;
            CRawDataChecker reading, fromScan(&facts);
            SRawClaim sClaim;
            ASSERT_TRUE(
                locator.mfClaim(pPath, i64At + c.sFile.i64PreviewStart, i64At + c.sFile.i64PreviewEnd, true, &sClaim))
                << c.pName;
            SRawRange sRead, sSeen;
            EXPECT_EQ(reading.mfConfirm(pPath, sClaim, &sRead), c.bIntact) << c.pName;
            sClaim.pCheck->bDone = false;
            EXPECT_EQ(fromScan.mfConfirm(pPath, sClaim, &sSeen), c.bIntact) << c.pName << " " << i64Examined;
            EXPECT_EQ(sSeen.i64Start, sRead.i64Start) << c.pName;
            EXPECT_EQ(sSeen.i64End, sRead.i64End) << c.pName;
            // The coded files were judged from memory when the scan had seen
            // all of their data, and read otherwise; unpacked data is read.
            const bool bFromScan = bCoded && i64Examined == baImage.size();
            EXPECT_EQ(fromScan.mfRegionsFromScan() > 0, bFromScan) << c.pName << " " << i64Examined;
            EXPECT_EQ(fromScan.mfRegionsRead() > 0, !bFromScan) << c.pName << " " << i64Examined;
        }
    }
}

// The look back for a picture's file takes the scan's word where it saw the
// whole stretch: a file is found as by reading, a picture in no file costs
// no read, and a stretch it did not see (or saw differently) is read.
TEST_F(RawLocatorTest, TheLookBackTrustsWhatTheScanSawOfHeaders)
{
    const qint64 i64Arw = kMiB + 512 * 3, i64Loose = 4 * kMiB + 512 * 9;
    const SArwFile f = codedArw(31);
    const QByteArray baLoose = jpeg(JpegKind::Jfif, 640, 480, 32);
    CImageBuilder builder(3);
    ASSERT_TRUE(builder.addArwFile(i64Arw, f, 31));
    ASSERT_TRUE(builder.addJpeg(i64Loose, baLoose, 32));
    const QByteArray baImage = builder.build(6 * kMiB);
    const QByteArray baPath = mfWrite(baImage).toLocal8Bit();
    const char *pPath = baPath.constData();
    const qint64 i64HeaderSector = i64Arw / CRawDataFacts::SECTOR;
    // What the scan would have seen had the header's sector been wiped.
    QByteArray baWiped = baImage;
    baWiped.replace(int(i64Arw), 512, QByteArray(512, '\0'));

    CRawDataFacts seen, wiped, partly;
    feedAsTheScan(seen, pPath, baImage, baImage.size());
    feedAsTheScan(wiped, pPath, baWiped, baWiped.size());
    feedAsTheScan(partly, pPath, baWiped, i64Arw - 512); // not yet at the header
    using V = CRawDataFacts::EVerdict;
    EXPECT_EQ(seen.mfFindHeaders(pPath, i64Arw, i64Arw + 512), V::Foreign);
    EXPECT_EQ(seen.mfFindHeaders(pPath, 0, 6 * kMiB), V::Foreign);
    // JPEG starts are not container headers.
    EXPECT_EQ(seen.mfFindHeaders(pPath, (i64HeaderSector + 1) * 512, i64Loose + 512), V::Clean);
    EXPECT_EQ(seen.mfFindHeaders(pPath, 0, i64Arw), V::Clean);
    EXPECT_EQ(wiped.mfFindHeaders(pPath, 0, 6 * kMiB), V::Clean);
    EXPECT_EQ(partly.mfFindHeaders(pPath, 0, i64Arw + 512), V::Unknown);
    EXPECT_EQ(seen.mfFindHeaders(pPath, 0, 6 * kMiB + 512), V::Unknown); // past what was read
    EXPECT_EQ(seen.mfFindHeaders(pPath, 100, i64Arw + 512), V::Unknown); // not on a sector boundary
    EXPECT_EQ(seen.mfFindHeaders("/elsewhere", 0, i64Arw + 512), V::Unknown);

    const struct
    {
        const char *pName;
        const CRawDataFacts *pFacts;
        bool bFileFound;
    } aCases[] = {
        {"no facts", nullptr, true},
        {"the scan saw the header", &seen, true},
        {"the scan saw no header there", &wiped, false}, // its word is taken: nothing is read
        {"the scan had not reached the header", &partly, true},
    };
    for (const auto &c : aCases) {
        CRawLocator locator;
        locator.mfSetFacts(c.pFacts);
        SRawRange sRange;
        EXPECT_EQ(locator.mfLocate(pPath, i64Arw + f.i64PreviewStart, i64Arw + f.i64PreviewEnd, true, &sRange),
                  c.bFileFound)
            << c.pName;
        if (c.bFileFound) {
            EXPECT_EQ(sRange.i64Start, i64Arw) << c.pName;
            EXPECT_EQ(sRange.i64End, i64Arw + f.baData.size()) << c.pName;
        }
        EXPECT_FALSE(locator.mfLocate(pPath, i64Loose, i64Loose + baLoose.size(), true, &sRange)) << c.pName;
    }
}
