#include "cpicturereassembler.h"

#include "DeviceLibrary/kvbdevice.h"
#include "RawFile/jpegstreamdecoder.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

namespace
{
// The bounds the scan's own decoding keeps to.
constexpr int32_t MAX_SIDE = 16384;
constexpr int64_t MAX_PIXELS = 120LL * 1000 * 1000;
constexpr int64_t MAX_COEFFICIENT_BYTES = 280LL * 1000 * 1000;
// A join is believed when the rows it puts side by side differ no more than
// the picture's own rows above it by this factor (and a little for a flat
// picture), and any other join that decodes differs by this factor more.
constexpr double PLAUSIBLE_FACTOR = 2.0;
constexpr double PLAUSIBLE_SLACK = 16.0;
constexpr double MARGIN_FACTOR = 2.0;
constexpr double MARGIN_SLACK = 16.0;
// Rows above the join that tell how much the picture itself varies.
constexpr int32_t NATURAL_ROWS = 8;

SReassembly done(SReassembly s, EReassembly eResult, const std::string &strWhy)
{
    s.eResult = eResult;
    s.strWhy = strWhy;
    if (eResult != EReassembly::Reassembled)
        s.vPieces.clear();
    return s;
}

// Inside entropy-coded data a 0xFF is followed by a stuffed 0x00 or a
// restart marker only; anything else there is not this picture's data.
bool breaksCoding(const unsigned char *p)
{
    return p[0] == 0xFF && p[1] != 0x00 && (p[1] < 0xD0 || p[1] > 0xD7);
}

bool decodeReduced(const std::vector<unsigned char> &v, SJpegStreamFacts *pFacts)
{
    return mfDecodeJpegStream(v.data(), int64_t(v.size()), QSize(1, 1), MAX_SIDE, MAX_PIXELS, MAX_COEFFICIENT_BYTES,
                              pFacts);
}

double rowDifference(const QImage &img, int32_t i32Row, const QImage *pOnlyWhereDiffers)
{
    double dSum = 0;
    int32_t n = 0;
    for (int32_t x = 0; x < img.width(); ++x) {
        if (pOnlyWhereDiffers && pOnlyWhereDiffers->pixel(x, i32Row) == img.pixel(x, i32Row))
            continue;
        dSum += std::abs(qGray(img.pixel(x, i32Row)) - qGray(img.pixel(x, i32Row - 1)));
        ++n;
    }
    return n ? dSum / n : 0;
}

// How well the joined picture continues across the join: the rows where it
// first differs from the first piece decoded alone (grey past the break)
// against the row above, where they differ; and the picture's own
// differences between the rows above. False when the two are one picture.
bool seamOf(const QImage &joined, const QImage &firstAlone, double *pSeam, double *pNatural)
{
    if (joined.size() != firstAlone.size() || joined.height() < 2)
        return false;
    int32_t i32Row = -1;
    for (int32_t y = 0; y < joined.height() && i32Row < 0; ++y)
        for (int32_t x = 0; x < joined.width(); ++x)
            if (joined.pixel(x, y) != firstAlone.pixel(x, y)) {
                i32Row = y;
                break;
            }
    if (i32Row < 1)
        return false;
    *pSeam = rowDifference(joined, i32Row, &firstAlone);
    double dNatural = 0;
    int32_t n = 0;
    for (int32_t y = std::max(1, i32Row - NATURAL_ROWS); y < i32Row; ++y, ++n)
        dNatural += rowDifference(joined, y, nullptr);
    *pNatural = n ? dNatural / n : *pSeam;
    return true;
}
} // namespace

int64_t CPictureReassembler::mfScanDataStart(const unsigned char *p, int64_t n)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return -1;
    bool bSequential = false;
    for (int64_t i = 2; i + 4 <= n;) {
        if (p[i] != 0xFF)
            return -1;
        const unsigned char m = p[i + 1];
        if (m == 0xFF) { // fill byte before a marker
            ++i;
            continue;
        }
        const int64_t i64Segment = 2 + (int64_t(p[i + 2]) << 8 | p[i + 3]);
        if (m == 0xC0 || m == 0xC1)
            bSequential = true;
        else if ((m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xD9)
            return -1; // progressive, lossless or arithmetic coding, or no picture at all
        if (m == 0xDA)
            return bSequential && i + i64Segment <= n ? i + i64Segment : -1;
        if (i64Segment < 4)
            return -1;
        i += i64Segment;
    }
    return -1;
}

SReassembly CPictureReassembler::mfReassemble(const char *pPath, int64_t i64FileStart, int64_t i64Start,
                                              int64_t i64Length, const SClusterGeometry &sGeometry,
                                              const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                              const SPictureBudget &sBudget)
{
    const auto t0 = std::chrono::steady_clock::now();
    SReassembly s;
    auto finish = [&](EReassembly eResult, const std::string &strWhy) {
        s.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return done(s, eResult, strWhy);
    };
    if (i64Length > MAX_PICTURE_BYTES)
        return finish(EReassembly::TooLarge, "the picture is longer than one is looked for");
    if (i64Length < 4 || i64FileStart < 0 || i64Start < i64FileStart)
        return finish(EReassembly::NotHandled, "no picture there");
    const int64_t i64Size = pPath ? KVBfIODeviceSizeThroughPath(pPath) : 0;
    if (i64Start >= i64Size)
        return finish(EReassembly::Unreadable, "the source cannot be read there");

    // Cluster boundaries: the card's, or every 4 KiB from the file's start,
    // which holds the boundaries of every larger cluster size as well.
    const bool bKnown = sGeometry.i64ClusterSize > 0;
    const int64_t C = bKnown ? sGeometry.i64ClusterSize : CRawReassembler::MIN_CLUSTER;
    const int64_t i64Base = bKnown ? sGeometry.i64DataOffset : i64FileStart;
    const auto boundaryFrom = [&](int64_t v) { // the first boundary at or after v
        const int64_t d = v - i64Base;
        const int64_t k = d >= 0 ? (d + C - 1) / C : -((-d) / C);
        return i64Base + k * C;
    };
    // Unknown clusters may be as large as a card's largest.
    const int64_t i64Span = bKnown ? C : CRawReassembler::MAX_CLUSTER;
    const int64_t i64After = std::min(sBudget.i64MaxReach, i64Span * sBudget.i32MaxClustersAfter);
    const int64_t i64Before = std::min(sBudget.i64MaxReach, i64Span * sBudget.i32MaxClustersBefore);

    // Everything any join can take, read once.
    const int64_t i64Lo = std::max<int64_t>(0, i64FileStart - i64Before - i64Length);
    const int64_t i64Hi = std::min(i64Size, i64Start + 2 * i64Length + i64After);
    if (i64Hi - i64Lo > std::min<int64_t>(sBudget.i64MaxBytesRead, UINT32_MAX))
        return finish(EReassembly::BudgetSpent, "the stretch to search is larger than the budget");
    std::vector<unsigned char> w;
    if (!CRawReassembler::mfReadPieces(pPath, {{i64Lo, i64Hi}}, &w))
        return finish(EReassembly::Unreadable, "reading around the picture failed");
    s.i64BytesRead = int64_t(w.size());
    const auto at = [&](int64_t i64Source) { return w.data() + (i64Source - i64Lo); };

    const int64_t i64Held = std::min(i64Length, i64Hi - i64Start);
    const int64_t i64ScanData = mfScanDataStart(at(i64Start), i64Held);
    if (i64ScanData < 0)
        return finish(EReassembly::NotHandled, "not a baseline picture whose scan starts in its first bytes");
    SJpegStreamFacts sFacts;
    if (i64Held == i64Length) {
        const std::vector<unsigned char> vWhole(at(i64Start), at(i64Start) + i64Length);
        if (decodeReduced(vWhole, &sFacts) && sFacts.bComplete && sFacts.i64PictureLength == i64Length)
            return finish(EReassembly::NotBroken, "the picture decodes whole as it lies");
    }

    // Where a 0xFF breaks the coding, in ascending order, so that a stretch
    // is checked by one search. Foreign bytes hold about one such pair in 260;
    // a count per byte would take four times the window.
    std::vector<uint32_t> vBad;
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (breaksCoding(&w[i]))
            vBad.push_back(uint32_t(i));
    const auto clean = [&](int64_t i64From, int64_t i64To) { // no pair starts in [from, to)
        const auto it = std::lower_bound(vBad.begin(), vBad.end(), uint32_t(i64From - i64Lo));
        return it == vBad.end() || int64_t(*it) >= i64To - i64Lo;
    };
    // The first piece ends at the latest where its coding first breaks.
    int64_t i64FirstBad = i64Start + i64Held;
    for (int64_t i = i64Start + i64ScanData; i + 1 < i64Start + i64Held; ++i)
        if (breaksCoding(at(i))) {
            i64FirstBad = i;
            break;
        }
    const auto claimed = [&](int64_t i64From, int64_t i64To) {
        for (const auto &r : vClaimed)
            if (r.first < i64To && i64From < r.second)
                return true;
        return false;
    };

    struct SJoin
    {
        int64_t i64Break, i64Second;
    };
    std::vector<SJoin> vJoins;
    // The latest breaks first: foreign bytes mostly show within a few bytes,
    // so the true break is nearly always the last one the coding allows.
    const int64_t i64FirstBreak = boundaryFrom(i64Start + i64ScanData + 1);
    const int64_t i64LastBreak = std::min(i64FirstBad + 1, i64Start + i64Length - 2);
    for (int64_t b = i64LastBreak - ((i64LastBreak - i64Base) % C + C) % C; b >= i64FirstBreak; b -= C) {
        const int64_t i64Rest = i64Length - (b - i64Start);
        const auto consider = [&](int64_t x) {
            const int64_t e = x + i64Rest;
            if (x < i64Lo || e > i64Hi || *at(e - 2) != 0xFF || *at(e - 1) != 0xD9 || !clean(x, e - 2))
                return;
            if (*at(b - 1) == 0xFF && *at(x) != 0x00 && (*at(x) < 0xD0 || *at(x) > 0xD7))
                return;
            if (!claimed(x, e))
                vJoins.push_back({b, x});
        };
        for (int64_t x = boundaryFrom(b + C); x <= b + i64After && x + i64Rest <= i64Hi; x += C)
            consider(x);
        for (int64_t x = boundaryFrom(i64FileStart - i64Before - i64Rest); x + i64Rest <= i64FileStart; x += C)
            consider(x);
    }
    if (vJoins.empty())
        return finish(EReassembly::NoCandidate, "no run of clusters continues the picture to its end");

    // Each join that decodes whole, with how well it continues the picture.
    struct SScored
    {
        int64_t i64Break, i64Second;
        double dSeam, dNatural;
    };
    std::vector<SScored> vScored;
    std::map<int64_t, QImage> mapFirstAlone;
    int32_t i32Decodes = 0;
    bool bSpent = false;
    for (const SJoin &j : vJoins) {
        if (i32Decodes + 2 > sBudget.i32MaxDecodes) {
            bSpent = true;
            break;
        }
        const int64_t i64First = j.i64Break - i64Start;
        std::vector<unsigned char> v(at(i64Start), at(i64Start) + i64First);
        if (!mapFirstAlone.count(j.i64Break)) {
            ++i32Decodes;
            mapFirstAlone[j.i64Break] = decodeReduced(v, &sFacts) ? sFacts.qReduced : QImage();
        }
        v.insert(v.end(), at(j.i64Second), at(j.i64Second) + (i64Length - i64First));
        ++i32Decodes;
        ++s.i32Runs;
        if (!decodeReduced(v, &sFacts) || !sFacts.bComplete || sFacts.i64PictureLength != i64Length)
            continue;
        double dSeam = 0, dNatural = 0;
        if (!seamOf(sFacts.qReduced, mapFirstAlone[j.i64Break], &dSeam, &dNatural))
            continue;
        vScored.push_back({j.i64Break, j.i64Second, dSeam, dNatural});
    }
    if (vScored.empty())
        return finish(bSpent ? EReassembly::BudgetSpent : EReassembly::NoCandidate,
                      bSpent ? "the search stopped at its budget" : "no join decodes the picture whole");
    std::sort(vScored.begin(), vScored.end(), [](const SScored &a, const SScored &b) { return a.dSeam < b.dSeam; });
    const SScored &best = vScored[0];
    s.i64Break = best.i64Break;
    s.dNatural = best.dNatural;
    s.dBest = best.dSeam;
    s.dNext = vScored.size() > 1 ? vScored[1].dSeam : -1;
    if (best.dSeam > PLAUSIBLE_FACTOR * best.dNatural + PLAUSIBLE_SLACK)
        return finish(EReassembly::Ambiguous, "the best join does not continue the picture");
    if (vScored.size() > 1 && vScored[1].dSeam < MARGIN_FACTOR * best.dSeam + MARGIN_SLACK)
        return finish(EReassembly::Ambiguous, "two joins continue the picture about as well");
    if (bSpent)
        return finish(EReassembly::BudgetSpent, "the search stopped at its budget before every join was tried");
    const int64_t i64First = best.i64Break - i64Start;
    s.vPieces = {{i64Start, best.i64Break}, {best.i64Second, best.i64Second + (i64Length - i64First)}};
    return finish(EReassembly::Reassembled, std::string());
}
