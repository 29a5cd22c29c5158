// The history under trouble, with tarnwick-cli as a real process: ids after a
// gap, a task without items, a history that stops taking writes or is moved
// away mid-scan, and two programs in one working folder.

#include "savetestsupport.h"
#include "arwfixture.h"
#include "cfailingcard.h"
#include "reliabilitysupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace ArwFixture;
using namespace Reliability;

namespace
{
QSet<QString> rangesOf(const QList<SStored> &ql)
{
    QSet<QString> set;
    for (const SStored &s : ql)
        set.insert(QString("%1-%2").arg(s.i64Start).arg(s.i64End));
    return set;
}

QSet<long> idsOf(const QList<SStored> &ql)
{
    QSet<long> set;
    for (const SStored &s : ql)
        set.insert(s.lId);
    return set;
}

// A card with six previews; the first one early, then a long stretch of
// filler, so that a scan is still running well after its first find.
class HistoryTrust : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        CImageBuilder builder(211, Filler::NoMarkers);
        ASSERT_TRUE(builder.addJpeg(MiB + 77, previewJpeg(901), 901));
        ASSERT_TRUE(builder.addJpeg(200 * MiB, previewJpeg(902), 902));
        for (uint32_t u32Seed = 903; u32Seed < 907; ++u32Seed)
            ASSERT_TRUE(builder.addJpeg(builder.usedEnd() + 3 * MiB + 5, previewJpeg(u32Seed), u32Seed));
        s_strImage = s_pDir->filePath("card.img");
        ASSERT_TRUE(builder.writeTo(s_strImage, builder.usedEnd() + 2 * MiB));
    }
    static void TearDownTestSuite() { delete s_pDir; }

    void SetUp() override
    {
        if (!s_pWhole) {
            const SCliRun r = runCli({"--workdir", work("whole"), "scan", s_strImage});
            ASSERT_EQ(r.iExit, 0) << r.baErr.toStdString();
            s_pWhole = new QList<SStored>(listed("whole"));
            ASSERT_EQ(s_pWhole->size(), 6);
        }
    }

    QString work(const QString &strName) const { return m_dir.filePath(strName); }
    QString history(const QString &strWork) const { return work(strWork + "/Save/TarnwickHalvercrestDBNew.db"); }
    QList<SStored> listed(const QString &strWork) const
    {
        return parseJsonLines(runCli({"--workdir", work(strWork), "list", "--json"}).baOut);
    }

    // A finished scan in strWork, then its history wound back to the start
    // with only the finds of ids in qlKeep left, as if it had stopped early.
    void rewoundHistory(const QString &strWork, const QList<long> &qlKeep)
    {
        ASSERT_EQ(runCli({"--workdir", work(strWork), "scan", s_strImage}).iExit, 0);
        QStringList qlIds;
        for (long l : qlKeep)
            qlIds << QString::number(l);
        ASSERT_TRUE(inspectExec(
            history(strWork), QString("delete from ResultInfo where FragmentFileID not in (%1)").arg(qlIds.join(','))));
        ASSERT_TRUE(
            inspectExec(history(strWork), "update TaskProInfo set FinishTaskNumber = 0, ScanTaskFinishSize = 0"));
    }

    // Starts tarnwick-cli and returns once it has printed its first find.
    void startUntilFirstFind(QProcess *pProcess, const QStringList &qlArgs)
    {
        pProcess->start(TARNWICK_CLI, qlArgs);
        ASSERT_TRUE(pProcess->waitForStarted(10000));
        while (pProcess->state() == QProcess::Running && !pProcess->canReadLine())
            pProcess->waitForReadyRead(50);
        ASSERT_EQ(pProcess->state(), QProcess::Running);
    }

    static QTemporaryDir *s_pDir;
    static QString s_strImage;
    static QList<SStored> *s_pWhole;
    QTemporaryDir m_dir;
};

QTemporaryDir *HistoryTrust::s_pDir = nullptr;
QString HistoryTrust::s_strImage;
QList<SStored> *HistoryTrust::s_pWhole = nullptr;
} // namespace

// Stored ids 2..6 (id 1 gone): the find that comes back must not take id 6,
// which the row count (5) plus one would give.
TEST_F(HistoryTrust, IdsContinueAfterTheHighestStoredOne)
{
    rewoundHistory("gap", {2, 3, 4, 5, 6});
    const SCliRun r = runCli({"--workdir", work("gap"), "resume", "--json"});
    ASSERT_EQ(r.iExit, 0) << r.baErr.toStdString();
    const QList<SStored> qlNew = parseJsonLines(r.baOut);
    ASSERT_EQ(qlNew.size(), 1);
    EXPECT_EQ(qlNew[0].lId, 7);
    const QList<SStored> qlAll = listed("gap");
    EXPECT_EQ(qlAll.size(), 6);
    EXPECT_EQ(idsOf(qlAll).size(), 6) << "an id was handed out twice";
    EXPECT_EQ(rangesOf(qlAll), rangesOf(*s_pWhole));
}

// A progress row without the task's items is what a scan killed while its
// task was being recorded used to leave: it holds no task, never "finished".
TEST_F(HistoryTrust, ATaskWithoutItemsIsNoTask)
{
    ASSERT_EQ(runCli({"--workdir", work("w"), "scan", s_strImage}).iExit, 0);
    ASSERT_TRUE(inspectExec(history("w"), "delete from TaskInfo"));
    ASSERT_TRUE(inspectExec(history("w"), "update TaskProInfo set FinishTaskNumber = 0, ScanTaskFinishSize = 0"));
    const QByteArray baBefore = fileBytes(history("w"));
    const SCliRun r = runCli({"--workdir", work("w"), "resume"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_TRUE(r.baErr.contains("holds no scan task")) << r.baErr.toStdString();
    EXPECT_FALSE(r.baErr.contains("finished")) << r.baErr.toStdString();
    EXPECT_EQ(fileBytes(history("w")), baBefore);
}

// A history that stops taking writes (here a file-size limit, as a full disk
// would): the scan stops with exit 1, announces nothing it did not store,
// keeps what it stored, and a later resume ends with every find once.
TEST_F(HistoryTrust, AHistoryThatFailsMidScanStopsItAndResumesWithoutLoss)
{
    rewoundHistory("full", {1});
    const SCliRun failed = runCli({"--workdir", work("full"), "resume", "--json"}, 4096);
    ASSERT_TRUE(failed.bFinished && !failed.bCrashed);
    EXPECT_EQ(failed.iExit, 1);
    EXPECT_TRUE(failed.baErr.contains("could not be written")) << failed.baErr.toStdString();
    EXPECT_FALSE(failed.baErr.contains("finished")) << failed.baErr.toStdString();
    const QList<SStored> qlKept = listed("full");
    for (const SStored &s : parseJsonLines(failed.baOut))
        EXPECT_TRUE(qlKept.contains(s)) << "announced but not stored: " << s;

    const SCliRun resumed = runCli({"--workdir", work("full"), "resume"});
    ASSERT_EQ(resumed.iExit, 0) << resumed.baErr.toStdString();
    const QList<SStored> qlAll = listed("full");
    EXPECT_EQ(qlAll.size(), 6);
    EXPECT_EQ(idsOf(qlAll).size(), 6);
    EXPECT_EQ(rangesOf(qlAll), rangesOf(*s_pWhole));
}

// The history moved away while the scan runs (a removed card, a user's
// mistake): the scan stops with a message and creates no new file in its
// place; put back, the history resumes to every find once. The card answers
// slowly for a while after its first preview, so that the scan is surely
// still running when the history goes, however fast the machine.
TEST_F(HistoryTrust, AHistoryMovedAwayMidScanStopsItAndResumesWhenBack)
{
    CFailingCard card;
    const QString qsWhy = card.mfMount(s_strImage, QString("slow %1 %2 20\n").arg(12 * MiB).arg(60 * MiB));
    if (!qsWhy.isEmpty())
        GTEST_SKIP() << "no FUSE card on this machine: " << qsWhy.toStdString();
    QProcess scan;
    startUntilFirstFind(&scan, {"--workdir", work("moved"), "scan", "--json", card.mfPath()});
    ASSERT_GT(scan.processId(), 0);
    ::kill(static_cast<pid_t>(scan.processId()), SIGSTOP);
    ASSERT_TRUE(QFile::rename(history("moved"), work("aside.db")));
    ::kill(static_cast<pid_t>(scan.processId()), SIGCONT);
    ASSERT_TRUE(scan.waitForFinished(120000));
    EXPECT_EQ(scan.exitCode(), 1);
    const QByteArray baErr = scan.readAllStandardError();
    EXPECT_TRUE(baErr.contains("deleted or replaced")) << baErr.toStdString();
    EXPECT_FALSE(QFile::exists(history("moved")));

    ASSERT_TRUE(QFile::rename(work("aside.db"), history("moved")));
    ASSERT_TRUE(card.mfSetMap(QString()));
    const SCliRun resumed = runCli({"--workdir", work("moved"), "resume"});
    ASSERT_EQ(resumed.iExit, 0) << resumed.baErr.toStdString();
    const QList<SStored> qlAll = listed("moved");
    EXPECT_EQ(idsOf(qlAll).size(), qlAll.size());
    EXPECT_EQ(rangesOf(qlAll), rangesOf(*s_pWhole));
}

// While a process holds the working folder, a scan or resume there says who
// holds it and changes nothing; listing runs alongside; once the holder is
// gone (here killed, so its lock file stays behind), scanning works again.
TEST_F(HistoryTrust, TheWorkingFolderHasOneWriter)
{
    ASSERT_EQ(runCli({"--workdir", work("w"), "scan", s_strImage}).iExit, 0);
    const QByteArray baHistory = fileBytes(history("w"));
    const QString strLock = work("w/Save/Tarnwick.lock");
    QProcess holder;
    holder.start("/bin/sh",
                 {"-c", "echo \"process $$ (holder)\" > \"$1\"; exec flock -o \"$1\" sleep 60", "sh", strLock});
    ASSERT_TRUE(holder.waitForStarted());
    const QByteArray baHolder = QString("process %1 (holder)").arg(holder.processId()).toUtf8();
    // Held once another flock cannot take it.
    const auto held = [&] {
        QProcess probe;
        probe.start("flock", {"-n", "-E", "3", strLock, "true"});
        return probe.waitForFinished(10000) && probe.exitCode() == 3;
    };
    for (int i = 0; i < 1000 && !(fileBytes(strLock).contains(baHolder) && held()); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(held());

    for (const char *pCommand : {"scan", "resume"}) {
        const SCliRun r = pCommand == QByteArray("scan") ? runCli({"--workdir", work("w"), "scan", s_strImage})
                                                         : runCli({"--workdir", work("w"), "resume"});
        EXPECT_EQ(r.iExit, 1) << pCommand;
        EXPECT_TRUE(r.baErr.contains(baHolder)) << pCommand << ": " << r.baErr.toStdString();
        EXPECT_TRUE(r.baErr.contains("nothing was changed")) << r.baErr.toStdString();
    }
    EXPECT_EQ(fileBytes(history("w")), baHistory);
    EXPECT_FALSE(QFile::exists(work("w/Save/TarnwickHalvercrestDBOld.db")));
    EXPECT_EQ(listed("w").size(), 6);

    holder.kill();
    holder.waitForFinished();
    const SCliRun again = runCli({"--workdir", work("w"), "scan", s_strImage});
    EXPECT_EQ(again.iExit, 0) << again.baErr.toStdString();
    EXPECT_EQ(listed("w").size(), 6);
    EXPECT_EQ(fileBytes(work("w/Save/TarnwickHalvercrestDBOld.db")), baHistory);
}

// Two scans started together in a folder with a finished scan: each either
// runs or is turned away, and neither the current nor the previous history
// loses the finds.
TEST_F(HistoryTrust, TwoScansStartedTogetherLeaveBothHistoriesWhole)
{
    ASSERT_EQ(runCli({"--workdir", work("w"), "scan", s_strImage}).iExit, 0);
    QProcess a, b;
    a.start(TARNWICK_CLI, {"--workdir", work("w"), "scan", s_strImage});
    b.start(TARNWICK_CLI, {"--workdir", work("w"), "scan", s_strImage});
    ASSERT_TRUE(a.waitForFinished(120000) && b.waitForFinished(120000));
    int iRan = 0;
    for (QProcess *p : {&a, &b}) {
        const QByteArray baErr = p->readAllStandardError();
        if (p->exitCode() == 0)
            ++iRan;
        else
            // The holder's name is written just after it takes the lock, so
            // a scan turned away in between names "another process".
            EXPECT_TRUE(baErr.contains("is in use by")) << baErr.toStdString();
    }
    EXPECT_GE(iRan, 1);
    EXPECT_EQ(rangesOf(listed("w")), rangesOf(*s_pWhole));
    bool bOk = false;
    const QList<QVariantList> qlOld =
        inspectRows(work("w/Save/TarnwickHalvercrestDBOld.db"), "select StartPos from ResultInfo", &bOk);
    EXPECT_TRUE(bOk);
    EXPECT_EQ(qlOld.size(), 6);
}
