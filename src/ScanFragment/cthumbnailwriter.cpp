/*
 * Encodes 8-bit RGB pictures straight into PNG bytes and writes them with plain file calls; other
 * pictures go to Qt's writer. mfEncode Paeth-filters every row into a reused buffer and compresses
 * that buffer in one call. The libdeflate compressor is made on first use and freed by the
 * destructor. The result is wrapped in chunks that openChunk reserves and closeChunk completes,
 * and mfWrite writes those bytes, kept in a member array, to the file.
 */
#include "cthumbnailwriter.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <libdeflate.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{
// Pictures whose filtered rows would pass this go to the general writer;
// thumbnails take 14 KB.
constexpr int64_t kMaxFilteredBytes = 64 * 1024 * 1024;
// Other pictures go to the general writer at zlib's fastest level (this
// quality selects it for PNG).
constexpr int kGeneralQuality = 80;
const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void putBe32(QByteArray *pOut, uint32_t u)
{
    const char a[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    pOut->append(a, 4);
}

// A chunk whose data already sits at the end of *pOut, from i32DataAt on,
// after room left for its length and type.
void closeChunk(QByteArray *pOut, int i32DataAt, const char *pType)
{
    // Counts only the data after the 8 reserved bytes, so a chunk closed right after opening gets
    // length 0.
    const uint32_t u32Length = uint32_t(pOut->size() - i32DataAt);
    char *p = pOut->data() + i32DataAt - 8;
    for (int i = 0; i < 4; ++i)
        p[i] = char(u32Length >> (24 - 8 * i));
    std::memcpy(p + 4, pType, 4);
    // The CRC covers the type and the data but not the length field.
    putBe32(pOut, libdeflate_crc32(0, p + 4, size_t(u32Length) + 4));
}

int openChunk(QByteArray *pOut)
{
    // Room for length and type, filled in by closeChunk; the returned offset is where the chunk's
    // data begins.
    pOut->append(8, '\0');
    return pOut->size();
}

int paethPredict(int a, int b, int c)
{
    // pa, pb and pc are the distances of a+b-c from a, b and c, and ties go to a, then b. Example
    // a=10, b=20, c=15: 5, 5 and 0, so c is chosen.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#ifdef __SSE2__
// Sixteen bytes of the prediction at once: the rule above on 16-bit lanes.
__m128i paethPredict16(__m128i a8, __m128i b8, __m128i c8)
{
    // Widened to 16 bits so that a+b-2c, from -510 to 510, does not wrap; each absolute value
    // comes from max(x, -x).
    const __m128i zero = _mm_setzero_si128();
    __m128i aOut[2];
    for (int i = 0; i < 2; ++i) {
        const __m128i a = i ? _mm_unpackhi_epi8(a8, zero) : _mm_unpacklo_epi8(a8, zero);
        const __m128i b = i ? _mm_unpackhi_epi8(b8, zero) : _mm_unpacklo_epi8(b8, zero);
        const __m128i c = i ? _mm_unpackhi_epi8(c8, zero) : _mm_unpacklo_epi8(c8, zero);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i abc = _mm_add_epi16(bc, ac);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
        const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
        // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
        aOut[i] = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
    }
    return _mm_packus_epi16(aOut[0], aOut[1]);
}
#endif

// Every byte less its Paeth prediction from the left, upper and upper-left
// neighbours (3 bytes a pixel); pAbove is zeros for the first row.
void paethRow(const unsigned char *pRow, const unsigned char *pAbove, int i32Bytes, unsigned char *pOut)
{
    // The first pixel has no left neighbour, and with a and c zero the prediction is the byte
    // above: b=7 gives pa=7, pb=0, pc=7, so b.
    int x = 0;
    for (; x < i32Bytes && x < 3; ++x)
        pOut[x] = static_cast<unsigned char>(pRow[x] - paethPredict(0, pAbove[x], 0));
#ifdef __SSE2__
    // Starts at x=3, so the loads 3 bytes back stay inside the row, and each load ends below
    // i32Bytes.
    for (; x + 16 <= i32Bytes; x += 16) {
        const auto load = [](const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
        const __m128i predicted = paethPredict16(load(pRow + x - 3), load(pAbove + x), load(pAbove + x - 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pOut + x), _mm_sub_epi8(load(pRow + x), predicted));
    }
#endif
    for (; x < i32Bytes; ++x)
        pOut[x] = static_cast<unsigned char>(pRow[x] - paethPredict(pRow[x - 3], pAbove[x], pAbove[x - 3]));
}
} // namespace

CThumbnailWriter::CThumbnailWriter() = default;

CThumbnailWriter::~CThumbnailWriter()
{
    if (m_pCompressor)
        libdeflate_free_compressor(m_pCompressor);
}

bool CThumbnailWriter::mfEncode(const QImage &qImage, QByteArray *pOut)
{
    pOut->clear();
    if (qImage.format() != QImage::Format_RGB888 || qImage.isNull())
        return false;
    // Level 1, kept for later calls; if allocation fails, the next call tries again.
    if (!m_pCompressor)
        m_pCompressor = libdeflate_alloc_compressor(1);
    if (!m_pCompressor)
        return false;
    const int i32Width = qImage.width(), i32Height = qImage.height();
    // One filter byte per row: an 80 x 60 thumbnail needs (240+1)*60 = 14460 bytes. The product is
    // taken in 64 bits so it cannot overflow before the test, and larger pictures go to the
    // general writer through mfWrite.
    if ((int64_t(i32Width) * 3 + 1) * i32Height > kMaxFilteredBytes)
        return false;
    const int i32RowBytes = i32Width * 3;
    // A spare row of zeros after the filtered rows serves as the row above the first.
    m_vFiltered.resize(size_t(i32RowBytes + 1) * size_t(i32Height) + size_t(i32RowBytes));
    unsigned char *pZeros = m_vFiltered.data() + size_t(i32RowBytes + 1) * size_t(i32Height);
    std::memset(pZeros, 0, size_t(i32RowBytes));
    for (int y = 0; y < i32Height; ++y) {
        unsigned char *pDest = m_vFiltered.data() + size_t(i32RowBytes + 1) * size_t(y);
        // The filter type that opens every row of the PNG data.
        pDest[0] = 4; // Paeth
        paethRow(qImage.constScanLine(y), y > 0 ? qImage.constScanLine(y - 1) : pZeros, i32RowBytes, pDest + 1);
    }
    const size_t uFiltered = size_t(i32RowBytes + 1) * size_t(i32Height);
    const size_t uBound = libdeflate_zlib_compress_bound(m_pCompressor, uFiltered);

    pOut->reserve(int(64 + uBound));
    pOut->append(reinterpret_cast<const char *>(kSignature), 8);
    int i32At = openChunk(pOut);
    putBe32(pOut, uint32_t(i32Width));
    putBe32(pOut, uint32_t(i32Height));
    const char aHeaderRest[5] = {8, 2, 0, 0, 0}; // 8 bits, RGB, deflate, adaptive filters, no interlace
    pOut->append(aHeaderRest, 5);
    closeChunk(pOut, i32At, "IHDR");
    // The resolution the general writer also stores.
    if (qImage.dotsPerMeterX() > 0 && qImage.dotsPerMeterY() > 0) {
        i32At = openChunk(pOut);
        putBe32(pOut, uint32_t(qImage.dotsPerMeterX()));
        putBe32(pOut, uint32_t(qImage.dotsPerMeterY()));
        pOut->append(char(1)); // per metre
        closeChunk(pOut, i32At, "pHYs");
    }
    i32At = openChunk(pOut);
    // Room for the compressor's worst case, cut to the real size once compressed.
    pOut->resize(i32At + int(uBound));
    const size_t uCompressed =
        libdeflate_zlib_compress(m_pCompressor, m_vFiltered.data(), uFiltered, pOut->data() + i32At, uBound);
    // libdeflate returns 0 when the result does not fit; no partial file is handed back.
    if (uCompressed == 0) {
        pOut->clear();
        return false;
    }
    pOut->resize(i32At + int(uCompressed));
    closeChunk(pOut, i32At, "IDAT");
    i32At = openChunk(pOut);
    closeChunk(pOut, i32At, "IEND");
    return true;
}

bool CThumbnailWriter::mfWrite(const QImage &qImage, const QString &strPath)
{
    // Other formats, empty or oversized pictures and compressor failures go to QImage::save.
    if (!mfEncode(qImage, &m_baFile))
        return qImage.save(strPath, "PNG", kGeneralQuality);
    // 0666 is reduced by the process umask, and O_TRUNC replaces an existing file.
    const int iFd = ::open(QFile::encodeName(strPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (iFd < 0)
        return false;
    const char *p = m_baFile.constData();
    ssize_t n = m_baFile.size();
    bool bWritten = true;
    while (n > 0) {
        const ssize_t w = ::write(iFd, p, size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure rather than being retried forever.
        if (w <= 0) {
            bWritten = false;
            break;
        }
        p += w;
        n -= w;
    }
    // The file is closed in every case, and a failed close also counts as failure.
    return ::close(iFd) == 0 && bWritten;
}
