#pragma once
// Reads of one source by a search for a file's pieces, counted against the
// file's budget: a read the budget cannot pay for is refused and leaves the
// budget marked spent, so that the search can say why it stopped.

#include <cstdint>

class CBudgetedSource
{
public:
    // *pRead counts every byte read, against i64Budget.
    CBudgetedSource(const char *pPath, int64_t i64Budget, int64_t *pRead);
    ~CBudgetedSource();
    CBudgetedSource(const CBudgetedSource &) = delete;
    CBudgetedSource &operator=(const CBudgetedSource &) = delete;

    bool mfOpen() const { return m_iFd >= 0 && m_i64Size > 0; }
    int64_t mfSize() const { return m_i64Size; }
    bool mfBudgetSpent() const { return m_bSpent; }
    int64_t mfLeft() const { return m_i64Budget - *m_pRead; }
    void mfAllow(int64_t i64Budget) { m_i64Budget = i64Budget; }
    // All of [i64At, +n) of the source, or false.
    bool mfRead(int64_t i64At, unsigned char *p, int64_t n);

private:
    int m_iFd = -1;
    int64_t m_i64Size = 0;
    int64_t m_i64Budget;
    int64_t *m_pRead;
    bool m_bSpent = false;
};
