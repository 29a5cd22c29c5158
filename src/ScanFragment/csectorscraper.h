#pragma once
// Reads a stretch of a failing source again, in shrinking pieces down to
// single sectors, so that every sector that can still be read is read and
// only those that stay unreadable are left as zeros. Bounded by a number of
// reads and a time per source, and by a stop request checked between reads.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

struct KVBCIOSystemDevice;

class CSectorScraper
{
public:
    static constexpr int64_t SECTOR_SIZE = 512;
    // First pieces tried; a piece that fails is halved until single sectors.
    static constexpr int64_t PIECE_SIZE = 64 * 1024;
    // Per source: a dying card must not hold the scan for hours.
    static constexpr int64_t DEFAULT_READ_BUDGET = 200000;
    static constexpr int64_t DEFAULT_TIME_BUDGET_NS = 300LL * 1000 * 1000 * 1000;

    using Ranges = std::vector<std::pair<int64_t, int64_t>>;

    struct SBudget
    {
        int64_t i64Reads = DEFAULT_READ_BUDGET;
        int64_t i64TimeNs = DEFAULT_TIME_BUDGET_NS;
    };

    // Both lists as one, ascending and merged, cut at i64Limit.
    static Ranges mfMerged(const Ranges &vA, const Ranges &vB, int64_t i64Limit = INT64_MAX);

    // pStop, when set, ends the scraping after the read under way.
    // vKnownUnreadable: ranges an earlier run already found unreadable,
    // ascending; they are not tried again.
    CSectorScraper(KVBCIOSystemDevice *pDevice, const SBudget &sBudget, const std::atomic<bool> *pStop,
                   Ranges vKnownUnreadable = Ranges());

    // Fills pDest with the i64Length bytes at i64Offset: what can be read is
    // read, the rest is zero. Sectors that failed, and those left untried
    // because the budget ran out or the source ended, are listed in
    // mfUnreadable(); those left untried because of a stop are not (a
    // resumed scan tries them), but mfInterrupted() then says the bytes are
    // not the source's.
    void mfRead(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);

    // Unreadable byte ranges found by this object [first, second), ascending
    // and merged; the known ones given at construction are not among them.
    const Ranges &mfUnreadable() const { return m_vUnreadable; }
    int64_t mfReads() const { return m_i64Reads; }
    int64_t mfTimeNs() const { return m_i64TimeNs; }
    bool mfBudgetSpent() const;
    // A stop left bytes untried.
    bool mfInterrupted() const { return m_bInterrupted; }
    // Where the source ends now when a read found it shorter than before
    // (0: it can no longer be read at all); -1 while it did not.
    int64_t mfSourceEnd() const { return m_i64SourceEnd; }

private:
    bool mfStopped() const { return m_pStop && *m_pStop; }
    // Reads [i64Offset, +i64Length) into pDest; returns the readable prefix.
    int64_t mfReadOnce(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    void mfReadAround(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    void mfScrapePiece(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    void mfGiveUp(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    // After a failed read at i64Offset: true when the source now ends there.
    bool mfSourceEndedBefore(int64_t i64Offset);

    KVBCIOSystemDevice *m_pDevice;
    SBudget m_sBudget;
    const std::atomic<bool> *m_pStop;
    Ranges m_vKnown;
    int64_t m_i64Reads = 0;
    int64_t m_i64TimeNs = 0;
    bool m_bInterrupted = false;
    int64_t m_i64SourceEnd = -1;
    Ranges m_vUnreadable;
};
