#include "candidatedecoder.h"
#include "jpegstreamdecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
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

// A progressive stream, or one whose first scan leaves out a component, is
// decoded through buffers for every coefficient of the whole picture, two
// bytes each, allocated before its first scan is read, however few bytes the
// stream holds. Above this the candidate is refused: a picture of 50
// megapixels with chroma halved in either direction (what cameras write)
// needs at most 200 MB, one with full chroma 300 MB.
constexpr int64_t kMaxCoefficientBytes = 280LL * 1000 * 1000;

bool mfTooLarge(const QSize &size)
{
    return size.width() > kMaxSide || size.height() > kMaxSide || int64_t(size.width()) * size.height() > kMaxPixels;
}

} // namespace

bool mfDecodeCandidate(const unsigned char *pData, int64_t i64Length, SDecodedCandidate *pOut)
{
    if (!pData || !pOut || i64Length <= 0 || i64Length > std::numeric_limits<int>::max())
        return false;
    pOut->i64PictureLength = i64Length;
    pOut->i32Complete = -1;
    if (i64Length >= 2 && pData[0] == 0xFF && pData[1] == 0xD8) {
        // A JPEG stream is decoded by the JPEG library itself, which also
        // tells where the picture ends and whether it is whole. The start
        // marker alone decides, as it decides for the image loaders: junk
        // right behind it is skipped by both, and must not lead to a decode
        // without the memory bound below.
        SJpegStreamFacts sFacts;
        if (!mfDecodeJpegStream(pData, i64Length, QSize(kThumbWidth, kThumbHeight), kMaxSide, kMaxPixels,
                                kMaxCoefficientBytes, &sFacts))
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
