#include "clicommands.h"
#include "clisupport.h"
#include "clifinds.h"

#include "DeviceLibrary/kvbdevice.h"
#include "History/chistoryrecorder.h"
#include "History/cscanhistory.h"
#include "History/ctasksources.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanestimate.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanFragment/csectorscraper.h"
#include "Session/crecoverysession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace
{
// Ctrl-C and SIGTERM reach the event loop through a pipe, so that the scan is
// stopped from the thread that owns it, exactly like the Stop button.
int g_aiSignalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char c = 1;
    const ssize_t n = ::write(g_aiSignalPipe[1], &c, 1);
    (void)n;
}

bool installStopSignals()
{
    if (::pipe(g_aiSignalPipe) != 0)
        return false;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

// Drives one run of the engine over the task stored in the open history,
// printing finds and progress, until the run ends or a stop signal arrives.
class CCliScanRun : public QObject
{
    Q_OBJECT
public:
    CCliScanRun(const SCliOptions &sOptions, QTextStream &out, QTextStream &err)
        : m_out(out)
        , m_err(err)
        , m_bJson(sOptions.bJson)
        , m_bTerminal(::isatty(STDERR_FILENO))
    {
        // Values of 0 keep the engine's own bounds.
        m_engine.mfSetScrapeBudget(sOptions.i64RetryReads > 0 ? sOptions.i64RetryReads
                                                              : CSectorScraper::DEFAULT_READ_BUDGET,
                                   sOptions.i64RetrySeconds > 0 ? sOptions.i64RetrySeconds * 1000000000LL
                                                                : CSectorScraper::DEFAULT_TIME_BUDGET_NS);
        connect(&m_session, &CRecoverySession::signalHistoryFailed, this, &CCliScanRun::slotHistoryFailed,
                Qt::QueuedConnection);
        connect(&m_session, &CRecoverySession::signalFindsRecorded, this, &CCliScanRun::slotFindsRecorded,
                Qt::QueuedConnection);
        connect(&m_session, &CRecoverySession::signalScanIsOver, this, &CCliScanRun::slotScanIsOver,
                Qt::QueuedConnection);
        connect(&m_tick, &QTimer::timeout, this, &CCliScanRun::slotTick);
    }

    // Scanning and resuming write the history; only one program may do
    // that in a working folder at a time, and this run holds it until it
    // is gone.
    bool mfTakeWorkFolder()
    {
        QString strError;
        if (m_session.mfOpen(&strError))
            return true;
        m_err << "tarnwick-cli: " << strError << "; nothing was changed\n";
        return false;
    }

    // i32LastID is the highest id the history holds.
    void mfNumberAfter(int32_t i32LastID) { m_session.mfNumberAfter(i32LastID); }

    // Starts the stored task from its resume point; false, with the reason
    // on stderr, when there is none.
    bool mfResume()
    {
        int64_t i64Total = 0;
        double dResumed = 0;
        mfWatchStopSignals();
        if (!m_session.mfResume(&i64Total, &dResumed)) {
            m_err << "tarnwick-cli: the scan history holds no scan task\n";
            return false;
        }
        mfBeginRun(i64Total, dResumed);
        return true;
    }

    // A new task: the session starts the scan while it writes the history,
    // and nothing is recorded before the history holds the task. False,
    // with the reason on stderr, when nothing was recorded at all.
    bool mfStartNew(CSessionTask task)
    {
        QString strError;
        mfWatchStopSignals();
        const CRecoverySession::EStartNew eStart = m_session.mfStartNew(std::move(task), &strError);
        if (eStart == CRecoverySession::EStartNew::NotStored)
            m_err << "tarnwick-cli: cannot write a new scan history in " << QFileInfo(g_strNewDatabase).absolutePath()
                  << ": " << strError << "\n";
        else if (eStart == CRecoverySession::EStartNew::NotReadable)
            m_err << "tarnwick-cli: the new scan history " << QFileInfo(g_strNewDatabase).absoluteFilePath()
                  << " cannot be read back: " << strError << "\n";
        if (eStart != CRecoverySession::EStartNew::Started)
            return false;
        const QString strBehind = g_pSchedule->mfSchemaProblem();
        if (!strBehind.isEmpty())
            m_err << "tarnwick-cli: warning: " << strBehind << "\n";
        mfBeginRun(m_engine.mfTaskSize(), 0);
        return true;
    }

    // Follows the started run to its end or a stop signal; the exit code.
    int mfFollow()
    {
        QCoreApplication::exec();
        return m_iExit;
    }

    // Whatever is still pending is committed, and the working folder given
    // back, before iExit says how it went.
    int mfClose(int iExit)
    {
        QString strError;
        if (m_session.mfClose(&strError))
            return iExit;
        m_err << "tarnwick-cli: " << strError << "\n";
        return g_i32ExitFailed;
    }

private slots:
    // The engine hands over what it committed, so nothing is read back.
    void slotFindsRecorded(QVector<SRecordedFind> qvFinds)
    {
        for (SRecordedFind &sFind : qvFinds) {
            ++m_i32Found;
            sFind.sRecord.pPath = sFind.baPath.data();
            printFragment(sFind.sRecord, sFind.sShow, m_bJson, false);
        }
        m_out.flush();
    }

    void slotHistoryFailed(QString strReason)
    {
        if (m_bTerminal)
            m_err << "\n";
        m_err << "tarnwick-cli: " << strReason << "\n"
              << "the scan stopped; what was stored is kept, and 'resume' goes on once the cause is gone\n";
        m_err.flush();
        // The engine stops by itself; its end ends the loop.
        m_bStopping = true;
        m_iExit = g_i32ExitFailed;
    }

    void slotTick()
    {
        m_estimate.mfUpdate(qBound(0.0, m_engine.mfGetProgress(), 1.0), m_clock.elapsed());
        m_session.mfTick(++m_i64Ticks);
        const bool bReport = m_bTerminal ? m_i64Ticks % 10 == 0 : m_i64Ticks % 200 == 0;
        if (bReport)
            report(false);
    }

    void slotScanIsOver()
    {
        m_engine.mfStop(); // the run has ended; this only collects it
        m_tick.stop();
        report(true);
        // Bad sectors: how many, and where, so that the user knows what
        // could not be searched.
        if (m_engine.mfUnreadableSectors() > 0) {
            m_err << "unreadable: " << m_engine.mfUnreadableSectors()
                  << " sectors of 512 bytes (zeros in their place)\n";
            for (const QString &qsLine : CScanFragment::mfDescribeUnreadable(m_engine.mfUnreadable(), 50))
                m_err << "  " << qsLine << "\n";
            m_err.flush();
        }
        if (m_engine.mfScrapeReads() > 0)
            m_err << "read again: " << m_engine.mfScrapeReads() << " reads in "
                  << QString::number(double(m_engine.mfScrapeTimeNs()) / 1e9, 'f', 2)
                  << " s (unreadable stretches, down to single sectors)\n";
        for (const QString &qsLine : CScanFragment::mfDescribeChanges(m_engine.mfChangedSources()))
            m_err << "source changed: " << qsLine << "\n";
        if (!m_engine.mfUnopenedSource().isEmpty()) {
            m_err << "tarnwick-cli: " << QString::fromLocal8Bit(m_engine.mfUnopenedSource())
                  << " cannot be opened; the scan stopped before it and 'resume' goes on there once it is back "
                     "(or with --source OLD=NEW)\n";
            if (m_iExit == g_i32ExitOk)
                m_iExit = g_i32ExitFailed;
        }
        m_err.flush();
        QCoreApplication::exit(0);
    }

    void slotStopRequested()
    {
        char c;
        const ssize_t n = ::read(g_aiSignalPipe[0], &c, 1);
        (void)n;
        if (m_bStopping)
            return;
        m_bStopping = true;
        if (m_bTerminal)
            m_err << "\n";
        m_err << "stopping: finishing the open candidates and saving the position...\n";
        m_err.flush();
        // The loop keeps reporting while the run collects its open
        // candidates; its end signal finishes the stop.
        m_engine.mfRequestStop();
        m_iExit = g_i32ExitInterrupted;
        // signalScanIsOver is queued and ends the loop.
    }

private:
    // Before the run starts, so that a stop asked for at once waits for the
    // loop instead of ending the process.
    void mfWatchStopSignals()
    {
        if (m_pNotifier || !installStopSignals())
            return;
        m_pNotifier = new QSocketNotifier(g_aiSignalPipe[0], QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, &CCliScanRun::slotStopRequested);
    }

    // The run has started; this follows it.
    void mfBeginRun(int64_t i64Total, double dResumed)
    {
        m_i64TotalSize = i64Total;
        // A resumed scan's earlier share is not this run's work.
        m_clock.start();
        m_estimate.mfStart(m_i64TotalSize, dResumed, 0);
        m_tick.start(50);
    }

    void report(bool bFinal)
    {
        const double dProgress = qBound(0.0, m_engine.mfGetProgress(), 1.0);
        m_estimate.mfUpdate(dProgress, m_clock.elapsed());
        if (bFinal)
            m_estimate.mfFinish(m_clock.elapsed());
        const int64_t i64Left = bFinal ? 0 : m_estimate.mfSecondsLeft();
        // A stopped run's progress is where the resumed scan will start, so
        // its last line tells that, not a full bar or a time left of zero.
        const bool bStoppedEarly = bFinal && (!m_engine.mfEndedWhole() || m_engine.mfHistoryFailed());
        QString strLine =
            QString("%1%  %2 of %3  %4/s  elapsed %5  %6  found %7")
                .arg(dProgress * 100, 5, 'f', 1)
                .arg(CScanEstimate::mfBytesText(m_estimate.mfBytesDone()),
                     CScanEstimate::mfBytesText(double(m_i64TotalSize)),
                     CScanEstimate::mfBytesText(m_estimate.mfBytesPerSecond()))
                .arg(CScanEstimate::mfClockText(m_estimate.mfSecondsSpent(m_clock.elapsed())))
                .arg(bStoppedEarly ? QString("resume continues from here")
                                   : "left " + (i64Left < 0 ? QString("-:--:--") : CScanEstimate::mfClockText(i64Left)))
                .arg(m_i32Found);
        if (bFinal)
            strLine = (bStoppedEarly ? "stopped: " : "finished: ") + strLine;
        if (m_bTerminal)
            m_err << "\r\033[K" << strLine << (bFinal ? "\n" : "");
        else
            m_err << strLine << "\n";
        m_err.flush();
    }

    QTextStream &m_out;
    QTextStream &m_err;
    CHistoryRecorder m_history;
    CScanFragment m_engine{&m_history};
    // Declared after the engine it drives, so that it ends first.
    CRecoverySession m_session{&m_engine};
    QTimer m_tick;
    QElapsedTimer m_clock;
    QSocketNotifier *m_pNotifier = nullptr;
    bool m_bJson;
    bool m_bTerminal;
    bool m_bStopping = false;
    int m_iExit = g_i32ExitOk;
    int64_t m_i64Ticks = 0;
    int64_t m_i64TotalSize = 0;
    int32_t m_i32Found = 0;
    CScanEstimate m_estimate;
};

} // namespace

bool CCliScan::mfBuildTask(CSessionTask *pTask)
{
    for (const QString &strSource : m_sOptions.qlArgs) {
        KVBCIOSystemDevice *pDevice = KVBfIOSystemDevice_new_not_open(QFile::encodeName(strSource).constData());
        const bool bOpens =
            pDevice && KVBfIOSystemDevice_open(pDevice, KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING) == 0;
        KVBfIOSystemDevice_delete(&pDevice);
        if (!bOpens) {
            m_err << "tarnwick-cli: cannot open " << strSource << " for reading: " << strerror(errno) << "\n";
            return false;
        }
        QString strWhy;
        if (!pTask->mfAdd(SSessionSource{strSource, QFileInfo(strSource).isFile(), -1}, &strWhy)) {
            m_err << "tarnwick-cli: " << strWhy << "\n";
            return false;
        }
    }
    return true;
}

int CCliScan::mfRun()
{
    CSessionTask task;
    if (!mfBuildTask(&task))
        return g_i32ExitFailed;
    CCliScanRun run(m_sOptions, m_out, m_err);
    if (!run.mfTakeWorkFolder())
        return g_i32ExitFailed;
    // Otherwise a new scan would move the unfinished history aside in place
    // of the previous one, which would then be gone.
    restoreInterruptedStart();
    if (!run.mfStartNew(std::move(task)))
        return g_i32ExitFailed; // nothing was recorded, so nothing is left to commit
    return run.mfClose(run.mfFollow());
}

// Applies each --source OLD=NEW to the open history. OLD is the path the
// history names (a path may hold '=', so every split is tried). False, with
// the reason on stderr, when one is refused; the history is then unchanged
// by it.
bool CCliResume::mfPointSources()
{
    if (m_sOptions.qlSources.isEmpty())
        return true;
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    QString strError;
    if (!g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask, &strError)) {
        m_err << "tarnwick-cli: " << strError << "\n";
        return false;
    }
    const QDir dirCaller(m_sOptions.strCallerDir);
    for (const QString &strArg : m_sOptions.qlSources) {
        int i32Item = -1;
        QString strNew;
        for (int i = strArg.indexOf('='); i > 0 && i32Item < 0; i = strArg.indexOf('=', i + 1)) {
            const QString strOld = dirCaller.absoluteFilePath(strArg.left(i));
            for (int j = 0; j < qlTask.size() && i32Item < 0; ++j)
                if (qlTask.at(j).pPath && QString::fromLocal8Bit(qlTask.at(j).pPath) == strOld)
                    i32Item = j;
            strNew = strArg.mid(i + 1);
        }
        if (i32Item < 0 || strNew.isEmpty()) {
            m_err << "tarnwick-cli: --source " << strArg
                  << ": the history has no source of that path; its sources are:\n";
            for (const STaskInfo &sItem : qAsConst(qlTask))
                m_err << "  " << QString::fromLocal8Bit(sItem.pPath ? sItem.pPath : "") << "\n";
            return false;
        }
        const QString strOld = QString::fromLocal8Bit(qlTask.at(i32Item).pPath);
        const CTaskSources::SPointResult r = CTaskSources::mfPointTo(i32Item, dirCaller.absoluteFilePath(strNew));
        if (r.eResult != CTaskSources::EPoint::Pointed) {
            m_err << "tarnwick-cli: " << strOld << " is not read from " << r.strNewPath << ": " << r.strReason
                  << "; nothing was changed\n";
            return false;
        }
        m_err << "tarnwick-cli: " << strOld << " is read from " << r.strNewPath << " from now on ("
              << (r.i64SampleAt >= 0
                      ? QString("same size, same bytes at %1 next to where the scan stopped").arg(r.i64SampleAt)
                      : QString("same size; the history holds no bytes of it to compare"))
              << ")\n";
    }
    return true;
}

// Sources the stored task still has to read and cannot: each is named, and
// nothing runs, so that the scan stays where it stopped.
bool CCliResume::mfSourcesReady()
{
    QList<SSourceProblem> qlProblems;
    double dResumed = 0;
    QString strError;
    if (!CTaskSources::mfCheckStored(&qlProblems, &dResumed, &strError)) {
        m_err << "tarnwick-cli: " << strError << "\n";
        return false;
    }
    if (qlProblems.isEmpty())
        return true;
    for (const SSourceProblem &sProblem : qlProblems)
        m_err << "tarnwick-cli: " << CTaskSources::mfDescribe(sProblem) << "\n";
    m_err << "stopped: " << QString::number(dResumed * 100, 'f', 1)
          << "%  nothing was scanned; the scan stays where it stopped. Put the source back, or name where it is "
             "now with 'resume --source OLD=NEW'\n";
    m_err.flush();
    return false;
}

int CCliResume::mfRun()
{
    CCliScanRun run(m_sOptions, m_out, m_err);
    if (!run.mfTakeWorkFolder())
        return g_i32ExitFailed;
    int32_t i32LastID = 0;
    if (!mfOpenHistory(&i32LastID) || !mfPointSources() || !mfSourcesReady())
        return g_i32ExitFailed; // the run's end closes the history
    run.mfNumberAfter(i32LastID);
    return run.mfClose(run.mfResume() ? run.mfFollow() : g_i32ExitFailed);
}

#include "cliscan.moc"
