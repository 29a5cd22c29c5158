// Raw files split in two by a gap, put back together only when the join is
// proved: images with the pieces laid at cluster boundaries and the gap
// filled with another file, free space, or another raw file of the same
// coding.
#include "RawFile/cpicturereassembler.h"
#include "RawFile/crawreassembler.h"
#include "arwfixture.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <libraw/libraw.h>

#include <gtest/gtest.h>

using namespace ArwFixture;

namespace
{
constexpr qint64 kCluster = 16 * 1024;
const SClusterGeometry kClusters = SClusterGeometry::mfBoundaries(kCluster, 0);

bool librawUnpacks(const std::vector<unsigned char> &v)
{
    LibRaw raw;
    return raw.open_buffer(const_cast<unsigned char *>(v.data()), v.size()) == LIBRAW_SUCCESS
           && raw.unpack() == LIBRAW_SUCCESS;
}

SArwFile pictureArw(uint32_t u32Seed, int i32Height = 1024, ERawCoding eCoding = ERawCoding::Classic)
{
    SCodedArwOptions sOptions;
    sOptions.bPicture = true;
    sOptions.i32Height = i32Height;
    sOptions.eCoding = eCoding;
    return codedArw(u32Seed, sOptions);
}

// The strip codings a join is scored in: the maker's blocks and unpacked samples.
const ERawCoding kStripCodings[] = {ERawCoding::Classic, ERawCoding::Uncompressed};

qint64 roundUp(qint64 i64, qint64 i64To)
{
    return (i64 + i64To - 1) / i64To * i64To;
}

// An image of random bytes (never raw data of the maker's coding) with
// pieces written over it.
class CCard
{
public:
    explicit CCard(qint64 i64Size)
        : m_ba(int(i64Size), '\0')
    {
        fillBytes(m_ba.data(), i64Size, 0, 77, Filler::Random);
    }
    void put(qint64 i64At, const QByteArray &ba) { m_ba.replace(int(i64At), ba.size(), ba); }
    void cut(qint64 i64Size) { m_ba.truncate(int(i64Size)); }
    QString write(const QTemporaryDir &dir) const
    {
        const QString strPath = dir.filePath("card.img");
        QFile f(strPath);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(m_ba) == m_ba.size());
        return strPath;
    }

private:
    QByteArray m_ba;
};

// The file's cut: a cluster boundary that far into its raw data.
qint64 cutOf(const SArwFile &f, double dInto)
{
    return roundUp(f.i64RawStart + qint64(dInto * double(f.i64RawEnd - f.i64RawStart)), kCluster);
}

std::vector<unsigned char> bytesOf(const QByteArray &ba)
{
    return std::vector<unsigned char>(ba.constData(), ba.constData() + ba.size());
}

enum class EGap
{
    OtherFile, // a JPEG of another file starts the gap
    Free,      // zeros, as a freed cluster of a fresh card
    SameCoding // a whole raw file of the same coding fills it, A's rest right behind
};
} // namespace

// The fixture's pictures are themselves whole raw files: a test of a join
// starts from files the judgement accepts unbroken.
TEST(RawReassembly, UnbrokenPictureFilesAreWholeAndNotBroken)
{
    QTemporaryDir dir;
    for (uint32_t u32Seed : {11u, 12u, 13u}) {
        const SArwFile f = pictureArw(u32Seed);
        std::string strWhy;
        EXPECT_TRUE(CRawReassembler::mfProvedWhole(bytesOf(f.baData), &strWhy)) << u32Seed << strWhy;
        CCard card(8 * kMiB);
        card.put(kMiB, f.baData);
        const SReassembly s =
            CRawReassembler::mfReassemble(card.write(dir).toLocal8Bit().constData(), kMiB, SClusterGeometry(), {});
        EXPECT_EQ(s.eResult, EReassembly::NotBroken) << s.strWhy;
        EXPECT_TRUE(s.vPieces.empty());
    }
}

// Two pieces, the gap between them of each kind, with the card's clusters
// known and inferred from the break: the same bytes back, and LibRaw reads them.
TEST(RawReassembly, TwoPiecesAcrossEveryKindOfGap)
{
    QTemporaryDir dir;
    for (const ERawCoding eCoding : kStripCodings) {
        SCOPED_TRACE(rawCodingName(eCoding));
        const SArwFile a = pictureArw(21, 1024, eCoding), b = pictureArw(22, 1024, eCoding);
        struct SCase
        {
            EGap eGap;
            double dCut;
            qint64 i64GapClusters;
            bool bGeometry;
        };
        const SCase aCases[] = {
            {EGap::OtherFile, 0.3, 5, true}, {EGap::OtherFile, 0.5, 9, false}, {EGap::Free, 0.7, 3, true},
            {EGap::Free, 0.2, 128, false},   {EGap::SameCoding, 0.4, 0, true}, {EGap::SameCoding, 0.6, 0, false},
        };
        for (const SCase &c : aCases) {
            SCOPED_TRACE(testing::Message() << int(c.eGap) << " cut " << c.dCut << " geometry " << c.bGeometry);
            const qint64 i64Cut = cutOf(a, c.dCut);
            CCard card(16 * kMiB);
            const qint64 i64Header = kMiB;
            card.put(i64Header, a.baData.left(int(i64Cut)));
            qint64 i64Gap = i64Header + i64Cut, i64GapLength = c.i64GapClusters * kCluster;
            if (c.eGap == EGap::OtherFile)
                card.put(i64Gap, decoyJpeg(DecoyKind::Exif, 5).left(int(i64GapLength)));
            else if (c.eGap == EGap::Free)
                card.put(i64Gap, QByteArray(int(i64GapLength), '\0'));
            else {
                i64GapLength = roundUp(b.baData.size(), kCluster);
                card.put(i64Gap, b.baData);
            }
            card.put(i64Gap + i64GapLength, a.baData.mid(int(i64Cut)));
            const QString strPath = card.write(dir);

            SClusterGeometry sGeometry;
            if (c.bGeometry)
                sGeometry = SClusterGeometry::mfBoundaries(kCluster, kMiB % kCluster);
            const SReassembly s =
                CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, sGeometry, {});
            ASSERT_EQ(s.eResult, EReassembly::Reassembled)
                << s.strWhy << " best " << s.dBest << " next " << s.dNext << " natural " << s.dNatural;
            EXPECT_EQ(s.i64Break, i64Header + i64Cut);
            const std::vector<std::pair<int64_t, int64_t>> vExpected = {
                {i64Header, i64Header + i64Cut},
                {i64Gap + i64GapLength, i64Gap + i64GapLength + a.baData.size() - i64Cut}};
            EXPECT_EQ(s.vPieces, vExpected);
            std::vector<unsigned char> vBytes;
            ASSERT_TRUE(CRawReassembler::mfReadPieces(strPath.toLocal8Bit().constData(), s.vPieces, &vBytes));
            EXPECT_TRUE(vBytes == bytesOf(a.baData));
            EXPECT_TRUE(librawUnpacks(vBytes));
            // Another raw file's data is itself a run of the coding: only the
            // picture told them apart.
            if (c.eGap == EGap::SameCoding) {
                EXPECT_GT(s.i32Runs, 1);
            }
        }
    }
}

// Three pieces: the middle one ends where the card's next cluster holds
// something else, and the search goes on from there. Before it, a gap with
// another file's start, or a whole raw file of the same coding.
TEST(RawReassembly, ThreePieces)
{
    QTemporaryDir dir;
    for (const ERawCoding eCoding : kStripCodings) {
        const SArwFile a = pictureArw(61, 1536, eCoding), b = pictureArw(62, 1024, eCoding);
        for (const bool bSameCoding : {false, true}) {
            SCOPED_TRACE(testing::Message() << rawCodingName(eCoding) << " same coding " << bSameCoding);
            const qint64 i64Cut1 = cutOf(a, 0.3), i64Cut2 = cutOf(a, 0.6), i64Header = kMiB;
            CCard card(16 * kMiB);
            card.put(i64Header, a.baData.left(int(i64Cut1)));
            qint64 i64At = i64Header + i64Cut1;
            const QByteArray baGap = bSameCoding ? b.baData : decoyJpeg(DecoyKind::Exif, 6).left(int(5 * kCluster));
            card.put(i64At, baGap);
            i64At += roundUp(baGap.size(), kCluster);
            const qint64 i64Second = i64At;
            card.put(i64At, a.baData.mid(int(i64Cut1), int(i64Cut2 - i64Cut1)));
            i64At += i64Cut2 - i64Cut1;
            card.put(i64At, QByteArray(int(3 * kCluster), '\0'));
            i64At += 3 * kCluster;
            card.put(i64At, a.baData.mid(int(i64Cut2)));
            const QString strPath = card.write(dir);

            const SReassembly s =
                CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters, {});
            ASSERT_EQ(s.eResult, EReassembly::Reassembled)
                << s.strWhy << " best " << s.dBest << " next " << s.dNext << " natural " << s.dNatural;
            const std::vector<std::pair<int64_t, int64_t>> vExpected = {{i64Header, i64Header + i64Cut1},
                                                                        {i64Second, i64Second + i64Cut2 - i64Cut1},
                                                                        {i64At, i64At + a.baData.size() - i64Cut2}};
            EXPECT_EQ(s.vPieces, vExpected);
            std::vector<unsigned char> vBytes;
            ASSERT_TRUE(CRawReassembler::mfReadPieces(strPath.toLocal8Bit().constData(), s.vPieces, &vBytes));
            EXPECT_TRUE(vBytes == bytesOf(a.baData));
            EXPECT_TRUE(librawUnpacks(vBytes));
        }
    }
}

// The middle piece and the rest both lie before the file: from the middle
// piece's end on, the stretch after the join and the stretch before the
// file overlap, and the rest lies in both. It is one run, not two rivals.
TEST(RawReassembly, ThreePiecesTheLaterTwoBeforeTheFirst)
{
    QTemporaryDir dir;
    const SArwFile a = pictureArw(63, 1536);
    const qint64 i64Cut1 = cutOf(a, 0.3), i64Cut2 = cutOf(a, 0.6), i64Second = kMiB, i64Header = 8 * kMiB;
    CCard card(16 * kMiB);
    card.put(i64Second, a.baData.mid(int(i64Cut1), int(i64Cut2 - i64Cut1)));
    const qint64 i64Rest = i64Second + (i64Cut2 - i64Cut1) + 3 * kCluster;
    card.put(i64Second + (i64Cut2 - i64Cut1), QByteArray(int(3 * kCluster), '\0'));
    card.put(i64Rest, a.baData.mid(int(i64Cut2)));
    card.put(i64Header, a.baData.left(int(i64Cut1)));
    const QString strPath = card.write(dir);

    const SReassembly s = CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters, {});
    ASSERT_EQ(s.eResult, EReassembly::Reassembled)
        << s.strWhy << " best " << s.dBest << " next " << s.dNext << " natural " << s.dNatural;
    const std::vector<std::pair<int64_t, int64_t>> vExpected = {{i64Header, i64Header + i64Cut1},
                                                                {i64Second, i64Second + i64Cut2 - i64Cut1},
                                                                {i64Rest, i64Rest + a.baData.size() - i64Cut2}};
    EXPECT_EQ(s.vPieces, vExpected);
}

// The rest lies before the file (the camera filled a freed stretch first).
TEST(RawReassembly, SecondPieceBeforeTheFirst)
{
    QTemporaryDir dir;
    const SArwFile a = pictureArw(31);
    const qint64 i64Cut = cutOf(a, 0.5);
    CCard card(12 * kMiB);
    const qint64 i64Rest = 2 * kMiB, i64Header = 6 * kMiB;
    card.put(i64Rest, a.baData.mid(int(i64Cut)));
    card.put(i64Header, a.baData.left(int(i64Cut)));
    const QString strPath = card.write(dir);
    // The second search of the same source takes what the first learnt of
    // its sectors: the same answer for fewer bytes read.
    CRawSectorMap sectorMap;
    const SReassembly s = CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters, {},
                                                        SReassemblyBudget(), &sectorMap);
    ASSERT_EQ(s.eResult, EReassembly::Reassembled) << s.strWhy;
    const SReassembly again = CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters, {},
                                                            SReassemblyBudget(), &sectorMap);
    EXPECT_EQ(again.vPieces, s.vPieces);
    EXPECT_LT(again.i64BytesRead, s.i64BytesRead / 2);
    std::vector<unsigned char> vBytes;
    ASSERT_TRUE(CRawReassembler::mfReadPieces(strPath.toLocal8Bit().constData(), s.vPieces, &vBytes));
    EXPECT_TRUE(vBytes == bytesOf(a.baData));
}

// An image that ends inside a cluster (a copy of a card cut short) with the
// rest in that last, partial cluster run.
TEST(RawReassembly, RestEndingTheSourceInsideItsLastCluster)
{
    QTemporaryDir dir;
    const SArwFile a = pictureArw(33);
    // The last cluster boundary inside the raw data: the rest is shorter
    // than a cluster.
    const qint64 i64Cut = (a.i64RawEnd - 1) / kCluster * kCluster, i64Header = kMiB, i64Rest = 4 * kMiB;
    const QByteArray baRest = a.baData.mid(int(i64Cut));
    ASSERT_LT(baRest.size(), kCluster);
    CCard card(i64Rest + baRest.size());
    card.put(i64Header, a.baData.left(int(i64Cut)));
    card.put(i64Rest, baRest);
    const QString strPath = card.write(dir);
    const SReassembly s = CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters, {});
    ASSERT_EQ(s.eResult, EReassembly::Reassembled) << s.strWhy;
    std::vector<unsigned char> vBytes;
    ASSERT_TRUE(CRawReassembler::mfReadPieces(strPath.toLocal8Bit().constData(), s.vPieces, &vBytes));
    EXPECT_TRUE(vBytes == bytesOf(a.baData));
}

// Where the rest is gone, nothing is offered: overwritten by noise, by
// another picture's raw data of the same coding, or claimed by a file the
// caller proved.
TEST(RawReassembly, NothingOfferedWhenTheRestIsGone)
{
    QTemporaryDir dir;
    const SArwFile a = pictureArw(41), b = pictureArw(42, 2048), c = pictureArw(43);
    const qint64 i64Cut = cutOf(a, 0.4), i64Header = kMiB;
    const qint64 i64Second = i64Header + i64Cut + 4 * kCluster;
    struct SCase
    {
        const char *pName;
        QByteArray baOver; // written over the second piece
        bool bClaim;
        EReassembly eExpected;
    };
    const SCase aCases[] = {
        {"noise", QByteArray(), false, EReassembly::NoCandidate},
        // Another picture's raw data, long enough and in the same coding,
        // where the rest was: its rows do not continue this picture.
        {"other picture", b.baData.mid(int(b.i64RawStart)), false, EReassembly::Ambiguous},
        {"claimed", QByteArray(), true, EReassembly::NoCandidate},
    };
    for (const SCase &t : aCases) {
        SCOPED_TRACE(t.pName);
        CCard card(12 * kMiB);
        card.put(i64Header, a.baData.left(int(i64Cut)));
        card.put(i64Header + i64Cut, c.baData.left(int(4 * kCluster))); // another file's start
        if (t.bClaim || t.baOver.isEmpty())
            card.put(i64Second, a.baData.mid(int(i64Cut)));
        if (!t.baOver.isEmpty())
            card.put(i64Second, t.baOver);
        else if (!t.bClaim)
            card.put(i64Second, QByteArray(a.baData.size() - int(i64Cut), char(0x3C)));
        std::vector<std::pair<int64_t, int64_t>> vClaimed;
        if (t.bClaim)
            vClaimed.push_back({i64Second + kCluster, i64Second + 2 * kCluster});
        const SReassembly s =
            CRawReassembler::mfReassemble(card.write(dir).toLocal8Bit().constData(), i64Header, kClusters, vClaimed);
        EXPECT_EQ(s.eResult, t.eExpected) << s.strWhy << " best " << s.dBest << " natural " << s.dNatural;
        EXPECT_TRUE(s.vPieces.empty());
    }
}

// Bad input: a budget too small for the runs found, too few bytes to read,
// and a container that states gigabytes. Each is reported, nothing offered.
TEST(RawReassembly, BoundedAndRefused)
{
    QTemporaryDir dir;
    const SArwFile a = pictureArw(51), b = pictureArw(52);
    const qint64 i64Cut = cutOf(a, 0.5), i64Header = kMiB;
    CCard card(16 * kMiB);
    card.put(i64Header, a.baData.left(int(i64Cut)));
    const qint64 i64Gap = i64Header + i64Cut, i64GapLength = roundUp(b.baData.size(), kCluster);
    card.put(i64Gap, b.baData);
    card.put(i64Gap + i64GapLength, a.baData.mid(int(i64Cut)));
    const QString strPath = card.write(dir);

    SReassemblyBudget sFewRuns;
    sFewRuns.i32MaxRuns = 1;
    SReassembly s =
        CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters, {}, sFewRuns);
    EXPECT_EQ(s.eResult, EReassembly::BudgetSpent) << s.strWhy;
    EXPECT_TRUE(s.vPieces.empty());

    SReassemblyBudget sFewBytes;
    sFewBytes.i64MaxBytesRead = 2 * kMiB;
    s = CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters, {}, sFewBytes);
    EXPECT_EQ(s.eResult, EReassembly::BudgetSpent) << s.strWhy;
    EXPECT_LE(s.i64BytesRead, sFewBytes.i64MaxBytesRead);
    EXPECT_TRUE(s.vPieces.empty());

    // The raw strip's byte count says 3 GiB.
    QByteArray baHuge = a.baData.left(int(i64Cut));
    const int i32At = baHuge.indexOf(QByteArray::fromHex("170104000100000000001000"));
    ASSERT_GT(i32At, 0) << "the strip's byte count of 1024 x 1024";
    const uint32_t u32Huge = 3u << 30;
    for (int i = 0; i < 4; ++i)
        baHuge[i32At + 8 + i] = char((u32Huge >> (8 * i)) & 0xFF);
    CCard huge(4 * kMiB);
    huge.put(kMiB, baHuge);
    s = CRawReassembler::mfReassemble(huge.write(dir).toLocal8Bit().constData(), kMiB, kClusters, {});
    EXPECT_EQ(s.eResult, EReassembly::TooLarge) << s.strWhy;

    // The same strip said to be one row 1 Mi samples wide: the rows a join
    // is scored by would take gigabytes of a longer strip. Refused as a
    // strip the search does not continue.
    QByteArray baWide = a.baData.left(int(i64Cut));
    const int i32Width = baWide.indexOf(QByteArray::fromHex("000104000100000000040000"));
    const int i32Height = baWide.indexOf(QByteArray::fromHex("010104000100000000040000"));
    ASSERT_GT(i32Width, 0) << "the strip's width of 1024";
    ASSERT_GT(i32Height, 0) << "the strip's height of 1024";
    baWide[i32Width + 9] = char(0x00);
    baWide[i32Width + 10] = char(0x10); // 0x100000
    baWide[i32Height + 9] = char(0x00);
    baWide[i32Height + 8] = char(0x01); // 1
    CCard wide(4 * kMiB);
    wide.put(kMiB, baWide);
    s = CRawReassembler::mfReassemble(wide.write(dir).toLocal8Bit().constData(), kMiB, kClusters, {});
    EXPECT_EQ(s.eResult, EReassembly::NotHandled) << s.strWhy;
    EXPECT_NE(s.strWhy.find("not one strip"), std::string::npos) << s.strWhy;
}

// Pictures split in two (a raw file's preview, a camera's JPEG): the rest
// after gaps of up to 128 clusters of every kind comes back exact, found by
// its coding and end and chosen by how the picture goes on; where the rest
// is gone or could be either of two, nothing.
namespace
{
struct SSplitPicture
{
    QString strPath;
    qint64 i64Start = 0, i64Break = 0, i64Second = 0;
    QByteArray baPicture;
};

enum class EPictureGap
{
    Random,       // bytes of no picture
    Free,         // zeros
    OtherPicture, // another preview of the same size and coding, cut at the gap's length
    Before,       // the rest lies before the file, free space between
};

SSplitPicture splitPicture(const QTemporaryDir &dir, EPictureGap eGap, double dCut, qint64 i64GapClusters,
                           uint32_t u32Seed = 31)
{
    SSplitPicture p;
    p.baPicture = previewJpeg(u32Seed);
    CCard card(16 * kMiB);
    const qint64 i64Cut = roundUp(qint64(dCut * p.baPicture.size()), kCluster);
    p.i64Start = eGap == EPictureGap::Before ? 8 * kMiB : kMiB;
    p.i64Break = p.i64Start + i64Cut;
    p.i64Second =
        eGap == EPictureGap::Before ? p.i64Start - i64GapClusters * kCluster : p.i64Break + i64GapClusters * kCluster;
    const qint64 i64Gap = i64GapClusters * kCluster;
    if (eGap == EPictureGap::Free)
        card.put(p.i64Break, QByteArray(int(i64Gap), '\0'));
    else if (eGap == EPictureGap::OtherPicture)
        card.put(p.i64Break, previewJpeg(u32Seed + 100).repeated(2).left(int(i64Gap)));
    else if (eGap == EPictureGap::Before)
        card.put(p.i64Second, QByteArray(int(i64Gap), '\0'));
    card.put(p.i64Start, p.baPicture.left(int(i64Cut)));
    card.put(p.i64Second, p.baPicture.mid(int(i64Cut)));
    p.strPath = card.write(dir);
    return p;
}

SReassembly reassemblePicture(const SSplitPicture &p, const SClusterGeometry &sGeometry,
                              const std::vector<std::pair<int64_t, int64_t>> &vClaimed = {},
                              const SPictureBudget &sBudget = SPictureBudget())
{
    return CPictureReassembler::mfReassemble(p.strPath.toLocal8Bit().constData(), p.i64Start, p.i64Start,
                                             p.baPicture.size(), sGeometry, vClaimed, sBudget);
}
} // namespace

TEST(PictureReassembly, TwoPiecesAcrossGapsOfUpTo128Clusters)
{
    QTemporaryDir dir;
    struct SCase
    {
        EPictureGap eGap;
        double dCut;
        qint64 i64Clusters;
        bool bGeometry;
    };
    const SCase aCases[] = {
        {EPictureGap::Random, 0.3, 1, true},       {EPictureGap::Random, 0.6, 128, false},
        {EPictureGap::Free, 0.5, 17, true},        {EPictureGap::Free, 0.1, 128, true},
        {EPictureGap::OtherPicture, 0.4, 9, true}, {EPictureGap::OtherPicture, 0.7, 64, false},
        {EPictureGap::Before, 0.5, 40, true},      {EPictureGap::Before, 0.8, 128, false},
    };
    for (const SCase &c : aCases) {
        SCOPED_TRACE(testing::Message() << int(c.eGap) << " cut " << c.dCut << " gap " << c.i64Clusters << " geometry "
                                        << c.bGeometry);
        const SSplitPicture p = splitPicture(dir, c.eGap, c.dCut, c.i64Clusters);
        const SReassembly s = reassemblePicture(p, c.bGeometry ? kClusters : SClusterGeometry());
        ASSERT_EQ(s.eResult, EReassembly::Reassembled)
            << s.strWhy << " best " << s.dBest << " next " << s.dNext << " natural " << s.dNatural;
        const std::vector<std::pair<int64_t, int64_t>> vExpected = {
            {p.i64Start, p.i64Break}, {p.i64Second, p.i64Second + p.baPicture.size() - (p.i64Break - p.i64Start)}};
        EXPECT_EQ(s.vPieces, vExpected);
        std::vector<unsigned char> vBytes;
        ASSERT_TRUE(CRawReassembler::mfReadPieces(p.strPath.toLocal8Bit().constData(), s.vPieces, &vBytes));
        EXPECT_TRUE(vBytes == bytesOf(p.baPicture));
    }
}

// A raw file split inside its preview: the preview's rest starts the
// file's second piece, raw data and all. In a newer file the larger
// full-size JPEG behind the preview changes nothing.
TEST(PictureReassembly, RawFileSplitInsideItsPreview)
{
    QTemporaryDir dir;
    SCodedArwOptions sNewer;
    sNewer.bPicture = sNewer.bFullSizeJpeg = true;
    sNewer.i32Height = 1024;
    for (const SArwFile &a : {pictureArw(61), codedArw(63, sNewer)}) {
        for (qint64 i64GapClusters : {3, 128}) {
            SCOPED_TRACE(::testing::Message() << (a.i64FullSizeEnd > 0 ? "newer, " : "older, ") << i64GapClusters);
            const qint64 i64Header = kMiB;
            const qint64 i64Cut = roundUp((a.i64PreviewStart + a.i64PreviewEnd) / 2, kCluster);
            const qint64 i64Second = i64Header + i64Cut + i64GapClusters * kCluster;
            CCard card(24 * kMiB);
            card.put(i64Header, a.baData.left(int(i64Cut)));
            card.put(i64Header + i64Cut, previewJpeg(62).left(int(i64GapClusters * kCluster)));
            card.put(i64Second, a.baData.mid(int(i64Cut)));
            const QString strPath = card.write(dir);
            for (const SClusterGeometry &sGeometry : {kClusters, SClusterGeometry()}) {
                const SReassembly s =
                    CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, sGeometry, {});
                ASSERT_EQ(s.eResult, EReassembly::Reassembled) << s.strWhy;
                const std::vector<std::pair<int64_t, int64_t>> vExpected = {
                    {i64Header, i64Header + i64Cut}, {i64Second, i64Second + a.baData.size() - i64Cut}};
                EXPECT_EQ(s.vPieces, vExpected);
                std::vector<unsigned char> vBytes;
                ASSERT_TRUE(CRawReassembler::mfReadPieces(strPath.toLocal8Bit().constData(), s.vPieces, &vBytes));
                EXPECT_TRUE(vBytes == bytesOf(a.baData));
                EXPECT_TRUE(librawUnpacks(vBytes));
            }
            // Where the file's rest past its preview is claimed by another, nothing.
            const qint64 i64RawAt = i64Second + a.i64RawStart - i64Cut;
            const SReassembly s = CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, kClusters,
                                                                {{i64RawAt, i64RawAt + kCluster}});
            EXPECT_NE(s.eResult, EReassembly::Reassembled);
        }
    }
}

TEST(PictureReassembly, NothingOfferedWithoutOneProvedRest)
{
    QTemporaryDir dir;
    const SClusterGeometry sGeometry = kClusters;
    {
        // Whole as it lies.
        CCard card(4 * kMiB);
        const QByteArray ba = previewJpeg(41);
        card.put(kMiB, ba);
        const QString strPath = card.write(dir);
        EXPECT_EQ(
            CPictureReassembler::mfReassemble(strPath.toLocal8Bit().constData(), kMiB, kMiB, ba.size(), sGeometry, {})
                .eResult,
            EReassembly::NotBroken);
    }
    SSplitPicture p = splitPicture(dir, EPictureGap::Random, 0.5, 12, 42);
    {
        // The rest overwritten in its middle by another file.
        QFile f(p.strPath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(p.i64Second + kCluster));
        f.write(previewJpeg(43).mid(20000, int(kCluster)));
    }
    SReassembly s = reassemblePicture(p, sGeometry);
    EXPECT_NE(s.eResult, EReassembly::Reassembled) << s.strWhy;
    EXPECT_TRUE(s.vPieces.empty());

    // Claimed by a file proved to be something else.
    p = splitPicture(dir, EPictureGap::Random, 0.5, 12, 44);
    s = reassemblePicture(p, sGeometry, {{p.i64Second, p.i64Second + kCluster}});
    EXPECT_EQ(s.eResult, EReassembly::NoCandidate) << s.strWhy;

    // The same rest at two places: either join decodes, nothing tells them apart.
    p = splitPicture(dir, EPictureGap::Random, 0.5, 12, 45);
    {
        QFile f(p.strPath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(p.i64Second + 40 * kCluster));
        f.write(p.baPicture.mid(int(p.i64Break - p.i64Start)));
    }
    s = reassemblePicture(p, sGeometry);
    EXPECT_EQ(s.eResult, EReassembly::Ambiguous) << s.strWhy;
    EXPECT_TRUE(s.vPieces.empty());

    // Bounded: no decode allowed, a window larger than the bytes allowed,
    // and a length beyond any picture.
    p = splitPicture(dir, EPictureGap::Random, 0.5, 12, 46);
    SPictureBudget sNoDecodes;
    sNoDecodes.i32MaxDecodes = 1;
    EXPECT_EQ(reassemblePicture(p, sGeometry, {}, sNoDecodes).eResult, EReassembly::BudgetSpent);
    SPictureBudget sFewBytes;
    sFewBytes.i64MaxBytesRead = kMiB;
    s = reassemblePicture(p, sGeometry, {}, sFewBytes);
    EXPECT_EQ(s.eResult, EReassembly::BudgetSpent);
    EXPECT_EQ(s.i64BytesRead, 0);
    EXPECT_EQ(CPictureReassembler::mfReassemble(p.strPath.toLocal8Bit().constData(), p.i64Start, p.i64Start,
                                                CPictureReassembler::MAX_PICTURE_BYTES + 1, sGeometry, {})
                  .eResult,
              EReassembly::TooLarge);
}

// Lossless compressed files put back together tile by tile, from any number
// of pieces laid in any order, with another lossless file's data (the same
// camera's tiles) or noise between them; a piece written over leaves
// nothing offered.
TEST(TileReassembly, LosslessFilesFromAnyNumberOfPieces)
{
    QTemporaryDir dir;
    SCodedArwOptions o;
    o.eCoding = ERawCoding::Lossless;
    o.i32Width = 1536;
    o.i32Height = 1024;
    const SArwFile a = codedArw(61, o), b = codedArw(62, o);
    const qint64 i64Length = a.baData.size();
    struct SCase
    {
        const char *pName;
        std::vector<double> vCuts; // fractions of the raw data where a piece ends
        std::vector<int> vOrder;   // where each piece after the first goes: its slot on the card
        bool bOtherFileBetween;    // the other file's data fills the slots' gaps, else noise
        bool bGeometry;
        bool bOverwriteLast; // the last piece's first cluster holds the other file instead
        EReassembly eExpected;
        bool bCardEndsInside = false; // the card ends with the first piece: the file seems to run past it
        bool bNearReachOnly = false;  // the search's near reach covers the file alone
    };
    const SCase aCases[] = {
        {"two pieces, the other file between", {0.45}, {2}, true, true, false, EReassembly::Reassembled},
        {"two pieces, geometry unknown", {0.2}, {1}, false, false, false, EReassembly::Reassembled},
        {"five pieces in shuffled places",
         {0.1, 0.3, 0.55, 0.8},
         {4, 1, 3, 6},
         true,
         true,
         false,
         EReassembly::Reassembled},
        // A piece that lies wholly inside one tile has no tile header to be
        // found by: nothing is offered rather than a guess.
        {"two breaks inside one tile", {0.2, 0.25}, {3, 1}, true, true, false, EReassembly::NoCandidate},
        {"a piece before the file's start", {0.5}, {-1}, true, true, false, EReassembly::Reassembled},
        {"the rest written over", {0.5}, {2}, true, true, true, EReassembly::NoCandidate},
        {"the card ends inside the file, its rest before it",
         {0.6},
         {-1},
         true,
         true,
         false,
         EReassembly::Reassembled,
         true},
        {"pieces beyond the near reach", {0.3, 0.7}, {-1, 5}, true, true, false, EReassembly::Reassembled, false, true},
    };
    for (const SCase &c : aCases) {
        SCOPED_TRACE(c.pName);
        // Pieces of a: cluster boundaries inside its raw data.
        std::vector<qint64> vBounds{0};
        for (double d : c.vCuts)
            vBounds.push_back(cutOf(a, d));
        vBounds.push_back(i64Length);
        const qint64 i64Slot = roundUp(i64Length, kCluster) + 8 * kCluster;
        const qint64 i64Header = 4 * kMiB;
        CCard card(i64Header + 10 * i64Slot);
        QByteArray baFiller = b.baData.repeated(int(i64Slot / b.baData.size()) + 2);
        std::vector<std::pair<int64_t, int64_t>> vExpected;
        for (size_t k = 0; k + 1 < vBounds.size(); ++k) {
            const qint64 i64At = k == 0 ? i64Header : i64Header + c.vOrder[k - 1] * i64Slot;
            if (k > 0 && c.bOtherFileBetween)
                card.put(i64At - 4 * kCluster, baFiller.left(int(4 * kCluster)));
            card.put(i64At, a.baData.mid(int(vBounds[k]), int(vBounds[k + 1] - vBounds[k])));
            if (c.bOtherFileBetween)
                card.put(i64At + vBounds[k + 1] - vBounds[k], baFiller.mid(int(kCluster), int(6 * kCluster)));
            vExpected.push_back({i64At, i64At + vBounds[k + 1] - vBounds[k]});
        }
        if (c.bOverwriteLast)
            card.put(vExpected.back().first,
                     baFiller.mid(int(vExpected.back().first % b.baData.size()), int(kCluster)));
        if (c.bCardEndsInside)
            card.cut(roundUp(vExpected.front().second, kCluster));
        const QString strPath = card.write(dir);
        SClusterGeometry sGeometry;
        if (c.bGeometry)
            sGeometry = kClusters;
        SReassemblyBudget sBudget;
        if (c.bNearReachOnly)
            sBudget.i64ReachBefore = sBudget.i64ReachAfter = 0;
        const SReassembly s =
            CRawReassembler::mfReassemble(strPath.toLocal8Bit().constData(), i64Header, sGeometry, {}, sBudget);
        ASSERT_EQ(s.eResult, c.eExpected) << s.strWhy;
        if (c.eExpected != EReassembly::Reassembled) {
            EXPECT_TRUE(s.vPieces.empty());
            continue;
        }
        EXPECT_EQ(s.vPieces, vExpected);
        std::vector<unsigned char> vBytes;
        ASSERT_TRUE(CRawReassembler::mfReadPieces(strPath.toLocal8Bit().constData(), s.vPieces, &vBytes));
        EXPECT_TRUE(vBytes == bytesOf(a.baData));
    }
}
