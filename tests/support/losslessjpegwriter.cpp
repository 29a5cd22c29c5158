/*
 * Builds lossless JPEG streams byte by byte for tests. canonical() turns one row of kLengths into
 * codes and the matching DHT counts and symbols. The segment helpers write a marker, a big-endian
 * length and a body, and CBitWriter packs the entropy-coded bits most significant first. encode()
 * writes the headers and then codes each sample's difference from its prediction as a category
 * code followed by extra bits. encodeYcbcr420() does the same for 2x2-subsampled YCbCr blocks in
 * its own prediction order, and both end by padding the last byte and writing EOI.
 */
#include "losslessjpegwriter.h"

#include <cstdlib>

namespace LosslessJpegWriter
{
namespace
{
// Code lengths of the difference categories 0..16, one set per table: both
// leave room in the code space, as camera encoders' tables do.
constexpr int kLengths[2][17] = {{4, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                                 {2, 3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};

// For each difference category 0..16, the code's bits, right-aligned, and how many of them are
// sent.
struct SCode
{
    uint32_t u32Bits[17];
    int i32Length[17];
};

// Canonical codes, shortest first and by category within a length.
SCode canonical(const int *pLengths, QByteArray *pCounts, QByteArray *pSymbols)
{
    SCode code{};
    *pCounts = QByteArray(16, '\0');
    pSymbols->clear();
    uint32_t u32Next = 0;
    // Codes are given out length by length, and within a length in category order; u32Next doubles
    // after each length, so longer codes never start with a shorter one. With the first table,
    // length 3 gives categories 1..6 the codes 000..101, u32Next becomes 6 and then 12, and length
    // 4 gives category 0 the code 1100 and category 7 the code 1101.
    for (int l = 1; l <= 16; ++l) {
        for (int s = 0; s <= 16; ++s) {
            if (pLengths[s] != l)
                continue;
            code.u32Bits[s] = u32Next++;
            code.i32Length[s] = l;
            (*pCounts)[l - 1] = char((*pCounts)[l - 1] + 1);
            // Counts for lengths 1..16 followed by the symbols in code order is the layout of a
            // DHT table body.
            pSymbols->append(char(s));
        }
        u32Next <<= 1;
    }
    return code;
}

class CBitWriter
{
public:
    explicit CBitWriter(QByteArray *pOut)
        : m_pOut(pOut)
    {
    }
    // Sends the low i32Count bits, highest first, shifting each one into the current byte from the
    // right.
    void put(uint32_t u32Bits, int i32Count)
    {
        for (int i = i32Count - 1; i >= 0; --i) {
            m_u32Byte = m_u32Byte << 1 | ((u32Bits >> i) & 1);
            if (++m_i32Filled == 8)
                mfEmit();
        }
    }
    // Pads the last byte with one bits, as the coding asks.
    void flush()
    {
        // On a byte boundary nothing is added; otherwise 1 to 7 one bits complete the byte, which
        // then goes out through mfEmit.
        while (m_i32Filled != 0)
            put(1, 1);
    }

private:
    void mfEmit()
    {
        m_pOut->append(char(m_u32Byte));
        // A 0xFF byte in coded data is followed by a zero byte so that a decoder does not take it
        // for a marker.
        if (m_u32Byte == 0xFF)
            m_pOut->append('\0');
        m_u32Byte = 0;
        m_i32Filled = 0;
    }
    QByteArray *m_pOut;
    uint32_t m_u32Byte = 0;
    int m_i32Filled = 0;
};

void marker(QByteArray *pOut, int i32Code)
{
    pOut->append(char(0xFF)).append(char(i32Code));
}
// The length counts its own two bytes but not the marker: a 3-byte body is written with length 5.
void segment(QByteArray *pOut, int i32Code, const QByteArray &baBody)
{
    marker(pOut, i32Code);
    const int n = baBody.size() + 2;
    pOut->append(char(n >> 8)).append(char(n & 0xFF)).append(baBody);
}

// Neighbours are a (left), b (above) and c (upper left); any number outside 1..6 gives the average
// of a and b. The shifts are arithmetic: predictor 5 with a=100, b=90, c=95 gives 100 + (-5 >> 1)
// = 97.
int predict(int i32Predictor, int a, int b, int c)
{
    switch (i32Predictor) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return c;
    case 4:
        return a + b - c;
    case 5:
        return a + ((b - c) >> 1);
    case 6:
        return b + ((a - c) >> 1);
    default:
        return (a + b) >> 1;
    }
}
} // namespace

QByteArray encode(const std::vector<uint16_t> &vSamples, int i32Width, int i32Height, int i32Components,
                  const SOptions &sOptions)
{
    const int nc = i32Components;
    QByteArray baOut;
    marker(&baOut, 0xD8);
    QByteArray baFrame;
    // SOF3 body: precision, height and width big-endian, then the component count, then for each
    // component an id counted from 1, 1x1 sampling and table 0.
    baFrame.append(char(sOptions.i32Precision));
    baFrame.append(char(i32Height >> 8)).append(char(i32Height & 0xFF));
    baFrame.append(char(i32Width >> 8)).append(char(i32Width & 0xFF));
    baFrame.append(char(nc));
    for (int c = 0; c < nc; ++c)
        baFrame.append(char(c + 1)).append(char(0x11)).append('\0');
    segment(&baOut, 0xC3, baFrame);

    SCode aCodes[2];
    QByteArray baTables;
    // Table t is written with the class/id byte t, so both tables are of class 0 and numbered 0
    // and 1; with bTwoTables off, only table 0 is written.
    for (int t = 0; t < (sOptions.bTwoTables ? 2 : 1); ++t) {
        QByteArray baCounts, baSymbols;
        aCodes[t] = canonical(kLengths[t], &baCounts, &baSymbols);
        baTables.append(char(t)).append(baCounts).append(baSymbols);
    }
    segment(&baOut, 0xC4, baTables);
    if (sOptions.i32RestartInterval > 0) {
        const int r = sOptions.i32RestartInterval;
        // The interval is counted in MCUs, and here one MCU is one position with all its
        // components.
        segment(&baOut, 0xDD, QByteArray().append(char(r >> 8)).append(char(r & 0xFF)));
    }
    QByteArray baScan;
    baScan.append(char(nc));
    // The high nibble selects the table: component 1 takes table 0, and the later components take
    // table 1 when bTwoTables is set.
    for (int c = 0; c < nc; ++c)
        baScan.append(char(c + 1)).append(char((sOptions.bTwoTables && c >= 1 ? 1 : 0) << 4));
    // The predictor goes in the start-of-selection byte; the zero end and point-transform bytes
    // leave the samples unshifted.
    baScan.append(char(sOptions.i32Predictor)).append('\0').append('\0');
    segment(&baOut, 0xDA, baScan);

    CBitWriter bits(&baOut);
    // Half the range, 8192 for 14-bit samples, predicts the first sample of the image and of each
    // restart interval.
    const int i32Initial = 1 << (sOptions.i32Precision - 1);
    int i32Mcus = 0, i32Restarts = 0;
    bool bFirstLine = true, bReset = true;
    const auto at = [&](int x, int y, int c) {
        return int(vSamples[(size_t(y) * size_t(i32Width) + size_t(x)) * nc + c]);
    };
    for (int y = 0; y < i32Height; ++y) {
        if (y > 0)
            bFirstLine = false;
        for (int x = 0; x < i32Width; ++x) {
            // Once the interval is full, the byte is padded, RSTn is written with n cycling 0..7,
            // and prediction starts over as at the image's start.
            if (sOptions.i32RestartInterval > 0 && i32Mcus == sOptions.i32RestartInterval) {
                bits.flush();
                marker(&baOut, 0xD0 + (i32Restarts++ & 7));
                i32Mcus = 0;
                bFirstLine = bReset = true;
            }
            for (int c = 0; c < nc; ++c) {
                int i32Pred;
                // The reset value comes first; along the first line the left neighbour is used, at
                // a later row's start the sample above, and elsewhere the chosen predictor.
                if (bReset)
                    i32Pred = i32Initial;
                else if (bFirstLine)
                    i32Pred = at(x - 1, y, c);
                else if (x == 0)
                    i32Pred = at(x, y - 1, c);
                else
                    i32Pred = predict(sOptions.i32Predictor, at(x - 1, y, c), at(x, y - 1, c), at(x - 1, y - 1, c));
                // The difference is taken modulo 65536 into -32767..32768, so a value of 10 with a
                // prediction of 65530 gives 16 rather than -65520.
                int d = (at(x, y, c) - i32Pred) & 0xFFFF;
                if (d > 32768)
                    d -= 65536;
                // s is the bit count of |d|, which is its category: d=-3 gives 2, d=5 gives 3, and
                // d=0 gives 0.
                int s = 0;
                while (s < 16 && (std::abs(d) >> s) != 0)
                    ++s;
                const SCode &code = aCodes[sOptions.bTwoTables && c >= 1 ? 1 : 0];
                bits.put(code.u32Bits[s], code.i32Length[s]);
                // Categories 0 and 16 send no extra bits. A positive d is sent as is and a
                // negative d as d + 2^s - 1, so -3 in category 2 is sent as 00 and 5 in category 3
                // as 101.
                if (s > 0 && s < 16)
                    bits.put(uint32_t(d > 0 ? d : d + (1 << s) - 1) & ((1U << s) - 1), s);
            }
            // Only the first MCU after the start or after a restart uses the reset value.
            bReset = false;
            ++i32Mcus;
        }
    }
    bits.flush();
    marker(&baOut, 0xD9);
    return baOut;
}

QByteArray encodeYcbcr420(const std::vector<uint16_t> &vPixels, int i32Width, int i32Height, int i32Precision)
{
    QByteArray baOut;
    marker(&baOut, 0xD8);
    QByteArray baFrame;
    baFrame.append(char(i32Precision));
    baFrame.append(char(i32Height >> 8)).append(char(i32Height & 0xFF));
    baFrame.append(char(i32Width >> 8)).append(char(i32Width & 0xFF));
    baFrame.append(char(3));
    // Luma samples 2x2 and chroma 1x1, so each MCU holds four luma samples, then one Cb and one
    // Cr.
    baFrame.append(char(1)).append(char(0x22)).append('\0');
    baFrame.append(char(2)).append(char(0x11)).append('\0');
    baFrame.append(char(3)).append(char(0x11)).append('\0');
    segment(&baOut, 0xC3, baFrame);
    SCode aCodes[2];
    QByteArray baTables;
    for (int t = 0; t < 2; ++t) {
        QByteArray baCounts, baSymbols;
        aCodes[t] = canonical(kLengths[t], &baCounts, &baSymbols);
        baTables.append(char(t)).append(baCounts).append(baSymbols);
    }
    segment(&baOut, 0xC4, baTables);
    QByteArray baScan;
    baScan.append(char(3))
        .append(char(1))
        .append('\0')
        .append(char(2))
        .append(char(0x10))
        .append(char(3))
        .append(char(0x10));
    // The predictor byte says 1, but the coding below follows its own order; luma uses table 0 and
    // both chroma components use table 1.
    baScan.append(char(1)).append('\0').append('\0');
    segment(&baOut, 0xDA, baScan);

    CBitWriter bits(&baOut);
    const auto at = [&](int x, int y, int c) {
        return int(vPixels[(size_t(y) * size_t(i32Width) + size_t(x)) * 3 + size_t(c)]);
    };
    const auto put = [&](int i32Value, int i32Pred, const SCode &code) {
        int d = (i32Value - i32Pred) & 0xFFFF;
        if (d > 32768)
            d -= 65536;
        int s = 0;
        while (s < 16 && (std::abs(d) >> s) != 0)
            ++s;
        bits.put(code.u32Bits[s], code.i32Length[s]);
        if (s > 0 && s < 16)
            bits.put(uint32_t(d > 0 ? d : d + (1 << s) - 1) & ((1U << s) - 1), s);
    };
    const int i32Base = 1 << (i32Precision - 1);
    // Each step covers one 2x2 block and reads x+1 and y+1, so the width and height are taken to
    // be even.
    for (int y = 0; y < i32Height; y += 2)
        for (int x = 0; x < i32Width; x += 2) {
            const bool bFirst = x == 0 && y == 0;
            // The top-left luma comes from the pixel to its left; at a row's start it comes from
            // the block above, two lines up, and the very first from half the range.
            const int i32PredY1 = bFirst ? i32Base : x == 0 ? at(0, y - 2, 0) : at(x - 1, y, 0);
            // The bottom-left luma comes from the bottom-right luma of the block to the left, or
            // at a row's start from the luma just above; each right-hand sample comes from its
            // left neighbour.
            const int i32PredY3 = x == 0 ? at(x, y, 0) : at(x - 1, y + 1, 0);
            put(at(x, y, 0), i32PredY1, aCodes[0]);
            put(at(x + 1, y, 0), at(x, y, 0), aCodes[0]);
            put(at(x, y + 1, 0), i32PredY3, aCodes[0]);
            put(at(x + 1, y + 1, 0), at(x, y + 1, 0), aCodes[0]);
            // Chroma is taken from the block's first pixel and predicted from the previous
            // block's, two pixels left, or at a row's start from the block above.
            for (int c = 1; c <= 2; ++c)
                put(at(x, y, c), bFirst ? i32Base : x == 0 ? at(0, y - 2, c) : at(x - 2, y, c), aCodes[1]);
        }
    bits.flush();
    marker(&baOut, 0xD9);
    return baOut;
}
} // namespace LosslessJpegWriter
