#pragma once
// The scan engine: a thread that walks the sources of the scan task through
// a sliding window, opens a candidate at every JPEG start marker, gives
// candidates their ends, and has each closed candidate validated by decoding
// it, in the order candidates close.
//
// Thread contract. Six threads take part; each piece of state has one owner.
// - User-interface thread: calls the operations below. It writes the task,
//   the resume point, m_i32FileID and the stored starts only between runs,
//   sets m_bSaveProgress at any time, and reads progress and state, which are
//   atomics. It waits for the scan only in mfStop() (and mfStart() and the
//   destructor, which stop first).
// - Scan thread (run()): owns the device handle, the arena with its window,
//   the candidate table and the item's read position. It alone writes arena
//   bytes. A closed candidate whose bytes are all in the arena is handed to
//   validation as a pointer into it; those bytes are overwritten only after
//   the validator has released them: every write into the arena (a new
//   segment, the kept part copied back to the arena's start, a refill)
//   first waits (mfWaitForArena) for the decoding of the candidates that
//   point into the bytes it writes, not for what happens to their finds.
//   While it waits, and at the end of a run, it decodes queued candidates
//   whose bytes are in the arena, newest first; the validation thread takes those results in
//   order instead of decoding again (CCandidateValidator::mfWaitForBytes).
// - Validation thread (CCandidateValidator): owns the re-read buffer, the
//   stored starts and the fragment-id counter during a run; judges
//   candidates in the order they were closed and passes accepted ones, and
//   resume points posted after them, to the confirming thread in that order.
//   Its look back for a picture's raw file reads m_rawFacts (below) first.
// - Confirming thread (CCandidateValidator's second): checks the raw data of
//   the raw files that finds lie in and hands the finds and resume points
//   to the recorder in the order it got them. It judges raw data from the
//   facts the scan thread noted of it in the first pass (m_rawFacts, which
//   has its own lock) and reads the source only where they do not reach. While it has nothing to do,
//   the validation thread hands over what needs no check itself.
// - Recording thread (CFindRecorder, which the engine owns): owns the
//   thumbnail writer, the finds stored but not yet announced, the history
//   failure flag and its own timings, which the scan thread reads once the
//   run's end has flushed it. It writes thumbnails, history records and
//   resume points in the order they arrive, so a resume point is stored
//   only after every find that lies before it, and it emits the engine's
//   signalFindFragment for each committed find (and signalFindsRecorded
//   for each committed group) and signalHistoryFailed. The engine only
//   posts to it: finds through the validator, resume points (with the
//   sector facts that go with them) from the scan thread through the
//   validator, behind the candidates closed before them.
// - The history's database thread (behind the CScanRecorder the engine is
//   given): runs the recording thread's writes and commits, one after
//   another; records queued to it are its own from then on. The recording
//   thread waits for it at each commit and resume point.
// The scan waits for validation only at the points above, when its queue is
// full and at the end of a run; validation waits for the confirming thread,
// and that thread for the recorder, only when the other's queue is full. Nobody waits on the scan thread but the
// user-interface thread.

#include "RawFile/crawdatafacts.h"
#include "RawFile/findmarker.h"
#include "ScanFragment/cfindrecorder.h"
#include "ScanFragment/scanrecords.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QSemaphore>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

struct KVBCIOSystemDevice;
class CCandidateValidator;
class CScanRecorder;
class CSectorScraper;
class CJobThread;

// One entry of the open-candidate table.
struct SCandidateInfo
{
    char *pPath = nullptr;   // the item's path, set when the entry is closed
    int64_t i64StartPos = 0; // source offset of the FF of FF D8
    int64_t i64EndPos = 0;   // just past the last FF D9 within 5 MiB; 0 while none
};

// Where the time of the runs since the last mfStart() went, for benchmarks.
struct SScanTimings
{
    int64_t i64ReadNs = 0;    // device reads into the window
    int64_t i64ExamineNs = 0; // marker classification and candidate bookkeeping
    int64_t i64ShiftNs = 0;   // moving the window back to the start of its arena
    // The scan waiting for the validation thread: before the arena's
    // start is overwritten, at the end of an item and of a run, when its
    // queue is full.
    int64_t i64ValidateWaitNs = 0;
    // Of the time the scan would have waited: decoding queued candidates
    // itself, ahead of the validation thread (not counted as waiting).
    int64_t i64DecodeAheadNs = 0;
    // On the validation thread, beside the scan (CCandidateValidator).
    int64_t i64ValidateNs = 0; // re-reading and decoding candidates, handing finds on
    int64_t i64RereadNs = 0;   // of which re-reading candidates from the source
    int64_t i64DecodeNs = 0;   // of which decoding
    // Thumbnails and history writes, on the recording thread beside the scan.
    int64_t i64RecordNs = 0;
    int64_t i64ThumbNs = 0;  // of which writing thumbnail files
    int64_t i64CommitNs = 0; // of which committing groups of finds
    int64_t i64Commits = 0;
    int64_t i64Recorded = 0; // finds recorded
    // Processor time (user and system) of each thread during the run.
    int64_t i64ScanCpuNs = 0;
    int64_t i64ValidateCpuNs = 0;
    int64_t i64RecordCpuNs = 0;
    int64_t i64BytesRead = 0;
    int64_t i64Candidates = 0;   // candidates closed
    int64_t i64Decoded = 0;      // candidates handed to the decoder
    int64_t i64RawFromScan = 0;  // raw-data regions judged from what the scan read
    int64_t i64RawRead = 0;      // raw-data regions read again to judge them
    int64_t i64DecodedAhead = 0; // of i64Decoded, by the scan thread
};

// Bytes of a source that could not be read even sector by sector.
struct SUnreadableRange
{
    const char *pPath = nullptr;
    int64_t i64Start = 0;
    int64_t i64End = 0; // exclusive
    int32_t i32TaskNumber = 0;
};

// A source found shorter than the task says while it was read again: cut
// short, or gone (i64NowSize 0).
struct SSourceChange
{
    const char *pPath = nullptr;
    int64_t i64TaskSize = 0;
    int64_t i64NowSize = 0;
};

class CScanFragment : public QThread
{
    Q_OBJECT
public:
    // Window geometry.
    static constexpr int32_t SHIFT_SIZE = 3 * 1024 * 1024;
    static constexpr int32_t WINDOW_SIZE = 9 * 1024 * 1024;
    static constexpr int32_t WINDOW_SPARE_BEFORE = 102400;
    static constexpr int32_t WINDOW_GUARD_AFTER = 1024 * 1024;
    // The window slides through an arena this many shifts longer than
    // itself, so that its kept part is copied back once per that many shifts
    // rather than on every one.
    static constexpr int32_t ARENA_SHIFTS = 16;
    // How far past its start a candidate collects end markers.
    static constexpr int64_t CANDIDATE_REACH = CMarkerFinder::CANDIDATE_REACH;
    // After a block that reads nothing, this much more is skipped.
    static constexpr int64_t UNREADABLE_SKIP = 30 * 1024 * 1024;
    static constexpr int32_t INITIAL_CANDIDATES = 65536;
    static constexpr int64_t MIN_FRAGMENT_LENGTH = 30720;

    // Finds and resume points go to pHistory, which must outlive the engine;
    // with none, or one not ready, a run keeps nothing.
    explicit CScanFragment(CScanRecorder *pHistory);
    ~CScanFragment() override;

    // User-interface thread. The results page calls mfStart only when the
    // state is 0, mfPause when it is 2, mfContinue when it is 1, mfStop when
    // it is not 0, and loads or clears the task only between runs.
    bool mfStart();
    void mfPause();
    void mfContinue();
    // Returns once the scan thread has left its run.
    void mfStop();
    // Asks the run to end and returns at once: the run still collects its
    // open candidates' ends, validates and records them, and then emits
    // signalScanIsOver. mfStop() called after that signal does not wait.
    void mfRequestStop();
    // True when the last run that ended covered the whole task; false when
    // a stop ended it early (the progress then shows where it will resume).
    bool mfEndedWhole() const { return m_bEndedWhole; }
    int32_t mfGetState() const; // 0 stopped, 1 paused, 2 running
    double mfGetProgress() const;
    // Loads the task and its resume point from the history database, and
    // the positions of the fragments it already holds, so that a resumed or
    // repeated scan records none of them twice.
    bool mfLoadTask();
    // After mfLoadTask: the task's size in bytes and the share of it that
    // its resume point covers, where the next run's progress will start.
    int64_t mfTaskSize() const;
    double mfResumeFraction() const;
    void mfClearTask();
    // A task that is being stored while the scan starts: nothing of it is
    // done yet. Between runs, like mfLoadTask.
    void mfUseNewTask(const QList<STaskInfo> &qlTask);
    // Between runs: finds and resume points of the next run wait at the
    // recorder until mfReleaseRecording, so that nothing is written before
    // the history holds the task. Released with false (the history could
    // not be written), they are dropped, as after a failed history write.
    void mfHoldRecording();
    void mfReleaseRecording(bool bHistoryReady);
    void mfSaveProgress();

    // Valid while no run is in progress.
    SScanTimings mfTimings() const { return m_sTimings; }
    // What could not be read, ascending per source: by the runs since the
    // last mfStart(), and by the earlier runs of a resumed task; valid while
    // no run is in progress.
    std::vector<SUnreadableRange> mfUnreadable() const { return m_vUnreadable; }
    // Sources that ended early while they were read again; valid while no
    // run is in progress.
    std::vector<SSourceChange> mfChangedSources() const { return m_vChanged; }
    static QStringList mfDescribeChanges(const std::vector<SSourceChange> &vChanges);
    // The source the last run stopped at because it could not be opened
    // (empty when none); the task's resume point stays before it. Valid
    // while no run is in progress.
    QByteArray mfUnopenedSource() const { return m_baUnopened; }
    // Sectors found unreadable so far in the run; any thread.
    int64_t mfUnreadableSectors() const { return m_i64UnreadableSectors; }
    // One line per unreadable stretch, "PATH: bytes START-END (N sectors)",
    // at most i32MaxLines of them and a last line saying how many more.
    static QStringList mfDescribeUnreadable(const std::vector<SUnreadableRange> &vRanges, int i32MaxLines);
    // Limits of the second pass over unreadable stretches, per source; set
    // only while no run is in progress.
    void mfSetScrapeBudget(int64_t i64Reads, int64_t i64TimeNs);
    // Reads and time the second pass spent in the runs since mfStart().
    int64_t mfScrapeReads() const { return m_i64ScrapeReads; }
    int64_t mfScrapeTimeNs() const { return m_i64ScrapeTimeNs; }

    // Last fragment id issued. Set by the results page before a start; the
    // validator issues ids during a run, in the order candidates close, and
    // the run leaves the last one here before it reports its end.
    int32_t m_i32FileID = 0;
    // Set by the results page to have the scan thread record its resume point.
    std::atomic<bool> m_bSaveProgress{false};
    // True once the history failed; mfLoadTask clears it, and until then
    // mfStart refuses, since what the history holds is unknown. Any thread.
    bool mfHistoryFailed() const { return m_pRecorder->mfFailed(); }

signals:
    void signalScanIsOver();
    void signalNeedSample();
    void signalFindFragment(SShowInfo sShowInfo);
    // The finds of one commit, in order, after their signalFindFragment;
    // emitted only while something is connected.
    void signalFindsRecorded(QVector<SRecordedFind> qvFinds);
    // The history refused a find or a resume point. The scan stops by
    // itself; finds after it are neither stored nor announced.
    void signalHistoryFailed(QString strReason);

protected:
    void run() override;

private:
    // Where the task is loaded from; not owned.
    CScanRecorder *const m_pHistory;

    // The scan of one item, in its steps. mfScanTask returns true when the
    // item's data was used up, false when a stop ended it early
    // (m_sProgress then holds where it has to resume).
    bool mfScanTask(STaskInfo sItem);
    void mfBeginItem(const STaskInfo &sItem);
    bool mfOpenItem();
    // The first pass reads the item from its resume point to its end and
    // skips past what cannot be read, noting the stretches it skipped; the
    // second reads those again sector by sector and scans them with what
    // surrounds them. Each returns false when a stop ended it early.
    bool mfFirstPass();
    bool mfSecondPass();
    void mfNoteSkipped(int64_t i64Start, int64_t i64End);
    // The task's unreadable stretches as a resumed scan needs them: those of
    // finished items and, for the item under way, what is still to be read
    // again and what was found unreadable.
    std::vector<SUnreadStretch> mfStretchRows() const;
    bool mfReachesSkipped(int64_t i64Start) const;
    // Fills pDest from the source; a stretch that could not be read is
    // zero-filled and noted. Returns the readable prefix of the first pass's
    // read, or i64Length in the second pass.
    int64_t mfReadBlock(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    // True when a stop was asked for and no candidate is left open; records
    // where new starts are left to the resumed scan.
    bool mfStopTakesEffect(int64_t i64Offset);
    // Fills a fresh window at the read position; false when nothing there
    // could be read (the read position then lies past the skipped stretch).
    bool mfStartSegment();
    // Passes over the window until its data is used up (true) or a stop
    // ends the item (false).
    bool mfScanSegment();
    void mfExaminePass();
    void mfScanWindow();
    void mfShiftWindow();
    void mfRefill();
    void mfAgeOut();
    void mfNoteResumePoint();
    // After a segment ends at an unreadable block: starts the next segment
    // past the skip. False at the end of the item.
    bool mfJumpPastUnreadable();
    bool mfFinishItem(bool bUsedUp);
    void mfOpenCandidate(int64_t i64Start);
    void mfCloseOldest();
    // Returns once every candidate handed over with a pointer into
    // [pBegin, pEnd) of the arena is done with its bytes, so that they may
    // be overwritten.
    void mfWaitForArena(const unsigned char *pBegin, const unsigned char *pEnd);
    int64_t mfReadSpan(unsigned char *pDest, int64_t i64Offset, int64_t i64Length);
    int64_t mfResumeOffset() const;
    // Bytes of the task before the point a resumed scan starts from.
    int64_t mfResumePointBytes() const;
    void mfSetCovered(int64_t i64Offset);
    void mfSaveProgressNow(const SScanProgressInfo &sProgress);
    // Scan thread: moves what the item's sector facts gained since the last
    // call to the list the next resume point stores.
    void mfTakeSectorFacts();
    // Keeps the item's bytes next to i64Resume for the next resume point to
    // store, so that the source can be recognised under another path.
    void mfTakeSample(int64_t i64Resume);
    void mfWaitWhilePaused();
    void mfReleasePause();
    void mfEndRun();
    int64_t mfOpenCount() const { return m_i64CandidateCount - m_i64ClosedCount; }

    QList<STaskInfo> m_qlTask;
    SScanProgressInfo m_sProgress;
    QSemaphore m_hPauseSemaphore{0};
    QSemaphore m_hFinishSemaphore{0};
    std::atomic<bool> m_bStop{true};
    std::atomic<bool> m_bEndedWhole{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<int64_t> m_i64TotalSize{0};
    std::atomic<int64_t> m_i64ProcessedSize{0};
    unsigned char *m_pWindowBlock = nullptr;
    unsigned char *m_pArena = nullptr;  // first byte after the spare space
    unsigned char *m_pWindow = nullptr; // the window, somewhere in the arena
    int64_t m_i64WindowPos = 0;
    // A ring whose size is a power of two; it doubles instead of letting a
    // new candidate overwrite one that is still open.
    SCandidateInfo *m_pCandidate = nullptr;
    int64_t m_i64CandidateCapacity = INITIAL_CANDIDATES;
    int64_t m_i64CandidateCount = 0;
    int64_t m_i64ClosedCount = 0;

    // Set between mfStart and the wait that consumes the run's end; only
    // the user-interface thread touches it.
    bool m_bRunStarted = false;

    // The item being scanned.
    KVBCIOSystemDevice *m_pDevice = nullptr;
    char *m_pItemPath = nullptr;
    int64_t m_i64ItemSize = 0;
    int64_t m_i64ItemBase = 0; // processed bytes before this item
    int64_t m_i64ReadPos = 0;  // source offset of the next block to read
    int32_t m_i32Fill = 0;     // window bytes holding this segment's data
    int32_t m_i32Pos = 0;      // next window position to examine
    int64_t m_i64JumpTo = -1;  // next readable offset after an unreadable block
    // Stopping: starts at or past this offset are left for the resumed scan
    // while the open candidates collect their ends.
    int64_t m_i64StopAt = INT64_MAX;
    // Where reading ends: the item's end, or in the second pass the end of
    // the stretch being scanned again; no start at or past m_i64StartLimit
    // is opened there (the first pass had all of them).
    int64_t m_i64PassEnd = 0;
    int64_t m_i64StartLimit = INT64_MAX;
    // Stretches of the item the first pass skipped and the second has not
    // yet scanned again, ascending; and those the second pass (of this run
    // or an earlier one) found unreadable, which are not tried again.
    std::vector<std::pair<int64_t, int64_t>> m_vSkipped;
    std::vector<std::pair<int64_t, int64_t>> m_vKnownBad;
    int32_t m_i32Item = -1;        // index of the item being scanned
    bool m_bFirstPassDone = false; // the item's resume point is then its end
    // Loaded with the task; what the history holds until the next resume point.
    std::vector<SUnreadStretch> m_vStoredStretches;
    // Scan thread: the stretches the last resume point stored.
    std::vector<SUnreadStretch> m_vSavedStretches;
    std::vector<SSourceChange> m_vChanged;
    QByteArray m_baUnopened;
    // Scan thread: the last sample taken, and whether a resume point has
    // still to store it.
    QByteArray m_baSample;
    int64_t m_i64SampleAt = -1;
    int32_t m_i32SampleItem = -1;
    // What of the item's sector facts went with a resume point already, and
    // the facts of items left behind that wait for the next one.
    int64_t m_i64FactsHanded = 0;
    std::vector<std::pair<int32_t, SSectorFacts>> m_vFactsToKeep;
    bool m_bSampleNew = false;
    CSectorScraper *m_pScraper = nullptr; // during the second pass
    int64_t m_i64ScrapeReadBudget;
    int64_t m_i64ScrapeTimeBudgetNs;
    std::vector<SUnreadableRange> m_vUnreadable;
    std::atomic<int64_t> m_i64UnreadableSectors{0};
    int64_t m_i64ScrapeReads = 0;
    int64_t m_i64ScrapeTimeNs = 0;

    // The last end marker seen, and how many candidates had been opened by
    // then: every candidate still open at that moment takes it as its end
    // unless a later one comes, so ends are set when a candidate closes.
    int64_t m_i64LastEnd = -1;
    int64_t m_i64LastEndCount = 0;

    SScanTimings m_sTimings;
    // Written by the scan thread in the first pass, read by the validator's
    // confirming thread; outlives the validator.
    CRawDataFacts m_rawFacts;
    // Decodes closed candidates in the order they closed, beside the scan,
    // and hands finds and resume points on to the recorder in that order.
    CCandidateValidator *m_pValidator = nullptr;
    // Writes thumbnails, records and resume points in the order they are
    // handed to it, so that neither the scan nor the decoding waits for the
    // disk. A resume point is written after every find that came before it.
    CFindRecorder *m_pRecorder = nullptr;
    // Candidates handed over with bytes in the arena and not yet known to
    // be done with them, in the order they were handed over.
    struct SArenaUse
    {
        int64_t i64Number;
        const unsigned char *pBegin;
        const unsigned char *pEnd;
    };
    std::deque<SArenaUse> m_dqArenaUses;
};
