/*
 * Keeps, for the current item only, what the scan's first pass read: the byte stretches
 * classified, and ascending sector lists of file starts, container headers, accepted picture
 * starts and runs that break the maker's coding, all behind one mutex. The scan thread calls
 * mfBeginItem, then mfNoteRead for each read and mfNoteExamined as classification advances, plus
 * mfNoteStart for accepted pictures. mfJudge, mfFindHeaders and mfSince answer from these lists,
 * and the two verdicts give Unknown unless the path matches and one seen stretch covers the whole
 * range. Out-of-order input or more than MAX_ENTRIES entries drops everything, so only later reads
 * count.
 */
#include "crawdatafacts.h"

#include "RawFile/carwcontainer.h"
#include "RawFile/crawsectorrules.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

void CRawDataFacts::mfBeginItem(const char *pPath)
{
    QMutexLocker locker(&m_mutex);
    // Only the pointer is stored, so the path string must outlive the item's queries; lookups
    // compare the pointer first and then the characters.
    m_pPath = pPath;
    mfForgetLocked();
}

void CRawDataFacts::mfForgetLocked()
{
    m_vSeen.clear();
    m_vFileStarts.clear();
    m_vHeaderStarts.clear();
    m_vPictureStarts.clear();
    m_vCodingBreaks.clear();
    // -1 means no read to continue, so the next aligned read opens a new stretch.
    m_i64ReadEnd = -1;
}

void CRawDataFacts::mfNoteRead(int64_t i64Offset, const unsigned char *pData, int64_t i64Length)
{
    if (i64Length <= 0)
        return;
    // Classified outside the lock: a whole read costs some milliseconds.
    std::vector<int64_t> vFileStarts, vHeaderStarts;
    std::vector<std::pair<int64_t, int64_t>> vBreaks;
    // An unaligned read is not classified at all; below it only opens a stretch that stays empty.
    const bool bAligned = i64Offset % SECTOR == 0;
    for (int64_t i64At = 0; bAligned && i64At + SECTOR <= i64Length; i64At += SECTOR) {
        const int64_t i64Sector = (i64Offset + i64At) / SECTOR;
        // A container header is kept as both a file start and a header start; other file starts go
        // only to the file starts.
        if (CArwContainer::mfIsTiffHeader(pData + i64At)) {
            vFileStarts.push_back(i64Sector);
            vHeaderStarts.push_back(i64Sector);
        } else if (CRawSectorRules::mfStartsFile(pData + i64At)) {
            vFileStarts.push_back(i64Sector);
        }
        if (CRawSectorRules::mfBreaksMakerCoding(pData + i64At)) {
            // Consecutive breaking sectors merge into one run, e.g. sectors 10, 11 and 12 give
            // [10, 13).
            if (!vBreaks.empty() && vBreaks.back().second == i64Sector)
                ++vBreaks.back().second;
            else
                vBreaks.push_back({i64Sector, i64Sector + 1});
        }
    }

    QMutexLocker locker(&m_mutex);
    // The lists are kept in ascending order; a read behind them (which the
    // first pass never makes) starts them over.
    if (!m_vSeen.empty() && i64Offset < m_vSeen.back().second)
        mfForgetLocked();
    // A read continues the last stretch only when aligned and starting exactly at the last read's
    // end. A new stretch opens with second equal to first, so it vouches for nothing until
    // mfNoteExamined extends it.
    if (!bAligned || i64Offset != m_i64ReadEnd || m_vSeen.empty()) {
        // A new stretch: nothing seen lies between the last one and this.
        m_vSeen.push_back({i64Offset, i64Offset});
        if (!bAligned) {
            m_i64ReadEnd = -1; // a stretch that stays empty
            return;
        }
    }
    m_i64ReadEnd = i64Offset + i64Length;
    m_vFileStarts.insert(m_vFileStarts.end(), vFileStarts.begin(), vFileStarts.end());
    m_vHeaderStarts.insert(m_vHeaderStarts.end(), vHeaderStarts.begin(), vHeaderStarts.end());
    for (const auto &run : vBreaks) {
        // A run that continues the previous read's last run joins it: [40, 42) followed by [42,
        // 44) becomes [40, 44).
        if (!m_vCodingBreaks.empty() && m_vCodingBreaks.back().second == run.first)
            m_vCodingBreaks.back().second = run.second;
        else
            m_vCodingBreaks.push_back(run);
    }
    // The limit counts entries over all five lists together.
    if (m_vSeen.size() + m_vFileStarts.size() + m_vHeaderStarts.size() + m_vPictureStarts.size()
            + m_vCodingBreaks.size()
        > MAX_ENTRIES) {
        // Only what is read from here on will be judged from memory.
        mfForgetLocked();
    }
}

void CRawDataFacts::mfNoteStart(int64_t i64Offset)
{
    QMutexLocker locker(&m_mutex);
    const int64_t i64Sector = i64Offset / SECTOR;
    if (!m_vPictureStarts.empty() && m_vPictureStarts.back() > i64Sector) {
        // Out of order: what the lists say can no longer be trusted.
        mfForgetLocked();
    }
    // Two starts in one sector are kept once.
    if (m_vPictureStarts.empty() || m_vPictureStarts.back() < i64Sector)
        m_vPictureStarts.push_back(i64Sector);
}

void CRawDataFacts::mfNoteExamined(int64_t i64End)
{
    QMutexLocker locker(&m_mutex);
    // After an unaligned read m_i64ReadEnd is -1, so nothing is extended until an aligned read
    // follows.
    if (m_vSeen.empty() || m_i64ReadEnd < 0)
        return;
    // Positions past the last read are zeros standing in for what could
    // not be read; they vouch for nothing.
    m_vSeen.back().second = std::max(m_vSeen.back().second, std::min(i64End, m_i64ReadEnd));
}

bool CRawDataFacts::mfAnyIn(const std::vector<int64_t> &vSectors, int64_t i64First, int64_t i64Last)
{
    // Example: starts {5, 20} and sectors [8, 20): the bound lands on 20, which is not below 20,
    // so none lies inside.
    const auto it = std::lower_bound(vSectors.begin(), vSectors.end(), i64First);
    return it != vSectors.end() && *it < i64Last;
}

CRawDataFacts::EVerdict CRawDataFacts::mfJudge(const char *pPath, int64_t i64Start, int64_t i64End,
                                               bool bCodingRules) const
{
    if (!pPath || i64Start < 0 || i64Start % SECTOR != 0)
        return EVerdict::Unknown;
    // The end rounds down, so a partial last sector is left out: bytes [1024, 2000) judge sector 2
    // only.
    const int64_t i64First = i64Start / SECTOR, i64Last = i64End / SECTOR; // sectors [first, last)
    if (i64Last <= i64First)
        return EVerdict::Unknown;
    QMutexLocker locker(&m_mutex);
    if (!mfSeenLocked(pPath, i64First, i64Last))
        return EVerdict::Unknown;
    if (mfAnyIn(m_vFileStarts, i64First, i64Last) || mfAnyIn(m_vPictureStarts, i64First, i64Last))
        return EVerdict::Foreign;
    if (bCodingRules) {
        // The first run that ends after the range's first sector.
        const auto it = std::upper_bound(
            m_vCodingBreaks.begin(), m_vCodingBreaks.end(), i64First,
            [](int64_t i64Sector, const std::pair<int64_t, int64_t> &run) { return i64Sector < run.second; });
        // Runs ascend without overlap, so the first run ending after i64First is the only one that
        // can reach into the range. Example: runs [3, 5) and [9, 12), sectors [5, 9): the bound
        // finds [9, 12), whose start is not below 9, so Clean.
        if (it != m_vCodingBreaks.end() && it->first < i64Last)
            return EVerdict::Foreign;
    }
    return EVerdict::Clean;
}

bool CRawDataFacts::mfSeenLocked(const char *pPath, int64_t i64First, int64_t i64Last) const
{
    if (!m_pPath || (m_pPath != pPath && std::strcmp(m_pPath, pPath) != 0))
        return false;
    return std::any_of(m_vSeen.begin(), m_vSeen.end(), [&](const std::pair<int64_t, int64_t> &s) {
        // The range must lie inside a single stretch; two adjacent stretches are not combined.
        return s.first <= i64First * SECTOR && i64Last * SECTOR <= s.second;
    });
}

CRawDataFacts::EVerdict CRawDataFacts::mfFindHeaders(const char *pPath, int64_t i64Start, int64_t i64End) const
{
    if (!pPath || i64Start < 0 || i64Start % SECTOR != 0)
        return EVerdict::Unknown;
    const int64_t i64First = i64Start / SECTOR, i64Last = i64End / SECTOR;
    if (i64Last <= i64First)
        return EVerdict::Unknown;
    QMutexLocker locker(&m_mutex);
    if (!mfSeenLocked(pPath, i64First, i64Last))
        return EVerdict::Unknown;
    return mfAnyIn(m_vHeaderStarts, i64First, i64Last) ? EVerdict::Foreign : EVerdict::Clean;
}

SSectorFacts CRawDataFacts::mfSince(const char *pPath, int64_t i64From) const
{
    SSectorFacts sFacts;
    QMutexLocker locker(&m_mutex);
    if (!pPath || !m_pPath || (m_pPath != pPath && std::strcmp(m_pPath, pPath) != 0))
        return sFacts;
    for (const auto &r : m_vSeen) {
        // The start rounds up to a sector and the end down: stretch [1000, 5000) with i64From 0
        // yields bytes [1024, 4608).
        const int64_t i64First = (std::max(r.first, i64From) + SECTOR - 1) / SECTOR, i64Last = r.second / SECTOR;
        if (i64First < i64Last)
            sFacts.vSeen.push_back({i64First * SECTOR, i64Last * SECTOR});
    }
    const auto add = [&](int64_t i64First, int64_t i64Last) {
        // Runs arrive in ascending start order, so touching or overlapping ones merge into the
        // last.
        if (!sFacts.vBreaking.empty() && sFacts.vBreaking.back().second >= i64First)
            sFacts.vBreaking.back().second = std::max(sFacts.vBreaking.back().second, i64Last);
        else
            sFacts.vBreaking.push_back({i64First, i64Last});
    };
    // Both lists ascend: merged into one list of runs.
    auto itStart = m_vFileStarts.begin();
    auto itBreak = m_vCodingBreaks.begin();
    while (itStart != m_vFileStarts.end() || itBreak != m_vCodingBreaks.end()) {
        // On equal start sectors the coding-break run is taken first.
        if (itBreak == m_vCodingBreaks.end() || (itStart != m_vFileStarts.end() && *itStart < itBreak->first)) {
            add(*itStart, *itStart + 1);
            ++itStart;
        } else {
            add(itBreak->first, itBreak->second);
            ++itBreak;
        }
    }
    // Only what lies in the stretches handed out.
    std::vector<std::pair<int64_t, int64_t>> vInside;
    size_t k = 0;
    for (const auto &run : sFacts.vBreaking) {
        // vSeen is in bytes and runs in sectors. Stretches ending at or before the run's start are
        // skipped; k never moves back because runs ascend.
        while (k < sFacts.vSeen.size() && sFacts.vSeen[k].second / SECTOR <= run.first)
            ++k;
        // A run spanning several stretches is cut per stretch: run [4, 10) over seen sectors [0,
        // 6) and [8, 12) yields [4, 6) and [8, 10).
        for (size_t j = k; j < sFacts.vSeen.size() && sFacts.vSeen[j].first / SECTOR < run.second; ++j) {
            const int64_t a = std::max(run.first, sFacts.vSeen[j].first / SECTOR);
            const int64_t b = std::min(run.second, sFacts.vSeen[j].second / SECTOR);
            if (a < b)
                vInside.push_back({a, b});
        }
    }
    sFacts.vBreaking = std::move(vInside);
    return sFacts;
}
