/*
 * Helpers for the reliability tests. They drive the scan engine in-process through the global
 * g_pSchedule: newHistory stores a task, then CEngineRun::openAndStart loads and starts it, and
 * storedFragments reads the finds back. They also run the command-line tool as a child process,
 * optionally with a file-size limit, and parse its JSON lines into SStored records. CEngineRun's
 * counters change only inside lambdas run as events are processed, so callers must pump events,
 * for example with waitOver, before reading them.
 */
#include "reliabilitysupport.h"

#include "Export/cexportfiles.h"
#include "Save/cschedule_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace Reliability
{
std::ostream &operator<<(std::ostream &os, const SStored &s)
{
    return os << "{#" << s.lId << " " << s.i64Start << ".." << s.i64End << " " << s.i32Width << "x" << s.i32Height
              << "}";
}

CEngineRun::CEngineRun()
    : m_pContext(new QObject)
    , m_pEngine(new CScanFragment(&m_history))
{
    qRegisterMetaType<SShowInfo>("SShowInfo");
    // The lambdas are tied to m_pContext, so they are disconnected once the context is destroyed.
    QObject::connect(m_pEngine.get(), &CScanFragment::signalFindFragment, m_pContext.get(),
                     [this](SShowInfo) { ++i32Found; });
    QObject::connect(m_pEngine.get(), &CScanFragment::signalScanIsOver, m_pContext.get(), [this] { ++i32Over; });
}

CEngineRun::~CEngineRun()
{
    m_pEngine.reset(); // ends a run in progress before the receiver goes
    m_pContext.reset();
}

bool CEngineRun::openAndStart()
{
    std::unique_ptr<QList<SShowInfo>> pStored(g_pSchedule->mfLoadResult());
    // Seeded with the number of results already stored, or 0 when nothing loads.
    m_pEngine->m_i32FileID = pStored ? pStored->size() : 0;
    // The engine is started only if the task loads.
    return m_pEngine->mfLoadTask() && m_pEngine->mfStart();
}

void CEngineRun::waitOver(int i32Runs)
{
    // Returns only once i32Over reaches i32Runs; meanwhile it records the highest progress seen,
    // processing events for up to 5 ms and then sleeping 500 µs on each pass.
    while (i32Over < i32Runs) {
        dMaxProgress = std::max(dMaxProgress, m_pEngine->mfGetProgress());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    // Delivers signals queued after the last end signal was counted.
    QCoreApplication::processEvents();
}

void CEngineRun::pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

char *pathBuffer(const QString &qsPath)
{
    // Every call keeps its encoded copy in this static list and never removes one, so each
    // returned pointer stays usable for the rest of the program.
    static QList<QByteArray> s_qlPaths;
    s_qlPaths.append(QFile::encodeName(qsPath));
    return s_qlPaths.last().data();
}

STaskInfo item(const QString &qsPath, qint64 i64Size)
{
    STaskInfo s;
    s.pPath = pathBuffer(qsPath);
    // A negative size means the file's current size.
    s.i64TaskSize = i64Size >= 0 ? i64Size : QFile(qsPath).size();
    return s;
}

void newHistory(const QList<STaskInfo> &qlTask)
{
    // The open database is closed before the new history is started; the task and an empty
    // progress record are then stored under id 1.
    g_pSchedule->mfCloseDatabase();
    EXPECT_TRUE(g_pSchedule->mfStartNewHistory());
    g_pSchedule->mfSaveTaskProInfo(SScanProgressInfo(), 1);
    g_pSchedule->mfSaveTaskInfo(qlTask, 1);
}

QList<SStored> storedFragments()
{
    QList<SStored> qlOut;
    std::unique_ptr<QList<SShowInfo>> pShown(g_pSchedule->mfLoadResult());
    if (!pShown)
        return qlOut;
    QList<long> qlIds;
    for (const SShowInfo &s : *pShown)
        qlIds.append(s.i32FileID);
    std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(g_pSchedule->mfLoadFragmentFileInfos(&qlIds));
    for (int i = 0; pRecords && i < pRecords->size(); ++i) {
        SFragmentFileInfo *p = pRecords->at(i);
        // Records carry the range; the picture size comes with the results.
        SStored s{p->i32FileID, p->i64StartPos, p->i64EndPos, 0, 0};
        // Width and height come from the result with the same id; if several share it, the last
        // one wins.
        for (const SShowInfo &sShown : *pShown)
            if (sShown.i32FileID == p->i32FileID) {
                s.i32Width = sShown.i32Width;
                s.i32Height = sShown.i32Height;
            }
        qlOut.append(s);
        // Each record and its thumbnail list are freed here, once their values are copied.
        delete p->pThumbList;
        delete p;
    }
    // Sorted by start, then id, so two finds at one offset end up side by side.
    std::sort(qlOut.begin(), qlOut.end(), [](const SStored &a, const SStored &b) {
        return std::make_pair(a.i64Start, a.lId) < std::make_pair(b.i64Start, b.lId);
    });
    return qlOut;
}

QList<qint64> duplicateStarts(const QList<SStored> &qlStored)
{
    QList<qint64> qlStarts, qlTwice;
    for (const SStored &s : qlStored)
        qlStarts.append(s.i64Start);
    std::sort(qlStarts.begin(), qlStarts.end());
    // Each repeated start is listed once: starts 10, 10, 10, 20 give [10].
    for (int i = 1; i < qlStarts.size(); ++i)
        if (qlStarts[i] == qlStarts[i - 1] && !qlTwice.contains(qlStarts[i]))
            qlTwice.append(qlStarts[i]);
    return qlTwice;
}

SExportResult exportFragments(const QList<long> &qlIds, const QString &qsFolder)
{
    QDir().mkpath(qsFolder); // the page's folder chooser only offers existing folders
    CExportFiles worker;
    worker.mfStartExport(new QList<long>(qlIds), qsFolder, 1);
    // Blocks until the export thread ends, so the counts read below are final.
    worker.wait();
    SExportResult r;
    r.i32Requested = worker.mfRequestedCount();
    r.i32Failed = worker.mfFailedCount();
    r.qlWritten = worker.mfWrittenIds();
    QCoreApplication::processEvents(); // the worker's queued end signals
    return r;
}

QString exportedName(const QString &qsFolder, long lId)
{
    // Id 42 in folder f gives f/000042.ARW.
    return QString("%1/%2.ARW").arg(qsFolder).arg(lId, 6, 10, QChar('0'));
}

QByteArray fileBytes(const QString &qsPath, qint64 i64Start, qint64 i64Length)
{
    QFile file(qsPath);
    // Returns an empty array if the file cannot be opened or the seek fails.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(i64Start))
        return QByteArray();
    // A negative length reads to the end of the file.
    return i64Length < 0 ? file.readAll() : file.read(i64Length);
}

bool contains(const std::vector<Range> &vRanges, qint64 i64Start, qint64 i64End)
{
    // True only if one range alone covers the span; two adjacent ranges that meet around it do not
    // count.
    for (const Range &r : vRanges)
        if (r.first <= i64Start && i64End <= r.second)
            return true;
    return false;
}

namespace
{
// Qt 5 lets a QProcess subclass act in the child between fork and exec.
class CLimitedProcess : public QProcess
{
public:
    explicit CLimitedProcess(qint64 i64FileSizeLimit)
        : m_i64Limit(i64FileSizeLimit)
    {
    }

protected:
    void setupChildProcess() override
    {
        // Zero or a negative value leaves the child unlimited. Both the soft and the hard limit
        // are set, so the child cannot raise them, and a write past the limit raises SIGXFSZ.
        if (m_i64Limit > 0) {
            struct rlimit sLimit;
            sLimit.rlim_cur = rlim_t(m_i64Limit);
            sLimit.rlim_max = rlim_t(m_i64Limit);
            setrlimit(RLIMIT_FSIZE, &sLimit);
        }
    }

private:
    qint64 m_i64Limit;
};
} // namespace

SCliRun runCli(const QStringList &qlArgs, qint64 i64FileSizeLimit, const QProcessEnvironment &env)
{
    CLimitedProcess process(i64FileSizeLimit);
    process.setProcessEnvironment(env);
    process.start(TARNWICK_CLI, qlArgs);
    SCliRun r;
    // Allows ten minutes. A run still going is killed, so it reads as crashed with iExit -1.
    r.bFinished = process.waitForFinished(600000);
    if (!r.bFinished) {
        process.kill();
        process.waitForFinished();
    }
    r.bCrashed = process.exitStatus() != QProcess::NormalExit;
    r.iExit = r.bCrashed ? -1 : process.exitCode();
    r.baOut = process.readAllStandardOutput();
    r.baErr = process.readAllStandardError();
    return r;
}

QList<SStored> parseJsonLines(const QByteArray &baLines)
{
    QList<SStored> ql;
    for (const QByteArray &baLine : baLines.split('\n')) {
        if (baLine.trimmed().isEmpty())
            continue;
        // A line that is not a JSON object yields a record of zeros.
        const QJsonObject o = QJsonDocument::fromJson(baLine).object();
        ql.append(SStored{long(o["id"].toVariant().toLongLong()), o["start"].toVariant().toLongLong(),
                          o["end"].toVariant().toLongLong(), o["width"].toInt(), o["height"].toInt()});
    }
    return ql;
}
} // namespace Reliability
