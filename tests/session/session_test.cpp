// The recovery session with a real history in a temporary working folder,
// real image files and the real engine: the working folder it holds, the
// task it builds, and the numbering of finds across a stop and a resume.
#include "DeviceLibrary/kvbdevice.h"
#include "History/cscanhistory.h"
#include "History/cworkfolderlock.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/cscanfragment.h"
#include "Session/crecoverysession.h"
#include "arwfixture.h"
#include "devicefaults.h"
#include "History/chistoryrecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore.h>

using namespace ArwFixture;

namespace
{
// The end of a run as the test's thread sees it. The session passes the
// engine's announcement on from the scan thread, where a signal spy would
// record it while this thread reads the spy.
class CEndWaiter : public QObject
{
public:
    explicit CEndWaiter(CRecoverySession *pSession)
    {
        connect(
            pSession, &CRecoverySession::signalScanIsOver, this, [this] { m_bOver = true; }, Qt::QueuedConnection);
    }
    bool wait(int i32Ms)
    {
        return QTest::qWaitFor([this] { return m_bOver; }, i32Ms);
    }

private:
    bool m_bOver = false;
};

// What another program sees of the working folder's lock: 0 when it could
// take it, 3 when someone holds it.
int otherProgramTakesLock()
{
    QProcess flock;
    flock.start(QStringLiteral("flock"), {"-n", "-E", "3", CWorkFolderLock::mfPath(), "true"});
    if (!flock.waitForFinished(10000))
        return -1;
    return flock.exitCode();
}

struct SItem
{
    QString qsPath;
    int64_t i64Size;
    QList<QPair<int64_t, int64_t>> qlRanges;
    bool operator==(const SItem &o) const
    {
        return qsPath == o.qsPath && i64Size == o.i64Size && qlRanges == o.qlRanges;
    }
};

std::ostream &operator<<(std::ostream &os, const SItem &s)
{
    os << "{" << s.qsPath.toStdString() << ", " << s.i64Size << ", [";
    for (const auto &r : s.qlRanges)
        os << r.first << "-" << r.second << " ";
    return os << "]}";
}

SItem itemOf(const STaskInfo &s)
{
    SItem sItem{QString::fromUtf8(s.pPath), s.i64TaskSize, {}};
    for (const STaskFragmentInfo &r : s.qlFragments)
        sItem.qlRanges.append({r.i64StartPos, r.i64EndPos});
    return sItem;
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_pSchedule, nullptr);
        g_pSchedule = new CSchedule;
    }
    void TearDown() override
    {
        KVBDeviceFaults::clear();
        delete g_pSchedule;
        g_pSchedule = nullptr;
    }

    // The ids and starts the history holds, in id order.
    QList<QPair<long, int64_t>> storedFinds()
    {
        QList<QPair<long, int64_t>> qlFinds;
        std::unique_ptr<QList<SShowInfo>> pResults(g_pSchedule->mfLoadResult());
        if (!pResults)
            return qlFinds;
        for (const SShowInfo &s : *pResults) {
            SFragmentFileInfo *pInfo = g_pSchedule->mfLoadFragmentFileInfoList(s.i32FileID);
            qlFinds.append({long(s.i32FileID), pInfo ? pInfo->i64StartPos : -1});
            if (pInfo) {
                delete pInfo->pThumbList;
                delete pInfo;
            }
        }
        return qlFinds;
    }

    ScopedWorkDir m_work;
};
} // namespace

TEST_F(SessionTest, WorkingFolderIsHeldForTheSessionsLifeAndGivenBackByItsEnd)
{
    EXPECT_EQ(otherProgramTakesLock(), 0);
    {
        CRecoverySession session(nullptr);
        ASSERT_TRUE(session.mfOpen());
        EXPECT_TRUE(session.mfIsOpen());
        EXPECT_EQ(otherProgramTakesLock(), 3);
        CSessionTask task;
        ASSERT_TRUE(writeFile(m_work.file("card.img"), QByteArray(4096, '\0')));
        ASSERT_TRUE(task.mfAdd({m_work.file("card.img"), true, -1}));
        ASSERT_EQ(session.mfStartNew(std::move(task)), CRecoverySession::EStartNew::Started);
        // Storing the task does not end the hold.
        EXPECT_EQ(otherProgramTakesLock(), 3);
    }
    EXPECT_FALSE(CWorkFolderLock::mfHeld());
    EXPECT_EQ(otherProgramTakesLock(), 0);

    // While another program holds it, a session does not open, says who
    // holds it, and its end leaves that program's lock alone.
    QProcess holder;
    holder.start(QStringLiteral("sh"), {"-c", "echo \"process $$ (holder)\" > \"$1\"; exec flock -o \"$1\" sleep 30",
                                        "sh", CWorkFolderLock::mfPath()});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([] { return otherProgramTakesLock() == 3; }, 10000));
    {
        CRecoverySession session(nullptr);
        QString strError, strHolder;
        EXPECT_FALSE(session.mfOpen(&strError, &strHolder));
        EXPECT_FALSE(session.mfIsOpen());
        EXPECT_TRUE(strHolder.startsWith(QStringLiteral("process "))) << strHolder.toStdString();
        EXPECT_TRUE(strError.contains(strHolder)) << strError.toStdString();
    }
    EXPECT_EQ(otherProgramTakesLock(), 3);
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(otherProgramTakesLock(), 0);
}

TEST_F(SessionTest, TaskItemsFollowOneSetOfRules)
{
    ASSERT_TRUE(writeFile(m_work.file("card one.img"), QByteArray(4096, '\xff')));
    ASSERT_TRUE(writeFile(m_work.file("空.img"), QByteArray()));
    ASSERT_TRUE(writeFile(m_work.file("volume.img"), QByteArray(8192, '\0')));
    const QString qsLong = QDir::rootPath() + QString(g_i32PathBufferSize, QLatin1Char('a'));
    struct SCase
    {
        const char *pWhat;
        SSessionSource sSource;
        bool bTaken;
        SItem sItem;
    };
    const QList<SCase> qlCases = {
        {"an image file is read whole, at its own size",
         {m_work.file("card one.img"), true, -1},
         true,
         {m_work.file("card one.img"), 4096, {}}},
        {"an empty image file", {m_work.file("空.img"), true, -1}, true, {m_work.file("空.img"), 0, {}}},
        {"a picked file that went away meanwhile",
         {m_work.file("gone.img"), true, -1},
         true,
         {m_work.file("gone.img"), 0, {}}},
        {"a relative name is made absolute",
         {QStringLiteral("card one.img"), true, -1},
         true,
         {m_work.file("card one.img"), 4096, {}}},
        {"a listed disk that cannot be asked keeps its listed size, as one range",
         {QStringLiteral("/dev/tarnwick-no-such-disk"), false, 500107862016},
         true,
         {QStringLiteral("/dev/tarnwick-no-such-disk"), 500107862016, {{0, 500107862016}}}},
        {"a volume whose listing says 0 (damaged file system) is read to its end",
         {m_work.file("volume.img"), false, 0},
         true,
         {m_work.file("volume.img"), 8192, {{0, 8192}}}},
        {"a source named on the command line that is not a file: its own size, one range",
         {m_work.file("volume.img"), false, -1},
         true,
         {m_work.file("volume.img"), 8192, {{0, 8192}}}},
        {"an empty name", {QString(), true, -1}, false, {}},
        {"a path longer than a path buffer", {qsLong, true, -1}, false, {}},
    };
    for (const SCase &c : qlCases) {
        CSessionTask task;
        QString strWhy;
        EXPECT_EQ(task.mfAdd(c.sSource, &strWhy), c.bTaken) << c.pWhat;
        if (!c.bTaken) {
            EXPECT_TRUE(task.mfIsEmpty()) << c.pWhat;
            EXPECT_FALSE(strWhy.isEmpty()) << c.pWhat;
            continue;
        }
        ASSERT_EQ(task.mfItems().size(), 1) << c.pWhat;
        EXPECT_EQ(itemOf(task.mfItems().first()), c.sItem) << c.pWhat;
    }

    // Items keep the order they were added in, and a moved task keeps its
    // path buffers where they were: the running scan reads them.
    CSessionTask task;
    ASSERT_TRUE(task.mfAdd({m_work.file("volume.img"), false, -1}));
    ASSERT_TRUE(task.mfAdd({m_work.file("card one.img"), true, -1}));
    const char *pFirst = task.mfItems().first().pPath;
    CSessionTask moved = std::move(task);
    ASSERT_EQ(moved.mfItems().size(), 2);
    EXPECT_EQ(moved.mfItems().first().pPath, pFirst);
    EXPECT_EQ(itemOf(moved.mfItems().at(1)), (SItem{m_work.file("card one.img"), 4096, {}}));

    // The history stores what was built.
    CRecoverySession session(nullptr);
    ASSERT_TRUE(session.mfOpen());
    ASSERT_EQ(session.mfStartNew(std::move(moved)), CRecoverySession::EStartNew::Started);
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlStored;
    ASSERT_TRUE(g_pSchedule->mfLoadTaskForResume(&sProgress, &qlStored));
    ASSERT_EQ(qlStored.size(), 2);
    EXPECT_EQ(itemOf(qlStored[0]), (SItem{m_work.file("volume.img"), 8192, {{0, 8192}}}));
    EXPECT_EQ(itemOf(qlStored[1]), (SItem{m_work.file("card one.img"), 4096, {}}));
}

TEST_F(SessionTest, HistoryThatCannotBeWrittenStopsTheScanAndRecordsNothing)
{
    const QString qsImage = m_work.file("card.img");
    CImageBuilder builder(7, Filler::NoMarkers);
    ASSERT_TRUE(builder.addArw(kMiB, 71, kMiB));
    ASSERT_TRUE(builder.writeTo(qsImage, 8 * kMiB));
    // Folders where the current and the previous history belong: neither
    // can be moved aside nor written.
    for (const char *pFile : {g_strNewDatabase, g_strOldDatabase})
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(pFile) + QStringLiteral("/kept")));

    CHistoryRecorder history;
    CScanFragment engine(&history);
    QSignalSpy finds(&engine, &CScanFragment::signalFindFragment);
    {
        CRecoverySession session(&engine);
        ASSERT_TRUE(session.mfOpen());
        CSessionTask task;
        ASSERT_TRUE(task.mfAdd({qsImage, true, -1}));
        QString strError;
        EXPECT_EQ(session.mfStartNew(std::move(task), &strError), CRecoverySession::EStartNew::NotStored);
        EXPECT_FALSE(strError.isEmpty());
        EXPECT_FALSE(session.mfStartedNew());
        EXPECT_EQ(engine.mfGetState(), 0);
    }
    // What the engine queued before the session closed is delivered now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(finds.count(), 0);
    for (const char *pFile : {g_strNewDatabase, g_strOldDatabase})
        EXPECT_TRUE(QFileInfo(QFile::decodeName(pFile) + QStringLiteral("/kept")).isDir());
    EXPECT_FALSE(CWorkFolderLock::mfHeld());
}

TEST_F(SessionTest, NumberingGoesOnFromTheHistorysLastIdAfterAStopAndAResume)
{
    // A picture early on the card and one late; the first run is stopped
    // between them.
    const QString qsImage = m_work.file("card.img");
    const qint64 i64Size = 160 * kMiB;
    const qint64 i64StopAt = 64 * kMiB;
    CImageBuilder builder(3, Filler::NoMarkers);
    ASSERT_TRUE(builder.addArw(kMiB, 31, kMiB));
    ASSERT_TRUE(builder.addArw(8 * kMiB, 32, kMiB));
    ASSERT_TRUE(builder.addArw(140 * kMiB, 33, kMiB));
    ASSERT_TRUE(builder.writeTo(qsImage, i64Size));

    // The first read past the stop point waits until the stop was asked for.
    std::atomic<bool> bReached{false};
    sem_t hGo;
    sem_init(&hGo, 0, 0);
    KVBDeviceFaults::SPlan sPlan;
    sPlan.fnBeforeRead = [&](int64_t i64Offset) {
        if (i64Offset >= i64StopAt && !bReached.exchange(true))
            sem_wait(&hGo);
    };
    KVBDeviceFaults::setPlan(qsImage.toStdString(), sPlan);

    // Outlives the sessions, so that no announcement queued to it is lost.
    QObject context;
    QList<long> qlAnnounced;
    int32_t i32FirstRun = 0;
    {
        CHistoryRecorder history;
        CScanFragment engine(&history);
        CRecoverySession session(&engine);
        QObject::connect(&session, &CRecoverySession::signalFindFragment, &context,
                         [&](SShowInfo s) { qlAnnounced.append(s.i32FileID); });
        CEndWaiter over(&session);
        ASSERT_TRUE(session.mfOpen());
        CSessionTask task;
        ASSERT_TRUE(task.mfAdd({qsImage, true, -1}));
        ASSERT_EQ(session.mfStartNew(std::move(task)), CRecoverySession::EStartNew::Started);
        EXPECT_TRUE(session.mfStartedNew());
        EXPECT_TRUE(QTest::qWaitFor([&] { return bReached.load(); }, 60000));
        engine.mfRequestStop();
        sem_post(&hGo);
        ASSERT_TRUE(over.wait(60000));
        EXPECT_FALSE(engine.mfEndedWhole());
        QTest::qWait(50); // the last queued announcements
        i32FirstRun = qlAnnounced.size();
    }
    EXPECT_FALSE(CWorkFolderLock::mfHeld());
    ASSERT_GT(i32FirstRun, 0);
    QList<long> qlExpected;
    for (long i = 1; i <= i32FirstRun; ++i)
        qlExpected.append(i);
    EXPECT_EQ(qlAnnounced, qlExpected) << "a new history numbers its finds from 1";

    // Another session resumes the stored task where it stopped.
    KVBDeviceFaults::clear();
    {
        // A fresh engine, as in the program started again: it knows nothing
        // of the earlier run's ids.
        CHistoryRecorder history;
        CScanFragment engine(&history);
        CRecoverySession session(&engine);
        QObject::connect(&session, &CRecoverySession::signalFindFragment, &context,
                         [&](SShowInfo s) { qlAnnounced.append(s.i32FileID); });
        CEndWaiter over(&session);
        ASSERT_TRUE(session.mfOpen());
        ASSERT_EQ(CScanHistory::mfCheckReadable(), CScanHistory::EState::Readable);
        QList<SShowInfo> qlStored;
        ASSERT_TRUE(session.mfLoadStored(&qlStored));
        EXPECT_EQ(qlStored.size(), i32FirstRun);
        EXPECT_FALSE(session.mfStartedNew());
        int64_t i64Total = 0;
        double dResumed = 0;
        ASSERT_TRUE(session.mfResume(&i64Total, &dResumed));
        EXPECT_EQ(i64Total, i64Size);
        EXPECT_GT(dResumed, 0.0);
        EXPECT_LT(dResumed, 1.0);
        ASSERT_TRUE(over.wait(60000));
        EXPECT_TRUE(engine.mfEndedWhole());
        QTest::qWait(50);
        QString strError;
        EXPECT_TRUE(session.mfClose(&strError)) << strError.toStdString();
    }
    ASSERT_GT(qlAnnounced.size(), i32FirstRun) << "the late picture is found by the resumed run";
    qlExpected.clear();
    for (long i = 1; i <= qlAnnounced.size(); ++i)
        qlExpected.append(i);
    EXPECT_EQ(qlAnnounced, qlExpected) << "the resumed run numbers after the stored finds";

    // The history holds each find once, under the id it was announced with;
    // the resumed run's finds lie past where the first one stopped.
    const QList<QPair<long, int64_t>> qlFinds = storedFinds();
    ASSERT_EQ(qlFinds.size(), qlAnnounced.size());
    for (int i = 0; i < qlFinds.size(); ++i) {
        EXPECT_EQ(qlFinds[i].first, i + 1);
        if (i < i32FirstRun)
            EXPECT_LT(qlFinds[i].second, i64StopAt) << i;
        else
            EXPECT_GE(qlFinds[i].second, 140 * kMiB) << i;
    }
    sem_destroy(&hGo);
}
