#include "ctilereassembler.h"

#include "RawFile/cbudgetedsource.h"
#include "RawFile/closslessjpeg.h"
#include "RawFile/crawdatachecker.h"

#include <algorithm>
#include <cstring>

namespace
{
// The source is scanned for tile headers this much at a time, each chunk
// read with one longest tile more so that a tile starting in it ends in it.
constexpr int64_t SCAN_CHUNK = 16LL * 1024 * 1024;
// Tiles after a join that must decode for it to beat another join.
constexpr int32_t LOOK_AHEAD_TILES = 4;
// A frame header longer than this is no camera's tile.
constexpr int64_t MAX_SIGNATURE = 64;

SReassembly done(SReassembly s, EReassembly e, const std::string &strWhy)
{
    s.eResult = e;
    s.strWhy = strWhy;
    s.vPieces.clear();
    return s;
}

// One piece: file bytes from i64File on lie at i64Source, up to where the
// next piece starts in the file.
struct SPiece
{
    int64_t i64File;
    int64_t i64Source;
};
using Pieces = std::vector<SPiece>;

bool readThrough(CBudgetedSource &reader, const Pieces &vPieces, int64_t i64File, unsigned char *p, int64_t n)
{
    while (n > 0) {
        size_t k = vPieces.size() - 1;
        while (k > 0 && vPieces[k].i64File > i64File)
            --k;
        const int64_t i64PieceEnd = k + 1 < vPieces.size() ? vPieces[k + 1].i64File : INT64_MAX;
        const int64_t i64Take = std::min(n, i64PieceEnd - i64File);
        if (!reader.mfRead(vPieces[k].i64Source + (i64File - vPieces[k].i64File), p, i64Take))
            return false;
        i64File += i64Take;
        p += i64Take;
        n -= i64Take;
    }
    return true;
}

bool overlaps(const std::vector<std::pair<int64_t, int64_t>> &vRanges, int64_t a, int64_t b)
{
    return std::any_of(vRanges.begin(), vRanges.end(),
                       [&](const std::pair<int64_t, int64_t> &r) { return r.first < b && a < r.second; });
}

// Source ranges the pieces hold, the last one up to i64LastEnd in the file.
std::vector<std::pair<int64_t, int64_t>> sourceRanges(const Pieces &vPieces, int64_t i64LastEnd)
{
    std::vector<std::pair<int64_t, int64_t>> v;
    for (size_t k = 0; k < vPieces.size(); ++k) {
        const int64_t i64End = k + 1 < vPieces.size() ? vPieces[k + 1].i64File : i64LastEnd;
        v.push_back({vPieces[k].i64Source, vPieces[k].i64Source + (i64End - vPieces[k].i64File)});
    }
    return v;
}

// A frame header met in the source, with where its stream's end marker and
// the fill after it end, counted from its start (-1 when no end is in reach).
struct SHeaderSeen
{
    int64_t i64At;
    int64_t i64StreamEnd;
    int64_t i64FillEnd;
};

// Every place in [i64From, i64To) of the source where vSignature (a tile's
// start marker and frame header) stands. In entropy-coded data a 0xFF is
// always followed by 0x00, so the first end marker after the header closes
// its stream.
bool scanHeaders(CBudgetedSource &reader, int64_t i64From, int64_t i64To, const std::vector<unsigned char> &vSignature,
                 int64_t i64LongestTile, std::vector<SHeaderSeen> *pSeen)
{
    std::vector<unsigned char> vBuffer;
    for (int64_t i64At = i64From; i64At < i64To; i64At += SCAN_CHUNK) {
        const int64_t i64Here = std::min(SCAN_CHUNK, i64To - i64At);
        const int64_t i64Read = std::min(i64Here + i64LongestTile, reader.mfSize() - i64At);
        vBuffer.resize(size_t(i64Read));
        if (!reader.mfRead(i64At, vBuffer.data(), i64Read))
            return false;
        const unsigned char *p = vBuffer.data();
        const int64_t n = int64_t(vSignature.size());
        for (int64_t k = 0; k < i64Here; ++k) {
            const void *pHit = std::memchr(p + k, 0xFF, size_t(i64Here - k));
            if (!pHit)
                break;
            k = static_cast<const unsigned char *>(pHit) - p;
            if (k + n > i64Read || std::memcmp(p + k, vSignature.data(), size_t(n)) != 0)
                continue;
            int64_t e = k + n;
            const int64_t i64Limit = std::min(i64Read, k + i64LongestTile);
            while (e + 1 < i64Limit && !(p[e] == 0xFF && p[e + 1] == 0xD9))
                ++e;
            if (e + 1 >= i64Limit) {
                // A tile cut by a later break: no end of its own in reach.
                pSeen->push_back({i64At + k, -1, -1});
                continue;
            }
            int64_t i64Fill = e + 2;
            if (i64Fill < i64Read && (p[i64Fill] == 0x00 || p[i64Fill] == 0xFF)) {
                const unsigned char u = p[i64Fill];
                while (i64Fill < i64Read && p[i64Fill] == u)
                    ++i64Fill;
            }
            pSeen->push_back({i64At + k, e + 2 - k, i64Fill - k});
        }
    }
    return true;
}
} // namespace

const SArwRawData *CTileReassembler::mfTiledLossless(const SArwLayout &sLayout)
{
    const SArwRawData *pFound = nullptr;
    for (const SArwRawData &r : sLayout.vRawData) {
        if (!CArwContainer::mfIsRawImage(r))
            continue;
        if (pFound || !r.bTiled
            || CRawDataChecker::mfCodingOf(r, r.vRegions.front().i64End - r.vRegions.front().i64Start)
                   != CRawDataChecker::ECoding::LosslessJpeg)
            return nullptr;
        pFound = &r;
    }
    return pFound;
}

SReassembly CTileReassembler::mfSearch(const char *pPath, int64_t i64Header, const SArwLayout &sLayout,
                                       const SClusterGeometry &sGeometry,
                                       const std::vector<std::pair<int64_t, int64_t>> &vClaimed,
                                       const SReassemblyBudget &sBudget, SReassembly s)
{
    const SArwRawData *pRaw = mfTiledLossless(sLayout);
    if (!pRaw)
        return done(s, EReassembly::NotHandled, "the raw data is not in lossless compressed tiles");
    CBudgetedSource reader(pPath, sBudget.i64MaxBytesReadUnjudged, &s.i64BytesRead);
    if (!reader.mfOpen())
        return done(s, EReassembly::Unreadable, "the source cannot be read");
    std::vector<SArwRegion> vTiles = pRaw->vRegions;
    std::sort(vTiles.begin(), vTiles.end(),
              [](const SArwRegion &a, const SArwRegion &b) { return a.i64Start < b.i64Start; });
    int64_t i64LongestTile = 0;
    for (size_t k = 0; k < vTiles.size(); ++k) {
        i64LongestTile = std::max(i64LongestTile, vTiles[k].i64End - vTiles[k].i64Start);
        if (k > 0 && vTiles[k].i64Start < vTiles[k - 1].i64End)
            return done(s, EReassembly::NotHandled, "the container's tiles overlap");
    }
    if (i64LongestTile > CRawDataChecker::MAX_TILE_BYTES)
        return done(s, EReassembly::NotHandled, "a tile is longer than any camera writes");
    const int64_t i64Length = sLayout.i64End;
    int64_t i64Cluster = sGeometry.i64ClusterSize, i64Data = sGeometry.i64DataOffset;
    if (i64Cluster <= 0) {
        // Every usual cluster size is a multiple of the smallest: its
        // boundaries include theirs.
        i64Cluster = CRawReassembler::MIN_CLUSTER;
        i64Data = i64Header % i64Cluster;
    }
    if (i64Header < i64Data || (i64Header - i64Data) % i64Cluster != 0)
        return done(s, EReassembly::NotHandled, "the file does not start on a cluster boundary");
    const auto aligned = [&](int64_t i64Source) {
        return i64Source >= i64Data && (i64Source - i64Data) % i64Cluster == 0;
    };

    Pieces vPieces{{0, i64Header}};
    std::vector<unsigned char> vTile(static_cast<size_t>(i64LongestTile));
    // Reads tile t through the pieces and decodes it; *pRead false when the
    // source would not give its bytes.
    const auto proved = [&](const Pieces &v, size_t t, SLosslessFrame *pFrame, bool *pRead) {
        const int64_t n = vTiles[t].i64End - vTiles[t].i64Start;
        *pRead = readThrough(reader, v, vTiles[t].i64Start, vTile.data(), n);
        return *pRead && CRawDataChecker::mfLosslessRegionWhole(vTile.data(), n, *pRaw, pFrame);
    };
    const auto failed = [&](EReassembly e, const std::string &strWhy) {
        return done(s, reader.mfBudgetSpent() ? EReassembly::BudgetSpent : e,
                    reader.mfBudgetSpent() ? "the search read as much as its budget allows" : strWhy);
    };

    // The first tile's start marker and frame header: every tile of the
    // file begins with the same bytes.
    std::vector<unsigned char> vSignature;
    {
        unsigned char a[MAX_SIGNATURE];
        const int64_t n = std::min<int64_t>(MAX_SIGNATURE, vTiles[0].i64End - vTiles[0].i64Start);
        if (n < 6 || !readThrough(reader, vPieces, vTiles[0].i64Start, a, n))
            return failed(EReassembly::Unreadable, "the first tile cannot be read");
        const int64_t i64Frame = 4 + (int64_t(a[4]) << 8 | a[5]);
        if (a[0] != 0xFF || a[1] != 0xD8 || a[2] != 0xFF || a[3] != 0xC3 || i64Frame > n)
            return done(s, EReassembly::NotHandled, "the first tile's header is not where the container says");
        vSignature.assign(a, a + i64Frame);
    }

    std::vector<SHeaderSeen> vSeen;
    int64_t i64ScanFrom = -1, i64ScanTo = -1; // the stretch whose headers vSeen holds
    int64_t i64GoodEnd = vTiles[0].i64Start;  // in the file: all before it holds
    for (size_t i = 0; i < vTiles.size();) {
        SLosslessFrame sFrame;
        bool bRead = false;
        if (proved(vPieces, i, &sFrame, &bRead)) {
            i64GoodEnd = vTiles[i].i64End;
            ++i;
            continue;
        }
        // A file whose first piece is taken to run on past the source's end
        // (its chain is gone) breaks there: its rest lies elsewhere.
        const int64_t i64SourceEnds = vPieces.back().i64File + (reader.mfSize() - vPieces.back().i64Source);
        const bool bPastTheEnd = !bRead && !reader.mfBudgetSpent() && vTiles[i].i64End > i64SourceEnds;
        if (!bRead && !bPastTheEnd)
            return failed(EReassembly::Unreadable, "a tile's bytes cannot be read");
        const int64_t i64FailedAt = bPastTheEnd ? std::max(vTiles[i].i64Start, i64SourceEnds)
                                                : vTiles[i].i64Start + std::max<int64_t>(sFrame.i64Reached, 0);
        if (s.i64Break < 0)
            s.i64Break = vPieces.back().i64Source + (i64FailedAt - vPieces.back().i64File);
        if (int32_t(vPieces.size()) >= MAX_PIECES)
            return done(s, EReassembly::NoCandidate, "the file lies in more pieces than are looked for");
        if (i64ScanFrom < 0) {
            i64ScanFrom = std::max<int64_t>(0, i64Header - sBudget.i64ReachBefore);
            i64ScanTo = std::min(reader.mfSize(), i64Header + i64Length + sBudget.i64ReachAfter);
            if (!scanHeaders(reader, i64ScanFrom, i64ScanTo, vSignature, i64LongestTile, &vSeen))
                return failed(EReassembly::Unreadable, "reading the source around the file failed");
        }

        // The next piece starts at a cluster boundary F of the file, between
        // what holds and where the decode failed; the first tile header
        // after F is tile i's own (F before it) or the next one's.
        // Headers whose stream ends as tile j's byte count says are tried
        // first; when the next tile is itself cut by a later break, its end
        // lies elsewhere and every header in place is tried.
        std::vector<SPiece> vJoins;
        for (int32_t i32Reach = 0; i32Reach < 2 && vJoins.empty(); ++i32Reach) {
            // A quick format or a camera that filled gaps may have put the rest
            // anywhere: no join near the file widens the search to the source.
            if (i32Reach == 1) {
                if (i64ScanFrom == 0 && i64ScanTo == reader.mfSize())
                    break;
                if (!scanHeaders(reader, 0, i64ScanFrom, vSignature, i64LongestTile, &vSeen)
                    || !scanHeaders(reader, i64ScanTo, reader.mfSize(), vSignature, i64LongestTile, &vSeen))
                    return failed(EReassembly::Unreadable, "reading the source failed");
                i64ScanFrom = 0;
                i64ScanTo = reader.mfSize();
            }
            for (int32_t i32Pass = 0; i32Pass < 2 && vJoins.empty(); ++i32Pass)
                for (size_t j = i; j <= i + 1 && j < vTiles.size(); ++j) {
                    const int64_t i64Low = std::max(j == i ? i64GoodEnd : vTiles[i].i64Start, vPieces.back().i64File);
                    const int64_t i64High = j == i ? vTiles[i].i64Start : std::min(i64FailedAt, vTiles[i].i64End - 1);
                    const int64_t n = vTiles[j].i64End - vTiles[j].i64Start;
                    for (int64_t F = (i64Low / i64Cluster + 1) * i64Cluster; F <= i64High; F += i64Cluster) {
                        const std::vector<std::pair<int64_t, int64_t>> vHeld = sourceRanges(vPieces, F);
                        for (const SHeaderSeen &h : vSeen) {
                            const bool bLengthFits = h.i64StreamEnd > 0 && h.i64StreamEnd <= n && n <= h.i64FillEnd;
                            if (bLengthFits != (i32Pass == 0))
                                continue;
                            const int64_t p = h.i64At - (vTiles[j].i64Start - F);
                            if (!aligned(p) || overlaps(vClaimed, p, h.i64At + n) || overlaps(vHeld, p, h.i64At + n))
                                continue;
                            if (++s.i32Runs > sBudget.i32MaxRuns)
                                return done(s, EReassembly::BudgetSpent,
                                            "the search tried as many joins as its budget allows");
                            Pieces vTry = vPieces;
                            vTry.push_back({F, p});
                            SLosslessFrame sTry;
                            if (proved(vTry, i, &sTry, &bRead))
                                vJoins.push_back({F, p});
                            else if (reader.mfBudgetSpent())
                                return failed(EReassembly::BudgetSpent, std::string());
                        }
                    }
                }
        }
        if (vJoins.empty())
            return failed(EReassembly::NoCandidate,
                          "no run of clusters continues tile " + std::to_string(i) + " of the raw data");
        if (vJoins.size() > 1) {
            // The tiles after the join decide between joins that both hold.
            std::vector<int32_t> vHolding;
            for (const SPiece &join : vJoins) {
                Pieces vTry = vPieces;
                vTry.push_back(join);
                int32_t i32Holding = 0;
                for (size_t t = i + 1; t < vTiles.size() && i32Holding < LOOK_AHEAD_TILES; ++t, ++i32Holding) {
                    SLosslessFrame sTry;
                    if (!proved(vTry, t, &sTry, &bRead))
                        break;
                }
                vHolding.push_back(i32Holding);
            }
            const int32_t i32Best = *std::max_element(vHolding.begin(), vHolding.end());
            if (std::count(vHolding.begin(), vHolding.end(), i32Best) > 1)
                return done(s, EReassembly::Ambiguous,
                            "two runs of clusters continue tile " + std::to_string(i) + " equally well");
            vJoins = {vJoins[size_t(std::max_element(vHolding.begin(), vHolding.end()) - vHolding.begin())]};
        }
        vPieces.push_back(vJoins.front());
    }
    if (vPieces.size() == 1)
        return done(s, EReassembly::NotBroken, "every tile decodes where the container says");
    const std::vector<std::pair<int64_t, int64_t>> vRanges = sourceRanges(vPieces, i64Length);
    for (size_t k = 0; k < vRanges.size(); ++k)
        if (vRanges[k].second > reader.mfSize() || (k > 0 && overlaps(vClaimed, vRanges[k].first, vRanges[k].second)))
            return done(s, EReassembly::NoCandidate, "the file's last piece runs into another file or past the source");
    s.vPieces = vRanges;
    s.strWhy.clear();
    return s;
}
