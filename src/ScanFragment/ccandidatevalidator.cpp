#include "ccandidatevalidator.h"

#include "RawFile/candidatedecoder.h"
#include "RawFile/crawdatachecker.h"
#include "RawFile/crawlocator.h"
#include "ScanFragment/cjobthread.h"
#include "ScanFragment/cphototally.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanFragment/findfacts.h"
#include "ScanFragment/steadyclock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Candidates that may wait for validation; each is a few words, and the
// bytes they point at stay in the arena meanwhile.
constexpr size_t kMaxQueuedCandidates = 1024;
// Accepted finds waiting for their raw file's data to be checked; each holds
// a thumbnail of a few KiB.
constexpr size_t kMaxQueuedConfirmations = 256;
// The re-read buffer: the longest candidate widened to 512-byte boundaries
// plus 1024 bytes, and 3 MiB more so that candidates that start close
// together share one read.
constexpr int64_t kRereadBufferSize = CScanFragment::CANDIDATE_REACH + 1536 + 3 * 1024 * 1024;
// Smallest picture side accepted, exclusive.
constexpr int32_t kMinSide = 100;
} // namespace

CCandidateValidator::CCandidateValidator(FnAccepted fnAccepted, const CRawDataFacts *pRawFacts)
    : m_fnAccepted(std::move(fnAccepted))
    , m_pThread(new CJobThread(kMaxQueuedCandidates))
    , m_pConfirmThread(new CJobThread(kMaxQueuedConfirmations))
    , m_pRawLocator(std::make_unique<CRawLocator>())
    , m_pRawChecker(std::make_unique<CRawDataChecker>(pRawFacts))
{
    m_pRawLocator->mfSetDecoder(
        [this](const char *pPath, int64_t i64Start, const unsigned char *pData, int64_t i64Length,
               SDecodedCandidate *pOut) { return mfDecodeShared(pPath, i64Start, pData, i64Length, pOut); });
    m_pRawLocator->mfSetFacts(pRawFacts);
}

CCandidateValidator::~CCandidateValidator()
{
    delete m_pThread; // runs what is queued first, which hands finds on
    delete m_pConfirmThread;
    delete[] m_pReadBuffer;
}

void CCandidateValidator::mfSetStoredStarts(const std::vector<std::pair<const char *, int64_t>> &vStarts)
{
    m_setStored.clear();
    for (const auto &stored : vStarts)
        m_setStored.insert({stored.first, stored.second});
}

void CCandidateValidator::mfClearStoredStarts()
{
    m_setStored.clear();
}

void CCandidateValidator::mfBeginRun(int32_t i32LastId)
{
    mfFlush();
    m_i32LastId = i32LastId;
    m_sTimings = SValidationTimings();
    m_i64CpuBaseNs = m_pThread->mfCpuNs() + m_pConfirmThread->mfCpuNs();
    m_i64RawFromScanBase = m_pRawChecker->mfRegionsFromScan();
    m_i64RawReadBase = m_pRawChecker->mfRegionsRead();
    m_i64Posted = 0;
    QMutexLocker locker(&m_mutexReleased);
    m_i64Released = 0;
    m_i64DecodedAhead = 0;
    m_dqAhead.clear();
}

SValidationTimings CCandidateValidator::mfTimings() const
{
    SValidationTimings sTimings = m_sTimings;
    sTimings.i64CpuNs = m_pThread->mfCpuNs() + m_pConfirmThread->mfCpuNs() - m_i64CpuBaseNs;
    sTimings.i64RawFromScan = m_pRawChecker->mfRegionsFromScan() - m_i64RawFromScanBase;
    sTimings.i64RawRead = m_pRawChecker->mfRegionsRead() - m_i64RawReadBase;
    sTimings.i64DecodedAhead = mfDecodedAhead();
    sTimings.i64Decoded += sTimings.i64DecodedAhead;
    return sTimings;
}

void CCandidateValidator::mfBeginItem()
{
    m_pThread->mfPost([this] { m_pRereadPath = nullptr; });
}

int64_t CCandidateValidator::mfPost(const SCandidateJob &sJob)
{
    const int64_t i64Number = ++m_i64Posted;
    if (sJob.pData) {
        QMutexLocker locker(&m_mutexReleased);
        SAhead sAhead;
        sAhead.i64Number = i64Number;
        sAhead.sJob = sJob;
        m_dqAhead.push_back(std::move(sAhead));
    }
    m_pThread->mfPost([this, sJob, i64Number] { mfCheck(sJob, i64Number); });
    return i64Number;
}

int64_t CCandidateValidator::mfDecodedAhead() const
{
    QMutexLocker locker(&m_mutexReleased);
    return m_i64DecodedAhead;
}

int64_t CCandidateValidator::mfWaitForBytes(int64_t i64Number)
{
    int64_t i64DecodingNs = 0;
    QMutexLocker locker(&m_mutexReleased);
    while (m_i64Released < i64Number) {
        const int64_t t0 = nowNs();
        if (mfDecodeAheadLocked(&locker))
            i64DecodingNs += nowNs() - t0;
        else
            m_condReleased.wait(&m_mutexReleased);
    }
    return i64DecodingNs;
}

bool CCandidateValidator::mfDecodeAheadLocked(QMutexLocker *pLocker)
{
    // The newest open entry: the validation thread works from the oldest,
    // so the two meet as late as possible and neither waits for the other.
    auto it =
        std::find_if(m_dqAhead.rbegin(), m_dqAhead.rend(), [](const SAhead &a) { return a.eState == SAhead::Open; });
    if (it == m_dqAhead.rend())
        return false;
    // The entry stays while it is being decoded (the validation thread
    // waits for it), and a deque keeps references to entries it keeps.
    SAhead &sAhead = *it;
    sAhead.eState = SAhead::Decoding;
    const SCandidateJob sJob = sAhead.sJob;
    pLocker->unlock();
    SDecodedCandidate sResult;
    const bool bDecoded = mfDecodeCandidate(sJob.pData, sJob.i64DecodeEnd - sJob.i64StartPos, &sResult);
    pLocker->relock();
    sAhead.bDecoded = bDecoded;
    sAhead.sResult = std::move(sResult);
    sAhead.eState = SAhead::Decoded;
    ++m_i64DecodedAhead;
    m_condAhead.wakeAll();
    return true;
}

bool CCandidateValidator::mfDecodeShared(const char *pPath, int64_t i64Start, const unsigned char *pData,
                                         int64_t i64Length, SDecodedCandidate *pOut)
{
    {
        QMutexLocker locker(&m_mutexReleased);
        const auto it = std::find_if(m_dqAhead.begin(), m_dqAhead.end(), [&](const SAhead &a) {
            return a.sJob.pPath == pPath && a.sJob.i64StartPos == i64Start;
        });
        if (it != m_dqAhead.end()) {
            // Only this thread removes entries, so the reference holds.
            SAhead &sAhead = *it;
            if (sAhead.eState == SAhead::Open)
                sAhead.eState = SAhead::Claimed; // decoded below; the scan leaves it
            while (sAhead.eState == SAhead::Decoding)
                m_condAhead.wait(&m_mutexReleased);
            // The decoder stops at a whole picture's end: the same bytes up
            // to there give the same result whatever follows them. Its
            // bytes stay in the arena until this thread releases them.
            const int64_t i64Picture = sAhead.sResult.i64PictureLength;
            if (sAhead.eState == SAhead::Decoded && sAhead.bDecoded && i64Picture > 0 && i64Picture <= i64Length
                && std::memcmp(sAhead.sJob.pData, pData, size_t(i64Picture)) == 0) {
                *pOut = sAhead.sResult;
                return true;
            }
        }
    }
    ++m_sTimings.i64Decoded;
    return mfDecodeCandidate(pData, i64Length, pOut);
}

bool CCandidateValidator::mfTakeAhead(int64_t i64Number, bool *pDecoded, SDecodedCandidate *pResult)
{
    QMutexLocker locker(&m_mutexReleased);
    while (!m_dqAhead.empty() && m_dqAhead.front().i64Number < i64Number)
        m_dqAhead.pop_front(); // not reached: every candidate is taken in order
    if (m_dqAhead.empty() || m_dqAhead.front().i64Number != i64Number)
        return false;
    while (m_dqAhead.front().eState == SAhead::Decoding)
        m_condAhead.wait(&m_mutexReleased);
    SAhead &sAhead = m_dqAhead.front();
    const bool bMade = sAhead.eState == SAhead::Decoded; // not when claimed by a judgement
    if (bMade) {
        *pDecoded = sAhead.bDecoded;
        *pResult = std::move(sAhead.sResult);
    }
    m_dqAhead.pop_front();
    return bMade;
}

int64_t CCandidateValidator::mfReleasedCount()
{
    QMutexLocker locker(&m_mutexReleased);
    return m_i64Released;
}

void CCandidateValidator::mfReleaseBytes(int64_t i64Number)
{
    QMutexLocker locker(&m_mutexReleased);
    m_i64Released = i64Number;
    m_condReleased.wakeAll();
}

void CCandidateValidator::mfPostAfterCandidates(std::function<void()> fnStep)
{
    // Behind the finds of the candidates before it on both threads.
    m_pThread->mfPost([this, fnStep = std::move(fnStep)]() mutable {
        if (m_pConfirmThread->mfIsIdle())
            fnStep();
        else
            m_pConfirmThread->mfPost(std::move(fnStep));
    });
}

void CCandidateValidator::mfFlush()
{
    m_pThread->mfFlush(); // after this nothing more is posted to the second thread
    m_pConfirmThread->mfFlush();
}

int64_t CCandidateValidator::mfReread(const char *pPath, int64_t i64Start, int64_t i64End, const unsigned char **ppData)
{
    if (!m_pReadBuffer) {
        m_pReadBuffer = new (std::nothrow) unsigned char[kRereadBufferSize];
        if (!m_pReadBuffer)
            return 0;
    }
    const bool bSamePlace = m_pRereadPath == pPath && i64Start >= m_i64RereadStart;
    if (bSamePlace && i64End <= m_i64RereadStart + m_i64RereadValid) {
        *ppData = m_pReadBuffer + (i64Start - m_i64RereadStart);
        return i64End - i64Start;
    }

    const int64_t a = i64Start % 512;
    const int64_t b = i64End % 512;
    int64_t i64Count = (i64End - b) - (i64Start - a) + 1024;
    // Candidates that start close together (the previous read began shortly
    // before this one) share one longer read.
    if (bSamePlace && i64Start < m_i64RereadStart + CScanFragment::CANDIDATE_REACH)
        i64Count = kRereadBufferSize;
    i64Count = std::min(i64Count, kRereadBufferSize);

    m_pRereadPath = nullptr;
    FILE *pFile = std::fopen(pPath, "rb");
    if (!pFile)
        return 0;
    int64_t i64Got = 0;
    if (fseeko(pFile, off_t(i64Start - a), SEEK_SET) == 0)
        i64Got = int64_t(std::fread(m_pReadBuffer, 1, size_t(i64Count), pFile));
    std::fclose(pFile);
    m_pRereadPath = pPath;
    m_i64RereadStart = i64Start - a;
    m_i64RereadValid = i64Got;

    // Only what was read is handed on: the rest of the buffer belongs to
    // earlier candidates.
    const int64_t i64Available = i64Got - a;
    if (i64Available <= 0)
        return 0;
    *ppData = m_pReadBuffer + a;
    return std::min(i64End - i64Start, i64Available);
}

void CCandidateValidator::mfCheck(const SCandidateJob &sJob, int64_t i64Number)
{
    SDecodedCandidate sPicture;
    bool bDecodedAhead = false;
    const bool bTakenAhead = mfTakeAhead(i64Number, &bDecodedAhead, &sPicture);
    if (m_setStored.count({sJob.pPath, sJob.i64StartPos})) {
        mfReleaseBytes(i64Number);
        return; // already in this task's history
    }
    const int64_t t0 = nowNs();
    const unsigned char *pData = sJob.pData;
    int64_t i64Length = sJob.i64DecodeEnd - sJob.i64StartPos;
    if (!pData)
        i64Length = mfReread(sJob.pPath, sJob.i64StartPos, sJob.i64DecodeEnd, &pData);
    const int64_t t1 = nowNs();
    m_sTimings.i64RereadNs += t1 - t0;

    bool bAccepted = false;
    if (i64Length > 0) {
        // A judgement of a raw file may have decoded this picture too; its
        // kept result goes either way.
        SDecodedCandidate sKept;
        bool bDecoded = m_pRawLocator->mfTakeDecoded(sJob.pPath, sJob.i64StartPos, pData, i64Length, &sKept);
        if (bTakenAhead) {
            bDecoded = bDecodedAhead;
        } else if (bDecoded) {
            sPicture = std::move(sKept);
        } else {
            ++m_sTimings.i64Decoded;
            bDecoded = mfDecodeCandidate(pData, i64Length, &sPicture);
        }
        bAccepted = bDecoded && sPicture.i32Width > kMinSide && sPicture.i32Height > kMinSide;
    }
    m_sTimings.i64DecodeNs += nowNs() - t1;
    // The picture's own tags lie in its first segments, which are at hand now.
    SPhotoTags sOwnTags;
    if (bAccepted)
        CPhotoTags::mfFromJpeg(pData, i64Length, &sOwnTags);
    // The thumbnail is a copy: the bytes are not needed any more.
    mfReleaseBytes(i64Number);
    if (bAccepted)
        mfAccept(sJob, sPicture, sOwnTags);
    m_sTimings.i64ValidateNs += nowNs() - t0;
}

void CCandidateValidator::mfAccept(const SCandidateJob &sJob, SDecodedCandidate &sPicture, const SPhotoTags &sOwnTags)
{
    SAcceptedFragment sFind;
    sFind.pRecord = new SFragmentFileInfo;
    sFind.pRecord->pPath = sJob.pPath;
    sFind.pRecord->i64StartPos = sJob.i64StartPos;
    sFind.pRecord->i64EndPos = sJob.i64EndPos;
    sFind.pRecord->i32Width = sPicture.i32Width;
    sFind.pRecord->i32Height = sPicture.i32Height;
    sFind.pRecord->pThumbList = nullptr;
    sFind.pRecord->i32FileID = ++m_i32LastId;
    SRawClaim sClaim;
    mfAddFindFacts(*m_pRawLocator, sFind.pRecord, sPicture.i64PictureLength, sPicture.i32Complete, &sClaim, sOwnTags);
    m_setStored.insert({sJob.pPath, sJob.i64StartPos});

    sFind.qThumb = std::move(sPicture.qThumb);
    sFind.sShow.i32FileID = sFind.pRecord->i32FileID;
    sFind.sShow.i64Size = sJob.i64EndPos - sJob.i64StartPos;
    sFind.sShow.i32Width = sPicture.i32Width;
    sFind.sShow.i32Height = sPicture.i32Height;
    sFind.sShow.i32Complete = sFind.pRecord->i32Complete;
    sFind.sShow.i64Container = sFind.pRecord->i64Container;
    sFind.sShow.i32ContainerRole = sFind.pRecord->i32ContainerRole;
    sFind.sShow.u32SourceKey = CPhotoTally::mfSourceKey(sJob.pPath);
    sFind.sShow.qsCamera = sFind.pRecord->qsCamera;
    sFind.sShow.qsTaken = sFind.pRecord->qsTaken;
    // A find that claims no raw file, with nothing before it still on the
    // second thread, is handed on from here: a thread switch per find costs
    // more than the hand-over.
    if (!sClaim.pCheck && m_pConfirmThread->mfIsIdle()) {
        sFind.sShow.bRawFile = false;
        m_fnAccepted(std::move(sFind));
        return;
    }
    // Reading a raw file's data costs as much as decoding many pictures:
    // the second thread does it while this one decodes the next candidates.
    m_pConfirmThread->mfPost([this, sFind = std::move(sFind), sClaim = std::move(sClaim)]() mutable {
        mfAddRawRange(*m_pRawChecker, sFind.pRecord, sClaim);
        sFind.sShow.bRawFile = sFind.pRecord->i64RawEnd > 0;
        sFind.sShow.bRawDamaged = sFind.sShow.bRawFile && !sFind.pRecord->vRawUnread.empty();
        if (sFind.sShow.bRawFile)
            sFind.sShow.i64RawStart = sFind.pRecord->i64RawStart;
        m_fnAccepted(std::move(sFind));
    });
}
