// The scan judges candidates by a reduced decode; these tests hold it to the
// verdict and size that a full load of the same bytes gives.
#include "RawFile/candidatedecoder.h"
#include "arwfixture.h"
#include "jpegvariants.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QThread>
#include <atomic>
#include <memory>
#include <gtest/gtest.h>

using namespace JpegVariants;

namespace
{
const uchar *bytes(const QByteArray &ba)
{
    return reinterpret_cast<const uchar *>(ba.constData());
}

// Pictures the decoder refuses to decode at all, whatever the data holds.
bool beyondLimits(const QSize &size)
{
    return size.width() > 16384 || size.height() > 16384 || qint64(size.width()) * size.height() > 120000000;
}

// Decodes with mfDecodeCandidate and with a full load, and reports any
// difference in verdict or size. Returns whether the full load accepted.
// A damaged header may announce a giant picture that a full load would
// still produce; that one must be refused.
bool expectSameVerdict(const SVariant &v)
{
    const QImage full = QImage::fromData(v.baData);
    const bool bExpected = !full.isNull() && !beyondLimits(full.size());
    SDecodedCandidate out;
    const bool bAccepted = mfDecodeCandidate(bytes(v.baData), v.baData.size(), &out);
    EXPECT_EQ(bAccepted, bExpected) << v.strName.toStdString();
    if (bAccepted && bExpected) {
        EXPECT_EQ(QSize(out.i32Width, out.i32Height), full.size()) << v.strName.toStdString();
        EXPECT_FALSE(out.qThumb.isNull()) << v.strName.toStdString();
        EXPECT_LE(out.qThumb.width(), 80) << v.strName.toStdString();
        EXPECT_LE(out.qThumb.height(), 60) << v.strName.toStdString();
    }
    return !full.isNull();
}

// Damaged streams make libjpeg complain through the warning log thousands of
// times; keep the test output readable.
class CQuietJpegWarnings : public ::testing::Environment
{
public:
    void SetUp() override { s_pPrevious = qInstallMessageHandler(&CQuietJpegWarnings::handle); }
    void TearDown() override { qInstallMessageHandler(s_pPrevious); }

private:
    static void handle(QtMsgType eType, const QMessageLogContext &context, const QString &strMessage)
    {
        if (eType != QtWarningMsg && s_pPrevious)
            s_pPrevious(eType, context, strMessage);
    }
    static QtMessageHandler s_pPrevious;
};
QtMessageHandler CQuietJpegWarnings::s_pPrevious = nullptr;
const auto *g_pQuiet = ::testing::AddGlobalTestEnvironment(new CQuietJpegWarnings);

struct STally
{
    int i32Accepted = 0;
    int i32Refused = 0;
    void add(bool b) { (b ? i32Accepted : i32Refused)++; }
};
} // namespace

TEST(CandidateDecoder, ValidStreamsAreAcceptedWithTheirFullSize)
{
    for (const SVariant &v : validStreams())
        EXPECT_TRUE(expectSameVerdict(v)) << v.strName.toStdString();
}

TEST(CandidateDecoder, DamagedStreamsGetTheVerdictOfAFullDecode)
{
    STally tally;
    unsigned u32Seed = 1;
    for (const SVariant &v : validStreams())
        for (const SVariant &d : damaged(v, u32Seed++))
            tally.add(expectSameVerdict(d));
    // The corpus must hold both outcomes in number, or it proves nothing.
    EXPECT_GT(tally.i32Accepted, 300);
    EXPECT_GT(tally.i32Refused, 300);
    std::printf("damaged streams: %d accepted, %d refused\n", tally.i32Accepted, tally.i32Refused);
}

TEST(CandidateDecoder, GarbageAndOtherFormatsGetTheVerdictOfAFullDecode)
{
    STally tally;
    for (const SVariant &v : garbage())
        tally.add(expectSameVerdict(v));
    EXPECT_GE(tally.i32Accepted, 3); // the PNG, BMP and PPM pictures
    EXPECT_GT(tally.i32Refused, 10);
}

TEST(CandidateDecoder, FixtureStreamsGetTheVerdictOfAFullDecode)
{
    using namespace ArwFixture;
    const QByteArray preview = previewJpeg(3);
    EXPECT_TRUE(expectSameVerdict({"preview", preview}));
    EXPECT_TRUE(expectSameVerdict({"thumbnail", thumbnailJpeg(3)}));
    for (DecoyKind e : {DecoyKind::Exif, DecoyKind::Progressive, DecoyKind::Small, DecoyKind::Narrow, DecoyKind::Flat})
        EXPECT_TRUE(expectSameVerdict({"decoy", decoyJpeg(e, 3)}));
    // A candidate closed by the age-out: the stream and then raw data up to 5 MiB.
    const SArwFile file = arwFile(3, 6 * kMiB);
    const QByteArray candidate = file.baData.mid(int(file.i64PreviewStart), int(5 * kMiB));
    EXPECT_TRUE(expectSameVerdict({"preview + raw data", candidate}));
    for (const SVariant &d : damaged({"preview", preview}, 99))
        expectSameVerdict(d);
}

TEST(CandidateDecoder, ExifOrientationIsTreatedAsAFullLoadTreatsIt)
{
    // APP0 first (so a scan takes it as a start), then Exif saying "rotate 90".
    SEncoding s;
    s.i32Width = 320;
    s.i32Height = 200;
    const QByteArray plain = encode(s);
    static const uchar kExif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                                  1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, 6,   0,   0,    0, 0, 0, 0, 0};
    const int i32App0End = 4 + (uchar(plain[4]) << 8 | uchar(plain[5]));
    QByteArray turned = plain;
    turned.insert(i32App0End, reinterpret_cast<const char *>(kExif), int(sizeof(kExif)));
    ASSERT_EQ(uchar(turned[3]), 0xE0);
    EXPECT_TRUE(expectSameVerdict({"exif orientation 6", turned}));
}

TEST(CandidateDecoder, ThumbnailShowsThePictureFittedInto80By60)
{
    const QByteArray preview = ArwFixture::previewJpeg(5);
    SDecodedCandidate out;
    ASSERT_TRUE(mfDecodeCandidate(bytes(preview), preview.size(), &out));
    EXPECT_EQ(QSize(out.i32Width, out.i32Height), QSize(1616, 1080));
    const QImage full = QImage::fromData(preview);
    const QImage expected = full.scaled(80, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(out.qThumb.size(), expected.size());
    // Same picture: every pixel close to a smooth reduction of the full one.
    const QImage got = out.qThumb.convertToFormat(QImage::Format_RGB32);
    double dDiff = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
            dDiff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    EXPECT_LT(dDiff / (3.0 * got.width() * got.height()), 25.0);

    const QByteArray narrow = ArwFixture::decoyJpeg(ArwFixture::DecoyKind::Narrow, 5);
    ASSERT_TRUE(mfDecodeCandidate(bytes(narrow), narrow.size(), &out));
    EXPECT_EQ(QSize(out.i32Width, out.i32Height), QSize(100, 2000));
    EXPECT_EQ(out.qThumb.size(), QSize(3, 60));
}

TEST(CandidateDecoder, HeadersAnnouncingGiantPicturesAreRefused)
{
    SEncoding s;
    s.i32Width = 64;
    s.i32Height = 64;
    const QByteArray small = encode(s);
    SDecodedCandidate out;
    struct SCase
    {
        int w, h;
        bool bAccepted;
    };
    for (const SCase &c : {SCase{65535, 65535, false}, SCase{16385, 64, false}, SCase{64, 16385, false},
                           SCase{12000, 10001, false}, SCase{16384, 64, true}, SCase{12000, 10000, true}}) {
        const QByteArray ba = withFrameSize(small, c.w, c.h);
        ASSERT_FALSE(ba.isEmpty());
        EXPECT_EQ(mfDecodeCandidate(bytes(ba), ba.size(), &out), c.bAccepted) << c.w << "x" << c.h;
        if (c.bAccepted) {
            EXPECT_EQ(QSize(out.i32Width, out.i32Height), QSize(c.w, c.h));
        }
    }
    // A real picture just past the side limit would load in full; it is
    // refused all the same.
    s.i32Width = 16385;
    s.i32Height = 16;
    const QByteArray wide = encode(s);
    ASSERT_FALSE(QImage::fromData(wide).isNull());
    EXPECT_FALSE(mfDecodeCandidate(bytes(wide), wide.size(), &out));
}

TEST(CandidateDecoder, WorksOnWorkerThreadsAtOnce)
{
    // The scan calls it on its own thread, possibly while the preview thread
    // loads pictures too.
    const QByteArray preview = ArwFixture::previewJpeg(8);
    const QByteArray cut = preview.left(preview.size() / 2);
    SDecodedCandidate reference;
    ASSERT_TRUE(mfDecodeCandidate(bytes(preview), preview.size(), &reference));
    std::atomic<int> i32Wrong{0};
    auto work = [&] {
        for (int i = 0; i < 20; ++i) {
            SDecodedCandidate out;
            const bool bWhole = mfDecodeCandidate(bytes(preview), preview.size(), &out);
            if (!bWhole || out.i32Width != 1616 || out.i32Height != 1080 || out.qThumb != reference.qThumb)
                ++i32Wrong;
            if (!mfDecodeCandidate(bytes(cut), cut.size(), &out) || QImage::fromData(cut).isNull())
                ++i32Wrong; // a stream cut in half still gives a picture
        }
    };
    std::unique_ptr<QThread> a(QThread::create(work)), b(QThread::create(work));
    a->start();
    b->start();
    a->wait();
    b->wait();
    EXPECT_EQ(i32Wrong.load(), 0);
}

TEST(CandidateDecoder, RefusesEmptyAndMissingInput)
{
    SDecodedCandidate out;
    const QByteArray preview = ArwFixture::previewJpeg(1);
    EXPECT_FALSE(mfDecodeCandidate(bytes(preview), 0, &out));
    EXPECT_FALSE(mfDecodeCandidate(nullptr, 100, &out));
    EXPECT_FALSE(mfDecodeCandidate(bytes(preview), preview.size(), nullptr));
}

// A progressive header, or one whose first scan leaves out a component, can
// announce a picture whose coefficient buffers alone take far more memory
// than its few bytes justify. Above the bound the candidate is refused; below
// it (halved chroma up to 50 megapixels) the verdict stays that of a full
// decode. Junk that the JPEG library skips (right behind the start marker, or
// in front of the frame header) must not hide the frame from the bound.
TEST(CandidateDecoder, WholeFrameBuffersAreBoundedByTheirCoefficientMemory)
{
    enum EJunk
    {
        None,
        AfterStart,
        BeforeFrame
    };
    struct Case
    {
        int i32Width, i32Height, i32HSample, i32VSample;
        bool bProgressive; // else sequential with one scan per component
        EJunk eJunk;
        bool bRefused;
    };
    const Case cases[] = {
        {8000, 6000, 2, 2, true, None, false},         // 48 MP, 4:2:0: 144 MB of coefficients
        {8160, 6120, 2, 1, true, None, false},         // 49.9 MP, 4:2:2: 200 MB
        {12000, 9000, 1, 1, true, None, true},         // 108 MP, full chroma: 648 MB
        {10000, 10000, 2, 2, true, None, true},        // 100 MP, 4:2:0: 300 MB
        {10000, 10000, 2, 2, true, BeforeFrame, true}, // the same behind junk
        {10000, 10000, 2, 2, true, AfterStart, true},
        {8000, 6000, 2, 2, true, BeforeFrame, false},
        {8000, 6000, 2, 2, true, AfterStart, false},
        {8000, 6000, 2, 2, false, None, false},  // separate scans: 144 MB
        {10000, 10000, 2, 2, false, None, true}, // 300 MB
        {10000, 10000, 2, 2, false, BeforeFrame, true},
    };
    for (const Case &c : cases) {
        SEncoding s;
        s.i32Width = 320;
        s.i32Height = 240;
        s.bProgressive = c.bProgressive;
        s.bSeparateScans = !c.bProgressive;
        s.i32HSample = c.i32HSample;
        s.i32VSample = c.i32VSample;
        QByteArray ba = encode(s);
        const int i32Frame = ba.indexOf(QByteArray(c.bProgressive ? "\xFF\xC2" : "\xFF\xC0", 2));
        ASSERT_GT(i32Frame, 0);
        // Only the frame's size changes: the scans stay those of the small picture.
        ba[i32Frame + 5] = char(c.i32Height >> 8);
        ba[i32Frame + 6] = char(c.i32Height & 0xFF);
        ba[i32Frame + 7] = char(c.i32Width >> 8);
        ba[i32Frame + 8] = char(c.i32Width & 0xFF);
        if (c.eJunk == BeforeFrame)
            ba.insert(i32Frame, "\x01\x02\x03", 3);
        else if (c.eJunk == AfterStart)
            ba.insert(2, "\x00\x11", 2);
        const QString strName = QString("%1 x %2 %3 %4x%5%6")
                                    .arg(c.i32Width)
                                    .arg(c.i32Height)
                                    .arg(c.bProgressive ? "progressive" : "separate scans")
                                    .arg(c.i32HSample)
                                    .arg(c.i32VSample)
                                    .arg(c.eJunk == None         ? ""
                                         : c.eJunk == AfterStart ? ", junk after start"
                                                                 : ", junk before frame");
        SDecodedCandidate out;
        if (c.bRefused)
            EXPECT_FALSE(mfDecodeCandidate(reinterpret_cast<const unsigned char *>(ba.constData()), ba.size(), &out))
                << strName.toStdString();
        else
            EXPECT_TRUE(expectSameVerdict({strName, ba})) << strName.toStdString();
    }
}
