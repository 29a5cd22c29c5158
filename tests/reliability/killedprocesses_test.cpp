// tarnwick-cli killed with SIGKILL at seeded random moments: a scan resumed
// after every kill ends with the fragments of one uninterrupted scan, each
// once, in a history that still opens; an export killed midway leaves the
// history exactly as it was.

#include "arwfixture.h"
#include "reliabilitysupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

using namespace ArwFixture;
using namespace Reliability;

namespace
{
struct SKilledRun
{
    bool bKilled = false; // false: it ended before the moment came
    int iExit = -1;
    QByteArray baErr;
};

// Starts the command and kills it once it has printed i32Lines found
// fragments and i32DelayMs more have passed, unless it ended first.
SKilledRun runAndKill(const QStringList &qlArgs, int i32Lines, int i32DelayMs)
{
    QProcess process;
    process.start(TARNWICK_CLI, qlArgs);
    SKilledRun r;
    if (!process.waitForStarted(30000))
        return r;
    QByteArray baOut;
    while (baOut.count('\n') < i32Lines && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        baOut += process.readAllStandardOutput();
    }
    if (!process.waitForFinished(i32DelayMs)) {
        process.kill(); // SIGKILL
        process.waitForFinished(60000);
        r.bKilled = true;
    }
    r.iExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.baErr = process.readAllStandardError();
    return r;
}

QString key(const SStored &s)
{
    return QString("%1-%2-%3x%4").arg(s.i64Start).arg(s.i64End).arg(s.i32Width).arg(s.i32Height);
}

QByteArray digest(const QString &qsPath)
{
    return QCryptographicHash::hash(fileBytes(qsPath), QCryptographicHash::Sha256);
}

class KilledProcesses : public ::testing::Test
{
protected:
    // A card image of a few hundred MiB: ARW-like files close together on
    // random filler, so that a scan takes long enough to be killed inside
    // and finds well over a hundred fragments.
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        CImageBuilder builder(2027, Filler::Random);
        std::mt19937_64 rng(2027);
        qint64 i64At = 4099;
        for (uint32_t u32Seed = 900; i64At < kImageSize - 8 * MiB; ++u32Seed) {
            ASSERT_TRUE(builder.addArw(i64At, u32Seed, MiB + qint64(rng() % (2 * MiB))));
            i64At = builder.usedEnd() + 1 + qint64(rng() % (3 * MiB));
        }
        ASSERT_TRUE(builder.writeTo(image(), kImageSize));
    }
    static void TearDownTestSuite() { delete s_pDir; }
    static QString image() { return s_pDir->filePath("card.img"); }
    QString work(const QString &qsName) const { return m_dir.filePath(qsName); }

    static constexpr qint64 kImageSize = 384 * MiB;
    static QTemporaryDir *s_pDir;
    QTemporaryDir m_dir;
};

QTemporaryDir *KilledProcesses::s_pDir = nullptr;
} // namespace

TEST_F(KilledProcesses, ScanKilledTenTimesAndResumedLosesAndRepeatsNothing)
{
    QElapsedTimer clock;
    clock.start();
    const SCliRun whole = runCli({"--workdir", work("whole"), "scan", "--json", image()});
    const int i32WholeMs = int(clock.elapsed());
    ASSERT_EQ(whole.iExit, 0) << whole.baErr.toStdString();
    const QList<SStored> qlExpected = parseJsonLines(runCli({"--workdir", work("whole"), "list", "--json"}).baOut);
    ASSERT_GE(qlExpected.size(), 100);
    QSet<QString> setExpected;
    for (const SStored &s : qlExpected)
        setExpected.insert(key(s));

    // A round is one scan, killed and resumed until a run ends by itself; its
    // history then holds exactly the finds of the uninterrupted scan.
    int i32Rounds = 0;
    auto checkRound = [&](const QString &qsWork) {
        ++i32Rounds;
        const SCliRun list = runCli({"--workdir", qsWork, "list", "--json"});
        ASSERT_EQ(list.iExit, 0) << "the history does not open: " << list.baErr.toStdString();
        const QList<SStored> qlGot = parseJsonLines(list.baOut);
        QSet<QString> setGot;
        QSet<long> setIds;
        for (const SStored &s : qlGot) {
            setGot.insert(key(s));
            setIds.insert(s.lId);
        }
        const int i32Lost = (setExpected - setGot).size();
        const int i32Duplicated = qlGot.size() - setGot.size();
        std::cout << "[ kill ] round " << i32Rounds << ": lost " << i32Lost << ", duplicated " << i32Duplicated
                  << ", extra " << (setGot - setExpected).size() << std::endl;
        EXPECT_EQ(i32Lost, 0);
        EXPECT_EQ(i32Duplicated, 0);
        EXPECT_EQ(setGot, setExpected);
        EXPECT_EQ(setIds.size(), qlGot.size()) << "an id was given twice";
        EXPECT_TRUE(setIds.contains(1) && setIds.contains(long(qlGot.size()))) << "ids do not run from 1 to n";
    };

    // A moment is a number of fragments the run prints (up to a quarter of
    // what is left to find, none for a kill during start-up or the re-scan of
    // covered ground) and a delay of up to a sixth of the uninterrupted scan,
    // so that the moments keep their place in the run on a faster machine.
    std::mt19937 rng(20240611);
    const uint32_t u32DelaySpanMs = uint32_t(std::max(20, i32WholeMs / 6)) + 1;
    // A scan killed before its new history held the task leaves nothing to
    // resume; the user starts it again, and so does this loop.
    auto nothingToResume = [](const QByteArray &baErr) {
        return baErr.contains("no scan history") || baErr.contains("holds no scan task");
    };
    QString qsWork = work("round1");
    int i32Stored = 0, i32Killed = 0, i32Trials = 0, i32Restarts = 0;
    bool bResume = false;
    while (i32Killed < 10 && i32Trials < 30) {
        const int i = i32Trials++;
        const int i32Lines = int(rng() % uint32_t((qlExpected.size() - i32Stored) / 4 + 1));
        const int i32DelayMs = int(rng() % u32DelaySpanMs);
        const QStringList qlScan{"--workdir", qsWork, "scan", "--json", image()};
        const QStringList qlResume{"--workdir", qsWork, "resume", "--json"};
        const SKilledRun r = runAndKill(bResume ? qlResume : qlScan, i32Lines, i32DelayMs);
        if (r.bKilled) {
            ++i32Killed;
            bResume = true;
        } else if (bResume && r.iExit == 1 && nothingToResume(r.baErr)) {
            bResume = false;
            ++i32Restarts;
        } else {
            EXPECT_EQ(r.iExit, 0) << "trial " << i << ": " << r.baErr.toStdString();
            std::cout << "[ kill ] trial " << i << ": " << i32Lines << " new finds and " << i32DelayMs
                      << " ms: ended by itself" << std::endl;
            checkRound(qsWork);
            qsWork = work(QString("round%1").arg(i32Rounds + 1));
            bResume = false;
            i32Stored = 0;
            continue;
        }
        // Whatever moment the kill hit, the history opens (or was never made).
        const SCliRun list = runCli({"--workdir", qsWork, "list", "--json"});
        if (list.iExit != 0) {
            EXPECT_TRUE(nothingToResume(list.baErr)) << "trial " << i << ": " << list.baErr.toStdString();
        }
        i32Stored = parseJsonLines(list.baOut).size();
        std::cout << "[ kill ] trial " << i << ": " << i32Lines << " new finds and " << i32DelayMs
                  << " ms: " << (r.bKilled ? "killed" : "nothing to resume") << ", " << i32Stored << " fragments stored"
                  << std::endl;
    }

    const QStringList qlScan{"--workdir", qsWork, "scan", "--json", image()};
    SCliRun last = runCli(bResume ? QStringList{"--workdir", qsWork, "resume", "--json"} : qlScan);
    if (bResume && last.iExit == 1 && nothingToResume(last.baErr)) {
        ++i32Restarts;
        last = runCli(qlScan);
    }
    ASSERT_EQ(last.iExit, 0) << last.baErr.toStdString();
    checkRound(qsWork);
    std::cout << "[ kill ] uninterrupted scan " << i32WholeMs << " ms, " << qlExpected.size() << " fragments; "
              << i32Trials << " trials, " << i32Killed << " killed, " << i32Restarts << " started again, " << i32Rounds
              << " rounds" << std::endl;
    EXPECT_EQ(i32Killed, 10) << "too few kills hit a running scan";
}

TEST_F(KilledProcesses, ExportKilledLeavesTheHistoryIntact)
{
    ASSERT_EQ(runCli({"--workdir", work("w"), "scan", image()}).iExit, 0);
    const QString qsDb = work("w/Save/TarnwickHalvercrestDBNew.db");
    const SCliRun before = runCli({"--workdir", work("w"), "list", "--json"});
    ASSERT_EQ(before.iExit, 0);
    const QByteArray baDigest = digest(qsDb);

    // The first 60 fragments, enough for an export that takes a while.
    QStringList qlExport{"--workdir", work("w"), "export"};
    for (long lId = 1; lId <= 60; ++lId)
        qlExport << QString::number(lId);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(runCli(qlExport + QStringList{"--to", work("timed")}).iExit, 0);
    const int i32ExportMs = int(clock.elapsed());

    std::mt19937 rng(77);
    // Early enough in the export that a later, faster run is still at work.
    std::uniform_int_distribution<int> moment(0, i32ExportMs / 2);
    int i32Killed = 0;
    for (int i = 0; i < 5; ++i) {
        const SKilledRun r = runAndKill(qlExport + QStringList{"--to", work("out")}, 0, moment(rng));
        i32Killed += r.bKilled ? 1 : 0;
        const SCliRun after = runCli({"--workdir", work("w"), "list", "--json"});
        EXPECT_EQ(after.iExit, 0) << "trial " << i;
        EXPECT_EQ(after.baOut, before.baOut) << "trial " << i;
        EXPECT_EQ(digest(qsDb), baDigest) << "trial " << i << ": the history file changed";
    }
    EXPECT_GE(i32Killed, 2);

    // An export run again afterwards writes every fragment whole.
    const SCliRun again = runCli(qlExport + QStringList{"--to", work("out")});
    ASSERT_EQ(again.iExit, 0) << again.baErr.toStdString();
    for (const SStored &s : parseJsonLines(before.baOut).mid(0, 60))
        EXPECT_EQ(fileBytes(exportedName(work("out"), s.lId)), fileBytes(image(), s.i64Start, s.i64End - s.i64Start))
            << s;
    std::cout << "[ kill ] export of 60 fragments in " << i32ExportMs << " ms; 5 trials, " << i32Killed
              << " killed; history unchanged" << std::endl;
}

namespace
{
// A small card, so that the start of a scan (opening the working folder,
// rotating the history, deriving the key, storing the task) takes a good
// share of the whole run.
class KilledAtStart : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        CImageBuilder builder(2029, Filler::Random);
        for (uint32_t u32Seed = 950; u32Seed < 956; ++u32Seed)
            ASSERT_TRUE(builder.addArw(builder.usedEnd() + 777 + (u32Seed % 3) * MiB, u32Seed, MiB));
        ASSERT_TRUE(builder.writeTo(s_pDir->filePath("card.img"), builder.usedEnd() + 2 * MiB));
    }
    static void TearDownTestSuite() { delete s_pDir; }
    static QString image() { return s_pDir->filePath("card.img"); }
    QString work(const QString &qsName) const { return m_dir.filePath(qsName); }

    static QTemporaryDir *s_pDir;
    QTemporaryDir m_dir;
};

QTemporaryDir *KilledAtStart::s_pDir = nullptr;
} // namespace

// A scan killed at moments spread evenly over a whole run (start-up, the
// rotation of an earlier history, the storing of the task, the scan), each
// in a folder that holds an earlier finished history. The resume after the
// kill either says there is no task to resume, or goes on to exactly the
// finds of an unbroken scan; it never reports a finished scan of nothing.
TEST_F(KilledAtStart, ScanKilledAnywhereInItsRunThenResumed)
{
    QElapsedTimer clock;
    clock.start();
    const SCliRun whole = runCli({"--workdir", work("whole"), "scan", image()});
    int i32WholeMs = int(clock.elapsed());
    ASSERT_EQ(whole.iExit, 0) << whole.baErr.toStdString();
    const SCliRun wholeList = runCli({"--workdir", work("whole"), "list", "--json"});
    QSet<QString> setExpected;
    for (const SStored &s : parseJsonLines(wholeList.baOut))
        setExpected.insert(key(s));
    ASSERT_GE(setExpected.size(), 6);

    const uint32_t u32Seed = 14081;
    std::mt19937 rng(u32Seed);
    // A moment in each twelfth of an unbroken run, and more rounds of them
    // until six kills have hit a running scan: a run that ends by itself
    // before its moment shows the machine is faster now than when the whole
    // run was timed, and its time becomes the run's length from then on.
    const int i32Slices = 12, i32WantKilled = 6, i32MaxTrials = 36;
    int i32Trials = 0, i32Killed = 0, i32NoTask = 0, i32Resumed = 0;
    for (int i = 0; i < i32Slices || (i32Killed < i32WantKilled && i < i32MaxTrials); ++i) {
        ++i32Trials;
        const int i32Slice = std::max(1, i32WholeMs / i32Slices);
        const int i32KillMs = (i % i32Slices) * i32Slice + int(rng() % uint32_t(i32Slice));
        const QString qsWork = work(QString("t%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(qsWork + "/Save"));
        ASSERT_TRUE(
            QFile::copy(work("whole/Save/TarnwickHalvercrestDBNew.db"), qsWork + "/Save/TarnwickHalvercrestDBNew.db"));

        QProcess scan;
        QElapsedTimer run;
        run.start();
        scan.start(TARNWICK_CLI, {"--workdir", qsWork, "scan", image()});
        ASSERT_TRUE(scan.waitForStarted(30000));
        const bool bKilled = !scan.waitForFinished(i32KillMs);
        if (bKilled) {
            scan.kill();
            scan.waitForFinished(30000);
            ++i32Killed;
        } else {
            i32WholeMs = std::min(i32WholeMs, int(run.elapsed()));
            EXPECT_EQ(scan.exitCode(), 0) << "trial " << i << ": " << scan.readAllStandardError().toStdString();
        }

        const SCliRun resumed = runCli({"--workdir", qsWork, "resume", "--json"});
        ASSERT_FALSE(resumed.bCrashed) << "trial " << i;
        const char *pOutcome = "resumed";
        if (resumed.iExit == 1
            && (resumed.baErr.contains("holds no scan task") || resumed.baErr.contains("no scan history"))) {
            // Killed after the earlier history was set aside and before the
            // new task was stored: nothing claims to be done, and the earlier
            // history is kept whole as the previous one.
            pOutcome = "no task to resume";
            ++i32NoTask;
            EXPECT_TRUE(bKilled) << "trial " << i;
            EXPECT_FALSE(resumed.baErr.contains("finished")) << "trial " << i;
            EXPECT_TRUE(resumed.baOut.isEmpty()) << "trial " << i;
            EXPECT_EQ(digest(qsWork + "/Save/TarnwickHalvercrestDBOld.db"),
                      digest(work("whole/Save/TarnwickHalvercrestDBNew.db")))
                << "trial " << i;
        } else {
            ++i32Resumed;
            EXPECT_EQ(resumed.iExit, 0) << "trial " << i << ": " << resumed.baErr.toStdString();
            EXPECT_TRUE(resumed.baErr.contains("finished: 100.0%"))
                << "trial " << i << ": " << resumed.baErr.toStdString();
            EXPECT_FALSE(resumed.baErr.contains(" 0 B of 0 B")) << "trial " << i << ": " << resumed.baErr.toStdString();
            const SCliRun list = runCli({"--workdir", qsWork, "list", "--json"});
            ASSERT_EQ(list.iExit, 0) << "trial " << i << ": " << list.baErr.toStdString();
            const QList<SStored> qlGot = parseJsonLines(list.baOut);
            QSet<QString> setGot;
            QSet<long> setIds;
            for (const SStored &s : qlGot) {
                setGot.insert(key(s));
                setIds.insert(s.lId);
            }
            EXPECT_EQ(setGot, setExpected) << "trial " << i;
            EXPECT_EQ(qlGot.size(), setGot.size()) << "trial " << i << ": a find was stored twice";
            EXPECT_EQ(setIds.size(), qlGot.size()) << "trial " << i << ": an id was given twice";
        }
        std::cout << "[ kill ] trial " << i << ": " << (bKilled ? "killed" : "ended by itself") << " at " << i32KillMs
                  << " ms; " << pOutcome << std::endl;
    }
    std::cout << "[ kill ] seed " << u32Seed << ", unbroken scan " << i32WholeMs << " ms; " << i32Trials
              << " trials: " << i32Killed << " killed, " << i32NoTask << " with no task to resume, " << i32Resumed
              << " resumed" << std::endl;
    EXPECT_GE(i32Killed, i32WantKilled);
}
