#include "cfindrecorder.h"

#include "ScanFragment/ccandidatevalidator.h"
#include "ScanFragment/cjobthread.h"
#include "ScanFragment/cscanrecorder.h"
#include "ScanFragment/cthumbnailwriter.h"
#include "ScanFragment/steadyclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <malloc.h>
#include <unistd.h>

namespace
{
// Finds that may wait for the disk (a thumbnail of at most 80 x 60 pixels
// and a few words each, under 10 MB in all), so that a burst of finds holds
// neither validation nor, through it, the scan; a scan that outruns the
// disk for longer waits.
constexpr size_t kMaxQueuedRecords = 512;
// Finds that trickle in share a commit: one at most this often, so a slow
// disk flush is paid a few times a second, not once per find. The first
// find after a quiet spell is still committed and shown at once.
constexpr std::chrono::milliseconds kCommitSpacing(100);
// A steady stream of finds never leaves the thread idle; this is as long as
// a find waits to be shown.
constexpr int64_t kMaxUnannouncedNs = 250000000;
} // namespace

CFindRecorder::CFindRecorder(CScanRecorder *pHistory, FnAnnounce fnAnnounce, FnFailed fnFailed)
    : m_pHistory(pHistory)
    , m_fnAnnounce(std::move(fnAnnounce))
    , m_fnFailed(std::move(fnFailed))
    , m_pThumbnailWriter(std::make_unique<CThumbnailWriter>())
    , m_pThread(std::make_unique<CJobThread>(kMaxQueuedRecords))
{
    // Every thumbnail's compressor allocates and frees a few hundred KiB;
    // with the allocator's default thresholds those go back to the system
    // each time and cost page faults worth three times the compression.
    static const bool s_bAllocatorTuned =
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024) && mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    Q_UNUSED(s_bAllocatorTuned);
    // Finds are committed in groups: as soon as the queue runs dry (a burst
    // of finds shares one commit), and with every resume point.
    m_pThread->mfSetIdleJob(
        std::chrono::milliseconds(0), [this] { mfAnnounceStored(true); }, kCommitSpacing);
}

CFindRecorder::~CFindRecorder()
{
    m_pThread.reset(); // runs what is queued while the rest is still there
}

void CFindRecorder::mfBeginRun()
{
    m_i64BusyBaseNs = m_pThread->mfBusyNs();
    m_i64CpuBaseNs = m_pThread->mfCpuNs();
    m_pThread->mfPost([this] { m_sTimings = SRecordTimings(); });
}

void CFindRecorder::mfPostFind(SAcceptedFragment &&sFind)
{
    m_pThread->mfPost([this, sFind = std::move(sFind)]() mutable { mfRecordFind(sFind); });
}

void CFindRecorder::mfPostResumePoint(SResumePoint &&sPoint)
{
    m_pThread->mfPost([this, sPoint = std::move(sPoint)] { mfSaveResumePoint(sPoint); });
}

void CFindRecorder::mfFlush()
{
    m_pThread->mfFlush();
}

SRecordTimings CFindRecorder::mfTimings() const
{
    SRecordTimings sTimings = m_sTimings;
    sTimings.i64BusyNs = m_pThread->mfBusyNs() - m_i64BusyBaseNs;
    sTimings.i64CpuNs = m_pThread->mfCpuNs() - m_i64CpuBaseNs;
    return sTimings;
}

void CFindRecorder::mfHold()
{
    m_pThread->mfPost([this] { m_hGate.acquire(); });
}

void CFindRecorder::mfRelease(bool bHistoryReady)
{
    if (!bHistoryReady)
        m_bFailed = true;
    m_hGate.release();
}

bool CFindRecorder::mfRecording() const
{
    return m_pHistory && m_pHistory->mfReady();
}

void CFindRecorder::mfRecordFind(SAcceptedFragment &sFind)
{
    SFragmentFileInfo *pRecord = sFind.pRecord;
    sFind.pRecord = nullptr;
    if (m_bFailed || !mfRecording()) {
        delete pRecord->pThumbList;
        delete pRecord;
        return;
    }
    const int64_t t0 = nowNs();
    const QString qsThumb = m_pHistory->mfThumbnailPath(pRecord->i32FileID);
    // A thumbnail of an earlier scan under this name is removed rather than
    // truncated: truncating a file whose data is still being written out
    // waits for the disk.
    ::unlink(QFile::encodeName(qsThumb).constData());
    if (!m_pThumbnailWriter->mfWrite(sFind.qThumb, qsThumb)) {
        // The results list shows thumbnails by this name; make the folder
        // rather than list fragments without pictures.
        QDir().mkpath(QFileInfo(qsThumb).absolutePath());
        m_pThumbnailWriter->mfWrite(sFind.qThumb, qsThumb);
    }
    m_sTimings.i64ThumbNs += nowNs() - t0;
    ++m_sTimings.i64Recorded;
    // Only a committed find is announced: the table, export and preview all
    // read it back from the history, and a resumed scan trusts it is there.
    // The record is written on the history's own thread while the next
    // thumbnail is made; a failure shows at the commit.
    SRecordedFind sRecorded;
    sRecorded.sShow = sFind.sShow;
    sRecorded.sRecord = *pRecord;
    sRecorded.sRecord.pPath = nullptr;
    sRecorded.sRecord.pThumbList = nullptr;
    sRecorded.baPath = QByteArray(pRecord->pPath);
    m_pHistory->mfQueueFind(pRecord); // takes the record
    if (m_vecUnannounced.empty())
        m_i64UnannouncedSinceNs = nowNs();
    m_vecUnannounced.push_back(std::move(sRecorded));
    if (nowNs() - m_i64UnannouncedSinceNs > kMaxUnannouncedNs)
        mfAnnounceStored(true);
}

void CFindRecorder::mfSaveResumePoint(const SResumePoint &sPoint)
{
    // After a failure no resume point may pass the finds that were lost:
    // the resumed scan must find them again.
    if (m_bFailed || !mfRecording())
        return;
    QString strError;
    bool bKept = true;
    for (const auto &f : sPoint.vFacts)
        bKept = bKept && m_pHistory->mfKeepSectorFacts(f.first, f.second, &strError);
    if (!bKept
        || !m_pHistory->mfSaveResumePoint(sPoint.sProgress, sPoint.bSample, sPoint.i32SampleItem, sPoint.i64SampleAt,
                                          sPoint.baSample, sPoint.bStretchesChanged, sPoint.vStretches, &strError))
        mfOnHistoryFailed(strError);
    else
        mfAnnounceStored(false); // the resume point committed them
}

void CFindRecorder::mfAnnounceStored(bool bCommit)
{
    if (m_vecUnannounced.empty() || m_bFailed)
        return;
    QString strError;
    const int64_t t0 = nowNs();
    const bool bCommitted = !bCommit || m_pHistory->mfCommit(&strError);
    if (bCommit) {
        m_sTimings.i64CommitNs += nowNs() - t0;
        ++m_sTimings.i64Commits;
    }
    if (!bCommitted) {
        m_vecUnannounced.clear();
        mfOnHistoryFailed(strError);
        return;
    }
    m_fnAnnounce(m_vecUnannounced);
    m_vecUnannounced.clear();
}

void CFindRecorder::mfOnHistoryFailed(const QString &strReason)
{
    // The finds waiting to be shown were part of the batch that failed.
    m_vecUnannounced.clear();
    if (m_bFailed.exchange(true))
        return;
    m_fnFailed(strReason);
}
