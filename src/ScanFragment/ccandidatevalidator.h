#pragma once
// Judges the candidates that the scan closes, on a thread of its own, in the
// order they were closed: skips those the history already holds, finds the
// candidate's bytes (in the scan's arena or re-read from the source),
// decodes them, and hands every accepted candidate on with the next fragment
// id. A second thread checks the raw data of the raw files that finds lie in
// and hands the finds on, still in that order. The thread rules are those
// written at the top of cscanfragment.h.

#include "RawFile/candidatedecoder.h"
#include "RawFile/cphototags.h"
#include "ScanFragment/scanrecords.h"

#include <QImage>
#include <QMutex>
#include <QWaitCondition>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

class CJobThread;
class CRawDataChecker;
class CRawDataFacts;
class CRawLocator;
struct SDecodedCandidate;

// A closed candidate handed to validation. Its bytes are at pData when the
// scan's arena holds all of them (they stay there until the scan has waited
// for validation), else they are re-read from the path.
struct SCandidateJob
{
    char *pPath = nullptr;
    int64_t i64StartPos = 0;
    int64_t i64EndPos = 0;
    int64_t i64DecodeEnd = 0; // the end, but never past the item
    const unsigned char *pData = nullptr;
};

// Where the validation thread's time went since the last mfBeginRun().
struct SValidationTimings
{
    int64_t i64ValidateNs = 0; // re-reading and decoding candidates, handing finds on
    int64_t i64RereadNs = 0;   // of which re-reading candidates from the source
    int64_t i64DecodeNs = 0;   // of which decoding
    int64_t i64Decoded = 0;    // candidates handed to the decoder
    int64_t i64CpuNs = 0;      // processor time of both validation threads
    // Regions of raw data judged from what the scan saw, and read again.
    int64_t i64RawFromScan = 0;
    int64_t i64RawRead = 0;
    int64_t i64DecodedAhead = 0; // of i64Decoded, by the scan thread while it waited
};

// One accepted candidate: its record (ownership passes on), its thumbnail
// and its announcement to the results page.
struct SAcceptedFragment
{
    SFragmentFileInfo *pRecord = nullptr;
    QImage qThumb;
    SShowInfo sShow;
};

class CCandidateValidator
{
public:
    // Called on one of the two validation threads (never on both at once)
    // for every accepted candidate, in the order the candidates were closed.
    using FnAccepted = std::function<void(SAcceptedFragment &&)>;

    // pRawFacts (what the scan saw of the bytes that judge raw data) may be
    // null and outlives the validator.
    CCandidateValidator(FnAccepted fnAccepted, const CRawDataFacts *pRawFacts);
    // Validates what is still queued, then ends the threads.
    ~CCandidateValidator();

    // The fragments of the task already in the history, by path and start;
    // set only while the scan is not running.
    void mfSetStoredStarts(const std::vector<std::pair<const char *, int64_t>> &vStarts);
    void mfClearStoredStarts();

    // Scan thread. A run issues ids after i32LastId; mfLastId() is the last
    // one issued, valid once the queue is flushed.
    void mfBeginRun(int32_t i32LastId);
    int32_t mfLastId() const { return m_i32LastId; }
    // Forget what the re-read buffer holds (a new item may reuse the path).
    void mfBeginItem();
    // Queues a candidate and returns its number in the run (from 1); waits
    // while the queue is full.
    int64_t mfPost(const SCandidateJob &sJob);
    // Returns once candidate i64Number and those before it are done with
    // their bytes (decoded, or found already stored), so that the arena
    // bytes they pointed at may be overwritten. Unlike mfFlush it does not
    // wait for what happens to a find afterwards. Meanwhile the calling
    // thread decodes queued candidates whose bytes are in the arena, ahead
    // of the validation thread, which then takes their results. Returns the
    // time spent decoding.
    int64_t mfWaitForBytes(int64_t i64Number);
    // How many candidates are done with their bytes so far.
    int64_t mfReleasedCount();
    // Runs fnStep on a validation thread once every candidate posted before
    // it has been judged and handed on.
    void mfPostAfterCandidates(std::function<void()> fnStep);
    // Returns once every candidate posted so far is judged; arena bytes
    // they point at may then be overwritten.
    void mfFlush();
    SValidationTimings mfTimings() const; // after mfFlush()
    // Candidates decoded in mfWaitForBytes so far in the run; any thread.
    int64_t mfDecodedAhead() const;

    CCandidateValidator(const CCandidateValidator &) = delete;
    CCandidateValidator &operator=(const CCandidateValidator &) = delete;

private:
    struct SStoredKey
    {
        const char *pPath;
        int64_t i64StartPos;
        bool operator==(const SStoredKey &o) const { return pPath == o.pPath && i64StartPos == o.i64StartPos; }
    };
    struct SStoredKeyHash
    {
        size_t operator()(const SStoredKey &k) const
        {
            return std::hash<const void *>()(k.pPath) ^ size_t(uint64_t(k.i64StartPos) * 0x9E3779B97F4A7C15ULL);
        }
    };

    // Validation thread.
    void mfCheck(const SCandidateJob &sJob, int64_t i64Number);
    void mfReleaseBytes(int64_t i64Number);
    void mfAccept(const SCandidateJob &sJob, SDecodedCandidate &sPicture, const SPhotoTags &sOwnTags);
    // Points *ppData at the bytes of [i64Start, i64End) re-read from the
    // source and returns how many of them could be read.
    int64_t mfReread(const char *pPath, int64_t i64Start, int64_t i64End, const unsigned char **ppData);

    FnAccepted m_fnAccepted;
    CJobThread *m_pThread = nullptr;
    // Checks raw data and hands finds on, in the order they were accepted.
    CJobThread *m_pConfirmThread = nullptr;

    int64_t m_i64Posted = 0; // scan thread
    // Candidates done with their bytes; written by the validation thread.
    mutable QMutex m_mutexReleased;
    QWaitCondition m_condReleased;
    int64_t m_i64Released = 0;
    // Queued candidates with their bytes in the arena, in order, which the
    // scan thread may decode while it waits; the validation thread takes
    // each entry (or its result) off the front. Guarded by m_mutexReleased.
    struct SAhead
    {
        // Claimed: a raw file's judgement decodes the picture itself.
        enum EState
        {
            Open,
            Decoding,
            Decoded,
            Claimed
        };
        int64_t i64Number;
        SCandidateJob sJob;
        EState eState = Open;
        bool bDecoded = false;
        SDecodedCandidate sResult;
    };
    std::deque<SAhead> m_dqAhead;
    QWaitCondition m_condAhead; // an entry's decoding ended
    int64_t m_i64DecodedAhead = 0;
    // With m_mutexReleased held by pLocker: decodes the first open entry,
    // unlocking meanwhile; false when there is none.
    bool mfDecodeAheadLocked(QMutexLocker *pLocker);
    // Validation thread: the result the scan thread made for candidate
    // i64Number, waiting for it if under way; false when it made none.
    bool mfTakeAhead(int64_t i64Number, bool *pDecoded, SDecodedCandidate *pResult);
    // Validation thread, for a raw file's judgement: a picture that is also
    // a queued candidate is decoded once, by whichever comes first.
    bool mfDecodeShared(const char *pPath, int64_t i64Start, const unsigned char *pData, int64_t i64Length,
                        SDecodedCandidate *pOut);

    // Validation thread during a run; the scan thread between runs.
    int32_t m_i32LastId = 0;
    std::unordered_set<SStoredKey, SStoredKeyHash> m_setStored;
    SValidationTimings m_sTimings;
    int64_t m_i64CpuBaseNs = 0;
    int64_t m_i64RawFromScanBase = 0;
    int64_t m_i64RawReadBase = 0;

    // Validation thread only: the re-read buffer and what it holds.
    unsigned char *m_pReadBuffer = nullptr;
    const char *m_pRereadPath = nullptr;
    int64_t m_i64RereadStart = 0;
    int64_t m_i64RereadValid = 0;

    // Owned here rather than by their threads: a thread's own storage is
    // freed only after waiting for the thread has returned, so at the end
    // of a process it could still be held, or be counted as lost.
    std::unique_ptr<CRawLocator> m_pRawLocator;     // validation thread
    std::unique_ptr<CRawDataChecker> m_pRawChecker; // second thread
};
