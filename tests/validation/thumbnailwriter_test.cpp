// Thumbnail files: whatever the picture, the file holds exactly its pixels
// and is a PNG file that any reader accepts.
#include "RawFile/candidatedecoder.h"
#include "ScanFragment/cthumbnailwriter.h"
#include "arwfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>

namespace
{
QImage rgb888(int i32Width, int i32Height, const std::function<QRgb(int, int)> &fnPixel)
{
    QImage image(i32Width, i32Height, QImage::Format_RGB888);
    for (int y = 0; y < i32Height; ++y)
        for (int x = 0; x < i32Width; ++x)
            image.setPixel(x, y, fnPixel(x, y));
    return image;
}

uint32_t be32(const QByteArray &ba, int i)
{
    return uint32_t(uchar(ba[i])) << 24 | uint32_t(uchar(ba[i + 1])) << 16 | uint32_t(uchar(ba[i + 2])) << 8
           | uint32_t(uchar(ba[i + 3]));
}

// The chunk types in order; fails on a bad length or checksum.
QStringList chunksOf(const QByteArray &ba)
{
    QStringList ql;
    int i = 8;
    while (i + 12 <= ba.size()) {
        const int n = int(be32(ba, i));
        if (n < 0 || i + 12 + n > ba.size()) {
            ADD_FAILURE() << "chunk length past the end";
            break;
        }
        const uLong uCrc = crc32(0, reinterpret_cast<const Bytef *>(ba.constData() + i + 4), uInt(n + 4));
        EXPECT_EQ(uCrc, be32(ba, i + 8 + n)) << ba.mid(i + 4, 4).toStdString();
        ql << QString::fromLatin1(ba.mid(i + 4, 4));
        i += 12 + n;
    }
    EXPECT_EQ(i, ba.size());
    return ql;
}
} // namespace

TEST(ThumbnailWriter, FilesHoldExactlyThePixels)
{
    std::mt19937 random(7);
    QImage noise = rgb888(80, 60, [&](int, int) { return QRgb(random()) | 0xFF000000u; });
    SDecodedCandidate sDecoded;
    const QByteArray baJpeg = ArwFixture::jpeg(ArwFixture::JpegKind::Jfif, 640, 480, 41);
    ASSERT_TRUE(mfDecodeCandidate(reinterpret_cast<const uchar *>(baJpeg.constData()), baJpeg.size(), &sDecoded));
    QImage odd = rgb888(7, 3, [](int x, int y) { return qRgb(x * 40, 255 - y * 90, (x * y * 37) & 255); });
    odd.setDotsPerMeterX(1234);
    odd.setDotsPerMeterY(4321);
    const struct
    {
        const char *pName;
        QImage image;
    } aCases[] = {
        {"a decoded thumbnail", sDecoded.qThumb},
        {"noise, upright after wide", noise.transformed(QTransform().rotate(90))},
        {"noise", noise},
        {"one pixel", rgb888(1, 1, [](int, int) { return qRgb(1, 2, 3); })},
        {"odd sizes and resolution", odd},
        {"one colour", rgb888(80, 45, [](int, int) { return qRgb(250, 0, 128); })},
        {"steep edges where the prediction wraps",
         rgb888(80, 60, [](int x, int y) { return (x + y) % 2 ? qRgb(255, 0, 255) : qRgb(0, 255, 1); })},
    };
    ASSERT_EQ(sDecoded.qThumb.format(), QImage::Format_RGB888);
    CThumbnailWriter writer; // one for all, as on the recording thread
    QTemporaryDir dir;
    for (const auto &c : aCases) {
        ASSERT_EQ(c.image.format(), QImage::Format_RGB888) << c.pName;
        QByteArray baFile;
        ASSERT_TRUE(writer.mfEncode(c.image, &baFile)) << c.pName;
        EXPECT_EQ(chunksOf(baFile), QStringList({"IHDR", "pHYs", "IDAT", "IEND"})) << c.pName;
        const QImage loaded = QImage::fromData(baFile, "PNG");
        ASSERT_FALSE(loaded.isNull()) << c.pName;
        // What the general writer's files load as, so readers see no change.
        EXPECT_EQ(loaded.format(), QImage::Format_RGB32) << c.pName;
        EXPECT_EQ(loaded, c.image.convertToFormat(QImage::Format_RGB32)) << c.pName;
        EXPECT_EQ(loaded.dotsPerMeterX(), c.image.dotsPerMeterX()) << c.pName;
        EXPECT_EQ(loaded.dotsPerMeterY(), c.image.dotsPerMeterY()) << c.pName;

        // A longer file of an earlier scan under the name is replaced whole.
        const QString strPath = dir.filePath("thumb.png");
        QFile old(strPath);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        ASSERT_TRUE(writer.mfWrite(c.image, strPath)) << c.pName;
        QFile written(strPath);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), baFile) << c.pName;
    }

    // Other formats go to the general writer, pixels and transparency kept.
    QImage alpha(5, 4, QImage::Format_ARGB32);
    alpha.fill(qRgba(10, 20, 30, 40));
    QByteArray baFile;
    EXPECT_FALSE(writer.mfEncode(alpha, &baFile));
    ASSERT_TRUE(writer.mfWrite(alpha, dir.filePath("alpha.png")));
    EXPECT_EQ(QImage(dir.filePath("alpha.png")).convertToFormat(QImage::Format_ARGB32), alpha);
    EXPECT_FALSE(writer.mfEncode(QImage(), &baFile));
    EXPECT_FALSE(writer.mfEncode(QImage(5000, 5000, QImage::Format_RGB888), &baFile)); // beyond a thumbnail
    // A missing folder is the caller's to make.
    EXPECT_FALSE(writer.mfWrite(noise, dir.filePath("missing/thumb.png")));
}
