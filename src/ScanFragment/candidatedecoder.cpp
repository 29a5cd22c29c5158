#include "candidatedecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace
{
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = 120LL * 1000 * 1000;
constexpr int kThumbWidth = 80;
constexpr int kThumbHeight = 60;
} // namespace

bool mfDecodeCandidate(const unsigned char *pData, int64_t i64Length, SDecodedCandidate *pOut)
{
    if (!pData || i64Length <= 0 || i64Length > INT32_MAX || !pOut)
        return false;
    QByteArray baData = QByteArray::fromRawData(reinterpret_cast<const char *>(pData), static_cast<int>(i64Length));
    QBuffer buffer(&baData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide
        || int64_t(size.width()) * size.height() > kMaxPixels)
        return false;

    // A reduced decode goes through the same decoder and error paths as a
    // full one, at a fraction of the cost.
    reader.setScaledSize(QSize(qMax(1, size.width() / 8), qMax(1, size.height() / 8)));
    QImage reduced = reader.read();
    if (reduced.isNull())
        return false;
    pOut->i32Width = size.width();
    pOut->i32Height = size.height();
    pOut->qThumb = reduced.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
    return true;
}
