#include "csectorscraper.h"

#include "DeviceLibrary/kvbdevice.h"
#include "ScanFragment/steadyclock.h"

#include <algorithm>
#include <cstring>

CSectorScraper::CSectorScraper(KVBCIOSystemDevice *pDevice, const SBudget &sBudget, const std::atomic<bool> *pStop,
                               Ranges vKnownUnreadable)
    : m_pDevice(pDevice)
    , m_sBudget(sBudget)
    , m_pStop(pStop)
    , m_vKnown(std::move(vKnownUnreadable))
{
}

CSectorScraper::Ranges CSectorScraper::mfMerged(const Ranges &vA, const Ranges &vB, int64_t i64Limit)
{
    Ranges v;
    for (const Ranges *pList : {&vA, &vB})
        for (const auto &r : *pList)
            if (r.first < std::min(r.second, i64Limit))
                v.emplace_back(r.first, std::min(r.second, i64Limit));
    std::sort(v.begin(), v.end());
    Ranges vMerged;
    for (const auto &r : v) {
        if (!vMerged.empty() && vMerged.back().second >= r.first)
            vMerged.back().second = std::max(vMerged.back().second, r.second);
        else
            vMerged.push_back(r);
    }
    return vMerged;
}

bool CSectorScraper::mfBudgetSpent() const
{
    return m_i64Reads >= m_sBudget.i64Reads || m_i64TimeNs >= m_sBudget.i64TimeNs || mfStopped();
}

bool CSectorScraper::mfSourceEndedBefore(int64_t i64Offset)
{
    if (m_i64SourceEnd < 0) {
        // A card pulled out or a file cut short fails every read from here
        // on; rather than spend the budget on it, say where it ends now.
        const int64_t i64Size = KVBfIOSystemDevice_size(m_pDevice);
        if (i64Size > i64Offset)
            return false;
        m_i64SourceEnd = std::max<int64_t>(0, i64Size);
    }
    return i64Offset >= m_i64SourceEnd;
}

int64_t CSectorScraper::mfReadOnce(unsigned char *pDest, int64_t i64Offset, int64_t i64Length)
{
    const int64_t t0 = nowNs();
    int64_t i64Done = 0;
    while (i64Done < i64Length && !mfBudgetSpent()) {
        ++m_i64Reads;
        const int64_t n = KVBfIOSystemDevice_read_uncached(m_pDevice, pDest + i64Done, i64Offset + i64Done,
                                                           static_cast<uint32_t>(i64Length - i64Done));
        if (n <= 0)
            break;
        i64Done += n;
    }
    m_i64TimeNs += nowNs() - t0;
    return i64Done;
}

void CSectorScraper::mfGiveUp(unsigned char *pDest, int64_t i64Offset, int64_t i64Length)
{
    if (i64Length <= 0)
        return;
    std::memset(pDest, 0, size_t(i64Length));
    // Not tried because of a stop: not known to be unreadable.
    if (mfStopped() && m_i64Reads < m_sBudget.i64Reads && m_i64TimeNs < m_sBudget.i64TimeNs) {
        m_bInterrupted = true;
        return;
    }
    // Pieces are scraped out of order; only a range that this one continues
    // is extended here, the rest are merged once sorted.
    if (!m_vUnreadable.empty() && m_vUnreadable.back().first <= i64Offset && m_vUnreadable.back().second >= i64Offset)
        m_vUnreadable.back().second = std::max(m_vUnreadable.back().second, i64Offset + i64Length);
    else
        m_vUnreadable.emplace_back(i64Offset, i64Offset + i64Length);
}

void CSectorScraper::mfScrapePiece(unsigned char *pDest, int64_t i64Offset, int64_t i64Length)
{
    while (i64Length > 0) {
        if (mfBudgetSpent() || (m_i64SourceEnd >= 0 && i64Offset >= m_i64SourceEnd)) {
            mfGiveUp(pDest, i64Offset, i64Length);
            return;
        }
        const int64_t m = mfReadOnce(pDest, i64Offset, i64Length);
        if (m >= i64Length)
            return;
        // Go on from the first sector the read did not deliver whole.
        const int64_t i64Skip = m / SECTOR_SIZE * SECTOR_SIZE;
        pDest += i64Skip;
        i64Offset += i64Skip;
        i64Length -= i64Skip;
        if (i64Length <= SECTOR_SIZE) {
            mfGiveUp(pDest, i64Offset, i64Length);
            return;
        }
        if (i64Skip > 0)
            continue; // the rest gets a read of its own first
        // Nothing at the start of this piece: halve it, on sector bounds.
        const int64_t i64Half = std::max<int64_t>(SECTOR_SIZE, (i64Length / 2) / SECTOR_SIZE * SECTOR_SIZE);
        mfScrapePiece(pDest, i64Offset, i64Half);
        pDest += i64Half;
        i64Offset += i64Half;
        i64Length -= i64Half;
    }
}

void CSectorScraper::mfRead(unsigned char *pDest, int64_t i64Offset, int64_t i64Length)
{
    // What an earlier run found unreadable stays zero untried; the rest is
    // read in the gaps between.
    int64_t i64At = i64Offset;
    const int64_t i64End = i64Offset + i64Length;
    for (const auto &known : m_vKnown) {
        if (known.second <= i64At)
            continue;
        if (known.first >= i64End)
            break;
        if (known.first > i64At)
            mfReadAround(pDest + (i64At - i64Offset), i64At, known.first - i64At);
        const int64_t i64KnownEnd = std::min(known.second, i64End);
        std::memset(pDest + (std::max(known.first, i64At) - i64Offset), 0,
                    size_t(i64KnownEnd - std::max(known.first, i64At)));
        i64At = i64KnownEnd;
    }
    if (i64At < i64End)
        mfReadAround(pDest + (i64At - i64Offset), i64At, i64End - i64At);
}

void CSectorScraper::mfReadAround(unsigned char *pDest, int64_t i64Offset, int64_t i64Length)
{
    // Whole pieces first, so that everything readable around a dead stretch
    // is read before the budget goes into splitting failed pieces.
    std::vector<std::pair<int64_t, int64_t>> vFailed;
    for (int64_t i64At = 0; i64At < i64Length; i64At += PIECE_SIZE) {
        const int64_t i64Piece = std::min(PIECE_SIZE, i64Length - i64At);
        const bool bEnded = m_i64SourceEnd >= 0 && i64Offset + i64At >= m_i64SourceEnd;
        const int64_t m = mfBudgetSpent() || bEnded ? 0 : mfReadOnce(pDest + i64At, i64Offset + i64At, i64Piece);
        if (m < i64Piece)
            vFailed.emplace_back(i64At, i64Piece);
        if (m < i64Piece && !bEnded && !mfBudgetSpent())
            mfSourceEndedBefore(i64Offset + i64At + m);
    }
    // Then the failed pieces in shrinking parts: those at the edges of a run
    // of failed pieces first, since a dead stretch's inside rarely yields.
    std::vector<size_t> vOrder;
    std::vector<size_t> vInside;
    for (size_t i = 0; i < vFailed.size(); ++i) {
        const bool bEdge = i == 0 || i + 1 == vFailed.size() || vFailed[i - 1].first + PIECE_SIZE != vFailed[i].first
                           || vFailed[i].first + PIECE_SIZE != vFailed[i + 1].first;
        (bEdge ? vOrder : vInside).push_back(i);
    }
    vOrder.insert(vOrder.end(), vInside.begin(), vInside.end());
    for (size_t i : vOrder) {
        const auto sPiece = vFailed[i];
        mfScrapePiece(pDest + sPiece.first, i64Offset + sPiece.first, sPiece.second);
    }
    // Pieces scraped out of order leave their ranges unsorted.
    m_vUnreadable = mfMerged(m_vUnreadable, {});
}
