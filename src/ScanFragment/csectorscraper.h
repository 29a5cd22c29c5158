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

    struct SBudget
    {
        int64_t i64Reads = DEFAULT_READ_BUDGET;
        int64_t i64TimeNs = DEFAULT_TIME_BUDGET_NS;
    };

    // pStop, when set, ends the scraping after the read under way.
    CSectorScraper(KVBCIOSystemDevice *pDevice, const SBudget &sBudget, const std::atomic<bool> *pStop);

    // Fills pDest with the i64Length bytes at i64Offset: what can be read is
    // read, the rest is zero and listed in mfUnreadable(). Sectors left
    // untried because the budget ran out or a stop came count as unreadable.
    void mfRead(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);

    // Unreadable byte ranges [first, second), ascending and merged.
    const std::vector<std::pair<int64_t, int64_t>> &mfUnreadable() const { return m_vUnreadable; }
    int64_t mfReads() const { return m_i64Reads; }
    int64_t mfTimeNs() const { return m_i64TimeNs; }
    bool mfBudgetSpent() const;

private:
    // Reads [i64Offset, +i64Length) into pDest; returns the readable prefix.
    int64_t mfReadOnce(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    void mfScrapePiece(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    void mfGiveUp(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);

    KVBCIOSystemDevice *m_pDevice;
    SBudget m_sBudget;
    const std::atomic<bool> *m_pStop;
    int64_t m_i64Reads = 0;
    int64_t m_i64TimeNs = 0;
    std::vector<std::pair<int64_t, int64_t>> m_vUnreadable;
};
