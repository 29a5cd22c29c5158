#include "candidatedecoder.h"
#include "jpegstreamdecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <algorithm>
#include <limits>

namespace
{
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = 120LL * 1000 * 1000;
constexpr int kThumbWidth = 80;
constexpr int kThumbHeight = 60;
// Below the JPEG loader's "high quality" threshold the loader skips fancy
// chroma upsampling and shrinks with the fast transformation; neither changes
// what it accepts.
constexpr int kFastLoading = 0;

// A progressive stream is decoded through buffers for every coefficient of
// the whole picture, two bytes each, allocated before its first scan is
// read, however few bytes the stream holds. Above this the candidate is
// refused: a picture of 50 megapixels with chroma halved in either direction
// (what cameras write) needs at most 200 MB, one with full chroma 300 MB.
constexpr int64_t kMaxCoefficientBytes = 280LL * 1000 * 1000;

bool mfTooLarge(const QSize &size)
{
    return size.width() > kMaxSide || size.height() > kMaxSide
           || int64_t(size.width()) * size.height() > kMaxPixels;
}

int64_t divUp(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

// The coefficient buffers a progressive frame header asks for, the way the
// decoder sizes them (blocks per component rounded up to its sampling
// factors); 0 for any other stream or a header that cannot be read.
int64_t mfProgressiveCoefficientBytes(const unsigned char *p, int64_t n)
{
    int64_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF)
            return 0;
        const unsigned char m = p[i + 1];
        if (m == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9)
            return 0; // a scan before any frame header
        const int64_t i64Length = p[i + 2] * 256 + p[i + 3];
        const bool bFrame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (!bFrame) {
            i += 2 + i64Length;
            continue;
        }
        const bool bProgressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
        if (!bProgressive || i + 10 > n)
            return 0;
        const int64_t i64Height = p[i + 5] * 256 + p[i + 6];
        const int64_t i64Width = p[i + 7] * 256 + p[i + 8];
        const int i32Components = p[i + 9];
        if (i + 10 + 3 * int64_t(i32Components) > n)
            return 0;
        int i32MaxH = 1, i32MaxV = 1;
        for (int c = 0; c < i32Components; ++c) {
            i32MaxH = std::max(i32MaxH, p[i + 11 + 3 * c] >> 4);
            i32MaxV = std::max(i32MaxV, p[i + 11 + 3 * c] & 15);
        }
        int64_t i64Bytes = 0;
        for (int c = 0; c < i32Components; ++c) {
            const int h = std::max(1, p[i + 11 + 3 * c] >> 4);
            const int v = std::max(1, p[i + 11 + 3 * c] & 15);
            const int64_t i64BlocksWide = divUp(divUp(i64Width * h, i32MaxH), 8);
            const int64_t i64BlocksHigh = divUp(divUp(i64Height * v, i32MaxV), 8);
            i64Bytes += divUp(i64BlocksWide, h) * h * divUp(i64BlocksHigh, v) * v * 64 * 2;
        }
        return i64Bytes;
    }
    return 0;
}
} // namespace

bool mfDecodeCandidate(const unsigned char *pData, int64_t i64Length, SDecodedCandidate *pOut)
{
    if (!pData || !pOut || i64Length <= 0 || i64Length > std::numeric_limits<int>::max())
        return false;
    pOut->i64PictureLength = i64Length;
    pOut->i32Complete = -1;
    if (i64Length >= 3 && pData[0] == 0xFF && pData[1] == 0xD8 && pData[2] == 0xFF) {
        // A JPEG stream is decoded by the JPEG library itself, which also
        // tells where the picture ends and whether it is whole.
        if (mfProgressiveCoefficientBytes(pData, i64Length) > kMaxCoefficientBytes)
            return false;
        SJpegStreamFacts sFacts;
        if (!mfDecodeJpegStream(pData, i64Length, QSize(kThumbWidth, kThumbHeight), kMaxSide, kMaxPixels, &sFacts))
            return false;
        const QSize thumb = QSize(sFacts.i32Width, sFacts.i32Height)
                                .scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio)
                                .expandedTo(QSize(1, 1));
        pOut->i32Width = sFacts.i32Width;
        pOut->i32Height = sFacts.i32Height;
        pOut->qThumb = sFacts.qReduced.size() == thumb
                           ? sFacts.qReduced
                           : sFacts.qReduced.scaled(thumb, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        pOut->i64PictureLength = sFacts.i64PictureLength;
        pOut->i32Complete = sFacts.bComplete ? 1 : 0;
        return true;
    }
    QByteArray baData = QByteArray::fromRawData(reinterpret_cast<const char *>(pData), static_cast<int>(i64Length));
    QBuffer buffer(&baData);
    buffer.open(QIODevice::ReadOnly);
    // No format is named: the loader is chosen from the data, exactly as a
    // plain load from memory chooses it, so both reach the same verdict.
    QImageReader reader(&buffer);

    // The header alone gives the size; a hostile one must not make the
    // decoder allocate for a giant picture.
    QSize stored = reader.size();
    if (stored.isValid()) {
        if (mfTooLarge(stored))
            return false;
    } else if (reader.format() == "jpeg") {
        return false; // the header does not parse, so a full load fails too
    }
    const bool bTurned = reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90);

    if (stored.isValid()) {
        // Ask for the thumbnail directly: the JPEG loader then decodes at the
        // largest reduction that still covers it (1/8 from 640 x 480 up),
        // which walks the same entropy-coded data and meets the
        // same errors as a full decode, and shrinks the rest itself.
        const QSize shown = bTurned ? stored.transposed() : stored;
        QSize thumb = shown.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio);
        thumb = thumb.expandedTo(QSize(1, 1));
        reader.setScaledSize(bTurned ? thumb.transposed() : thumb);
        reader.setQuality(kFastLoading);
    }
    QImage image = reader.read();
    if (image.isNull())
        return false;

    if (!stored.isValid()) {
        // A format whose header does not tell the size (none that starts a
        // JPEG stream): it was loaded whole, so measure and shrink it now.
        if (mfTooLarge(image.size()))
            return false;
        pOut->i32Width = image.width();
        pOut->i32Height = image.height();
        pOut->qThumb = image.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
        return true;
    }
    const QSize shown = bTurned ? stored.transposed() : stored;
    pOut->i32Width = shown.width();
    pOut->i32Height = shown.height();
    pOut->qThumb = image;
    return true;
}
