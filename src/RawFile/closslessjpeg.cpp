#include "closslessjpeg.h"

#include <cstring>
#include <endian.h>
#include <vector>

namespace
{
constexpr int32_t MAX_COMPONENTS = 4;
constexpr int32_t MAX_SAMPLING = 4;
constexpr int32_t FAST_BITS = 9;
// Difference categories of the lossless process: 0..16.
constexpr int32_t MAX_CATEGORY = 16;

// A Huffman table: the short codes from one lookup, the rest by length.
struct SHuffman
{
    bool bDefined = false;
    uint16_t aFast[1 << FAST_BITS]; // length << 8 | symbol; 0: a longer code
    int32_t aMaxCode[18];           // largest code of each length; -1 none
    int32_t aFirstIndex[17];        // index in aSymbols of each length's first code, less that code
    uint8_t aSymbols[256];
};

bool mfBuildHuffman(const unsigned char *pCounts, const unsigned char *pSymbols, int32_t i32Total, SHuffman *pTable)
{
    std::memset(pTable->aFast, 0, sizeof(pTable->aFast));
    std::memcpy(pTable->aSymbols, pSymbols, size_t(i32Total));
    int32_t i32Code = 0, i32Index = 0;
    for (int32_t l = 1; l <= 16; ++l) {
        const int32_t i32Count = pCounts[l - 1];
        pTable->aFirstIndex[l] = i32Index - i32Code;
        pTable->aMaxCode[l] = i32Count ? i32Code + i32Count - 1 : -1;
        for (int32_t k = 0; k < i32Count; ++k, ++i32Code, ++i32Index) {
            // More codes than the length holds (the all-ones code of 16
            // bits is reserved) is no prefix code, and would index past
            // the lookup.
            if (i32Code >= (1 << l) - (l == 16 ? 1 : 0))
                return false;
            if (l <= FAST_BITS) {
                const int32_t i32Shift = FAST_BITS - l;
                for (int32_t f = 0; f < (1 << i32Shift); ++f)
                    pTable->aFast[(i32Code << i32Shift) | f] = uint16_t(l << 8 | pSymbols[i32Index]);
            }
        }
        i32Code <<= 1;
    }
    pTable->aMaxCode[17] = 0x7FFFFFFF;
    pTable->bDefined = true;
    return true;
}

// Reads entropy-coded bits: stuffed zero bytes dropped, fill bytes before a
// marker skipped; at a marker (or the data's end) it feeds zero bits that
// it counts, so that reading past the scan's data is caught.
class CBitReader
{
public:
    CBitReader(const unsigned char *p, const unsigned char *pEnd)
        : m_p(p)
        , m_pEnd(pEnd)
    {
    }

    void mfFill()
    {
        // Most of the data has no 0xFF byte: eight bytes at once when none
        // of the next eight is one, whole bytes only.
        if (!m_pMarker && m_pEnd - m_p >= 8) {
            uint64_t w;
            std::memcpy(&w, m_p, 8);
            const uint64_t u64Inverted = ~w;
            const bool bAnyFF = ((u64Inverted - 0x0101010101010101ULL) & ~u64Inverted & 0x8080808080808080ULL) != 0;
            if (!bAnyFF) {
                const int32_t i32Take = (64 - m_iBits) / 8;
                const int32_t i32Held = m_iBits + 8 * i32Take;
                uint64_t u64Add = be64toh(w) >> m_iBits;
                if (i32Held < 64)
                    u64Add &= ~(~uint64_t(0) >> i32Held);
                m_u64Acc |= u64Add;
                m_iBits = i32Held;
                m_p += i32Take;
                return;
            }
        }
        while (m_iBits <= 56) {
            uint64_t u = 0;
            if (m_pMarker || m_p >= m_pEnd) {
                m_iPhantom += 8;
            } else if (*m_p != 0xFF) {
                u = *m_p++;
            } else {
                const unsigned char *q = m_p + 1;
                while (q < m_pEnd && *q == 0xFF)
                    ++q;
                if (q < m_pEnd && *q == 0x00) {
                    u = 0xFF;
                    m_p = q + 1;
                } else {
                    m_pMarker = q < m_pEnd ? q - 1 : nullptr;
                    m_p = q;
                    m_iPhantom += 8;
                }
            }
            m_u64Acc |= u << (56 - m_iBits);
            m_iBits += 8;
        }
    }

    // One difference: its category by the table, then that many bits.
    bool mfDiff(const SHuffman &t, int32_t *pDiff)
    {
        if (m_iBits < 32)
            mfFill();
        int32_t i32Length, i32Symbol;
        const uint16_t u16Fast = t.aFast[m_u64Acc >> (64 - FAST_BITS)];
        if (u16Fast) {
            i32Length = u16Fast >> 8;
            i32Symbol = u16Fast & 0xFF;
        } else {
            i32Length = FAST_BITS + 1;
            int32_t i32Code = int32_t(m_u64Acc >> (64 - i32Length));
            while (i32Code > t.aMaxCode[i32Length]) {
                if (++i32Length > 16)
                    return false;
                i32Code = int32_t(m_u64Acc >> (64 - i32Length));
            }
            i32Symbol = t.aSymbols[t.aFirstIndex[i32Length] + i32Code];
        }
        m_u64Acc <<= i32Length;
        m_iBits -= i32Length;
        if (i32Symbol > MAX_CATEGORY)
            return false;
        if (i32Symbol == 0) {
            *pDiff = 0;
        } else if (i32Symbol == 16) {
            *pDiff = 32768;
        } else {
            const int32_t v = int32_t(m_u64Acc >> (64 - i32Symbol));
            m_u64Acc <<= i32Symbol;
            m_iBits -= i32Symbol;
            *pDiff = v < (1 << (i32Symbol - 1)) ? v - (1 << i32Symbol) + 1 : v;
        }
        return true;
    }

    // True while every bit taken was the scan's own.
    bool mfWithinData() const { return m_iBits >= m_iPhantom; }
    // Bytes taken from the data so far, the bits held but not used left out.
    const unsigned char *mfReached() const { return m_p - (m_iBits > m_iPhantom ? (m_iBits - m_iPhantom) / 8 : 0); }

    // At the end of an interval: what is left of the data is the last
    // byte's padding and then the marker. Returns the marker's code, or -1.
    int32_t mfCloseInterval()
    {
        mfFill();
        if (m_iBits - m_iPhantom >= 8 || !m_pMarker)
            return -1;
        return m_pMarker[1];
    }
    // Just past the marker mfCloseInterval() found.
    const unsigned char *mfAfterMarker() const { return m_pMarker + 2; }
    // Closes an interval with the restart marker due next (they count 0 to
    // 7 in turn) and goes on past it; false when another marker stands there.
    bool mfNextInterval(int32_t *pRestarts)
    {
        if (mfCloseInterval() != 0xD0 + (*pRestarts & 7))
            return false;
        mfRestartAt(mfAfterMarker());
        ++*pRestarts;
        return true;
    }
    void mfRestartAt(const unsigned char *p)
    {
        m_p = p;
        m_pMarker = nullptr;
        m_u64Acc = 0;
        m_iBits = 0;
        m_iPhantom = 0;
    }

private:
    const unsigned char *m_p;
    const unsigned char *m_pEnd;
    const unsigned char *m_pMarker = nullptr; // the FF of the marker met
    uint64_t m_u64Acc = 0;                    // bits from the top
    int32_t m_iBits = 0;
    int32_t m_iPhantom = 0; // zero bits fed past the data, at the bottom of the bits held
};

struct SComponent
{
    int32_t i32Id = 0;
    int32_t i32H = 1, i32V = 1;
    int32_t i32Table = -1;
};

struct SStream
{
    SLosslessFrame sFrame;
    SComponent aComponents[MAX_COMPONENTS];
    SHuffman aTables[4];
    int32_t i32HMax = 1, i32VMax = 1;
};

inline int32_t mfPredict(int32_t i32Predictor, int32_t a, int32_t b, int32_t c)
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

// Reads markers up to and with the start of scan. True with *pScan at the
// first byte of entropy-coded data.
bool mfReadHeaders(const unsigned char *p, int64_t i64Length, SStream *s, int64_t *pScan)
{
    if (i64Length < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    bool bFrame = false;
    int64_t o = 2;
    for (;;) {
        if (o + 4 > i64Length || p[o] != 0xFF)
            return false;
        while (o + 4 <= i64Length && p[o + 1] == 0xFF)
            ++o; // fill bytes before a marker
        if (o + 4 > i64Length)
            return false;
        const unsigned char m = p[o + 1];
        const int64_t i64Seg = int64_t(p[o + 2]) << 8 | p[o + 3];
        if (i64Seg < 2 || o + 2 + i64Seg > i64Length)
            return false;
        const unsigned char *q = p + o + 4;
        const int64_t n = i64Seg - 2;
        if (m == 0xC3) {
            if (bFrame || n < 6)
                return false;
            SLosslessFrame &f = s->sFrame;
            f.i32Precision = q[0];
            f.i32Height = q[1] << 8 | q[2];
            f.i32Width = q[3] << 8 | q[4];
            f.i32Components = q[5];
            if (f.i32Precision < 2 || f.i32Precision > 16 || f.i32Height == 0 || f.i32Width == 0 || f.i32Components < 1
                || f.i32Components > MAX_COMPONENTS || n != 6 + 3 * f.i32Components)
                return false;
            for (int32_t c = 0; c < f.i32Components; ++c) {
                SComponent &k = s->aComponents[c];
                k.i32Id = q[6 + 3 * c];
                k.i32H = q[7 + 3 * c] >> 4;
                k.i32V = q[7 + 3 * c] & 15;
                if (k.i32H < 1 || k.i32H > MAX_SAMPLING || k.i32V < 1 || k.i32V > MAX_SAMPLING)
                    return false;
                for (int32_t d = 0; d < c; ++d)
                    if (s->aComponents[d].i32Id == k.i32Id)
                        return false;
                s->i32HMax = k.i32H > s->i32HMax ? k.i32H : s->i32HMax;
                s->i32VMax = k.i32V > s->i32VMax ? k.i32V : s->i32VMax;
                f.bSubsampled = f.bSubsampled || k.i32H > 1 || k.i32V > 1;
            }
            bFrame = true;
        } else if ((m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xDE || m == 0xDC) {
            return false; // another coding process, or lines defined later
        } else if (m == 0xC4) {
            int64_t k = 0;
            while (k < n) {
                if (k + 17 > n)
                    return false;
                const int32_t i32Class = q[k] >> 4, i32Id = q[k] & 15;
                int32_t i32Total = 0;
                for (int32_t l = 0; l < 16; ++l)
                    i32Total += q[k + 1 + l];
                if (i32Total > 256 || k + 17 + i32Total > n || i32Id > 3 || i32Class > 1)
                    return false;
                if (i32Class == 0 && !mfBuildHuffman(q + k + 1, q + k + 17, i32Total, &s->aTables[i32Id]))
                    return false;
                k += 17 + i32Total;
            }
        } else if (m == 0xDD) {
            if (n != 2)
                return false;
            s->sFrame.i32RestartInterval = q[0] << 8 | q[1];
        } else if (m == 0xDA) {
            SLosslessFrame &f = s->sFrame;
            if (!bFrame || n < 1 || q[0] != f.i32Components || n != 4 + 2 * int64_t(q[0]))
                return false;
            // One scan holds every component, in the frame's order.
            for (int32_t c = 0; c < f.i32Components; ++c) {
                SComponent &k = s->aComponents[c];
                k.i32Table = q[2 + 2 * c] >> 4;
                if (q[1 + 2 * c] != k.i32Id || k.i32Table > 3 || !s->aTables[k.i32Table].bDefined)
                    return false;
            }
            const unsigned char *r = q + 1 + 2 * f.i32Components;
            f.i32Predictor = r[0];
            f.i32PointTransform = r[2] & 15;
            if (f.i32Predictor < 1 || f.i32Predictor > 7 || r[1] != 0 || (r[2] >> 4) != 0
                || f.i32PointTransform >= f.i32Precision)
                return false;
            *pScan = o + 2 + i64Seg;
            return true;
        } else if (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0x00) {
            return false;
        }
        o += 2 + i64Seg;
    }
}

// Frames whose components all have one sample per position: the form
// raw tiles take, decoded position by position.
bool mfScanPlain(SStream &s, CBitReader &bits, uint16_t *pOut, uint64_t u64Capacity)
{
    const SLosslessFrame &f = s.sFrame;
    const int32_t w = f.i32Width, nc = f.i32Components;
    const int32_t i32Bits = f.i32Precision - f.i32PointTransform;
    const int32_t i32Initial = 1 << (i32Bits - 1);
    const uint32_t u32Over = ~((1U << i32Bits) - 1);
    std::vector<uint16_t> vRows(size_t(w) * size_t(nc) * 2);
    uint16_t *pPrev = vRows.data(), *pCur = pPrev + size_t(w) * size_t(nc);
    const SHuffman *apTable[MAX_COMPONENTS];
    for (int32_t c = 0; c < nc; ++c)
        apTable[c] = &s.aTables[s.aComponents[c].i32Table];
    const int32_t i32Ri = f.i32RestartInterval;
    int32_t i32Mcus = 0, i32Restarts = 0;
    bool bFirstLine = true, bReset = true;
    uint64_t u64Out = 0;
    for (int32_t y = 0; y < f.i32Height; ++y) {
        if (y > 0)
            bFirstLine = false;
        for (int32_t x = 0; x < w; ++x) {
            if (i32Ri && i32Mcus == i32Ri) {
                if (!bits.mfNextInterval(&i32Restarts))
                    return false;
                i32Mcus = 0;
                bFirstLine = bReset = true;
            }
            uint16_t *pAt = pCur + size_t(x) * size_t(nc);
            for (int32_t c = 0; c < nc; ++c) {
                int32_t i32Diff;
                if (!bits.mfDiff(*apTable[c], &i32Diff))
                    return false;
                int32_t i32Pred;
                if (bReset)
                    i32Pred = i32Initial;
                else if (bFirstLine || (f.i32Predictor == 1 && x > 0)) // the cameras' predictor: the left neighbour
                    i32Pred = pAt[c - nc];
                else if (x == 0)
                    i32Pred = pPrev[c];
                else
                    i32Pred = mfPredict(f.i32Predictor, pAt[c - nc], pPrev[size_t(x) * size_t(nc) + size_t(c)],
                                        pPrev[size_t(x - 1) * size_t(nc) + size_t(c)]);
                const uint32_t v = uint32_t(i32Pred + i32Diff) & 0xFFFF;
                if (v & u32Over)
                    return false; // a sample the precision cannot hold: not this coding
                pAt[c] = uint16_t(v);
            }
            bReset = false;
            ++i32Mcus;
            if (!bits.mfWithinData())
                return false;
        }
        if (pOut) {
            for (int32_t i = 0; i < w * nc && u64Out < u64Capacity; ++i)
                pOut[u64Out++] = uint16_t(pCur[i] << f.i32PointTransform);
        }
        std::swap(pPrev, pCur);
    }
    return true;
}

// Frames with sampling factors above one: an MCU holds a block of each
// component. Restarts must fall on whole rows of MCUs here. The maker's
// reduced-size raw files predict the first luma sample of a row of MCUs from
// two lines up rather than one, so the samples are not held to the
// precision here: the proof is that the scan decodes exactly to its end.
bool mfScanSubsampled(SStream &s, CBitReader &bits)
{
    const SLosslessFrame &f = s.sFrame;
    const int32_t i32McusX = (f.i32Width + s.i32HMax - 1) / s.i32HMax;
    const int32_t i32McusY = (f.i32Height + s.i32VMax - 1) / s.i32VMax;
    const int32_t i32Ri = f.i32RestartInterval;
    if (i32Ri && i32Ri % i32McusX != 0)
        return false;
    const int32_t i32Bits = f.i32Precision - f.i32PointTransform;
    // Per component: the last line of the MCU row above, then this row's lines.
    std::vector<uint16_t> avPlane[MAX_COMPONENTS];
    for (int32_t c = 0; c < f.i32Components; ++c)
        avPlane[c].assign(size_t(i32McusX) * size_t(s.aComponents[c].i32H) * size_t(s.aComponents[c].i32V + 1), 0);
    int32_t i32Mcus = 0, i32Restarts = 0;
    bool bIntervalStart = true; // the row of MCUs opens a scan or an interval
    for (int32_t my = 0; my < i32McusY; ++my) {
        if (i32Ri && i32Mcus == i32Ri) {
            if (!bits.mfNextInterval(&i32Restarts))
                return false;
            i32Mcus = 0;
            bIntervalStart = true;
        }
        for (int32_t mx = 0; mx < i32McusX; ++mx) {
            for (int32_t c = 0; c < f.i32Components; ++c) {
                const SComponent &k = s.aComponents[c];
                const size_t uW = size_t(i32McusX) * size_t(k.i32H);
                uint16_t *pPlane = avPlane[c].data();
                for (int32_t v = 0; v < k.i32V; ++v) {
                    uint16_t *pLine = pPlane + uW * size_t(v + 1), *pAbove = pLine - uW;
                    const bool bFirstLine = bIntervalStart && v == 0;
                    for (int32_t h = 0; h < k.i32H; ++h) {
                        const size_t x = size_t(mx) * size_t(k.i32H) + size_t(h);
                        int32_t i32Diff;
                        if (!bits.mfDiff(s.aTables[k.i32Table], &i32Diff))
                            return false;
                        int32_t i32Pred;
                        if (bFirstLine && x == 0)
                            i32Pred = 1 << (i32Bits - 1);
                        else if (bFirstLine)
                            i32Pred = pLine[x - 1];
                        else if (x == 0)
                            i32Pred = pAbove[0];
                        else
                            i32Pred = mfPredict(f.i32Predictor, pLine[x - 1], pAbove[x], pAbove[x - 1]);
                        pLine[x] = uint16_t(uint32_t(i32Pred + i32Diff) & 0xFFFF);
                    }
                }
            }
            ++i32Mcus;
            if (!bits.mfWithinData())
                return false;
        }
        bIntervalStart = false;
        for (int32_t c = 0; c < f.i32Components; ++c) {
            const SComponent &k = s.aComponents[c];
            const size_t uW = size_t(i32McusX) * size_t(k.i32H);
            std::memcpy(avPlane[c].data(), avPlane[c].data() + uW * size_t(k.i32V), uW * sizeof(uint16_t));
        }
    }
    return true;
}
} // namespace

bool CLosslessJpeg::mfDecode(const unsigned char *p, int64_t i64Length, SLosslessFrame *pFrame, int64_t *pEnd,
                             uint16_t *pOut, uint64_t u64Capacity, int64_t i64MaxSamples)
{
    *pFrame = SLosslessFrame();
    *pEnd = 0;
    if (!p || i64Length <= 0)
        return false;
    SStream s;
    int64_t i64Scan = 0;
    if (!mfReadHeaders(p, i64Length, &s, &i64Scan))
        return false;
    SLosslessFrame &f = s.sFrame;
    if (f.bSubsampled) {
        const int64_t i64McusX = (f.i32Width + s.i32HMax - 1) / s.i32HMax;
        const int64_t i64McusY = (f.i32Height + s.i32VMax - 1) / s.i32VMax;
        for (int32_t c = 0; c < f.i32Components; ++c)
            f.i64Samples += i64McusX * i64McusY * s.aComponents[c].i32H * s.aComponents[c].i32V;
    } else {
        f.i64Samples = int64_t(f.i32Width) * f.i32Height * f.i32Components;
    }
    *pFrame = f;
    if (f.i64Samples > i64MaxSamples || f.i64Samples > MAX_SAMPLES)
        return false;

    CBitReader bits(p + i64Scan, p + i64Length);
    const bool bDecoded = f.bSubsampled ? mfScanSubsampled(s, bits) : mfScanPlain(s, bits, pOut, u64Capacity);
    pFrame->i64Reached = bits.mfReached() - p;
    if (!bDecoded || bits.mfCloseInterval() != 0xD9)
        return false;
    *pEnd = bits.mfAfterMarker() - p;
    return true;
}
