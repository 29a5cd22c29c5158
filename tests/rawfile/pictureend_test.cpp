// Where a found picture ends and whether it came out whole, as the
// validating decode reports it.
#include "RawFile/candidatedecoder.h"
#include "arwfixture.h"
#include "jpegvariants.h"

#include <gtest/gtest.h>

using namespace JpegVariants;

namespace
{
const uchar *bytes(const QByteArray &ba)
{
    return reinterpret_cast<const uchar *>(ba.constData());
}

// Random bytes without FF D9, so a tail holds no end marker of its own.
QByteArray noise(int i32Length, unsigned u32Seed)
{
    QByteArray ba(i32Length, '\0');
    uint32_t x = u32Seed * 2654435761U + 1;
    for (int i = 0; i < i32Length; ++i) {
        x = x * 1664525U + 1013904223U;
        ba[i] = char(x >> 24);
        if (i > 0 && uchar(ba[i - 1]) == 0xFF && uchar(ba[i]) == 0xD9)
            ba[i] = 0x11;
    }
    return ba;
}

SEncoding shape(bool bProgressive, int i32RestartRows)
{
    SEncoding e;
    e.i32Width = 640;
    e.i32Height = 480;
    e.bProgressive = bProgressive;
    e.i32RestartRows = i32RestartRows;
    e.u32Seed = 5;
    return e;
}
} // namespace

// The picture ends at the end marker that closes its last scan, however
// much follows and whatever end markers come later.
TEST(PictureEnd, EndsAtTheMarkerClosingTheLastScan)
{
    const struct
    {
        const char *pName;
        SEncoding sEncoding;
    } aCases[] = {
        {"baseline", shape(false, 0)},
        {"progressive", shape(true, 0)},
        {"restart markers", shape(false, 2)},
        {"progressive with restart markers", shape(true, 1)},
    };
    for (const auto &c : aCases) {
        const QByteArray baPicture = encode(c.sEncoding);
        ASSERT_GT(baPicture.size(), 1000) << c.pName;
        // Followed by other data that holds an end marker of its own.
        QByteArray baStream = baPicture + noise(50000, 3);
        baStream.append("\xFF\xD9", 2);
        baStream.append(noise(2000, 4));
        SDecodedCandidate sOut;
        ASSERT_TRUE(mfDecodeCandidate(bytes(baStream), baStream.size(), &sOut)) << c.pName;
        EXPECT_EQ(sOut.i64PictureLength, baPicture.size()) << c.pName;
        EXPECT_EQ(sOut.i32Complete, 1) << c.pName;
        EXPECT_EQ(sOut.i32Width, 640) << c.pName;
    }
}

// Whole, cut short, and with its second half overwritten by other data.
TEST(PictureEnd, CompleteOrDamaged)
{
    const QByteArray baPreview = ArwFixture::previewJpeg(9);
    // Data without FF bytes: random markers would make the stream fail to
    // decode at all, which leaves it no find (as it always did).
    QByteArray baTail(100000, '\0');
    ArwFixture::fillBytes(baTail.data(), baTail.size(), 0, 8, ArwFixture::Filler::NoMarkers);
    const int i32Half = baPreview.size() / 2;
    const struct
    {
        const char *pName;
        QByteArray baStream;
        int i32Complete;
        qint64 i64PictureLength;
    } aCases[] = {
        {"whole", baPreview + baTail, 1, baPreview.size()},
        {"whole, nothing after", baPreview, 1, baPreview.size()},
        {"cut short", baPreview.left(i32Half), 0, i32Half},
        {"second half overwritten", baPreview.left(i32Half) + baTail, 0, i32Half + baTail.size()},
    };
    for (const auto &c : aCases) {
        SDecodedCandidate sOut;
        ASSERT_TRUE(mfDecodeCandidate(bytes(c.baStream), c.baStream.size(), &sOut)) << c.pName;
        EXPECT_EQ(sOut.i32Complete, c.i32Complete) << c.pName;
        EXPECT_EQ(sOut.i64PictureLength, c.i64PictureLength) << c.pName;
        EXPECT_EQ(sOut.i32Width, ArwFixture::kPreviewWidth) << c.pName;
    }
}
