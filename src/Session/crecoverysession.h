#pragma once
// One recovery session: from the sources the user chose until the scan is
// over and the history is closed. The desktop program and tarnwick-cli both
// go through it, so the steps between them cannot drift apart:
// - the task is built from disks, volumes and image files by one set of
//   rules (CSessionTask);
// - the working folder is held for the session's whole life: taken by
//   mfOpen, given back by mfClose or the destructor, nowhere else;
// - a new task is stored while its scan already reads, and the engine
//   records nothing before the history holds the task;
// - finds are numbered after the history's last one;
// - resume points are asked for at one cadence (RESUME_POINT_TICKS).
// The engine is borrowed and must outlive the session; the session alone
// writes its find counter and holds or releases its recording. Everything
// here runs on the thread that owns the engine (the user-interface thread).

#include "History/cscanhistory.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanFragment/scanrecords.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

// One source the user chose.
struct SSessionSource
{
    QString strPath;
    // An image file is read whole; a disk or volume as one range over all
    // of it.
    bool bFile = false;
    // What a disk enumeration said of its size; -1 when nothing did. The
    // device's own answer wins whenever it gives one.
    int64_t i64ListedSize = -1;
};

// A scan task under construction. It owns the path buffers its items
// borrow, so whoever holds the task keeps them alive; moving it keeps the
// buffers where they are.
class CSessionTask
{
public:
    // Adds the source as the next item; false, with the reason in pWhy,
    // when its path cannot be held (empty, or longer than a path buffer).
    bool mfAdd(const SSessionSource &sSource, QString *pWhy = nullptr);
    const QList<STaskInfo> &mfItems() const { return m_qlItems; }
    bool mfIsEmpty() const { return m_qlItems.isEmpty(); }

private:
    std::vector<std::unique_ptr<char[]>> m_vPaths;
    QList<STaskInfo> m_qlItems;
};

class CRecoverySession : public QObject
{
    Q_OBJECT
public:
    // The front ends refresh every 50 ms; a resume point is stored every
    // this many refreshes (4 s), so that a killed scan loses little.
    static constexpr int64_t RESUME_POINT_TICKS = 80;

    enum class EStartNew
    {
        Started,
        NotStored,   // the history could not be written; nothing was recorded
        NotReadable, // written, but cannot be read back; nothing was recorded
    };

    // With no engine (a page shown on its own) a new task is only stored.
    explicit CRecoverySession(CScanFragment *pEngine, QObject *pParent = nullptr);
    // Closes the session as mfClose does.
    ~CRecoverySession() override;

    // Takes the working folder for this session. False when another
    // program holds it: pError says so, pHolder names the holder alone
    // (empty when the lock failed for another reason).
    bool mfOpen(QString *pError = nullptr, QString *pHolder = nullptr);
    bool mfIsOpen() const { return m_bOpen; }
    CScanFragment *mfEngine() const { return m_pEngine; }
    // Whether mfStartNew started the scan of a new task, which is then
    // running or has run.
    bool mfStartedNew() const { return m_bStartedNew; }

    // Stores the task as a new history (the current one becomes the
    // previous) and starts its scan: reading begins while the history is
    // written, finds and resume points wait until it holds the task. On
    // failure the run is stopped and nothing is recorded; pError gets the
    // reason, pState the history's state when it is NotReadable.
    EStartNew mfStartNew(CSessionTask task, QString *pError = nullptr, CScanHistory::EState *pState = nullptr);
    // The results stored so far, in ascending id order; new finds are
    // numbered after the highest of them.
    bool mfLoadStored(QList<SShowInfo> *pResults, QString *pError = nullptr);
    // Numbers new finds after i32LastID, the highest id the history holds.
    void mfNumberAfter(int32_t i32LastID);
    // Loads the stored task with its resume point and starts it from there;
    // pi64Total and pdResumed get its size and the share already scanned,
    // read before the run moves the resume point on.
    bool mfResume(int64_t *pi64Total = nullptr, double *pdResumed = nullptr);
    // One refresh of the front end, the i64Tick-th: every
    // RESUME_POINT_TICKS-th asks the running scan to store its position.
    void mfTick(int64_t i64Tick);
    // Stops a run still going, closes the history and gives the working
    // folder back; false, with the reason, when what was pending could not
    // be committed. The session is over afterwards.
    bool mfClose(QString *pError = nullptr);

signals:
    // The engine's announcements, passed on as they come (from the
    // engine's threads; connect queued or auto).
    void signalFindFragment(SShowInfo sShowInfo);
    void signalFindsRecorded(QVector<SRecordedFind> qvFinds);
    void signalHistoryFailed(QString strReason);
    void signalScanIsOver();

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    CScanFragment *const m_pEngine;
    // Owns the path buffers of the new task the engine is reading.
    CSessionTask m_task;
    bool m_bOpen = false;
    // Whether mfOpen took the lock (it was not held before), and so gives
    // it back.
    bool m_bTookLock = false;
    bool m_bClosed = false;
    bool m_bStartedNew = false;
    bool m_bForwardingRecorded = false;
};
