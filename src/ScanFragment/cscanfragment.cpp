#include "cscanfragment.h"

#include "DeviceLibrary/kvbdevice.h"
#include "ScanFragment/ccandidatevalidator.h"
#include "ScanFragment/cscanrecorder.h"
#include "ScanFragment/csourcesample.h"
#include "ScanFragment/cscanestimate.h"
#include "ScanFragment/cjobthread.h"
#include "ScanFragment/csectorscraper.h"
#include "ScanFragment/steadyclock.h"

#include <QDebug>
#include <QMetaMethod>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace
{
constexpr int64_t kArenaSize =
    int64_t(CScanFragment::WINDOW_SIZE) + int64_t(CScanFragment::ARENA_SHIFTS) * CScanFragment::SHIFT_SIZE;
constexpr int64_t kWindowBlockSize =
    int64_t(CScanFragment::WINDOW_SPARE_BEFORE) + kArenaSize + CScanFragment::WINDOW_GUARD_AFTER;
// A full window is examined only up to its last SHIFT_SIZE bytes, so the
// next pass, after the shift, resumes at the same source offset.
constexpr int32_t kHeldBack = CScanFragment::SHIFT_SIZE;
constexpr int32_t kKeptOnShift = CScanFragment::WINDOW_SIZE - CScanFragment::SHIFT_SIZE;

int64_t nonNegative(int64_t i64Value)
{
    return i64Value > 0 ? i64Value : 0;
}

using Ranges = CSectorScraper::Ranges;

int64_t sectorsIn(const Ranges &vRanges)
{
    int64_t i64Sectors = 0;
    for (const auto &r : vRanges)
        i64Sectors += (r.second - r.first + 511) / 512;
    return i64Sectors;
}
} // namespace

CScanFragment::CScanFragment(CScanRecorder *pHistory)
    : m_pHistory(pHistory)
    , m_i64ScrapeReadBudget(CSectorScraper::DEFAULT_READ_BUDGET)
    , m_i64ScrapeTimeBudgetNs(CSectorScraper::DEFAULT_TIME_BUDGET_NS)
{
    static const int s_i32RecordedType = qRegisterMetaType<QVector<SRecordedFind>>("QVector<SRecordedFind>");
    Q_UNUSED(s_i32RecordedType);
    // Zeroed once, so that memory past the data is always readable and the
    // first window's guard space holds zeros. Fresh pages from the system
    // are zero already: no writing of 57 MB up front, and pages a small
    // scan never reaches are never touched. Large pages where the system
    // offers them: the first pass through the arena then costs a few dozen
    // page faults instead of some fourteen thousand.
    void *pBlock = mmap(nullptr, size_t(kWindowBlockSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pBlock == MAP_FAILED)
        throw std::bad_alloc();
    madvise(pBlock, size_t(kWindowBlockSize), MADV_HUGEPAGE);
    m_pWindowBlock = static_cast<unsigned char *>(pBlock);
    m_pArena = m_pWindowBlock + WINDOW_SPARE_BEFORE;
    m_pWindow = m_pArena;
    m_pCandidate = new SCandidateInfo[m_i64CandidateCapacity]();
    // Both called on the recording thread.
    m_pRecorder = new CFindRecorder(
        pHistory,
        [this](const std::vector<SRecordedFind> &vFinds) {
            for (const SRecordedFind &sFind : vFinds)
                emit signalFindFragment(sFind.sShow);
            if (isSignalConnected(QMetaMethod::fromSignal(&CScanFragment::signalFindsRecorded)))
                emit signalFindsRecorded(QVector<SRecordedFind>(vFinds.begin(), vFinds.end()));
        },
        [this](const QString &strReason) {
            m_bStop = true;
            emit signalHistoryFailed(strReason);
        });
    m_pValidator = new CCandidateValidator(
        [this](SAcceptedFragment &&sFind) { m_pRecorder->mfPostFind(std::move(sFind)); }, &m_rawFacts);
}

CScanFragment::~CScanFragment()
{
    if (m_bRunStarted)
        mfStop();
    wait();
    delete m_pValidator; // before the recorder it hands finds to
    delete m_pRecorder;
    m_qlTask.clear();
    munmap(m_pWindowBlock, size_t(kWindowBlockSize));
    delete[] m_pCandidate;
}

// ---------------------------------------------------------------------------
// Operations of the user-interface thread

bool CScanFragment::mfStart()
{
    if (m_pRecorder->mfFailed())
        return false;
    if (m_bRunStarted)
        mfStop();
    int64_t i64Total = 0;
    for (const STaskInfo &sItem : m_qlTask)
        i64Total += nonNegative(sItem.i64TaskSize);
    m_i64ProcessedSize = 0;
    m_i64TotalSize = i64Total;
    m_sTimings = SScanTimings();
    // A resumed task reports what its earlier runs could not read as well.
    m_vUnreadable.clear();
    m_vChanged.clear();
    m_baUnopened.clear();
    m_i32SampleItem = -1;
    m_bSampleNew = false;
    int64_t i64Sectors = 0;
    for (const SUnreadStretch &s : m_vStoredStretches) {
        if (!s.bScraped || s.i32TaskNumber >= m_qlTask.size() || s.i32TaskNumber > m_sProgress.i32FinishTaskNumber)
            continue;
        i64Sectors += (s.i64End - s.i64Start + 511) / 512;
        if (s.i32TaskNumber < m_sProgress.i32FinishTaskNumber)
            m_vUnreadable.push_back({m_qlTask.at(s.i32TaskNumber).pPath, s.i64Start, s.i64End, s.i32TaskNumber});
    }
    m_i64UnreadableSectors = i64Sectors;
    m_vSavedStretches = m_vStoredStretches;
    m_i64ScrapeReads = 0;
    m_i64ScrapeTimeNs = 0;
    m_bEndedWhole = false;
    m_bStop = false;
    m_bRunning = true;
    m_bRunStarted = true;
    start(QThread::InheritPriority);
    return true;
}

void CScanFragment::mfPause()
{
    if (m_bRunStarted && !m_bStop && m_bRunning)
        m_bRunning = false;
}

void CScanFragment::mfContinue()
{
    if (m_bRunStarted && !m_bStop && !m_bRunning) {
        m_bRunning = true;
        mfReleasePause();
    }
}

void CScanFragment::mfRequestStop()
{
    if (!m_bRunStarted)
        return;
    // Stop first, so that a thread woken from its pause sees it at once. A
    // history failure may have set the stop while the run was paused, so
    // the pause is released whenever the run is not running.
    const bool bPaused = !m_bRunning;
    m_bStop = true;
    if (bPaused) {
        m_bRunning = true;
        mfReleasePause();
    }
}

void CScanFragment::mfStop()
{
    if (!m_bRunStarted) {
        m_bRunning = false;
        return;
    }
    mfRequestStop();
    // Every run releases once, and only this thread consumes that release
    // before a new run starts, so the wait ends with the run in progress,
    // never with what an earlier one left.
    m_hFinishSemaphore.acquire();
    wait();
    m_bRunStarted = false;
    m_sProgress = SScanProgressInfo();
    m_bRunning = false;
}

int32_t CScanFragment::mfGetState() const
{
    if (m_bStop)
        return 0;
    return m_bRunning ? 2 : 1;
}

double CScanFragment::mfGetProgress() const
{
    const int64_t i64Total = m_i64TotalSize;
    if (i64Total <= 0)
        return 0;
    const double dProgress = double(m_i64ProcessedSize) / double(i64Total);
    return dProgress > 0 ? dProgress : 0;
}

bool CScanFragment::mfLoadTask()
{
    m_pValidator->mfClearStoredStarts();
    m_pRecorder->mfClearFailure();
    if (!m_pHistory || !m_pHistory->mfLoadTask(&m_sProgress, &m_qlTask))
        return false;
    // The stored starts point into the path table that the task now uses, so
    // their path pointers are those of the task's items.
    QList<QPair<const char *, int64_t>> qlStored;
    if (!m_pHistory->mfLoadStoredStarts(&qlStored))
        return false;
    std::vector<std::pair<const char *, int64_t>> vStarts;
    for (const auto &stored : qAsConst(qlStored))
        vStarts.emplace_back(stored.first, stored.second);
    m_pValidator->mfSetStoredStarts(vStarts);
    // The stretches its last resume point left to be read again.
    return m_pHistory->mfLoadUnreadStretches(&m_vStoredStretches);
}

int64_t CScanFragment::mfTaskSize() const
{
    int64_t i64Total = 0;
    for (const STaskInfo &sItem : m_qlTask)
        i64Total += nonNegative(sItem.i64TaskSize);
    return i64Total;
}

double CScanFragment::mfResumeFraction() const
{
    return CScanEstimate::mfResumedFraction(m_qlTask, m_sProgress);
}

void CScanFragment::mfUseNewTask(const QList<STaskInfo> &qlTask)
{
    mfClearTask();
    m_pRecorder->mfClearFailure();
    m_qlTask = qlTask;
}

void CScanFragment::mfHoldRecording()
{
    m_pRecorder->mfHold();
}

void CScanFragment::mfReleaseRecording(bool bHistoryReady)
{
    if (!bHistoryReady)
        m_bStop = true;
    m_pRecorder->mfRelease(bHistoryReady);
}

void CScanFragment::mfClearTask()
{
    m_qlTask.clear();
    m_sProgress = SScanProgressInfo();
    m_vStoredStretches.clear();
    m_pValidator->mfClearStoredStarts();
}

void CScanFragment::mfSetScrapeBudget(int64_t i64Reads, int64_t i64TimeNs)
{
    m_i64ScrapeReadBudget = i64Reads;
    m_i64ScrapeTimeBudgetNs = i64TimeNs;
}

QStringList CScanFragment::mfDescribeChanges(const std::vector<SSourceChange> &vChanges)
{
    QStringList qsl;
    for (const SSourceChange &c : vChanges) {
        const QString qsPath = QString::fromLocal8Bit(c.pPath ? c.pPath : "");
        qsl << (c.i64NowSize > 0 ? QStringLiteral("%1 now ends at byte %2 (it had %3 when the scan started); "
                                                  "what lies past that could not be read")
                                       .arg(qsPath)
                                       .arg(c.i64NowSize)
                                       .arg(c.i64TaskSize)
                                 : QStringLiteral("%1 can no longer be read (removed or pulled out?); what was "
                                                  "not read before could not be read")
                                       .arg(qsPath));
    }
    return qsl;
}

QStringList CScanFragment::mfDescribeUnreadable(const std::vector<SUnreadableRange> &vRanges, int i32MaxLines)
{
    QStringList qsl;
    for (const SUnreadableRange &r : vRanges) {
        if (qsl.size() == i32MaxLines) {
            qsl << QStringLiteral("... %1 more").arg(qlonglong(vRanges.size()) - i32MaxLines);
            break;
        }
        qsl << QStringLiteral("%1: bytes %2-%3 (%4 sectors)")
                   .arg(QString::fromLocal8Bit(r.pPath ? r.pPath : ""))
                   .arg(r.i64Start)
                   .arg(r.i64End)
                   .arg((r.i64End - r.i64Start + 511) / 512);
    }
    return qsl;
}

void CScanFragment::mfSaveProgress()
{
    // Between runs the position is already stored: every run records it as
    // it ends. During a run the next opportunity records it.
    if (m_bRunStarted)
        m_bSaveProgress = true;
}

void CScanFragment::mfReleasePause()
{
    // At most one release pending; only this thread releases, so the count
    // cannot grow between the test and the release.
    if (m_hPauseSemaphore.available() == 0)
        m_hPauseSemaphore.release();
}

// ---------------------------------------------------------------------------
// The scan thread

void CScanFragment::mfWaitWhilePaused()
{
    // A release left from an earlier pause only costs one more turn here.
    while (!m_bRunning && !m_bStop)
        m_hPauseSemaphore.acquire();
}

std::vector<SUnreadStretch> CScanFragment::mfStretchRows() const
{
    std::vector<SUnreadStretch> vRows;
    for (const SUnreadableRange &r : m_vUnreadable)
        if (r.i32TaskNumber < m_sProgress.i32FinishTaskNumber)
            vRows.push_back({r.i32TaskNumber, r.i64Start, r.i64End, true});
    if (m_i32Item >= 0 && m_i32Item == m_sProgress.i32FinishTaskNumber) {
        for (const auto &r : m_vKnownBad)
            vRows.push_back({m_i32Item, r.first, r.second, true});
        for (const auto &r : m_vSkipped)
            vRows.push_back({m_i32Item, r.first, r.second, false});
    }
    return vRows;
}

void CScanFragment::mfSaveProgressNow(const SScanProgressInfo &sProgress)
{
    // The stretches go with the point they belong to; a history that never
    // met an unreadable sector is written as before.
    std::vector<SUnreadStretch> vRows = mfStretchRows();
    const bool bStretchesChanged = vRows != m_vSavedStretches;
    if (bStretchesChanged)
        m_vSavedStretches = vRows;
    SResumePoint sPoint;
    sPoint.sProgress = sProgress;
    sPoint.bStretchesChanged = bStretchesChanged;
    sPoint.vStretches = std::move(vRows);
    sPoint.bSample = std::exchange(m_bSampleNew, false);
    sPoint.i32SampleItem = m_i32SampleItem;
    sPoint.i64SampleAt = m_i64SampleAt;
    sPoint.baSample = m_baSample;
    mfTakeSectorFacts();
    sPoint.vFacts = std::exchange(m_vFactsToKeep, {});
    // Through the validation thread, so that it reaches the recorder after
    // the finds of every candidate closed before it.
    m_pValidator->mfPostAfterCandidates(
        [this, sPoint = std::move(sPoint)]() mutable { m_pRecorder->mfPostResumePoint(std::move(sPoint)); });
}

void CScanFragment::mfTakeSectorFacts()
{
    if (m_i32Item < 0 || !m_pItemPath)
        return;
    SSectorFacts sFacts = m_rawFacts.mfSince(m_pItemPath, m_i64FactsHanded);
    if (sFacts.vSeen.empty())
        return;
    m_i64FactsHanded = sFacts.vSeen.back().second;
    m_vFactsToKeep.emplace_back(m_i32Item, std::move(sFacts));
}

void CScanFragment::mfWaitForArena(const unsigned char *pBegin, const unsigned char *pEnd)
{
    int64_t i64Last = 0;
    for (const SArenaUse &sUse : m_dqArenaUses)
        if (sUse.pBegin < pEnd && pBegin < sUse.pEnd)
            i64Last = std::max(i64Last, sUse.i64Number);
    if (i64Last > 0) {
        const int64_t t0 = nowNs();
        const int64_t i64DecodingNs = m_pValidator->mfWaitForBytes(i64Last);
        m_sTimings.i64DecodeAheadNs += i64DecodingNs;
        m_sTimings.i64ValidateWaitNs += nowNs() - t0 - i64DecodingNs;
    }
    const int64_t i64Released = m_pValidator->mfReleasedCount();
    while (!m_dqArenaUses.empty() && m_dqArenaUses.front().i64Number <= i64Released)
        m_dqArenaUses.pop_front();
}

void CScanFragment::run()
{
    const int64_t i64CpuStartNs = CJobThread::mfThreadCpuNs();
    m_pRecorder->mfBeginRun();
    m_pValidator->mfBeginRun(m_i32FileID);
    m_dqArenaUses.clear();
    for (int i = 0; i < m_qlTask.size(); ++i) {
        if (!m_bRunning && !m_bStop)
            mfWaitWhilePaused();
        if (m_bStop)
            break;
        if (i < m_sProgress.i32FinishTaskNumber) {
            m_i64ProcessedSize += nonNegative(m_qlTask.at(i).i64TaskSize);
            continue;
        }
        std::memset(static_cast<void *>(m_pCandidate), 0, sizeof(SCandidateInfo) * size_t(m_i64CandidateCapacity));
        m_i64WindowPos = 0;
        m_i64CandidateCount = 0;
        m_i64ClosedCount = 0;
        m_i32Item = i;
        if (!mfScanTask(m_qlTask.at(i)))
            break;           // stopped inside the item; m_sProgress says where to resume
        mfTakeSectorFacts(); // before the next item's facts replace them
        m_sProgress.i32FinishTaskNumber = i + 1;
        m_sProgress.i64ScanTaskFinishSize = 0;
        if (m_bSaveProgress.exchange(false))
            mfSaveProgressNow(m_sProgress);
    }

    // The final position is recorded whether the run finished or was stopped,
    // so that reopening the task loses nothing and repeats nothing.
    m_bSaveProgress = false;
    mfSaveProgressNow(m_sProgress);
    // The report of a stopped run names what its item's second pass found.
    if (m_i32Item >= 0 && m_i32Item == m_sProgress.i32FinishTaskNumber && m_i32Item < m_qlTask.size())
        for (const auto &r : m_vKnownBad)
            m_vUnreadable.push_back({m_qlTask.at(m_i32Item).pPath, r.first, r.second, m_i32Item});
    m_i32Item = -1;
    // The candidates still queued are decoded on this thread too, newest
    // first, rather than left to the validation thread alone.
    mfWaitForArena(m_pWindowBlock, m_pWindowBlock + kWindowBlockSize);
    // Everything found is recorded and announced before the run reports its end.
    m_pValidator->mfFlush();
    m_pRecorder->mfFlush();
    m_i32FileID = m_pValidator->mfLastId();
    const SValidationTimings sValidation = m_pValidator->mfTimings();
    m_sTimings.i64ValidateNs = sValidation.i64ValidateNs;
    m_sTimings.i64RereadNs = sValidation.i64RereadNs;
    m_sTimings.i64DecodeNs = sValidation.i64DecodeNs;
    m_sTimings.i64Decoded = sValidation.i64Decoded;
    m_sTimings.i64RawFromScan = sValidation.i64RawFromScan;
    m_sTimings.i64RawRead = sValidation.i64RawRead;
    m_sTimings.i64DecodedAhead = sValidation.i64DecodedAhead;
    m_sTimings.i64ValidateCpuNs = sValidation.i64CpuNs;
    const SRecordTimings sRecord = m_pRecorder->mfTimings();
    m_sTimings.i64RecordCpuNs = sRecord.i64CpuNs;
    m_sTimings.i64ScanCpuNs = CJobThread::mfThreadCpuNs() - i64CpuStartNs;
    m_sTimings.i64RecordNs = sRecord.i64BusyNs;
    m_sTimings.i64ThumbNs = sRecord.i64ThumbNs;
    m_sTimings.i64CommitNs = sRecord.i64CommitNs;
    m_sTimings.i64Commits = sRecord.i64Commits;
    m_sTimings.i64Recorded = sRecord.i64Recorded;

    // A stopped run shows where the resumed scan will start, not a full bar.
    // A run whose history failed is never whole, even when it read to the
    // end: the finds its history refused are still to be found.
    const bool bWhole = m_sProgress.i32FinishTaskNumber >= m_qlTask.size() && !m_pRecorder->mfFailed();
    m_i64ProcessedSize = bWhole ? m_i64TotalSize.load() : mfResumePointBytes();
    m_bEndedWhole = bWhole;
    m_bStop = true;
    m_bRunning = false;
    emit signalScanIsOver();
    m_sProgress = SScanProgressInfo();
    m_vStoredStretches.clear();
    m_hFinishSemaphore.release();
}

void CScanFragment::mfSetCovered(int64_t i64Offset)
{
    if (m_pScraper)
        return; // the second pass goes back over what was already counted
    m_i64ProcessedSize = m_i64ItemBase + std::clamp<int64_t>(i64Offset, 0, m_i64ItemSize);
}

int64_t CScanFragment::mfReadSpan(unsigned char *pDest, int64_t i64Offset, int64_t i64Length)
{
    const int64_t t0 = nowNs();
    int64_t i64Done = 0;
    // A device may answer short; ask again for the rest until it delivers
    // nothing, which marks an unreadable region or the end of the source.
    while (i64Done < i64Length) {
        const int64_t n = KVBfIOSystemDevice_read_from(m_pDevice, pDest + i64Done, i64Offset + i64Done,
                                                       static_cast<uint32_t>(i64Length - i64Done));
        if (n <= 0)
            break;
        i64Done += n;
    }
    m_sTimings.i64ReadNs += nowNs() - t0;
    m_sTimings.i64BytesRead += i64Done;
    return i64Done;
}

int64_t CScanFragment::mfResumePointBytes() const
{
    int64_t i64Bytes = 0;
    const int i32Done = std::min(int(m_sProgress.i32FinishTaskNumber), int(m_qlTask.size()));
    for (int i = 0; i < i32Done; ++i)
        i64Bytes += nonNegative(m_qlTask.at(i).i64TaskSize);
    if (i32Done < m_qlTask.size())
        i64Bytes +=
            std::clamp<int64_t>(m_sProgress.i64ScanTaskFinishSize, 0, nonNegative(m_qlTask.at(i32Done).i64TaskSize));
    return i64Bytes;
}

int64_t CScanFragment::mfResumeOffset() const
{
    // The stretches still to be read again go with the resume point, so
    // once the first pass is done the point is the item's end.
    if (m_bFirstPassDone)
        return m_i64ItemSize;
    // Never past unexamined data, past a stop point, or past an open
    // candidate: a scan resumed there finds everything an unbroken scan finds.
    int64_t i64Offset = m_i32Fill > 0 ? m_i64WindowPos + m_i32Pos : m_i64ReadPos;
    i64Offset = std::min(i64Offset, m_i64StopAt);
    if (mfOpenCount() > 0)
        i64Offset = std::min(i64Offset, m_pCandidate[m_i64ClosedCount & (m_i64CandidateCapacity - 1)].i64StartPos);
    return i64Offset;
}

bool CScanFragment::mfScanTask(STaskInfo sItem)
{
    mfBeginItem(sItem);
    if (!mfOpenItem()) {
        // Not scanned is not scanned: the run ends before the item, and the
        // resume point stays where it was until the source is back.
        KVBfIOSystemDevice_delete(&m_pDevice);
        m_baUnopened = QByteArray(sItem.pPath ? sItem.pPath : "");
        return false;
    }
    bool bUsedUp = mfFirstPass();
    if (bUsedUp)
        bUsedUp = mfSecondPass();
    return mfFinishItem(bUsedUp);
}

void CScanFragment::mfTakeSample(int64_t i64Resume)
{
    // The second pass stops inside stretches that may take seconds a read.
    if (!m_pDevice || m_pScraper)
        return;
    const int64_t i64Start = CSourceSample::mfStart(i64Resume, m_i64ItemSize);
    const int64_t i64End = std::min<int64_t>(m_i64ItemSize, i64Start + CSourceSample::BYTES);
    if (i64End <= i64Start || (m_i32SampleItem == m_i32Item && m_i64SampleAt == i64Start))
        return;
    for (const auto *pStretches : {&m_vSkipped, &m_vKnownBad})
        for (const auto &r : *pStretches)
            if (r.first < i64End && i64Start < r.second)
                return;
    // Bytes still in the window are taken from there: a dying source is
    // not asked once more.
    QByteArray baSample;
    if (m_i32Fill > 0 && i64Start >= m_i64WindowPos && i64End <= m_i64WindowPos + m_i32Fill)
        baSample =
            QByteArray(reinterpret_cast<const char *>(m_pWindow + (i64Start - m_i64WindowPos)), int(i64End - i64Start));
    else
        baSample = CSourceSample::mfRead(m_pDevice, i64Start, int32_t(i64End - i64Start));
    if (baSample.size() != i64End - i64Start)
        return;
    m_baSample = std::move(baSample);
    m_i64SampleAt = i64Start;
    m_i32SampleItem = m_i32Item;
    m_bSampleNew = true;
}

bool CScanFragment::mfFirstPass()
{
    while (m_i64ReadPos < m_i64PassEnd) {
        if (mfStopTakesEffect(m_i64ReadPos))
            return false;
        if (!mfStartSegment())
            continue;
        if (!mfScanSegment())
            return false;
        if (!mfJumpPastUnreadable())
            break;
    }
    return true;
}

bool CScanFragment::mfSecondPass()
{
    if (m_vSkipped.empty())
        return true;
    // What the first pass opened is judged first, so that ids keep the
    // order of the first pass and its finds are known as stored.
    while (mfOpenCount() > 0)
        mfCloseOldest();
    if (m_i64StopAt < m_i64ItemSize)
        return false;
    m_bFirstPassDone = true;
    CSectorScraper scraper(m_pDevice, {m_i64ScrapeReadBudget, m_i64ScrapeTimeBudgetNs}, &m_bStop, m_vKnownBad);
    m_pScraper = &scraper;
    bool bUsedUp = true;
    while (bUsedUp && !m_vSkipped.empty()) {
        // Stretches within reach of each other are scanned again in one go,
        // from a candidate's reach before the first (a picture starting
        // there may run into it) to a reach and a look-ahead past the last,
        // so that the candidates opened before it collect all their ends.
        const int64_t i64Reach = CANDIDATE_REACH + CMarkerFinder::MARKER_LOOKAHEAD + 4096;
        size_t n = 1;
        int64_t i64End = m_vSkipped.front().second;
        while (n < m_vSkipped.size() && m_vSkipped[n].first - CANDIDATE_REACH <= i64End + i64Reach)
            i64End = std::max(i64End, m_vSkipped[n++].second);
        m_i64ReadPos = std::max<int64_t>(0, m_vSkipped.front().first - CANDIDATE_REACH) & ~int64_t(511);
        m_i64PassEnd = std::min(i64End + i64Reach, m_i64ItemSize);
        m_i64StartLimit = i64End;
        m_i32Fill = 0;
        m_i32Pos = 0;
        m_i64JumpTo = -1;
        m_i64LastEnd = -1;
        m_i64LastEndCount = 0;
        const int64_t i64SectorsBefore = sectorsIn(scraper.mfUnreadable());
        // Reads of the second pass never fail (what stays unreadable is
        // zero), so the stretch is one segment.
        if (mfStopTakesEffect(m_i64ReadPos) || (mfStartSegment() && !mfScanSegment()) || scraper.mfInterrupted())
            bUsedUp = false;
        // A stop leaves the whole stretch to the resumed scan: candidates
        // still open would be judged on bytes that were never read.
        if (bUsedUp) {
            while (mfOpenCount() > 0)
                mfCloseOldest();
            m_vSkipped.erase(m_vSkipped.begin(), m_vSkipped.begin() + long(n));
        } else {
            m_i64ClosedCount = m_i64CandidateCount;
        }
        m_i64UnreadableSectors += sectorsIn(scraper.mfUnreadable()) - i64SectorsBefore;
        // What failed is known from now on, to the resumed scan too.
        m_vKnownBad = CSectorScraper::mfMerged(m_vKnownBad, scraper.mfUnreadable(), m_i64ItemSize);
    }
    if (scraper.mfSourceEnd() >= 0)
        m_vChanged.push_back({m_pItemPath, m_i64ItemSize, scraper.mfSourceEnd()});
    m_i64ScrapeReads += scraper.mfReads();
    m_i64ScrapeTimeNs += scraper.mfTimeNs();
    m_pScraper = nullptr;
    m_i64PassEnd = m_i64ItemSize;
    m_i64StartLimit = INT64_MAX;
    return bUsedUp;
}

bool CScanFragment::mfReachesSkipped(int64_t i64Start) const
{
    // Ascending stretches: only the last ones can end past a recent start.
    for (auto it = m_vSkipped.rbegin(); it != m_vSkipped.rend() && it->second > i64Start; ++it)
        if (it->first <= i64Start + CANDIDATE_REACH + 2)
            return true;
    return false;
}

void CScanFragment::mfNoteSkipped(int64_t i64Start, int64_t i64End)
{
    i64End = std::min(i64End, m_i64ItemSize);
    if (i64End <= i64Start)
        return;
    // Usually past the last one; a resumed first pass may note again one
    // that the history already gave.
    m_vSkipped = CSectorScraper::mfMerged(m_vSkipped, {{i64Start, i64End}}, m_i64ItemSize);
}

int64_t CScanFragment::mfReadBlock(unsigned char *pDest, int64_t i64Offset, int64_t i64Length)
{
    if (m_pScraper) {
        const int64_t t0 = nowNs();
        m_pScraper->mfRead(pDest, i64Offset, i64Length);
        m_sTimings.i64ReadNs += nowNs() - t0;
        m_sTimings.i64BytesRead += i64Length;
        return i64Length;
    }
    const int64_t m = mfReadSpan(pDest, i64Offset, i64Length);
    mfNoteSkipped(i64Offset + std::max<int64_t>(m, 0), i64Offset + i64Length);
    m_rawFacts.mfNoteRead(i64Offset, pDest, m);
    return m;
}

void CScanFragment::mfBeginItem(const STaskInfo &sItem)
{
    m_pItemPath = sItem.pPath;
    m_i64ItemSize = nonNegative(sItem.i64TaskSize);
    m_i64ItemBase = m_i64ProcessedSize;
    m_i64LastEnd = -1;
    m_i64LastEndCount = 0;
    m_i64StopAt = INT64_MAX;
    m_i64PassEnd = m_i64ItemSize;
    m_i64StartLimit = INT64_MAX;
    m_vSkipped.clear();
    m_vKnownBad.clear();
    m_bFirstPassDone = false;
    if (m_i32Item == m_sProgress.i32FinishTaskNumber) {
        for (const SUnreadStretch &s : m_vStoredStretches) {
            if (s.i32TaskNumber == m_i32Item)
                (s.bScraped ? m_vKnownBad : m_vSkipped).emplace_back(s.i64Start, std::min(s.i64End, m_i64ItemSize));
        }
        m_vKnownBad = CSectorScraper::mfMerged(m_vKnownBad, {}, m_i64ItemSize);
        m_vSkipped = CSectorScraper::mfMerged(m_vSkipped, {}, m_i64ItemSize);
    }
    m_i64JumpTo = -1;
    m_i32Fill = 0;
    m_i32Pos = 0;
    m_pValidator->mfBeginItem();
    m_i64FactsHanded = 0;
    m_rawFacts.mfBeginItem(m_pItemPath);
}

bool CScanFragment::mfOpenItem()
{
    m_pDevice = KVBfIOSystemDevice_new_not_open(m_pItemPath);
    if (!m_pDevice || KVBfIOSystemDevice_open(m_pDevice, KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING) != 0)
        return false;
    m_i64ReadPos = 0;
    // At the item's end the first pass is done and only its stretches are left.
    if (m_sProgress.i64ScanTaskFinishSize >= m_i64ItemSize)
        m_i64ReadPos = m_i64ItemSize;
    else if (m_sProgress.i64ScanTaskFinishSize > 0)
        m_i64ReadPos = m_sProgress.i64ScanTaskFinishSize & ~int64_t(511);
    mfSetCovered(m_i64ReadPos);
    return true;
}

bool CScanFragment::mfStopTakesEffect(int64_t i64Offset)
{
    if (!m_bStop)
        return false;
    // Candidates still open collect their remaining ends before the item
    // ends; new starts wait for the resumed scan. In the second pass the
    // stop is at once: the resumed scan reads the whole stretch again, and
    // reads there may take seconds each.
    m_i64StopAt = std::min(m_i64StopAt, i64Offset);
    return mfOpenCount() == 0 || m_pScraper;
}

bool CScanFragment::mfScanSegment()
{
    for (;;) {
        // A stop pressed while paused takes effect before another pass.
        mfWaitWhilePaused();
        if (mfStopTakesEffect(m_i64WindowPos + m_i32Pos))
            return false;
        if (m_i32Pos > m_i32Fill || m_i32Pos < 0)
            return true;
        mfExaminePass();
        mfShiftWindow();
        mfRefill();
        m_i64WindowPos = m_i64ReadPos - m_i32Fill;
        mfAgeOut();
        mfNoteResumePoint();
        if (m_i32Fill < m_i32Pos + CMarkerFinder::MARKER_LOOKAHEAD)
            return true;
    }
}

void CScanFragment::mfExaminePass()
{
    const int64_t t0 = nowNs();
    const int64_t i64WaitBefore = m_sTimings.i64ValidateWaitNs;
    mfScanWindow();
    // The second pass goes over first-pass bytes again around what it
    // scrapes; the facts keep to the first pass's single walk.
    if (!m_pScraper)
        m_rawFacts.mfNoteExamined(m_i64WindowPos + m_i32Pos);
    m_sTimings.i64ExamineNs += (nowNs() - t0) - (m_sTimings.i64ValidateWaitNs - i64WaitBefore);
}

void CScanFragment::mfAgeOut()
{
    while (mfOpenCount() > 0
           && m_pCandidate[m_i64ClosedCount & (m_i64CandidateCapacity - 1)].i64StartPos + CANDIDATE_REACH
                  < m_i64WindowPos + m_i32Pos)
        mfCloseOldest();
}

void CScanFragment::mfNoteResumePoint()
{
    m_sProgress.i64ScanTaskFinishSize = mfResumeOffset();
    // The item's first sample comes from its first window, before any
    // resume point is asked for.
    const bool bSave = m_bSaveProgress.exchange(false);
    if (bSave || m_i32SampleItem != m_i32Item)
        mfTakeSample(m_sProgress.i64ScanTaskFinishSize);
    if (bSave)
        mfSaveProgressNow(m_sProgress);
}

bool CScanFragment::mfJumpPastUnreadable()
{
    // Go on past an unreadable block with a fresh window, whose positions
    // are again true offsets.
    const int64_t i64Resume = m_i64JumpTo;
    if (i64Resume < 0)
        return false; // the end of the item; the window stays for the last closings
    m_i32Fill = 0;
    m_i32Pos = 0;
    m_i64JumpTo = -1;
    m_i64ReadPos = std::min(i64Resume, m_i64PassEnd);
    mfSetCovered(m_i64ReadPos);
    return true;
}

bool CScanFragment::mfFinishItem(bool bUsedUp)
{
    if (bUsedUp) {
        while (mfOpenCount() > 0)
            mfCloseOldest();
        // A stop that came while open candidates collected their ends left
        // the starts after it to the resumed scan, even though the scan then
        // ran on to the end of the item.
        if (m_i64StopAt < m_i64ItemSize)
            bUsedUp = false;
    }
    m_sProgress.i64ScanTaskFinishSize = bUsedUp ? 0 : mfResumeOffset();
    if (!bUsedUp)
        mfTakeSample(m_sProgress.i64ScanTaskFinishSize);
    KVBfIOSystemDevice_delete(&m_pDevice);
    if (bUsedUp) {
        for (const auto &r : m_vKnownBad)
            m_vUnreadable.push_back({m_pItemPath, r.first, r.second, m_i32Item});
        m_vKnownBad.clear();
        m_vSkipped.clear();
    }
    m_i32Fill = 0;
    return bUsedUp;
}

bool CScanFragment::mfStartSegment()
{
    m_pWindow = m_pArena;
    mfWaitForArena(m_pWindow, m_pWindow + WINDOW_SIZE);
    const int64_t i64Length = std::min<int64_t>(m_i64PassEnd - m_i64ReadPos, WINDOW_SIZE);
    const int64_t m = mfReadBlock(m_pWindow, m_i64ReadPos, i64Length);
    if (m <= 0) {
        // Unreadable from its first byte: skip as an unreadable refill block
        // is skipped, rather than giving up on the rest of the source; the
        // second pass comes back for what was skipped.
        const int64_t i64Next = std::min(m_i64ReadPos + SHIFT_SIZE + UNREADABLE_SKIP, m_i64PassEnd);
        mfNoteSkipped(m_i64ReadPos, i64Next);
        m_i64ReadPos = i64Next;
        mfSetCovered(m_i64ReadPos);
        return false;
    }
    // What could not be read stays zero, so every byte keeps its true offset.
    std::memset(m_pWindow + m, 0, size_t(WINDOW_SIZE - m));
    m_i64WindowPos = m_i64ReadPos;
    m_i64ReadPos += WINDOW_SIZE;
    m_i32Fill = WINDOW_SIZE;
    m_i32Pos = 0;
    mfSetCovered(m_i64ReadPos);
    return true;
}

void CScanFragment::mfShiftWindow()
{
    m_pWindow += SHIFT_SIZE;
    if (m_pWindow + WINDOW_SIZE > m_pArena + kArenaSize) {
        // The arena is used up: its start gets the kept part.
        mfWaitForArena(m_pArena, m_pArena + kKeptOnShift);
        const int64_t t1 = nowNs();
        std::memmove(m_pArena, m_pWindow, size_t(kKeptOnShift));
        m_pWindow = m_pArena;
        m_sTimings.i64ShiftNs += nowNs() - t1;
    }
    m_i32Fill -= SHIFT_SIZE;
    m_i32Pos -= SHIFT_SIZE;
}

void CScanFragment::mfRefill()
{
    // Invariant kept here: window bytes from the fill up to the window's
    // end are zero (those past the end are never examined or decoded).
    // Candidates closed before the window last started over may still
    // point at these bytes.
    mfWaitForArena(m_pWindow + kKeptOnShift, m_pWindow + WINDOW_SIZE);
    if (m_i64JumpTo >= 0 || m_i64ReadPos >= m_i64PassEnd || m_i32Fill != kKeptOnShift) {
        std::memset(m_pWindow + kKeptOnShift, 0, size_t(SHIFT_SIZE));
        return;
    }
    const int64_t i64Length = std::min<int64_t>(m_i64PassEnd - m_i64ReadPos, SHIFT_SIZE);
    const int64_t m = mfReadBlock(m_pWindow + kKeptOnShift, m_i64ReadPos, i64Length);
    if (m <= 0) {
        // The window ends before this block; the next one starts a new
        // window after the skip, and the second pass comes back for it.
        std::memset(m_pWindow + kKeptOnShift, 0, size_t(SHIFT_SIZE));
        m_i64JumpTo = m_i64ReadPos + SHIFT_SIZE + UNREADABLE_SKIP;
        mfNoteSkipped(m_i64ReadPos, m_i64JumpTo);
        return;
    }
    if (m < SHIFT_SIZE)
        std::memset(m_pWindow + kKeptOnShift + m, 0, size_t(SHIFT_SIZE - m));
    m_i32Fill += SHIFT_SIZE;
    m_i64ReadPos += SHIFT_SIZE;
    mfSetCovered(m_i64ReadPos);
}

void CScanFragment::mfScanWindow()
{
    int32_t P = m_i32Pos;
    const int32_t F = m_i32Fill;
    for (;;) {
        const int32_t n = F > kKeptOnShift ? F - P - kHeldBack : F - P;
        if (n < 0)
            break;
        int32_t o = 0;
        const int32_t r = CMarkerFinder::mfFindMarker(m_pWindow + P, n, &o);
        P += o;
        if (r == CMarkerFinder::MARKER_NONE)
            break;
        const int64_t A = m_i64WindowPos + P;
        if (r == CMarkerFinder::MARKER_START) {
            if (!m_pScraper)
                m_rawFacts.mfNoteStart(A);
            if (A < m_i64StopAt && A < m_i64StartLimit)
                mfOpenCandidate(A);
        } else {
            while (mfOpenCount() > 0
                   && m_pCandidate[m_i64ClosedCount & (m_i64CandidateCapacity - 1)].i64StartPos + CANDIDATE_REACH < A)
                mfCloseOldest();
            m_i64LastEnd = A;
            m_i64LastEndCount = m_i64CandidateCount;
        }
        ++P;
    }
    m_i32Pos = P;
}

void CScanFragment::mfOpenCandidate(int64_t i64Start)
{
    if (mfOpenCount() == m_i64CandidateCapacity) {
        const int64_t i64NewCapacity = m_i64CandidateCapacity * 2;
        auto *pNew = new (std::nothrow) SCandidateInfo[i64NewCapacity]();
        if (pNew) {
            for (int64_t n = m_i64ClosedCount; n < m_i64CandidateCount; ++n)
                pNew[n & (i64NewCapacity - 1)] = m_pCandidate[n & (m_i64CandidateCapacity - 1)];
            delete[] m_pCandidate;
            m_pCandidate = pNew;
            m_i64CandidateCapacity = i64NewCapacity;
        } else {
            mfCloseOldest(); // no memory to grow: validate the oldest early
        }
    }
    SCandidateInfo &sEntry = m_pCandidate[m_i64CandidateCount & (m_i64CandidateCapacity - 1)];
    sEntry.pPath = nullptr;
    sEntry.i64StartPos = i64Start;
    sEntry.i64EndPos = 0;
    ++m_i64CandidateCount;
}

void CScanFragment::mfCloseOldest()
{
    SCandidateInfo &sEntry = m_pCandidate[m_i64ClosedCount & (m_i64CandidateCapacity - 1)];
    // The last end marker seen while this candidate was open is its end: an
    // end marker beyond its reach closes it before being recorded.
    if (m_i64LastEnd >= 0 && m_i64LastEndCount > m_i64ClosedCount)
        sEntry.i64EndPos = m_i64LastEnd + 2;
    // With no end marker the candidate reaches 5 MiB, but never past the
    // item: a stream cut off by the end of the source would otherwise be
    // recorded with bytes that do not exist, and its export reported as
    // failed although every byte of it was copied.
    if (sEntry.i64EndPos == 0)
        sEntry.i64EndPos = std::min(sEntry.i64StartPos + CANDIDATE_REACH, m_i64ItemSize);
    sEntry.pPath = m_pItemPath;
    ++m_i64ClosedCount;
    ++m_sTimings.i64Candidates;
    if (sEntry.i64EndPos - sEntry.i64StartPos < MIN_FRAGMENT_LENGTH)
        return;
    // A candidate whose reach runs into a stretch that could not be read
    // is judged by the second pass, with the bytes and end markers found
    // there, as an unbroken read would have judged it.
    if (!m_pScraper && mfReachesSkipped(sEntry.i64StartPos))
        return;
    // After a stop the second pass's bytes are zeros where nothing was read:
    // the resumed scan judges this candidate.
    if (m_pScraper && m_pScraper->mfInterrupted())
        return;

    // Bytes past the item's end are not the item's, in the window (zeros)
    // or in the file: neither is decoded.
    SCandidateJob sJob;
    sJob.pPath = sEntry.pPath;
    sJob.i64StartPos = sEntry.i64StartPos;
    sJob.i64EndPos = sEntry.i64EndPos;
    sJob.i64DecodeEnd = std::min(sEntry.i64EndPos, m_i64ItemSize);
    // The arena holds the item's bytes from its start up to the window's
    // fill, contiguously, until the window next starts over there.
    const int64_t i64ArenaPos = m_i64WindowPos - (m_pWindow - m_pArena);
    if (m_i32Fill > 0 && sJob.i64StartPos >= i64ArenaPos && sJob.i64DecodeEnd <= m_i64WindowPos + m_i32Fill)
        sJob.pData = m_pArena + (sJob.i64StartPos - i64ArenaPos);
    const int64_t t0 = nowNs();
    const int64_t i64Number = m_pValidator->mfPost(sJob);
    if (sJob.pData)
        m_dqArenaUses.push_back({i64Number, sJob.pData, sJob.pData + (sJob.i64DecodeEnd - sJob.i64StartPos)});
    m_sTimings.i64ValidateWaitNs += nowNs() - t0;
}
