#include "clicommands.h"
#include "clisupport.h"

#include "CardFiles/ccardfileexport.h"
#include "CardFiles/ccardreassembly.h"
#include "DeviceLibrary/kvbdevice.h"
#include "Export/cexportfiles.h"
#include "History/chistoryrecorder.h"
#include "History/cscanhistory.h"
#include "History/ctasksources.h"
#include "History/cworkfolderlock.h"
#include "RawFile/cphototally.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanestimate.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanFragment/csectorscraper.h"
#include "SelectUi/gettaskinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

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

// Scanning and resuming write the history; only one program may do that in
// a working folder at a time.
bool takeWorkFolder()
{
    QString strError;
    if (CWorkFolderLock::mfAcquire(&strError))
        return true;
    err() << "tarnwick-cli: " << strError << "; nothing was changed\n";
    return false;
}

// Applies each --source OLD=NEW to the open history. OLD is the path the
// history names (a path may hold '=', so every split is tried). False, with
// the reason on stderr, when one is refused; the history is then unchanged
// by it.
bool pointSources(const SCliOptions &sOptions)
{
    if (sOptions.qlSources.isEmpty())
        return true;
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    QString strError;
    if (!g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask, &strError)) {
        err() << "tarnwick-cli: " << strError << "\n";
        return false;
    }
    const QDir dirCaller(sOptions.strCallerDir);
    for (const QString &strArg : sOptions.qlSources) {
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
            err() << "tarnwick-cli: --source " << strArg << ": the history has no source of that path; its sources are:\n";
            for (const STaskInfo &sItem : qAsConst(qlTask))
                err() << "  " << QString::fromLocal8Bit(sItem.pPath ? sItem.pPath : "") << "\n";
            return false;
        }
        const QString strOld = QString::fromLocal8Bit(qlTask.at(i32Item).pPath);
        const CTaskSources::SPointResult r = CTaskSources::mfPointTo(i32Item, dirCaller.absoluteFilePath(strNew));
        if (r.eResult != CTaskSources::EPoint::Pointed) {
            err() << "tarnwick-cli: " << strOld << " is not read from " << r.strNewPath << ": " << r.strReason
                  << "; nothing was changed\n";
            return false;
        }
        err() << "tarnwick-cli: " << strOld << " is read from " << r.strNewPath << " from now on ("
              << (r.i64SampleAt >= 0 ? QString("same size, same bytes at %1 next to where the scan stopped")
                                           .arg(r.i64SampleAt)
                                     : QString("same size; the history holds no bytes of it to compare"))
              << ")\n";
    }
    return true;
}

// Sources the stored task still has to read and cannot: each is named, and
// nothing runs, so that the scan stays where it stopped.
bool sourcesReady()
{
    QList<SSourceProblem> qlProblems;
    double dResumed = 0;
    QString strError;
    if (!CTaskSources::mfCheckStored(&qlProblems, &dResumed, &strError)) {
        err() << "tarnwick-cli: " << strError << "\n";
        return false;
    }
    if (qlProblems.isEmpty())
        return true;
    for (const SSourceProblem &sProblem : qlProblems)
        err() << "tarnwick-cli: " << CTaskSources::mfDescribe(sProblem) << "\n";
    err() << "stopped: " << QString::number(dResumed * 100, 'f', 1)
          << "%  nothing was scanned; the scan stays where it stopped. Put the source back, or name where it is "
             "now with 'resume --source OLD=NEW'\n";
    err().flush();
    return false;
}

// The stretches of a raw file that could not be read; none for a whole one.
QJsonValue rawUnreadJson(const SFragmentFileInfo &f)
{
    if (f.i64RawEnd <= 0)
        return QJsonValue();
    QJsonArray a;
    for (const auto &u : f.vRawUnread)
        a.append(QJsonArray{double(u.first), double(u.second)});
    return a;
}

// The raw files that finds name but the scan could not prove whole, put
// back together where their pieces can be found and proved: by find id.
// Finds of one container share the result.
std::map<int32_t, SReassembly> reassembledByFind(const QList<SShowInfo> &qlResults,
                                                 const QList<SFragmentFileInfo *> &qlRecords)
{
    QHash<int32_t, const SFragmentFileInfo *> hashById;
    std::vector<SFindPlace> vFinds;
    for (const SFragmentFileInfo *f : qlRecords) {
        hashById.insert(f->i32FileID, f);
        if (f->pPath && f->i64RawEnd > 0)
            vFinds.push_back(SFindPlace{f->i32FileID, f->pPath, f->i64StartPos, f->i64EndPos, f->i32Complete == 1,
                                        f->i64RawStart, f->i64RawEnd, !f->vRawUnread.empty()});
    }
    // Per source, the containers no find holds a whole raw file of.
    std::map<std::string, std::map<int64_t, bool>> mapWhole;
    for (const SShowInfo &s : qlResults) {
        const SFragmentFileInfo *f = hashById.value(s.i32FileID);
        if (f && f->pPath && s.i64Container >= 0)
            mapWhole[f->pPath][s.i64Container] |= f->i64RawEnd > 0;
    }
    std::map<std::string, std::map<int64_t, SReassembly>> mapTried;
    for (const auto &source : mapWhole) {
        std::vector<int64_t> vHeaders;
        for (const auto &c : source.second)
            if (!c.second)
                vHeaders.push_back(c.first);
        mapTried[source.first] = CCardReassembly::mfContainers(source.first, vHeaders, vFinds);
    }
    std::map<int32_t, SReassembly> mapOut;
    for (const SShowInfo &s : qlResults) {
        const SFragmentFileInfo *f = hashById.value(s.i32FileID);
        if (!f || !f->pPath || s.i64Container < 0 || f->i64RawEnd > 0)
            continue;
        const auto &mapSource = mapTried[f->pPath];
        const auto it = mapSource.find(s.i64Container);
        if (it != mapSource.end())
            mapOut.emplace(s.i32FileID, it->second);
    }
    return mapOut;
}

// The card's name, folder path, time and state of the file that holds the
// find; null when no file of the card proved whole holds it, or the card's
// files were not read.
void addCardFileJson(const SStoredCardFile *pFile, QJsonObject *pObject)
{
    QJsonValue vName, vPath, vModified, vDeleted;
    if (pFile) {
        const SCardFile &c = pFile->sFile;
        vName = QString::fromStdString(c.strShownName);
        vPath = c.sFile.strFolder.empty() ? vName
                                          : QJsonValue(QString::fromStdString(c.sFile.strFolder + "/" + c.strShownName));
        const QString strModified = CCardFileTable::mfTimeText(c.sFile.sModified);
        vModified = strModified.isEmpty() ? QJsonValue() : QJsonValue(strModified);
        vDeleted = c.sFile.bDeleted;
    }
    pObject->insert("name", vName);
    pObject->insert("path", vPath);
    pObject->insert("modified", vModified);
    pObject->insert("deleted", vDeleted);
}

// A find as JSON; the keys of its card file are there from the start, null
// until the card's files are read.
QJsonObject fragmentJson(const SFragmentFileInfo &f, const SShowInfo &s)
{
    QJsonObject o{{"id", s.i32FileID},
                  {"source", QString::fromLocal8Bit(f.pPath ? f.pPath : "")},
                  {"start", double(f.i64StartPos)},
                  {"end", double(f.i64EndPos)},
                  {"length", double(s.i64Size)},
                  {"width", s.i32Width},
                  {"height", s.i32Height},
                  {"complete", f.i32Complete < 0 ? QJsonValue() : QJsonValue(f.i32Complete == 1)},
                  {"picture_end", f.i64PictureEnd > 0 ? QJsonValue(double(f.i64PictureEnd)) : QJsonValue()},
                  {"raw_start", f.i64RawEnd > 0 ? QJsonValue(double(f.i64RawStart)) : QJsonValue()},
                  {"raw_end", f.i64RawEnd > 0 ? QJsonValue(double(f.i64RawEnd)) : QJsonValue()},
                  {"raw_damaged", f.i64RawEnd > 0 ? QJsonValue(!f.vRawUnread.empty()) : QJsonValue()},
                  {"raw_zero_filled", rawUnreadJson(f)},
                  {"container", s.i64Container >= 0 ? QJsonValue(double(s.i64Container)) : QJsonValue()},
                  {"picture_role", s.i32ContainerRole == RolePreview     ? QJsonValue("preview")
                                   : s.i32ContainerRole == RoleThumbnail ? QJsonValue("thumbnail")
                                                                         : QJsonValue()},
                  {"taken", f.qsTaken.isEmpty() ? QJsonValue() : QJsonValue(f.qsTaken)},
                  {"camera", f.qsCamera.isEmpty() ? QJsonValue() : QJsonValue(f.qsCamera)},
                  // Looked for after the scan (list, export): a find as the
                  // scan prints it has no raw file put back together yet.
                  {"reassembled", false},
                  {"reassembled_pieces", QJsonValue()}};
    addCardFileJson(nullptr, &o);
    return o;
}

QString fragmentLine(const SFragmentFileInfo &f, const SShowInfo &s)
{
    const auto known = [](int64_t i64, bool bKnown) { return bKnown ? QString::number(i64) : QString("-"); };
    QStringList qslUnread;
    for (const auto &u : f.vRawUnread)
        qslUnread << QString("%1-%2").arg(u.first).arg(u.second);
    return QString("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11\t%12")
        .arg(s.i32FileID)
        .arg(QString::fromLocal8Bit(f.pPath ? f.pPath : ""))
        .arg(f.i64StartPos)
        .arg(f.i64EndPos)
        .arg(s.i64Size)
        .arg(s.i32Width)
        .arg(s.i32Height)
        .arg(f.i32Complete < 0 ? "-" : f.i32Complete == 1 ? "yes" : "no")
        .arg(known(f.i64PictureEnd, f.i64PictureEnd > 0))
        .arg(known(f.i64RawStart, f.i64RawEnd > 0))
        .arg(known(f.i64RawEnd, f.i64RawEnd > 0))
        .arg(qslUnread.isEmpty() ? QString("-") : qslUnread.join(','));
}

// A find of a running scan is shown at once; a listing flushes at its end.
void printFragment(const SFragmentFileInfo &f, const SShowInfo &s, bool bJson, bool bFlush = true)
{
    if (bJson)
        out() << QJsonDocument(fragmentJson(f, s)).toJson(QJsonDocument::Compact) << "\n";
    else
        out() << fragmentLine(f, s) << "\n";
    if (bFlush)
        out().flush();
}

// Drives one run of the engine over the task stored in the open history,
// printing finds and progress, until the run ends or a stop signal arrives.
class CCliScanRun : public QObject
{
    Q_OBJECT
public:
    CCliScanRun(bool bJson, int32_t i32LastID)
        : m_bJson(bJson)
        , m_bTerminal(::isatty(STDERR_FILENO))
    {
        m_engine.m_i32FileID = i32LastID;
        connect(&m_engine, &CScanFragment::signalHistoryFailed, this, &CCliScanRun::slotHistoryFailed,
                Qt::QueuedConnection);
        connect(&m_engine, &CScanFragment::signalFindsRecorded, this, &CCliScanRun::slotFindsRecorded,
                Qt::QueuedConnection);
        connect(&m_engine, &CScanFragment::signalScanIsOver, this, &CCliScanRun::slotScanIsOver,
                Qt::QueuedConnection);
        connect(&m_tick, &QTimer::timeout, this, &CCliScanRun::slotTick);
    }

    // Values of 0 keep the engine's own bounds.
    void mfSetRetryBudget(int64_t i64Reads, int64_t i64Seconds)
    {
        m_engine.mfSetScrapeBudget(i64Reads > 0 ? i64Reads : CSectorScraper::DEFAULT_READ_BUDGET,
                                   i64Seconds > 0 ? i64Seconds * 1000000000LL : CSectorScraper::DEFAULT_TIME_BUDGET_NS);
    }

    int mfRun()
    {
        if (!m_engine.mfLoadTask()) {
            err() << "tarnwick-cli: the scan history holds no scan task\n";
            return g_i32ExitFailed;
        }
        mfBeginRun();
        QCoreApplication::exec();
        return m_iExit;
    }

    // A new task: the scan starts reading while the history is written
    // (opening an encrypted history takes tens of milliseconds), and nothing
    // is recorded before the history holds the task. On failure nothing is
    // recorded at all.
    int mfRunNew(const QList<STaskInfo> &qlTask, bool *pHistoryReady)
    {
        m_engine.mfUseNewTask(qlTask);
        m_engine.mfHoldRecording();
        mfBeginRun();
        QString strError;
        const bool bStored = CScanHistory::mfStartNewTask(qlTask, &strError);
        if (!bStored)
            err() << "tarnwick-cli: cannot write a new scan history in "
                  << QFileInfo(g_strNewDatabase).absolutePath() << ": " << strError << "\n";
        // The check loads the path table that recorded finds are matched to.
        const bool bReady = bStored && openHistory() != nullptr;
        m_engine.mfReleaseRecording(bReady);
        *pHistoryReady = bReady;
        if (!bReady) {
            m_engine.mfStop();
            return g_i32ExitFailed;
        }
        QCoreApplication::exec();
        return m_iExit;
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
        out().flush();
    }

    void slotHistoryFailed(QString strReason)
    {
        if (m_bTerminal)
            err() << "\n";
        err() << "tarnwick-cli: " << strReason << "\n"
              << "the scan stopped; what was stored is kept, and 'resume' goes on once the cause is gone\n";
        err().flush();
        // The engine stops by itself; its end ends the loop.
        m_bStopping = true;
        m_iExit = g_i32ExitFailed;
    }

    void slotTick()
    {
        m_estimate.mfUpdate(qBound(0.0, m_engine.mfGetProgress(), 1.0), m_clock.elapsed());
        // The engine saves its resume point when asked; every 4 seconds, as the
        // desktop program does.
        if (++m_i64Ticks % 80 == 0)
            m_engine.m_bSaveProgress = true;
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
            err() << "unreadable: " << m_engine.mfUnreadableSectors() << " sectors of 512 bytes (zeros in their place)\n";
            for (const QString &qsLine : CScanFragment::mfDescribeUnreadable(m_engine.mfUnreadable(), 50))
                err() << "  " << qsLine << "\n";
            err().flush();
        }
        if (m_engine.mfScrapeReads() > 0)
            err() << "read again: " << m_engine.mfScrapeReads() << " reads in "
                  << QString::number(double(m_engine.mfScrapeTimeNs()) / 1e9, 'f', 2)
                  << " s (unreadable stretches, down to single sectors)\n";
        for (const QString &qsLine : CScanFragment::mfDescribeChanges(m_engine.mfChangedSources()))
            err() << "source changed: " << qsLine << "\n";
        if (!m_engine.mfUnopenedSource().isEmpty()) {
            err() << "tarnwick-cli: " << QString::fromLocal8Bit(m_engine.mfUnopenedSource())
                  << " cannot be opened; the scan stopped before it and 'resume' goes on there once it is back "
                     "(or with --source OLD=NEW)\n";
            if (m_iExit == g_i32ExitOk)
                m_iExit = g_i32ExitFailed;
        }
        err().flush();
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
            err() << "\n";
        err() << "stopping: finishing the open candidates and saving the position...\n";
        err().flush();
        // The loop keeps reporting while the run collects its open
        // candidates; its end signal finishes the stop.
        m_engine.mfRequestStop();
        m_iExit = g_i32ExitInterrupted;
        // signalScanIsOver is queued and ends the loop.
    }

private:
    void mfBeginRun()
    {
        m_i64TotalSize = m_engine.mfTaskSize();

        if (installStopSignals()) {
            m_pNotifier = new QSocketNotifier(g_aiSignalPipe[0], QSocketNotifier::Read, this);
            connect(m_pNotifier, &QSocketNotifier::activated, this, &CCliScanRun::slotStopRequested);
        }
        // A resumed scan's earlier share is not this run's work.
        m_clock.start();
        m_estimate.mfStart(m_i64TotalSize, m_engine.mfResumeFraction(), 0);
        m_tick.start(50);
        m_engine.mfStart();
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
        const bool bStoppedEarly = bFinal && (!m_engine.mfEndedWhole() || m_engine.m_bHistoryFailed);
        QString strLine = QString("%1%  %2 of %3  %4/s  elapsed %5  %6  found %7")
                              .arg(dProgress * 100, 5, 'f', 1)
                              .arg(CScanEstimate::mfBytesText(m_estimate.mfBytesDone()),
                                   CScanEstimate::mfBytesText(double(m_i64TotalSize)),
                                   CScanEstimate::mfBytesText(m_estimate.mfBytesPerSecond()))
                              .arg(CScanEstimate::mfClockText(m_estimate.mfSecondsSpent(m_clock.elapsed())))
                              .arg(bStoppedEarly ? QString("resume continues from here")
                                                 : "left " + (i64Left < 0 ? QString("-:--:--")
                                                                          : CScanEstimate::mfClockText(i64Left)))
                              .arg(m_i32Found);
        if (bFinal)
            strLine = (bStoppedEarly ? "stopped: " : "finished: ") + strLine;
        if (m_bTerminal)
            err() << "\r\033[K" << strLine << (bFinal ? "\n" : "");
        else
            err() << strLine << "\n";
        err().flush();
    }

    CHistoryRecorder m_history;
    CScanFragment m_engine{&m_history};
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

// Resumes the stored task, or with pNewTask starts that task while it is
// being stored.
int runScan(const SCliOptions &sOptions, const QList<STaskInfo> *pNewTask = nullptr)
{
    int32_t i32LastID = 0;
    if (!pNewTask && !openHistory(&i32LastID))
        return g_i32ExitFailed;
    if (!pNewTask && (!pointSources(sOptions) || !sourcesReady())) {
        g_pSchedule->mfCloseDatabase();
        return g_i32ExitFailed;
    }
    CCliScanRun run(sOptions.bJson, i32LastID);
    run.mfSetRetryBudget(sOptions.i64RetryReads, sOptions.i64RetrySeconds);
    bool bHistoryReady = true;
    const int iExit = pNewTask ? run.mfRunNew(*pNewTask, &bHistoryReady) : run.mfRun();
    if (!bHistoryReady)
        return iExit; // nothing was recorded, so nothing is left to commit
    // Whatever is still pending is committed before the exit says how it went.
    QString strError;
    if (!g_pSchedule->mfCloseDatabase(&strError)) {
        err() << "tarnwick-cli: " << strError << "\n";
        return g_i32ExitFailed;
    }
    return iExit;
}
} // namespace

int mfCliScan(const SCliOptions &sOptions)
{
    // Task items only borrow their path buffers; these own them until the
    // scan that the stored task drives has ended.
    std::vector<std::unique_ptr<char[]>> vecPaths;
    QList<STaskInfo> qlTask;
    for (const QString &strSource : sOptions.qlArgs) {
        const QByteArray baPath = QFileInfo(strSource).absoluteFilePath().toUtf8();
        const int64_t i64Size = KVBfIODeviceSizeThroughPath(QFile::encodeName(QFileInfo(strSource).absoluteFilePath()).constData());
        KVBCIOSystemDevice *pDevice = KVBfIOSystemDevice_new_not_open(QFile::encodeName(strSource).constData());
        const bool bOpens = pDevice && KVBfIOSystemDevice_open(pDevice, KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING) == 0;
        KVBfIOSystemDevice_delete(&pDevice);
        if (!bOpens) {
            err() << "tarnwick-cli: cannot open " << strSource << " for reading: " << strerror(errno) << "\n";
            return g_i32ExitFailed;
        }
        if (baPath.size() >= g_i32PathBufferSize) {
            err() << "tarnwick-cli: the path of " << strSource << " is too long\n";
            return g_i32ExitFailed;
        }
        vecPaths.emplace_back(new char[g_i32PathBufferSize]());
        char *pPath = vecPaths.back().get();
        memcpy(pPath, baPath.constData(), static_cast<size_t>(baPath.size()));
        STaskInfo sItem;
        sItem.pPath = pPath;
        sItem.i64TaskSize = i64Size;
        if (!QFileInfo(strSource).isFile()) // a disk or volume: one range over all of it
            sItem.qlFragments.append(STaskFragmentInfo{0, i64Size});
        qlTask.append(sItem);
    }

    if (!takeWorkFolder())
        return g_i32ExitFailed;
    // Otherwise the unfinished history would be moved aside in place of the
    // previous one, which would then be gone.
    restoreInterruptedStart();
    return runScan(sOptions, &qlTask);
}

int mfCliResume(const SCliOptions &sOptions)
{
    if (!takeWorkFolder())
        return g_i32ExitFailed;
    restoreInterruptedStart();
    return runScan(sOptions);
}

int mfCliList(const SCliOptions &sOptions)
{
    restoreInterruptedStart();
    std::unique_ptr<QList<SShowInfo>> pResults = openHistory();
    if (!pResults)
        return g_i32ExitFailed;
    auto *pIds = new QList<long>;
    for (const SShowInfo &s : *pResults)
        pIds->append(s.i32FileID);
    QString strError;
    std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(g_pSchedule->mfLoadFragmentFileInfos(pIds, &strError));
    delete pIds;
    if (!pRecords) {
        err() << "tarnwick-cli: " << strError << "\n";
        return g_i32ExitFailed;
    }

    if (!sOptions.bJson)
        out() << "id\tsource\tstart\tend\tlength\twidth\theight\tcomplete\tpicture_end\traw_start\traw_end\traw_zero_filled\n";
    QHash<int32_t, const SFragmentFileInfo *> hashById;
    if (pRecords)
        for (const SFragmentFileInfo *p : *pRecords)
            hashById.insert(p->i32FileID, p);
    // The card's file that holds each find, when the card's files were read.
    std::vector<SStoredCardFile> vCardFiles;
    QHash<int32_t, const SStoredCardFile *> hashCardFile;
    if (sOptions.bJson && g_pSchedule->mfLoadCardFiles(&vCardFiles))
        for (const SStoredCardFile &c : vCardFiles)
            for (int32_t i32Id : c.sFile.vFindIds)
                hashCardFile.insert(i32Id, &c);
    // Whether a thumbnail's photo is gone needs every find of its raw file.
    CPhotoTally tally;
    for (const SShowInfo &s : *pResults)
        tally.mfAdd(s);
    const SFragmentFileInfo sEmpty;
    std::map<int32_t, SReassembly> mapReassembled;
    if (sOptions.bJson)
        mapReassembled = reassembledByFind(*pResults, *pRecords);
    for (const SShowInfo &s : *pResults) {
        const SFragmentFileInfo &f = *hashById.value(s.i32FileID, &sEmpty);
        if (sOptions.bJson) {
            QJsonObject o = fragmentJson(f, s);
            const auto it = mapReassembled.find(s.i32FileID);
            const SReassembly *pTried = it == mapReassembled.end() ? nullptr : &it->second;
            o.insert("reassembled", pTried && pTried->eResult == EReassembly::Reassembled);
            o.insert("reassembled_pieces", reassembledPiecesJson(pTried));
            addCardFileJson(hashCardFile.value(s.i32FileID), &o);
            o.insert("photo_lost", s.i32ContainerRole == RoleThumbnail ? QJsonValue(tally.mfPhotoLost(s)) : QJsonValue());
            out() << QJsonDocument(o).toJson(QJsonDocument::Compact) << "\n";
        } else {
            printFragment(f, s, false, false);
        }
    }
    out().flush();
    CScanHistory::mfFreeRecords(pRecords.release());
    return g_i32ExitOk;
}

// Writes the raw files of the requested finds that were put back together,
// each once, under the name the export worker gives the first of its finds; the
// ids written leave *pNoRaw and join *pWritten.
static void writeReassembled(const QList<SShowInfo> &qlResults, const QList<long> &qlRequested,
                             const SCliOptions &sOptions, const CExportFiles &worker, QList<long> *pWritten,
                             QList<long> *pNoRaw, int32_t *pFiles, int32_t *pShared)
{
    auto *pIds = new QList<long>;
    for (const SShowInfo &s : qlResults)
        pIds->append(s.i32FileID);
    QString strError;
    std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(g_pSchedule->mfLoadFragmentFileInfos(pIds, &strError));
    delete pIds;
    if (!pRecords) {
        err() << "tarnwick-cli: " << strError << "\n";
        return;
    }
    const std::map<int32_t, SReassembly> mapTried = reassembledByFind(qlResults, *pRecords);
    QHash<int32_t, QByteArray> hashSource;
    for (const SFragmentFileInfo *f : *pRecords)
        hashSource.insert(f->i32FileID, QByteArray(f->pPath ? f->pPath : ""));
    CScanHistory::mfFreeRecords(pRecords.release());

    std::map<std::pair<QByteArray, int64_t>, bool> mapDone; // file -> written
    const QSet<long> setNoRaw(pNoRaw->begin(), pNoRaw->end());
    for (long lId : qlRequested) {
        const auto it = mapTried.find(int32_t(lId));
        if (!setNoRaw.contains(lId) || it == mapTried.end() || it->second.eResult != EReassembly::Reassembled)
            continue;
        const SReassembly &r = it->second;
        const QByteArray baSource = hashSource.value(int32_t(lId));
        const auto key = std::make_pair(baSource, r.vPieces.front().first);
        const auto done = mapDone.find(key);
        if (done != mapDone.end()) {
            if (done->second) {
                pWritten->append(lId);
                pNoRaw->removeAll(lId);
                ++*pShared;
            }
            continue;
        }
        const QString strName = worker.mfOutputName(lId);
        std::vector<unsigned char> vBytes;
        bool bWritten = false;
        if (!CRawReassembler::mfReadPieces(baSource.constData(), r.vPieces, &vBytes)) {
            err() << "tarnwick-cli: the pieces of fragment " << lId << "'s raw file could not be read again\n";
        } else {
            const QByteArray baBytes(reinterpret_cast<const char *>(vBytes.data()), int(vBytes.size()));
            QFile existing(strName);
            if (existing.exists() && existing.open(QIODevice::ReadOnly) && existing.readAll() == baBytes) {
                bWritten = true;
            } else if (existing.exists() && !sOptions.bOverwrite) {
                err() << "tarnwick-cli: " << strName
                      << " exists with other contents; left alone (--overwrite replaces it)\n";
            } else {
                // Whole or not at all: the final name is touched only once
                // every byte is on disk.
                const QString strPartial = strName + ".partial";
                QFile out(strPartial);
                bWritten = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(baBytes) == baBytes.size()
                           && out.flush() && ::fsync(out.handle()) == 0;
                out.close();
                if (bWritten) {
                    QFile::remove(strName);
                    bWritten = QFile::rename(strPartial, strName);
                }
                if (!bWritten) {
                    QFile::remove(strPartial);
                    err() << "tarnwick-cli: " << strName << " could not be written\n";
                }
            }
        }
        mapDone[key] = bWritten;
        if (!bWritten)
            continue;
        QStringList qslPieces;
        for (const auto &p : r.vPieces)
            qslPieces << QString("%1-%2").arg(p.first).arg(p.second);
        err() << "tarnwick-cli: " << QFileInfo(strName).fileName() << " reassembled from " << r.vPieces.size()
              << " pieces (bytes " << qslPieces.join(", ") << " of the source) and proved whole\n";
        pWritten->append(lId);
        pNoRaw->removeAll(lId);
        ++*pFiles;
    }
}

int mfCliExport(const SCliOptions &sOptions)
{
    restoreInterruptedStart();
    std::unique_ptr<QList<SShowInfo>> pResults = openHistory();
    if (!pResults)
        return g_i32ExitFailed;

    const bool bMerge = sOptions.strCommand == "merge";
    auto *pIds = new QList<long>;
    if (sOptions.bAll)
        for (const SShowInfo &s : *pResults)
            pIds->append(s.i32FileID);
    else
        for (const QString &strId : sOptions.qlArgs)
            pIds->append(strId.toLong());
    const QList<long> qlRequested = *pIds;
    if (!bMerge && !QDir().mkpath(sOptions.strTo)) {
        err() << "tarnwick-cli: cannot create the folder " << sOptions.strTo << "\n";
        delete pIds;
        return g_i32ExitFailed;
    }

    CExportFiles worker;
    QObject::connect(&worker, &CExportFiles::signalExportOver, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const EExportAs eAs = bMerge                           ? EExportAs::Fragment
                          : sOptions.strAs == "picture" ? EExportAs::Picture
                          : sOptions.strAs == "raw"     ? EExportAs::Raw
                                                        : EExportAs::Fragment;
    worker.mfSetExportAs(eAs);
    worker.mfSetCollision(sOptions.bOverwrite ? CExportFiles::ECollision::Replace : CExportFiles::ECollision::Refuse);
    std::vector<SStoredCardFile> vCardFiles;
    if (eAs != EExportAs::Fragment && g_pSchedule->mfLoadCardFiles(&vCardFiles))
        worker.mfSetCardNames(CCardFileExport::mfCardBasesOfFinds(vCardFiles));
    worker.mfStartExport(pIds, sOptions.strTo, bMerge ? 0 : 1);
    QCoreApplication::exec();
    worker.wait();

    const QStringList qslRefused = worker.mfRefusedNames();
    const QSet<QString> setRefused(qslRefused.begin(), qslRefused.end());
    for (const QString &strName : qslRefused)
        err() << "tarnwick-cli: " << strName << " exists with other contents; left alone (--overwrite replaces it)\n";
    // Raw files the scan could not prove whole but that were put back
    // together from their pieces: written here, by the first find of each.
    QList<long> qlWritten = worker.mfWrittenIds();
    QList<long> qlNoRawIds = worker.mfNothingToWriteIds();
    int32_t i32ReassembledFiles = 0, i32ReassembledShared = 0;
    if (eAs == EExportAs::Raw && !qlNoRawIds.isEmpty())
        writeReassembled(*pResults, qlRequested, sOptions, worker, &qlWritten, &qlNoRawIds, &i32ReassembledFiles,
                         &i32ReassembledShared);
    // Each written id takes away its first request still open; sets keep
    // this linear in the number of finds.
    QList<long> qlFailed;
    {
        QHash<long, int> hashWritten;
        for (long lId : qlWritten)
            ++hashWritten[lId];
        for (long lId : qlRequested) {
            const auto it = hashWritten.find(lId);
            if (it != hashWritten.end() && it.value() > 0)
                --it.value();
            else
                qlFailed.append(lId);
        }
    }
    const QSet<long> qlNoRaw(qlNoRawIds.begin(), qlNoRawIds.end());
    // A card holds loose pictures beside its raw files: asked for all of
    // them, finds without a raw file are counted, not failed.
    int32_t i32NoRaw = 0;
    if (sOptions.bAll) {
        const int32_t i32Before = int32_t(qlFailed.size());
        qlFailed.erase(std::remove_if(qlFailed.begin(), qlFailed.end(), [&](long lId) { return qlNoRaw.contains(lId); }),
                       qlFailed.end());
        i32NoRaw = i32Before - int32_t(qlFailed.size());
    }
    if (qslRefused.isEmpty() || qlFailed.size() > qslRefused.size()) {
        const QString strPartial =
            worker.mfRemovedPartialCount() > 0 ? QString(" (the unfinished file was removed)") : QString();
        if (bMerge && !qlFailed.isEmpty() && qslRefused.isEmpty())
            err() << "tarnwick-cli: " << sOptions.strTo << " was not written" << strPartial << "\n";
        else if (!bMerge)
            for (long lId : qlFailed) {
                if (qlNoRaw.contains(lId))
                    err() << "tarnwick-cli: fragment " << lId << " has no intact raw file; nothing written for it\n";
                else if (!setRefused.contains(worker.mfOutputName(lId)))
                    err() << "tarnwick-cli: fragment " << lId << " was not written whole" << strPartial << "\n";
            }
    }
    const QHash<long, QList<QPair<qint64, qint64>>> hashZeroed = worker.mfZeroFilled();
    QList<long> qlZeroed = hashZeroed.keys();
    std::sort(qlZeroed.begin(), qlZeroed.end());
    for (long lId : qlZeroed) {
        qint64 i64Sectors = 0;
        QStringList qslBytes;
        for (const auto &z : hashZeroed.value(lId)) {
            i64Sectors += (z.second - z.first + 511) / 512;
            qslBytes << QString("%1-%2").arg(z.first).arg(z.second);
        }
        err() << "tarnwick-cli: " << QFileInfo(worker.mfOutputName(lId)).fileName()
              << " is damaged: " << i64Sectors << " unreadable sector" << (i64Sectors == 1 ? "" : "s")
              << " of its raw data written as zeros (bytes " << qslBytes.join(", ") << " of the file)\n";
    }
    if (eAs == EExportAs::Raw) {
        // Files, not finds: a raw file's thumbnail and preview give one file.
        const int32_t i32Files = worker.mfWrittenFileCount() + i32ReassembledFiles;
        err() << i32Files << " of " << (i32Files + worker.mfFailedCount()) << " raw file"
              << (i32Files + worker.mfFailedCount() == 1 ? "" : "s") << " written to " << sOptions.strTo << "\n";
        if (i32ReassembledFiles > 0)
            err() << i32ReassembledFiles << " of them reassembled from pieces the card no longer chains\n";
        const int32_t i32Shared = int32_t(worker.mfSharedIds().size()) + i32ReassembledShared;
        if (i32Shared > 0)
            err() << i32Shared << (i32Shared == 1 ? " find shares its" : " finds share their")
                  << " raw file with another find\n";
    } else {
        err() << (qlRequested.size() - i32NoRaw - qlFailed.size()) << " of " << (qlRequested.size() - i32NoRaw)
              << " fragments written to " << sOptions.strTo << "\n";
    }
    if (i32NoRaw > 0)
        err() << i32NoRaw << (i32NoRaw == 1 ? " find has" : " finds have") << " no whole raw file\n";
    return qlFailed.isEmpty() ? g_i32ExitOk : g_i32ExitFailed;
}

int mfCliDisks(const SCliOptions &)
{
    GetTaskInfo getTaskInfo;
    const QVector<SDiskInfo> qvDisks = getTaskInfo.mfGetDiskInfo();
    auto gib = [](int64_t i64) { return QString::asprintf("%0.3fG", double(i64) / double(1LL << 30)); };
    int iDevices = 0;
    out() << QString("%1  %2  %3  %4\n").arg("name", -28).arg("path", -22).arg("size", 12).arg("free", 12);
    for (const SDiskInfo &sDisk : qvDisks) {
        if (!sDisk.strPath.empty() || !sDisk.qlPartitions.isEmpty()) {
            out() << QString("%1  %2  %3  %4\n")
                         .arg(QString::fromStdString(sDisk.strName), -28)
                         .arg(QString::fromStdString(sDisk.strPath), -22)
                         .arg(sDisk.strPath.empty() ? QString() : gib(sDisk.i64TotalSize), 12)
                         .arg(QString(), 12);
            iDevices += sDisk.strPath.empty() ? 0 : 1;
        }
        for (const SDiskInfo &sVolume : sDisk.qlPartitions) {
            out() << QString("  %1  %2  %3  %4\n")
                         .arg(QString::fromStdString(sVolume.strName), -26)
                         .arg(QString::fromStdString(sVolume.strPath), -22)
                         .arg(gib(sVolume.i64TotalSize), 12)
                         .arg(gib(sVolume.i64FreeSize), 12);
            ++iDevices;
        }
    }
    if (iDevices == 0) {
        err() << "tarnwick-cli: no disk or volume can be opened for reading; reading disks needs administrator "
                 "rights (root, or membership of the disk group)\n";
        return g_i32ExitFailed;
    }
    return g_i32ExitOk;
}

#include "clicommands.moc"
