// The history object on real encrypted files: storing and loading tasks,
// progress and fragments, file rotation, keys and damaged files.

#include "Save/cschedule_video.h"
#include "savetestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QFile>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using Rows = QList<QVariantList>;

// Builds one expected row from a brace list, so expected tables can be written inline.
QVariantList row(std::initializer_list<QVariant> values)
{
    return QVariantList(values);
}

// Each test gets a fresh history object in a fresh work directory.
class ScheduleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pSchedule = std::make_unique<CSchedule>();
        // Published through the global so that code reaching the history through g_pSchedule uses
        // this test's instance.
        g_pSchedule = m_pSchedule.get();
    }

    // What the selection page does when the user starts a scan.
    bool startHistory(const QList<STaskInfo> &qlTask)
    {
        // The progress row and the task are written even when starting fails; the caller only gets
        // the result. Task id 1 is used throughout.
        const bool bStarted = m_pSchedule->mfStartNewHistory();
        m_pSchedule->mfSaveTaskProInfo(SScanProgressInfo{}, 1);
        m_pSchedule->mfSaveTaskInfo(qlTask, 1);
        return bStarted;
    }

    // What the results page and the engine do when the page is shown.
    QList<SShowInfo> showResults(SScanProgressInfo *pProgress = nullptr, QList<STaskInfo> *pTask = nullptr,
                                 bool *pbResumable = nullptr)
    {
        // mfLoadResult hands over a list that the caller owns; a null result is returned as an
        // empty list.
        std::unique_ptr<QList<SShowInfo>> pResults(m_pSchedule->mfLoadResult());
        SScanProgressInfo sProgress;
        QList<STaskInfo> qlTask;
        // The out-parameters are optional, and locals stand in for those the caller leaves null.
        const bool bResumable =
            m_pSchedule->mfLoadTaskForResume(pProgress ? pProgress : &sProgress, pTask ? pTask : &qlTask);
        if (pbResumable)
            *pbResumable = bResumable;
        return pResults ? *pResults : QList<SShowInfo>();
    }

    // The path text is copied into m_paths so its pointer stays valid for the whole test. An image
    // file passes no ranges.
    STaskInfo item(const QByteArray &baPath, qint64 i64Size, QList<STaskFragmentInfo> qlRanges = {})
    {
        STaskInfo sItem;
        sItem.pPath = m_paths.make(baPath);
        sItem.i64TaskSize = i64Size;
        sItem.qlFragments = qlRanges;
        return sItem;
    }

    // Reads the current history file directly through the driver, bypassing the schedule.
    Rows table(const char *pSql) { return inspectRows(newDatabaseFile(), QString::fromLatin1(pSql)); }

    ScopedWorkDir m_dir;
    PathPool m_paths;
    // Members are destroyed in reverse order, so the schedule goes first, then the path buffers,
    // and only then is the work directory removed.
    std::unique_ptr<CSchedule> m_pSchedule;
};

TEST_F(ScheduleTest, StoresTaskRowsAndLoadsTheSameTaskBack)
{
    // Two disks with their whole range, the second one named like the first,
    // and an image file, which carries no range of its own.
    const QList<STaskInfo> qlTask = {item("/dev/sdb", 1000, {{0, 1000}}), item("/dev/sdb", 2000, {{0, 2000}}),
                                     item("/srv/card.img", 5000)};
    ASSERT_TRUE(startHistory(qlTask));

    // One progress row: task id 1, no items finished, no bytes finished.
    EXPECT_EQ(table("select * from TaskProInfo"), Rows({row({1, 0, 0})}));
    // One path row per item, even when two items share the same text; ids count up from 0.
    EXPECT_EQ(table("select * from PathInfo order by rowid"),
              Rows({row({0, "/dev/sdb"}), row({1, "/dev/sdb"}), row({2, "/srv/card.img"})}));
    EXPECT_EQ(table("select * from TaskInfo order by rowid"),
              Rows({row({1, 0, 0, 0, 1000}), row({1, 1, 1, 1, 2000}), row({1, 2, 2, 2, 5000})}));
    // Only the two disks have ranges, so the image file adds no rows. The first column follows the
    // item's index.
    EXPECT_EQ(table("select * from TaskFragmentInfo order by rowid"),
              Rows({row({0, 0, 0, 1000}), row({1, 0, 0, 2000})}));
    EXPECT_TRUE(table("select * from ResultInfo").isEmpty());

    // Seeded with 7, 7 so the test shows that loading overwrites both with the stored zeros.
    SScanProgressInfo sProgress{7, 7};
    QList<STaskInfo> qlLoaded;
    bool bResumable = false;
    EXPECT_TRUE(showResults(&sProgress, &qlLoaded, &bResumable).isEmpty());
    EXPECT_TRUE(bResumable);
    EXPECT_EQ(sProgress.i32FinishTaskNumber, 0);
    EXPECT_EQ(sProgress.i64ScanTaskFinishSize, 0);
    ASSERT_EQ(qlLoaded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Loaded items get new buffers, so the paths are compared as text.
        EXPECT_STREQ(qlLoaded[i].pPath, qlTask[i].pPath);
        EXPECT_EQ(qlLoaded[i].i64TaskSize, qlTask[i].i64TaskSize);
        ASSERT_EQ(qlLoaded[i].qlFragments.size(), qlTask[i].qlFragments.size());
        for (int j = 0; j < qlTask[i].qlFragments.size(); ++j) {
            EXPECT_EQ(qlLoaded[i].qlFragments[j].i64StartPos, qlTask[i].qlFragments[j].i64StartPos);
            EXPECT_EQ(qlLoaded[i].qlFragments[j].i64EndPos, qlTask[i].qlFragments[j].i64EndPos);
        }
    }
    // Same text, separate items: the fragment keeps the item it came from.
    EXPECT_NE(qlLoaded[0].pPath, qlLoaded[1].pPath);
    // The fragment uses item 1's pointer and is stored under PathID 1, not 0, although both paths
    // read "/dev/sdb". Columns: task, start, end, path id, fragment id, width, height.
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlLoaded[1].pPath, 10, 40000, 1, 640, 480));
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlLoaded[2].pPath, 50, 60000, 2, 800, 600));
    EXPECT_EQ(table("select * from ResultInfo order by rowid"),
              Rows({row({1, 10, 40000, 1, 1, 640, 480}), row({1, 50, 60000, 2, 2, 800, 600})}));
    // The scan engine's records carry no thumb list.
    EXPECT_TRUE(table("select * from ResultFragmentInfo").isEmpty());
}

TEST_F(ScheduleTest, EmptyTaskStoresOnlyTheProgressRow)
{
    ASSERT_TRUE(startHistory({}));
    EXPECT_EQ(table("select * from TaskProInfo"), Rows({row({1, 0, 0})}));
    for (const char *pTable : {"select * from PathInfo", "select * from TaskInfo", "select * from TaskFragmentInfo"})
        EXPECT_TRUE(table(pTable).isEmpty()) << pTable;

    // A task without items is no task: nothing to resume, and the caller's
    // task is left as it was.
    QList<STaskInfo> qlLoaded = {item("/stale", 1)};
    // Set to true beforehand, so a false afterwards shows that the load cleared it.
    bool bResumable = true;
    showResults(nullptr, &qlLoaded, &bResumable);
    EXPECT_FALSE(bResumable);
    ASSERT_EQ(qlLoaded.size(), 1);
    EXPECT_STREQ(qlLoaded[0].pPath, "/stale");
}

TEST_F(ScheduleTest, PathTextsRoundTrip)
{
    struct Case
    {
        const char *pName;
        QByteArray baPath;
    };
    const Case cases[] = {
        {"apostrophe", "/media/it's here/o''brien.img"},
        {"quote and semicolon", "/tmp/a\"b'); drop table PathInfo; --.img"},
        {"non-ASCII UTF-8", QString::fromUtf8("/media/照片/Ärger ünd café.img").toUtf8()},
    };
    // Paths are turned between bytes and text through the locale codec, so the cases below hold
    // only under UTF-8.
    ASSERT_TRUE(QTextCodec::codecForLocale()->name() == "UTF-8" || QTextCodec::codecForLocale()->name() == "System")
        << "these paths need a UTF-8 locale; found " << QTextCodec::codecForLocale()->name().constData();
    QList<STaskInfo> qlTask;
    for (const Case &c : cases)
        qlTask << item(c.baPath, 100);
    ASSERT_TRUE(startHistory(qlTask));

    const Rows paths = table("select Path from PathInfo order by PathID");
    QList<STaskInfo> qlLoaded;
    showResults(nullptr, &qlLoaded);
    ASSERT_EQ(paths.size(), 3);
    ASSERT_EQ(qlLoaded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].pName);
        EXPECT_EQ(paths[i][0].toString(), QString::fromUtf8(cases[i].baPath));
        // After loading, the path bytes match the UTF-8 bytes passed in.
        EXPECT_EQ(QByteArray(qlLoaded[i].pPath), cases[i].baPath);
    }
    // Fourteen tables, the seven indexes of the finds' lookups and the card
    // files' by source.
    EXPECT_EQ(table("select count(*) from sqlite_master where type = 'table'")[0][0].toInt(), 14);
    // Eight indexes: the seven for the finds' lookups plus the one for card files by source.
    EXPECT_EQ(table("select count(*) from sqlite_master where type = 'index'")[0][0].toInt(), 8);
    EXPECT_EQ(table("select count(*) from sqlite_master where name = 'ResultFactsInfo'")[0][0].toInt(), 1);
    EXPECT_EQ(table("select count(*) from sqlite_master where name = 'UnreadStretchInfo'")[0][0].toInt(), 1);
    EXPECT_EQ(table("select count(*) from sqlite_master where name = 'RawUnreadInfo'")[0][0].toInt(), 1);
}

TEST_F(ScheduleTest, LoadedPathsAreInTheLocalEncoding)
{
    ASSERT_TRUE(startHistory({item(QString::fromUtf8("/media/café.img").toUtf8(), 1),
                              item(QString::fromUtf8("/media/照片.img").toUtf8(), 2)}));
    QTextCodec *pPrevious = QTextCodec::codecForLocale();
    // Switches to Latin-1 only for the load and restores the codec before any assertion, so a
    // failure cannot leave the codec changed for later tests.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    QTextCodec::setCodecForLocale(pPrevious);
    ASSERT_EQ(qlTask.size(), 2);
    // In Latin-1, é is the single byte 0xE9.
    EXPECT_EQ(QByteArray(qlTask[0].pPath), QByteArray("/media/caf\xe9.img"));
    // Not representable: refused rather than turned into "/media/??.img".
    EXPECT_STREQ(qlTask[1].pPath, "");
    // The unrepresentable item keeps its place and size, with only its path emptied.
    EXPECT_EQ(qlTask[1].i64TaskSize, 2);
}

TEST_F(ScheduleTest, FragmentsLoadInIdOrderWithSizesAndThumbs)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 1 << 20), item("/srv/b.img", 1 << 20)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    ASSERT_EQ(qlTask.size(), 2);

    const QList<int32_t> qlThumbs = {4000, 3000, 2000};
    const QList<int32_t> qlNoThumbs;
    // The fragments are written with ids 7, 3, 5. Only 7 gets a non-empty thumb list, 3 an empty
    // one and 5 none.
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlTask[1].pPath, 5000, 70000, 7, 1616, 1080, &qlThumbs));
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlTask[0].pPath, 100, 31000, 3, 160, 120, &qlNoThumbs));
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlTask[0].pPath, 200, 40000, 5, 200, 150));

    // Only id 7's thumbs produce rows: (fragment id, index, value) for each entry.
    EXPECT_EQ(table("select * from ResultFragmentInfo order by rowid"),
              Rows({row({7, 0, 4000}), row({7, 1, 3000}), row({7, 2, 2000})}));

    // Written 7, 3, 5; shown 3, 5, 7.
    m_pSchedule->mfCloseDatabase();
    const QList<SShowInfo> qlShown = showResults();
    ASSERT_EQ(qlShown.size(), 3);
    const int32_t expectedIds[] = {3, 5, 7};
    // Sizes are end minus start: 31000 - 100 = 30900, 40000 - 200 = 39800, 70000 - 5000 = 65000.
    const qint64 expectedSizes[] = {30900, 39800, 65000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(qlShown[i].i32FileID, expectedIds[i]);
        EXPECT_EQ(qlShown[i].i64Size, expectedSizes[i]);
    }
    EXPECT_EQ(qlShown[2].i32Width, 1616);
    EXPECT_EQ(qlShown[2].i32Height, 1080);

    // The path table was rebuilt by showing the page again.
    showResults(nullptr, &qlTask);
    // Id 99 does not exist, so two records come back, in the order asked for: 7, then 3.
    QList<long> qlIds = {7, 3, 99};
    std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(m_pSchedule->mfLoadFragmentFileInfos(&qlIds));
    ASSERT_TRUE(pRecords);
    ASSERT_EQ(pRecords->size(), 2);
    // The records and their thumb lists are separate allocations. The records go into unique_ptrs
    // and the lists are deleted by hand below.
    std::unique_ptr<SFragmentFileInfo> pSeven(pRecords->at(0)), pThree(pRecords->at(1));
    EXPECT_EQ(pSeven->i32FileID, 7);
    EXPECT_EQ(pSeven->pPath, qlTask[1].pPath);
    EXPECT_EQ(pSeven->i64StartPos, 5000);
    EXPECT_EQ(pSeven->i64EndPos, 70000);
    // The record comes back with width 0, although 1616 was stored.
    EXPECT_EQ(pSeven->i32Width, 0);
    ASSERT_TRUE(pSeven->pThumbList);
    EXPECT_EQ(*pSeven->pThumbList, qlThumbs);
    EXPECT_EQ(pThree->i32FileID, 3);
    EXPECT_EQ(pThree->pPath, qlTask[0].pPath);
    ASSERT_TRUE(pThree->pThumbList);
    EXPECT_TRUE(pThree->pThumbList->isEmpty());
    delete pSeven->pThumbList;
    delete pThree->pThumbList;

    // Id 5 was saved without a thumb list but loads with an empty one, which must be deleted like
    // any other.
    std::unique_ptr<SFragmentFileInfo> pFive(m_pSchedule->mfLoadFragmentFileInfoList(5));
    ASSERT_TRUE(pFive);
    EXPECT_EQ(pFive->i64EndPos - pFive->i64StartPos, 39800);
    ASSERT_TRUE(pFive->pThumbList);
    EXPECT_TRUE(pFive->pThumbList->isEmpty());
    delete pFive->pThumbList;
    EXPECT_EQ(m_pSchedule->mfLoadFragmentFileInfoList(99), nullptr);
}

// The recorder hands finds over without waiting for the database thread:
// they are stored in the order handed over, and a write that fails is
// reported by the next commit instead of being lost silently.
TEST_F(ScheduleTest, QueuedFindsKeepTheirOrderAndAFailedOneIsReportedByTheNextCommit)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 1 << 20)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    ASSERT_EQ(qlTask.size(), 1);
    // Queues fragments 1, 2, 3 with starts 1000, 2000, 3000, each 40000 bytes long.
    for (int32_t i = 1; i <= 3; ++i)
        m_pSchedule->mfQueueFragmentFileInfo(makeFragment(qlTask[0].pPath, 1000 * i, 1000 * i + 40000, i, 200, 150));
    QString strError;
    // mfCommit waits for the queued writes and reports any failure through the error text.
    ASSERT_TRUE(m_pSchedule->mfCommit(&strError)) << strError.toStdString();
    EXPECT_EQ(table("select FragmentFileID, StartPos from ResultInfo order by rowid"),
              Rows({row({1, 1000}), row({2, 2000}), row({3, 3000})}));

    m_pSchedule->mfCloseDatabase();
    // Queued after the close, this write cannot be stored. The commit must fail and name the
    // reason, while the three stored rows remain.
    m_pSchedule->mfQueueFragmentFileInfo(makeFragment(qlTask[0].pPath, 9000, 49000, 4, 200, 150));
    EXPECT_FALSE(m_pSchedule->mfCommit(&strError));
    EXPECT_TRUE(strError.contains("is not open")) << strError.toStdString();
    EXPECT_EQ(showResults().size(), 3);
}

TEST_F(ScheduleTest, ProgressUpdatesOnlyTheCurrentTask)
{
    ASSERT_TRUE(startHistory({item("/dev/sdc", 1 << 30, {{0, 1 << 30}})}));
    showResults();
    SScanProgressInfo sProgress;

    m_pSchedule->mfUpdataProgressInfo({2, 1048576});
    ASSERT_TRUE(m_pSchedule->mfLoadProgressInfo(&sProgress));
    EXPECT_EQ(sProgress.i32FinishTaskNumber, 2);
    EXPECT_EQ(sProgress.i64ScanTaskFinishSize, 1048576);

    // Only task id 1 exists, so the update for task 2 changes nothing. The stored size is above
    // the 32-bit range.
    m_pSchedule->slotUpdataProgressInfo({3, 5000000000LL}, 1);
    m_pSchedule->slotUpdataProgressInfo({9, 9}, 2); // no such task
    EXPECT_EQ(table("select * from TaskProInfo"), Rows({row({1, 3, 5000000000LL})}));

    // Resuming after a restart reads the same point back.
    m_pSchedule->mfCloseDatabase();
    // Destroying the object and building a new one that points at the same file stands for a
    // program restart.
    m_pSchedule.reset();
    m_pSchedule = std::make_unique<CSchedule>();
    m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    QList<STaskInfo> qlTask;
    bool bResumable = false;
    showResults(&sProgress, &qlTask, &bResumable);
    EXPECT_TRUE(bResumable);
    EXPECT_EQ(sProgress.i32FinishTaskNumber, 3);
    EXPECT_EQ(sProgress.i64ScanTaskFinishSize, 5000000000LL);
    ASSERT_EQ(qlTask.size(), 1);
    EXPECT_STREQ(qlTask[0].pPath, "/dev/sdc");
}

TEST_F(ScheduleTest, RotationKeepsExactlyOnePreviousHistory)
{
    const QByteArray names[] = {"/first.img", "/second.img", "/third.img"};
    auto storedPath = [](const QString &strFile) {
        const Rows rows = inspectRows(strFile, QStringLiteral("select Path from PathInfo"));
        return rows.size() == 1 ? rows[0][0].toString() : QString();
    };
    // The first start also has to make the missing folder.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("Save")));
    // Each start moves the current file to the old name first. After three starts, the current
    // file holds the third task, the old file holds the second, and the first is gone.
    for (const QByteArray &baName : names)
        ASSERT_TRUE(startHistory({item(baName, 10)})) << baName.constData();

    EXPECT_EQ(storedPath(newDatabaseFile()), QStringLiteral("/third.img"));
    EXPECT_EQ(storedPath(oldDatabaseFile()), QStringLiteral("/second.img"));
    EXPECT_EQ(QDir(m_dir.file(QStringLiteral("Save"))).entryList(QDir::Files).size(), 2);
    // Each file holds exactly one task.
    EXPECT_EQ(table("select count(*) from TaskProInfo")[0][0].toInt(), 1);

    // When the current file cannot be moved aside, a new task must not be
    // mixed into it under the same task id.
    ASSERT_TRUE(QFile::remove(oldDatabaseFile()));
    // Moving the current file aside fails because a non-empty directory stands where the old file
    // should go.
    ASSERT_TRUE(QDir().mkpath(oldDatabaseFile() + QStringLiteral("/blocker")));
    const QByteArray baCurrent = readFile(newDatabaseFile());
    EXPECT_FALSE(m_pSchedule->mfStartNewHistory());
    // The failed start leaves the current file byte for byte as it was.
    EXPECT_EQ(readFile(newDatabaseFile()), baCurrent);
}

TEST_F(ScheduleTest, LoadingTwiceGivesTheSameHistoryFromANewPathTable)
{
    ASSERT_TRUE(startHistory({item("/srv/x.img", 99999), item("/srv/y.img", 88888)}));
    QList<STaskInfo> qlFirst;
    showResults(nullptr, &qlFirst);
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlFirst[1].pPath, 0, 50000, 1, 300, 200));

    QList<STaskInfo> qlSecond;
    // Each load rebuilds the path table with new buffers. The fragment saved with the first load's
    // pointer still shows up in both.
    const QList<SShowInfo> qlShownFirst = showResults(nullptr, &qlSecond);
    const QList<SShowInfo> qlShownSecond = showResults(nullptr, &qlSecond);
    ASSERT_EQ(qlShownFirst.size(), 1);
    ASSERT_EQ(qlShownSecond.size(), 1);
    EXPECT_EQ(qlShownSecond[0].i32FileID, qlShownFirst[0].i32FileID);
    EXPECT_EQ(qlShownSecond[0].i64Size, qlShownFirst[0].i64Size);
    ASSERT_EQ(qlSecond.size(), 2);
    // Records loaded earlier keep working: their buffers are not freed.
    EXPECT_NE(qlSecond[1].pPath, qlFirst[1].pPath);
    // The first load's buffers stay readable after two more loads.
    EXPECT_STREQ(qlFirst[1].pPath, "/srv/y.img");
    EXPECT_STREQ(qlSecond[1].pPath, "/srv/y.img");

    // New fragments are matched through the new table.
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlSecond[0].pPath, 0, 40000, 2));
    // A fragment saved with the newest pointer loads back with that same pointer.
    std::unique_ptr<SFragmentFileInfo> pTwo(m_pSchedule->mfLoadFragmentFileInfoList(2));
    ASSERT_TRUE(pTwo);
    EXPECT_EQ(pTwo->pPath, qlSecond[0].pPath);
    delete pTwo->pThumbList;
}

TEST_F(ScheduleTest, FragmentsFromForeignPathPointers)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 10), item("/srv/b.img", 10)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);

    // A copy of the text names the same source; an unknown source must not
    // be filed under the first item, whose bytes an export would then copy.
    char *pCopy = m_paths.make("/srv/b.img");
    char *pForeign = m_paths.make("/srv/elsewhere.img");
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(pCopy, 0, 40000, 1));
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(pForeign, 0, 40000, 2));
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(nullptr, 0, 40000, 3));
    EXPECT_EQ(table("select FragmentFileID, PathID from ResultInfo order by rowid"),
              Rows({row({1, 1}), row({2, -1}), row({3, -1})}));

    QList<long> qlIds = {1, 2, 3};
    std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(m_pSchedule->mfLoadFragmentFileInfos(&qlIds));
    // Only fragment 1 has a known source, so 2 and 3 give no record and cannot be loaded one by
    // one either.
    ASSERT_EQ(pRecords->size(), 1);
    EXPECT_EQ(pRecords->at(0)->pPath, qlTask[1].pPath);
    delete pRecords->at(0)->pThumbList;
    delete pRecords->at(0);
    EXPECT_EQ(m_pSchedule->mfLoadFragmentFileInfoList(2), nullptr);
    // The results list still shows all three fragments.
    EXPECT_EQ(showResults().size(), 3);
}

TEST_F(ScheduleTest, OverlongPathsAreRefusedNotShortened)
{
    // A buffer without a terminator inside its first 1024 bytes.
    std::vector<char> vecLong(1500, 'x');
    // 1499 bytes of 'x' before the terminator, far past the 1024-byte limit.
    vecLong.back() = '\0';
    STaskInfo sLong;
    sLong.pPath = vecLong.data();
    sLong.i64TaskSize = 10;
    ASSERT_TRUE(startHistory({item("/srv/a.img", 1), sLong, item("/srv/c.img", 3)}));
    // The overlong item is stored nowhere. The other two take ids 0 and 1 and keep their sizes 1
    // and 3.
    EXPECT_EQ(table("select * from PathInfo order by PathID"), Rows({row({0, "/srv/a.img"}), row({1, "/srv/c.img"})}));
    EXPECT_EQ(table("select TaskNumber, TaskSize from TaskInfo order by TaskNumber"), Rows({row({0, 1}), row({1, 3})}));

    // A stored path too long for the buffers loads as an item nobody can
    // open, in its place, instead of as a cut-down name of another file.
    ASSERT_TRUE(
        inspectExec(newDatabaseFile(),
                    QStringLiteral("update PathInfo set Path = '/%1' where PathID = 1").arg(QString(1100, 'y'))));
    // The stored path is now '/' followed by 1100 'y's, 1101 bytes in all.
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    ASSERT_EQ(qlTask.size(), 2);
    EXPECT_STREQ(qlTask[0].pPath, "/srv/a.img");
    ASSERT_NE(qlTask[1].pPath, nullptr);
    EXPECT_STREQ(qlTask[1].pPath, "");
    EXPECT_EQ(qlTask[1].i64TaskSize, 3);
}

TEST_F(ScheduleTest, RowsWithUnknownSourceIdsAreSkippedSafely)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 10, {{0, 10}})}));
    // A damaged history: an item and a fragment pointing past the path table.
    ASSERT_TRUE(inspectExec(newDatabaseFile(), QStringLiteral("insert into TaskInfo Values(1,1,9,1,77)")));
    ASSERT_TRUE(
        inspectExec(newDatabaseFile(), QStringLiteral("insert into ResultInfo Values(1,0,40000,123456,1,8,8)")));
    ASSERT_TRUE(inspectExec(newDatabaseFile(), QStringLiteral("insert into ResultInfo Values(1,0,40000,0,2,8,8)")));

    QList<STaskInfo> qlTask;
    // Both result rows are shown. The item whose path id is outside the table loads as a second
    // item with an empty path and no ranges.
    EXPECT_EQ(showResults(nullptr, &qlTask).size(), 2);
    ASSERT_EQ(qlTask.size(), 2);
    EXPECT_STREQ(qlTask[0].pPath, "/srv/a.img");
    EXPECT_STREQ(qlTask[1].pPath, "");
    EXPECT_TRUE(qlTask[1].qlFragments.isEmpty());
    // Fragment 1's path id 123456 matches no path, so it cannot be loaded. Fragment 2, with path
    // id 0, loads.
    EXPECT_EQ(m_pSchedule->mfLoadFragmentFileInfoList(1), nullptr);
    QList<long> qlIds = {1, 2};
    std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(m_pSchedule->mfLoadFragmentFileInfos(&qlIds));
    ASSERT_EQ(pRecords->size(), 1);
    EXPECT_EQ(pRecords->at(0)->i32FileID, 2);
    delete pRecords->at(0)->pThumbList;
    delete pRecords->at(0);
}

TEST_F(ScheduleTest, ResultRowsWithImpossibleRangesLoadWithoutOverflow)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 10, {{0, 10}})}));
    // Ends before starts and at the far ends of the 64-bit range: a length
    // taken naively would overflow (the sanitizer build stops on that).
    const struct
    {
        const char *pValues;
        qint64 i64Size;
    } aRows[] = {
        {"1,9223372036854775807,-9223372036854775808,0,1,8,8", 0},
        {"1,-9223372036854775808,9223372036854775807,0,2,8,8", INT64_MAX},
        {"1,500,100,0,3,8,8", 0},
        {"1,-100,40000,0,4,8,8", 40100},
    };
    for (const auto &sRow : aRows)
        ASSERT_TRUE(
            inspectExec(newDatabaseFile(), QStringLiteral("insert into ResultInfo Values(%1)").arg(sRow.pValues)));
    const QList<SShowInfo> qlShown = showResults();
    ASSERT_EQ(qlShown.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(qlShown[i].i32FileID, i + 1);
        EXPECT_EQ(qlShown[i].i64Size, aRows[i].i64Size) << aRows[i].pValues;
    }
}

TEST_F(ScheduleTest, LeavingAndReenteringReopensTheSameFile)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 10)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlTask[0].pPath, 0, 40000, 1));
    m_pSchedule->mfCloseDatabase();

    // While closed nothing is written, and nothing breaks.
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlTask[0].pPath, 0, 40000, 2));
    // While the file is closed, the progress update and the save of fragment 2 are both dropped.
    m_pSchedule->mfUpdataProgressInfo({1, 1});
    EXPECT_EQ(m_pSchedule->mfLoadFragmentFileInfoList(1), nullptr);

    // Showing the page reopens the same file, and the one fragment stored before the close is
    // still there.
    ASSERT_EQ(showResults(nullptr, &qlTask).size(), 1);
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlTask[0].pPath, 0, 50000, 2));
    m_pSchedule->mfUpdataProgressInfo({0, 4096});
    EXPECT_EQ(showResults().size(), 2);
    // The stored point is the one written after reopening. The update made while closed never
    // reached the file.
    EXPECT_EQ(table("select * from TaskProInfo"), Rows({row({1, 0, 4096})}));
}

TEST_F(ScheduleTest, AnotherKeyReadsNothingAndChangesNothing)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 10)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlTask[0].pPath, 0, 40000, 1));
    m_pSchedule->mfCloseDatabase();
    // A byte copy to compare against once everything under the other key has been tried.
    const QByteArray baBefore = readFile(newDatabaseFile());

    const QByteArray baOtherKey = "0badc0de-1111-4222-8333-944455556666";
    {
        // For this scope the key comes from the environment, and it does not match the one the
        // file was written with.
        ScopedEnv env("TARNWICK_DB_KEY", baOtherKey);
        MessageCapture capture;
        m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
        // Seeded with 5, 6 so the test shows that a load which fails leaves the caller's values as
        // they were.
        SScanProgressInfo sProgress{5, 6};
        QList<STaskInfo> qlKept = {item("/kept.img", 1)};
        bool bResumable = true;
        EXPECT_TRUE(showResults(&sProgress, &qlKept, &bResumable).isEmpty());
        EXPECT_FALSE(bResumable);
        EXPECT_EQ(sProgress.i32FinishTaskNumber, 5);
        EXPECT_EQ(sProgress.i64ScanTaskFinishSize, 6);
        ASSERT_EQ(qlKept.size(), 1);
        EXPECT_STREQ(qlKept[0].pPath, "/kept.img");

        // A scan, an export and a preview against it, and a new history
        // created over it when the rotation failed: all come to nothing.
        m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlKept[0].pPath, 0, 40000, 2));
        m_pSchedule->mfUpdataProgressInfo({1, 1});
        EXPECT_EQ(m_pSchedule->mfLoadFragmentFileInfoList(1), nullptr);
        QList<long> qlIds = {1};
        QString strError;
        std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(m_pSchedule->mfLoadFragmentFileInfos(&qlIds, &strError));
        EXPECT_FALSE(pRecords);
        EXPECT_FALSE(strError.isEmpty());
        // Creating a new history over the file under the wrong key must not overwrite the file
        // either.
        m_pSchedule->mfCreateDatabase(g_strNewDatabase);
        m_pSchedule->mfSaveTaskProInfo({}, 1);
        m_pSchedule->mfSaveTaskInfo({item("/other.img", 1)}, 1);
        m_pSchedule->mfCloseDatabase();

        EXPECT_TRUE(capture.contains(QStringLiteral("wrong key")));
        for (const QString &strMessage : capture.messages()) {
            EXPECT_FALSE(strMessage.contains(QString::fromLatin1(baOtherKey))) << strMessage.toStdString();
            EXPECT_FALSE(strMessage.contains(CSchedule::mfDatabaseKey())) << strMessage.toStdString();
            EXPECT_FALSE(strMessage.contains(QStringLiteral("pragma key"), Qt::CaseInsensitive))
                << strMessage.toStdString();
        }
    }
    EXPECT_EQ(readFile(newDatabaseFile()), baBefore);
    // With the variable restored, the original key reads the one fragment back.
    m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    EXPECT_EQ(showResults().size(), 1);
}

TEST_F(ScheduleTest, KeyIsASettingAndMayHoldQuotes)
{
    {
        ScopedEnv unset("TARNWICK_DB_KEY", QByteArray(), true);
        // With the variable unset, the key is this fixed default; an empty value falls back to the
        // same text.
        EXPECT_EQ(CSchedule::mfDatabaseKey(), QStringLiteral("7e2a91c4-58d0-4b6f-9c3e-a1d4f0b2"));
    }
    {
        // An empty key would switch encryption off.
        ScopedEnv empty("TARNWICK_DB_KEY", QByteArray());
        EXPECT_EQ(CSchedule::mfDatabaseKey(), QStringLiteral("7e2a91c4-58d0-4b6f-9c3e-a1d4f0b2"));
    }
    const QByteArray baKey = "it's a key'; pragma key = 'x";
    {
        ScopedEnv env("TARNWICK_DB_KEY", baKey);
        EXPECT_EQ(CSchedule::mfDatabaseKey(), QString::fromLatin1(baKey));
        ASSERT_TRUE(startHistory({item("/srv/q.img", 10)}));
        QList<STaskInfo> qlTask;
        bool bResumable = false;
        showResults(nullptr, &qlTask, &bResumable);
        EXPECT_TRUE(bResumable);
        ASSERT_EQ(qlTask.size(), 1);
        EXPECT_STREQ(qlTask[0].pPath, "/srv/q.img");
        m_pSchedule->mfCloseDatabase();
    }
    // Only the whole key opens the file: not the default, not the text up to
    // the first quote, not the text after it.
    bool bOk = false;
    EXPECT_EQ(
        inspectRows(newDatabaseFile(), QStringLiteral("select Path from PathInfo"), QString::fromLatin1(baKey), &bOk)
            .size(),
        1);
    EXPECT_TRUE(bOk);
    // The default key, the text before the first quote and the text after the last one must each
    // fail to open the file.
    for (const QString &strWrong : {CSchedule::mfDatabaseKey(), QStringLiteral("it"), QStringLiteral("x")}) {
        inspectRows(newDatabaseFile(), QStringLiteral("select Path from PathInfo"), strWrong, &bOk);
        EXPECT_FALSE(bOk) << strWrong.toStdString();
    }
}

TEST_F(ScheduleTest, DamagedHistoriesLoadAsNothingAndStayUntouched)
{
    const QString strPlainFile = m_dir.file(QStringLiteral("plain.db"));
    {
        // A plain SQLite file with the real ResultInfo columns and one row, so it looks like a
        // history in every way except encryption.
        QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        plain.setDatabaseName(strPlainFile);
        ASSERT_TRUE(plain.open());
        QSqlQuery query(plain);
        ASSERT_TRUE(query.exec(QStringLiteral("create table ResultInfo(TaskProInfoID integer,StartPos integer,"
                                              "EndPos integer,PathID integer,FragmentFileID integer,"
                                              "Width integer,Height integer)")));
        ASSERT_TRUE(query.exec(QStringLiteral("insert into ResultInfo Values(1,0,40000,0,1,8,8)")));
        plain.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain"));

    // Bytes from (i * 131 + 7) % 251, the same on every run: 7, 138, 18, and so on.
    QByteArray baNoise(8192, '\0');
    for (int i = 0; i < baNoise.size(); ++i)
        baNoise[i] = char((i * 131 + 7) % 251);
    struct Case
    {
        const char *pName;
        QByteArray baFile; // empty: an encrypted file with an unrelated table
    };
    const Case cases[] = {
        {"not a database", baNoise},
        {"plain SQLite", readFile(strPlainFile)},
        {"encrypted without the tables", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pName);
        QFile::remove(newDatabaseFile());
        // An empty case builds an encrypted file through inspectExec that holds only an unrelated
        // table.
        if (c.baFile.isEmpty())
            ASSERT_TRUE(inspectExec(newDatabaseFile(), QStringLiteral("create table Other(x integer)")));
        else
            ASSERT_TRUE(writeFile(newDatabaseFile(), c.baFile));
        const QByteArray baBefore = readFile(newDatabaseFile());

        // Each case re-points the schedule at the damaged file before loading it.
        m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
        QList<STaskInfo> qlKept = {item("/kept.img", 1)};
        bool bResumable = true;
        // Nothing loads, nothing is resumable, and the caller's task stays as it was.
        EXPECT_TRUE(showResults(nullptr, &qlKept, &bResumable).isEmpty());
        EXPECT_FALSE(bResumable);
        EXPECT_EQ(qlKept.size(), 1);
        EXPECT_EQ(m_pSchedule->mfLoadFragmentFileInfoList(1), nullptr);
        QList<long> qlIds = {1};
        QString strError;
        std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(m_pSchedule->mfLoadFragmentFileInfos(&qlIds, &strError));
        EXPECT_FALSE(pRecords);
        EXPECT_FALSE(strError.isEmpty());
        m_pSchedule->mfSaveFragmentFileInfo(makeFragment(qlKept[0].pPath, 0, 40000, 2));
        m_pSchedule->mfUpdataProgressInfo({1, 1});
        m_pSchedule->mfCloseDatabase();
        // Loading, saving and the progress update leave the damaged file byte for byte unchanged.
        EXPECT_EQ(readFile(newDatabaseFile()), baBefore);
    }
}
} // namespace

// What a find carries beyond its fragment is stored beside it; a history
// written before that table existed loads with the facts unknown, and gets
// the table so that finds recorded after reopening it keep theirs.
TEST_F(ScheduleTest, FindFactsRoundTripAndOldHistoriesLoadWithoutThem)
{
    ASSERT_TRUE(startHistory({item("/srv/card.img", 1 << 30)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    // Find 4 carries a picture end, a complete flag and a raw range. Find 5 below has no raw
    // range.
    SFragmentFileInfo *pWhole = makeFragment(qlTask[0].pPath, 5000, 70000, 4, 1616, 1080);
    pWhole->i64PictureEnd = 60000;
    pWhole->i32Complete = 1;
    pWhole->i64RawStart = 512;
    pWhole->i64RawEnd = 9000000;
    m_pSchedule->mfSaveFragmentFileInfo(pWhole);
    SFragmentFileInfo *pDamaged = makeFragment(qlTask[0].pPath, 80000, 120000, 5, 1616, 1080);
    pDamaged->i64PictureEnd = 120000;
    pDamaged->i32Complete = 0;
    m_pSchedule->mfSaveFragmentFileInfo(pDamaged);
    m_pSchedule->mfCloseDatabase();

    // Frees the loaded thumb list and returns a copy. An unknown id gives a default-built record.
    const auto fnLoad = [&](long lId) {
        std::unique_ptr<SFragmentFileInfo> p(m_pSchedule->mfLoadFragmentFileInfoList(lId));
        if (p)
            delete p->pThumbList;
        return p ? *p : SFragmentFileInfo();
    };
    QList<SShowInfo> qlShown = showResults(nullptr, &qlTask);
    ASSERT_EQ(qlShown.size(), 2);
    EXPECT_EQ(qlShown[0].i32Complete, 1);
    // bRawFile follows the raw range: set for find 4, unset for find 5, whose raw bounds load as
    // -1.
    EXPECT_TRUE(qlShown[0].bRawFile);
    EXPECT_EQ(qlShown[1].i32Complete, 0);
    EXPECT_FALSE(qlShown[1].bRawFile);
    SFragmentFileInfo sFour = fnLoad(4), sFive = fnLoad(5);
    EXPECT_EQ(sFour.i64PictureEnd, 60000);
    EXPECT_EQ(sFour.i32Complete, 1);
    EXPECT_EQ(sFour.i64RawStart, 512);
    EXPECT_EQ(sFour.i64RawEnd, 9000000);
    EXPECT_EQ(sFive.i64PictureEnd, 120000);
    EXPECT_EQ(sFive.i32Complete, 0);
    EXPECT_EQ(sFive.i64RawStart, -1);
    EXPECT_EQ(sFive.i64RawEnd, -1);

    // As a history from before the table: everything loads, facts unknown.
    m_pSchedule->mfCloseDatabase();
    // Dropping the table and resetting user_version makes the file look like a history from before
    // the facts were stored.
    ASSERT_TRUE(inspectExec(newDatabaseFile(), "drop table ResultFactsInfo"));
    ASSERT_TRUE(inspectExec(newDatabaseFile(), "pragma user_version = 0"));
    qlShown = showResults(nullptr, &qlTask);
    ASSERT_EQ(qlShown.size(), 2);
    // Without the table, the complete flag loads as -1 (unknown), the picture end as 0 and the raw
    // end as -1.
    EXPECT_EQ(qlShown[0].i32Complete, -1);
    EXPECT_FALSE(qlShown[0].bRawFile);
    sFour = fnLoad(4);
    EXPECT_EQ(sFour.i64StartPos, 5000);
    EXPECT_EQ(sFour.i32Complete, -1);
    EXPECT_EQ(sFour.i64PictureEnd, 0);
    EXPECT_EQ(sFour.i64RawEnd, -1);

    // A resumed scan of it records its new finds with their facts.
    SFragmentFileInfo *pLater = makeFragment(qlTask[0].pPath, 200000, 260000, 6, 1616, 1080);
    pLater->i64PictureEnd = 250000;
    pLater->i32Complete = 1;
    pLater->i64RawStart = 199680;
    pLater->i64RawEnd = 5000000;
    // Saving find 6 into the reopened old file works: after another load its facts come back, so
    // the table exists again.
    m_pSchedule->mfSaveFragmentFileInfo(pLater);
    m_pSchedule->mfCloseDatabase();
    showResults(nullptr, &qlTask);
    const SFragmentFileInfo sSix = fnLoad(6);
    EXPECT_EQ(sSix.i64PictureEnd, 250000);
    EXPECT_EQ(sSix.i64RawStart, 199680);
    EXPECT_EQ(sSix.i64RawEnd, 5000000);
}

// A find's role in its raw file's container is stored as a number: the
// full-size picture's loads as such beside the older roles, from the list of
// finds and from the single find alike; a number no role has loads as no
// container at all.
TEST_F(ScheduleTest, PictureRolesRoundTripAndUnknownOnesLoadAsNoContainer)
{
    ASSERT_TRUE(startHistory({item("/srv/card.img", 1 << 30)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    // The fourth value, RoleFullSize + 1, belongs to no role.
    const int32_t aRoles[] = {RolePreview, RoleThumbnail, RoleFullSize, RoleFullSize + 1};
    for (int32_t i = 0; i < 4; ++i) {
        SFragmentFileInfo *pFind = makeFragment(qlTask[0].pPath, 10000 + 100000 * i, 90000 + 100000 * i, 1 + i);
        pFind->i32Complete = 1;
        pFind->i64Container = 4096;
        pFind->i32ContainerRole = aRoles[i];
        m_pSchedule->mfSaveFragmentFileInfo(pFind);
    }
    m_pSchedule->mfCloseDatabase();

    const QList<SShowInfo> qlShown = showResults(nullptr, &qlTask);
    ASSERT_EQ(qlShown.size(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        const bool bKnown = i < 3;
        SCOPED_TRACE(aRoles[i]);
        // An unknown role loads as RoleUnknown with container -1, while known roles keep the
        // stored 4096.
        EXPECT_EQ(qlShown[i].i32ContainerRole, bKnown ? aRoles[i] : int32_t(RoleUnknown));
        EXPECT_EQ(qlShown[i].i64Container, bKnown ? 4096 : -1);
        std::unique_ptr<SFragmentFileInfo> pRead(m_pSchedule->mfLoadFragmentFileInfoList(1 + i));
        ASSERT_TRUE(pRead);
        delete pRead->pThumbList;
        EXPECT_EQ(pRead->i32ContainerRole, bKnown ? aRoles[i] : int32_t(RoleUnknown));
        EXPECT_EQ(pRead->i64Container, bKnown ? 4096 : -1);
    }
}

// A damaged raw file's unreadable stretches are stored beside its facts and
// mark the find's row; a stored stretch outside the raw file is dropped on
// loading, and a history from before the table loads its raw files whole.
TEST_F(ScheduleTest, DamagedRawFilesKeepTheirUnreadStretches)
{
    ASSERT_TRUE(startHistory({item("/srv/card.img", 1 << 30)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    SFragmentFileInfo *pDamaged = makeFragment(qlTask[0].pPath, 5000, 70000, 4, 1616, 1080);
    pDamaged->i32Complete = 1;
    pDamaged->i64RawStart = 512;
    pDamaged->i64RawEnd = 9000000;
    // Both stretches lie inside the raw range 512 to 9000000.
    pDamaged->vRawUnread = {{1048576, 1049600}, {2097152, 2097664}};
    m_pSchedule->mfSaveFragmentFileInfo(pDamaged);
    SFragmentFileInfo *pWhole = makeFragment(qlTask[0].pPath, 9005000, 9070000, 5, 1616, 1080);
    pWhole->i32Complete = 1;
    pWhole->i64RawStart = 9000448;
    pWhole->i64RawEnd = 18000000;
    m_pSchedule->mfSaveFragmentFileInfo(pWhole);
    m_pSchedule->mfCloseDatabase();

    const auto fnLoad = [&](long lId) {
        std::unique_ptr<SFragmentFileInfo> p(m_pSchedule->mfLoadFragmentFileInfoList(lId));
        if (p)
            delete p->pThumbList;
        return p ? *p : SFragmentFileInfo();
    };
    QList<SShowInfo> qlShown = showResults(nullptr, &qlTask);
    ASSERT_EQ(qlShown.size(), 2);
    EXPECT_TRUE(qlShown[0].bRawFile && qlShown[0].bRawDamaged);
    EXPECT_TRUE(qlShown[1].bRawFile && !qlShown[1].bRawDamaged);
    using Stretches = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(fnLoad(4).vRawUnread, (Stretches{{1048576, 1049600}, {2097152, 2097664}}));
    EXPECT_TRUE(fnLoad(5).vRawUnread.empty());

    m_pSchedule->mfCloseDatabase();
    // Adds a stretch from 8999936 to 9000448 for find 4; it runs past the raw end at 9000000. The
    // task id is copied from an existing row.
    ASSERT_TRUE(
        inspectExec(newDatabaseFile(),
                    "insert into RawUnreadInfo select TaskProInfoID, 4, 8999936, 9000448 from RawUnreadInfo limit 1"));
    showResults(nullptr, &qlTask);
    // On loading, the out-of-range stretch is dropped and the two stored ones remain.
    EXPECT_EQ(fnLoad(4).vRawUnread, (Stretches{{1048576, 1049600}, {2097152, 2097664}}));

    m_pSchedule->mfCloseDatabase();
    ASSERT_TRUE(inspectExec(newDatabaseFile(), "drop table RawUnreadInfo"));
    qlShown = showResults(nullptr, &qlTask);
    ASSERT_EQ(qlShown.size(), 2);
    // Without the stretch table, find 4 still has its raw range but no longer counts as damaged.
    EXPECT_TRUE(qlShown[0].bRawFile && !qlShown[0].bRawDamaged);
    const SFragmentFileInfo sFour = fnLoad(4);
    EXPECT_EQ(sFour.i64RawEnd, 9000000);
    EXPECT_TRUE(sFour.vRawUnread.empty());
}

// The unreadable stretches go with the resume point they belong to and come
// back as stored; a history from before them resumes with none and gets
// their table when a point with stretches is stored.
TEST_F(ScheduleTest, UnreadStretchesGoWithTheirResumePoint)
{
    ASSERT_TRUE(startHistory({item("/srv/a.img", 1 << 30), item("/srv/b.img", 1 << 30)}));
    QList<STaskInfo> qlTask;
    showResults(nullptr, &qlTask);
    const std::vector<SUnreadStretch> vFirst = {{0, 512, 1024, true}, {1, 4096, 40000000, false}, {1, 0, 512, true}};
    ASSERT_TRUE(m_pSchedule->mfUpdateProgressAndStretches(SScanProgressInfo{1, 50000000}, vFirst));
    // Stretches load sorted by item and then by start, so the third one stored comes second.
    const std::vector<SUnreadStretch> vSorted = {vFirst[0], vFirst[2], vFirst[1]};
    m_pSchedule->mfCloseDatabase();
    SScanProgressInfo sProgress;
    showResults(&sProgress, &qlTask);
    EXPECT_EQ(sProgress.i64ScanTaskFinishSize, 50000000);
    std::vector<SUnreadStretch> vLoaded;
    ASSERT_TRUE(m_pSchedule->mfLoadUnreadStretches(&vLoaded));
    EXPECT_EQ(vLoaded, vSorted);
    // A point without stretches leaves them; a later set replaces them all.
    ASSERT_TRUE(m_pSchedule->mfUpdataProgressInfo(SScanProgressInfo{1, 60000000}));
    ASSERT_TRUE(m_pSchedule->mfLoadUnreadStretches(&vLoaded));
    EXPECT_EQ(vLoaded, vSorted);
    // Storing a point with stretches replaces the whole earlier set, here with a single stretch.
    ASSERT_TRUE(m_pSchedule->mfUpdateProgressAndStretches(SScanProgressInfo{2, 0}, {{1, 0, 512, true}}));
    ASSERT_TRUE(m_pSchedule->mfLoadUnreadStretches(&vLoaded));
    EXPECT_EQ(vLoaded, (std::vector<SUnreadStretch>{{1, 0, 512, true}}));

    // As a history from before the table.
    m_pSchedule->mfCloseDatabase();
    ASSERT_TRUE(inspectExec(newDatabaseFile(), "drop table UnreadStretchInfo"));
    ASSERT_TRUE(inspectExec(newDatabaseFile(), "pragma user_version = 0"));
    showResults(&sProgress, &qlTask);
    EXPECT_EQ(sProgress.i32FinishTaskNumber, 2);
    // Filled beforehand, so an empty result shows that the load cleared it.
    vLoaded = vFirst;
    ASSERT_TRUE(m_pSchedule->mfLoadUnreadStretches(&vLoaded));
    EXPECT_TRUE(vLoaded.empty());
    // Storing a point with stretches in the old file creates the table. The reload below returns
    // that stretch with the resume size 7.
    ASSERT_TRUE(m_pSchedule->mfUpdateProgressAndStretches(SScanProgressInfo{1, 7}, {{1, 1024, 2048, false}}));
    m_pSchedule->mfCloseDatabase();
    showResults(&sProgress, &qlTask);
    ASSERT_TRUE(m_pSchedule->mfLoadUnreadStretches(&vLoaded));
    EXPECT_EQ(vLoaded, (std::vector<SUnreadStretch>{{1, 1024, 2048, false}}));
    EXPECT_EQ(sProgress.i64ScanTaskFinishSize, 7);
}
