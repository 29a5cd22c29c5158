// Histories from before the indexes, with tarnwick-cli as a real process:
// 200,000 finds of the same picture bytes, a kill while the indexes are
// being created, and a history that cannot take its upgrade (a full disk,
// a read-only file system).

#include "savetestsupport.h"
#include "Save/chistoryschema.h"
#include "arwfixture.h"
#include "reliabilitysupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>

using namespace ArwFixture;
using namespace Reliability;

namespace
{
const char *const s_apAge[] = {"drop index ResultInfoByFind",      "drop index ResultFragmentInfoByFind",
                               "drop index ResultFactsInfoByFind", "drop index TaskFragmentInfoByItem",
                               "drop index RawUnreadInfoByFind",   "drop table RawUnreadInfo",
                               "drop table SourceSampleInfo",      "drop index CardFileInfoBySource",
                               "drop table CardFileInfo",          "drop index ContainerInfoByFind",
                               "drop table ContainerInfo",         "drop index PhotoTagsInfoByFind",
                               "drop table PhotoTagsInfo",         "drop table SectorFactsInfo",
                               "pragma user_version = 0"};

class HistoryUpgrade : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        CImageBuilder builder(311, Filler::NoMarkers);
        for (uint32_t u32Seed = 1; u32Seed <= 3; ++u32Seed)
            ASSERT_TRUE(builder.addJpeg(u32Seed * MiB + 77, previewJpeg(u32Seed), u32Seed));
        s_strImage = s_pDir->filePath("card.img");
        ASSERT_TRUE(builder.writeTo(s_strImage, builder.usedEnd() + MiB));
    }
    static void TearDownTestSuite() { delete s_pDir; }

    QString work(const QString &strName) const { return m_dir.filePath(strName); }
    static QString history(const QString &strWork) { return strWork + "/Save/TarnwickHalvercrestDBNew.db"; }
    static int32_t version(const QString &strWork)
    {
        return inspectRows(history(strWork), "pragma user_version").value(0).value(0).toInt();
    }

    // A scan of the card in strWork, its history then made as an older
    // version left it: no indexes, version 0. With i32Copies, find 1 is
    // stored that many times under ids 1..i32Copies (the same bytes each
    // time) and the others are gone.
    void olderHistory(const QString &strWork, int32_t i32Copies = 0)
    {
        ASSERT_EQ(runCli({"--workdir", strWork, "scan", s_strImage}).iExit, 0);
        if (i32Copies > 0) {
            for (const char *pTable : {"ResultInfo", "ResultFactsInfo", "ResultFragmentInfo"})
                ASSERT_TRUE(
                    inspectExec(history(strWork), QString("delete from %1 where FragmentFileID > 1").arg(pTable)));
            const QString strCopies = QString("with recursive n(i) as (select 2 union all select i + 1 from n "
                                              "where i < %1) ")
                                          .arg(i32Copies);
            ASSERT_TRUE(inspectExec(history(strWork),
                                    strCopies
                                        + "insert into ResultInfo select TaskProInfoID, StartPos, EndPos, "
                                          "PathID, i, Width, Height from ResultInfo, n where FragmentFileID = 1"));
            ASSERT_TRUE(
                inspectExec(history(strWork), strCopies
                                                  + "insert into ResultFactsInfo select TaskProInfoID, i, PictureEnd, "
                                                    "Complete, RawStart, RawEnd from ResultFactsInfo, n "
                                                    "where FragmentFileID = 1"));
        }
        // Wound back, so that a resume has work to store.
        ASSERT_TRUE(
            inspectExec(history(strWork), "update TaskProInfo set FinishTaskNumber = 0, ScanTaskFinishSize = 0"));
        for (const char *pAge : s_apAge)
            ASSERT_TRUE(inspectExec(history(strWork), pAge)) << pAge;
        ASSERT_EQ(version(strWork), 0);
    }

    static QTemporaryDir *s_pDir;
    static QString s_strImage;
    QTemporaryDir m_dir;
};

QTemporaryDir *HistoryUpgrade::s_pDir = nullptr;
QString HistoryUpgrade::s_strImage;

// A tmpfs on strFolder for the life of the object, where this machine lets
// a test mount one.
class CTmpfs
{
public:
    explicit CTmpfs(const QString &strFolder)
        : m_baFolder(QFile::encodeName(strFolder))
    {
        QDir().mkpath(strFolder);
        m_bMounted = ::mount("tarnwick-test", m_baFolder.constData(), "tmpfs", 0, "size=64m") == 0;
    }
    ~CTmpfs()
    {
        if (m_bMounted)
            ::umount2(m_baFolder.constData(), MNT_DETACH);
    }
    bool mfMounted() const { return m_bMounted; }
    bool mfMakeReadOnly()
    {
        return ::mount("tarnwick-test", m_baFolder.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray m_baFolder;
    bool m_bMounted = false;
};
} // namespace

// 200,000 finds of the same picture bytes in a history from before the
// indexes. Killed while the indexes are being created, the history is as
// it was (version 0, every find); the next run upgrades it and lists every
// find once, in id order.
TEST_F(HistoryUpgrade, AKillWhileIndexingLosesNothingAndTheNextOpenUpgrades)
{
    constexpr int32_t i32Finds = 200000;
    const QString strWork = work("many");
    olderHistory(strWork, i32Finds);
    const QString strJournal = history(strWork) + "-journal";

    QProcess process;
    process.start(TARNWICK_CLI, {"--workdir", strWork, "list", "--json"});
    ASSERT_TRUE(process.waitForStarted(10000));
    while (process.state() == QProcess::Running && !QFile::exists(strJournal))
        QThread::usleep(200);
    ASSERT_EQ(process.state(), QProcess::Running) << "the upgrade ended before it could be killed";
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();
    ASSERT_TRUE(QFile::exists(strJournal)) << "killed after the upgrade, not during it";

    // Any reader rolls the unfinished upgrade back first.
    EXPECT_EQ(version(strWork), 0);
    EXPECT_EQ(inspectRows(history(strWork), "select count(*) from sqlite_master where type = 'index'")
                  .value(0)
                  .value(0)
                  .toInt(),
              0);
    EXPECT_EQ(inspectRows(history(strWork), "select count(*) from ResultInfo").value(0).value(0).toInt(), i32Finds);

    const SCliRun listed = runCli({"--workdir", strWork, "list", "--json"});
    ASSERT_EQ(listed.iExit, 0) << listed.baErr.toStdString();
    EXPECT_TRUE(listed.baErr.isEmpty()) << listed.baErr.toStdString();
    const QList<SStored> qlFinds = parseJsonLines(listed.baOut);
    ASSERT_EQ(qlFinds.size(), i32Finds);
    for (int32_t i = 0; i < i32Finds; ++i) {
        ASSERT_EQ(qlFinds[i].lId, i + 1);
        ASSERT_EQ(qlFinds[i].i64Start, qlFinds[0].i64Start);
        ASSERT_EQ(qlFinds[i].i64End, qlFinds[0].i64End);
    }
    EXPECT_EQ(version(strWork), CHistorySchema::mfCurrentVersion());
    EXPECT_FALSE(QFile::exists(strJournal));
}

// An older history that cannot take its upgrade, on a full disk or a
// read-only file system: it is listed as it is with a warning, its bytes
// stay; once the disk has room the next run upgrades it and lists the same.
TEST_F(HistoryUpgrade, AHistoryThatCannotBeUpgradedIsReadAsItIsAndLeftUntouched)
{
    const QString strModel = work("model");
    olderHistory(strModel);
    const QByteArray baOlder = fileBytes(history(strModel));
    const SCliRun expected = runCli({"--workdir", strModel, "list", "--json"});
    ASSERT_EQ(expected.iExit, 0);
    ASSERT_EQ(parseJsonLines(expected.baOut).size(), 3);

    // Full: a tmpfs filled to its last byte after the history was put there.
    {
        const QString strWork = work("full");
        CTmpfs tmpfs(strWork);
        if (!tmpfs.mfMounted()) {
            std::printf("[ skipped ] no tmpfs can be mounted here\n");
            return;
        }
        ASSERT_TRUE(QDir().mkpath(strWork + "/Save") && QDir().mkpath(strWork + "/thumb"));
        ASSERT_TRUE(writeFile(history(strWork), baOlder));
        QFile filler(strWork + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray baBlock(65536, 'x');
        while (filler.write(baBlock) == baBlock.size() && filler.flush()) { }
        const QByteArray baByte(1, 'x');
        while (filler.write(baByte) == 1 && filler.flush()) { }
        filler.close();
        const SCliRun listed = runCli({"--workdir", strWork, "list", "--json"});
        EXPECT_EQ(listed.iExit, 0) << listed.baErr.toStdString();
        EXPECT_EQ(listed.baOut, expected.baOut);
        EXPECT_TRUE(listed.baErr.contains("could not be brought up to date")) << listed.baErr.toStdString();
        EXPECT_EQ(fileBytes(history(strWork)), baOlder);
        EXPECT_FALSE(QFile::exists(history(strWork) + "-journal"));

        ASSERT_TRUE(QFile::remove(strWork + "/filler"));
        const SCliRun later = runCli({"--workdir", strWork, "list", "--json"});
        EXPECT_EQ(later.baOut, expected.baOut);
        EXPECT_TRUE(later.baErr.isEmpty()) << later.baErr.toStdString();
        EXPECT_EQ(version(strWork), CHistorySchema::mfCurrentVersion());
    }

    // Read-only.
    const QString strWork = work("readonly");
    CTmpfs tmpfs(strWork);
    if (!tmpfs.mfMounted()) {
        std::printf("[ skipped ] no tmpfs can be mounted here\n");
        return;
    }
    ASSERT_TRUE(QDir().mkpath(strWork + "/Save") && QDir().mkpath(strWork + "/thumb"));
    ASSERT_TRUE(writeFile(history(strWork), baOlder));
    ASSERT_TRUE(tmpfs.mfMakeReadOnly());
    const SCliRun listed = runCli({"--workdir", strWork, "list", "--json"});
    EXPECT_EQ(listed.iExit, 0) << listed.baErr.toStdString();
    EXPECT_EQ(listed.baOut, expected.baOut);
    EXPECT_TRUE(listed.baErr.contains("could not be brought up to date")) << listed.baErr.toStdString();
    EXPECT_EQ(fileBytes(history(strWork)), baOlder);
}
