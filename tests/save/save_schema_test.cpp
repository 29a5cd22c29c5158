// The history's version and its upgrade steps on real encrypted files:
// histories from older versions are upgraded without losing a row, newer
// ones are refused untouched, and reading many finds at once gives exactly
// what reading them one by one gives.

#include "History/cscanhistory.h"
#include "Save/chistoryschema.h"
#include "Save/cschedule_video.h"
#include "savetestsupport.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Rows = QList<QVariantList>;

const char *const s_apOriginalTables[] = {"TaskProInfo", "TaskInfo",   "TaskFragmentInfo",
                                          "PathInfo",    "ResultInfo", "ResultFragmentInfo"};
const char *const s_apIndexes[] = {"ResultInfoByFind",       "ResultFragmentInfoByFind", "ResultFactsInfoByFind",
                                   "TaskFragmentInfoByItem", "RawUnreadInfoByFind",      "CardFileInfoBySource",
                                   "ContainerInfoByFind",    "PhotoTagsInfoByFind"};

class HistorySchemaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pSchedule = std::make_unique<CSchedule>();
        g_pSchedule = m_pSchedule.get();
    }

    Rows table(const QString &strSql) { return inspectRows(newDatabaseFile(), strSql); }
    int32_t version() { return table("pragma user_version").value(0).value(0).toInt(); }
    QSet<QString> names(const char *pType)
    {
        QSet<QString> set;
        for (const QVariantList &r : table(QString("select name from sqlite_master where type = '%1'").arg(pType)))
            set.insert(r.value(0).toString());
        return set;
    }
    // Every row of the original tables, in the order they were written.
    Rows original()
    {
        Rows rows;
        for (const char *pTable : s_apOriginalTables)
            for (QVariantList r : table(QString("select * from %1 order by rowid").arg(pTable)))
                rows.append(r << pTable);
        return rows;
    }

    // A history as this version writes it: two sources, finds with thumbnail
    // sizes and facts, and unreadable stretches. Left closed.
    QList<STaskInfo> writeHistory(int32_t i32Finds)
    {
        QList<STaskInfo> qlTask;
        for (const char *pPath : {"/srv/a.img", "/srv/b.img"}) {
            STaskInfo sItem;
            sItem.pPath = m_paths.make(pPath);
            sItem.i64TaskSize = 1LL << 32;
            sItem.qlFragments = {{0, 1 << 20}, {2 << 20, 1LL << 32}};
            qlTask.append(sItem);
        }
        EXPECT_TRUE(m_pSchedule->mfStartNewTask(qlTask));
        EXPECT_TRUE(m_pSchedule->mfLoadPathInfo());
        QList<STaskInfo> qlLoaded;
        EXPECT_TRUE(m_pSchedule->mfLoadTaskInfo(&qlLoaded));
        for (int32_t i = 1; i <= i32Finds; ++i) {
            const QList<int32_t> qlThumbs = {i * 10, i * 10 + 1};
            SFragmentFileInfo *p = makeFragment(qlLoaded[i % 2].pPath, i * 100000LL, i * 100000LL + 60000, i, 640, 480,
                                                i % 3 ? &qlThumbs : nullptr);
            p->i32Complete = i % 2;
            p->i64PictureEnd = i * 100000LL + 50000;
            // Tags for some finds, the time alone for others.
            if (i % 3 == 0)
                p->qsCamera = QString("SONY ILCE-7M%1").arg(i % 4);
            if (i % 3 == 0 || i % 4 == 0)
                p->qsTaken = QString("2024-05-%1T07:08:10").arg(i, 2, 10, QChar('0'));
            if (i % 5 == 0) {
                p->i64RawStart = i * 100000LL - 512;
                p->i64RawEnd = i * 100000LL + 90000;
                if (i % 10 == 0)
                    p->vRawUnread = {{i * 100000LL + 1024, i * 100000LL + 1536}};
            }
            EXPECT_TRUE(m_pSchedule->mfSaveFragmentFileInfo(p));
        }
        EXPECT_TRUE(m_pSchedule->mfUpdateProgressAndStretches({1, 4096}, {{0, 512, 1024, true}}));
        EXPECT_TRUE(m_pSchedule->mfCloseDatabase());
        return qlLoaded;
    }

    // Everything the program reads back, as text, for comparing two states.
    QStringList readBack()
    {
        QStringList ql;
        std::unique_ptr<QList<SShowInfo>> pShown(m_pSchedule->mfLoadResult());
        EXPECT_TRUE(pShown);
        if (!pShown)
            return ql;
        SScanProgressInfo sProgress;
        QList<STaskInfo> qlTask;
        EXPECT_TRUE(m_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask));
        ql << QString("progress %1 %2").arg(sProgress.i32FinishTaskNumber).arg(sProgress.i64ScanTaskFinishSize);
        for (const STaskInfo &s : qlTask) {
            ql << QString("item %1 %2").arg(s.pPath).arg(s.i64TaskSize);
            for (const STaskFragmentInfo &r : s.qlFragments)
                ql << QString("range %1 %2").arg(r.i64StartPos).arg(r.i64EndPos);
        }
        QList<long> qlIds;
        for (const SShowInfo &s : *pShown) {
            ql << QString("shown %1 %2 %3 %4 %5 %6")
                          .arg(s.i32FileID)
                          .arg(s.i64Size)
                          .arg(s.i32Width)
                          .arg(s.i32Height)
                          .arg(s.i32Complete)
                          .arg(s.bRawFile)
                      + tagsText(s.qsCamera, s.qsTaken);
            qlIds.append(s.i32FileID);
        }
        const RecordList pRecords(m_pSchedule->mfLoadFragmentFileInfos(&qlIds));
        EXPECT_TRUE(pRecords);
        if (pRecords)
            for (const SFragmentFileInfo *p : *pRecords)
                ql << describe(p);
        std::vector<SUnreadStretch> vStretches;
        EXPECT_TRUE(m_pSchedule->mfLoadUnreadStretches(&vStretches));
        for (const SUnreadStretch &s : vStretches)
            ql << QString("stretch %1 %2 %3").arg(s.i32TaskNumber).arg(s.i64Start).arg(s.i64End);
        return ql;
    }

    static QString tagsText(const QString &qsCamera, const QString &qsTaken)
    {
        return qsCamera.isEmpty() && qsTaken.isEmpty() ? QString() : QString(" tags [%1] [%2]").arg(qsCamera, qsTaken);
    }
    static QStringList withoutTags(QStringList ql)
    {
        for (QString &str : ql)
            str.remove(QRegularExpression(" tags \\[[^]]*\\] \\[[^]]*\\]"));
        return ql;
    }

    static QString describe(const SFragmentFileInfo *p)
    {
        QStringList qlThumbs;
        if (p->pThumbList)
            for (int32_t i : *p->pThumbList)
                qlThumbs << QString::number(i);
        QStringList qlZeroed;
        for (const auto &u : p->vRawUnread)
            qlZeroed << QString("%1-%2").arg(u.first).arg(u.second);
        return QString("find %1 %2 %3-%4 %5 %6 %7-%8 [%9]%10%11")
                   .arg(p->i32FileID)
                   .arg(p->pPath)
                   .arg(p->i64StartPos)
                   .arg(p->i64EndPos)
                   .arg(p->i64PictureEnd)
                   .arg(p->i32Complete)
                   .arg(p->i64RawStart)
                   .arg(p->i64RawEnd)
                   .arg(qlThumbs.join(','))
                   .arg(p->pThumbList ? "" : " no-list")
                   .arg(qlZeroed.isEmpty() ? QString() : " zeroed " + qlZeroed.join(','))
               + tagsText(p->qsCamera, p->qsTaken);
    }

    ScopedWorkDir m_dir;
    PathPool m_paths;
    std::unique_ptr<CSchedule> m_pSchedule;
};
} // namespace

// A new history carries every step and the current version. Older ones
// (version 0: from before the version was kept, with the tables that were
// added lazily or without them, or with indexes that a killed upgrade left
// uncommitted) are upgraded when opened: every original row stays, what
// the program reads back is unchanged, and a find stored afterwards keeps
// its facts.
TEST_F(HistorySchemaTest, OlderHistoriesAreUpgradedWithoutLoss)
{
    const int32_t i32Current = CHistorySchema::mfCurrentVersion();
    writeHistory(30);
    ASSERT_EQ(version(), i32Current);
    for (const char *pIndex : s_apIndexes)
        EXPECT_TRUE(names("index").contains(pIndex)) << pIndex;
    const Rows rowsWritten = original();
    const QStringList qlReadBack = readBack();
    ASSERT_GT(qlReadBack.size(), 60);
    m_pSchedule->mfCloseDatabase();
    const QByteArray baCurrent = readFile(newDatabaseFile());

    struct Case
    {
        const char *pName;
        QStringList qlAge; // statements that make the current file an older one
        bool bFactsKept;   // the facts of the finds survive
        bool bTagsKept = true;
    };
    const QStringList qlNoIndexes = {"drop index ResultInfoByFind",      "drop index ResultFragmentInfoByFind",
                                     "drop index ResultFactsInfoByFind", "drop index TaskFragmentInfoByItem",
                                     "drop index RawUnreadInfoByFind",   "drop index CardFileInfoBySource",
                                     "drop index ContainerInfoByFind",   "drop index PhotoTagsInfoByFind"};
    const Case cases[] = {
        {"version 0 with the added tables", qlNoIndexes + QStringList{"pragma user_version = 0"}, true},
        {"version 0 without the added tables",
         qlNoIndexes
             + QStringList{"drop table ResultFactsInfo", "drop table UnreadStretchInfo", "drop table SourceSampleInfo",
                           "drop table RawUnreadInfo", "drop table CardFileInfo", "drop table ContainerInfo",
                           "drop table PhotoTagsInfo", "drop table SectorFactsInfo", "pragma user_version = 0"},
         false, false},
        {"version 0 with two indexes", QStringList{"drop index ResultFactsInfoByFind", "pragma user_version = 0"},
         true},
        {"version 2", qlNoIndexes + QStringList{"pragma user_version = 2"}, true},
        {"version 13, before the tags were kept",
         QStringList{"drop index PhotoTagsInfoByFind", "drop table PhotoTagsInfo", "pragma user_version = 13"}, true,
         false},
        {"version 15, before the scan's sector facts were kept",
         QStringList{"drop table SectorFactsInfo", "pragma user_version = 15"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pName);
        ASSERT_TRUE(writeFile(newDatabaseFile(), baCurrent));
        for (const QString &strAge : c.qlAge)
            ASSERT_TRUE(inspectExec(newDatabaseFile(), strAge)) << strAge.toStdString();
        ASSERT_NE(version(), i32Current);

        m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
        ASSERT_TRUE(m_pSchedule->mfOpen());
        EXPECT_TRUE(m_pSchedule->mfSchemaProblem().isEmpty());
        const QStringList qlNow = readBack();
        m_pSchedule->mfCloseDatabase();
        EXPECT_EQ(version(), i32Current);
        for (const char *pIndex : s_apIndexes)
            EXPECT_TRUE(names("index").contains(pIndex)) << pIndex;
        EXPECT_TRUE(names("table").contains("ResultFactsInfo"));
        EXPECT_TRUE(names("table").contains("UnreadStretchInfo"));
        EXPECT_TRUE(names("table").contains("SectorFactsInfo"));
        EXPECT_EQ(original(), rowsWritten);
        if (c.bFactsKept && c.bTagsKept) {
            EXPECT_EQ(qlNow, qlReadBack);
        } else if (c.bFactsKept) {
            // Finds without tags, and nothing else lost.
            EXPECT_EQ(qlNow, withoutTags(qlReadBack));
            EXPECT_NE(qlNow, qlReadBack);
        } else {
            EXPECT_EQ(qlNow.size(), qlReadBack.size() - 1); // no stretch
            EXPECT_TRUE(qlNow.contains("find 5 /srv/b.img 500000-560000 0 -1 -1--1 [50,51]"));
        }

        // A find stored into the upgraded history keeps its facts.
        ASSERT_TRUE(m_pSchedule->mfOpen());
        ASSERT_TRUE(m_pSchedule->mfLoadPathInfo());
        QList<STaskInfo> qlTask;
        ASSERT_TRUE(m_pSchedule->mfLoadTaskInfo(&qlTask));
        SFragmentFileInfo *pLater = makeFragment(qlTask[0].pPath, 9000000, 9060000, 31);
        pLater->i32Complete = 1;
        pLater->i64PictureEnd = 9050000;
        pLater->i64Container = 8990000;
        pLater->i32ContainerRole = RoleThumbnail;
        pLater->qsCamera = "SONY ILCE-7M3";
        pLater->qsTaken = "2024-05-06T07:08:10";
        ASSERT_TRUE(m_pSchedule->mfSaveFragmentFileInfo(pLater));
        std::unique_ptr<SFragmentFileInfo> pRead(m_pSchedule->mfLoadFragmentFileInfoList(31));
        ASSERT_TRUE(pRead);
        delete pRead->pThumbList;
        EXPECT_EQ(pRead->i64PictureEnd, 9050000);
        EXPECT_EQ(pRead->i32Complete, 1);
        EXPECT_EQ(pRead->i64Container, 8990000);
        EXPECT_EQ(pRead->i32ContainerRole, RoleThumbnail);
        EXPECT_EQ(pRead->qsCamera.toStdString(), "SONY ILCE-7M3");
        EXPECT_EQ(pRead->qsTaken.toStdString(), "2024-05-06T07:08:10");
        m_pSchedule->mfCloseDatabase();
    }
}

// Every write names its columns, so a column added at the end of a table
// (the only way the database adds one) leaves the rows this version writes
// where they belong: a find with all its facts, and a resume point with its
// stretches, go into tables that each have one column more.
TEST_F(HistorySchemaTest, WritesStillLandWhenATableGainsAColumn)
{
    writeHistory(2);
    for (const char *pTable : {"TaskProInfo", "ResultInfo", "ResultFragmentInfo", "ResultFactsInfo", "RawUnreadInfo",
                               "ContainerInfo", "PhotoTagsInfo", "UnreadStretchInfo"})
        ASSERT_TRUE(inspectExec(newDatabaseFile(), QString("alter table %1 add column Later integer").arg(pTable)))
            << pTable;

    m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    ASSERT_TRUE(m_pSchedule->mfOpen());
    ASSERT_TRUE(m_pSchedule->mfLoadPathInfo());
    QList<STaskInfo> qlTask;
    ASSERT_TRUE(m_pSchedule->mfLoadTaskInfo(&qlTask));
    const QList<int32_t> qlThumbs = {70, 71};
    SFragmentFileInfo *pLater = makeFragment(qlTask[1].pPath, 9000000, 9060000, 31, 640, 480, &qlThumbs);
    pLater->i32Complete = 1;
    pLater->i64PictureEnd = 9050000;
    pLater->i64RawStart = 8990000;
    pLater->i64RawEnd = 9990000;
    pLater->vRawUnread = {{9100000, 9100512}};
    pLater->i64Container = 8990000;
    pLater->i32ContainerRole = RolePreview;
    pLater->qsCamera = "SONY ILCE-7M3";
    pLater->qsTaken = "2024-05-06T07:08:10";
    ASSERT_TRUE(m_pSchedule->mfSaveFragmentFileInfo(pLater));
    ASSERT_TRUE(m_pSchedule->mfUpdateProgressAndStretches({1, 8192}, {{1, 1024, 1536, false}}));

    std::unique_ptr<SFragmentFileInfo> pRead(m_pSchedule->mfLoadFragmentFileInfoList(31));
    ASSERT_TRUE(pRead);
    std::unique_ptr<QList<int32_t>> pThumbs(pRead->pThumbList);
    EXPECT_EQ(describe(pRead.get()), "find 31 /srv/b.img 9000000-9060000 9050000 1 8990000-9990000 [70,71] zeroed "
                                     "9100000-9100512 tags [SONY ILCE-7M3] [2024-05-06T07:08:10]");
    EXPECT_EQ(pRead->i64Container, 8990000);
    EXPECT_EQ(pRead->i32ContainerRole, RolePreview);
    std::vector<SUnreadStretch> vStretches;
    ASSERT_TRUE(m_pSchedule->mfLoadUnreadStretches(&vStretches));
    EXPECT_EQ(vStretches, (std::vector<SUnreadStretch>{{1, 1024, 1536, false}}));
    m_pSchedule->mfCloseDatabase();
    // The added column is left empty, not filled with a value meant for another.
    EXPECT_EQ(table("select count(*) from ResultInfo where Later is not null").value(0).value(0).toInt(), 0);
}

// A history whose version is past this program's is refused with a reason
// that says so, by the history and by the check every front end makes, and
// its bytes stay as they were.
TEST_F(HistorySchemaTest, ANewerHistoryIsRefusedUntouched)
{
    writeHistory(3);
    ASSERT_TRUE(inspectExec(newDatabaseFile(),
                            QString("pragma user_version = %1").arg(CHistorySchema::mfCurrentVersion() + 1)));
    const QByteArray baBefore = readFile(newDatabaseFile());

    m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    QString strError;
    EXPECT_FALSE(m_pSchedule->mfOpen(&strError));
    EXPECT_TRUE(m_pSchedule->mfRefusedAsNewer());
    EXPECT_TRUE(strError.contains("newer version")) << strError.toStdString();
    EXPECT_EQ(m_pSchedule->mfLoadResult(), nullptr);
    strError.clear();
    EXPECT_EQ(CScanHistory::mfCheckReadable(&strError), CScanHistory::EState::Newer);
    EXPECT_TRUE(strError.contains("untouched")) << strError.toStdString();
    EXPECT_TRUE(CScanHistory::mfUserMessage(CScanHistory::EState::Newer).contains(newDatabaseFile().section('/', -1)));
    EXPECT_EQ(readFile(newDatabaseFile()), baBefore);

    // Back at this version, the same file opens again.
    ASSERT_TRUE(
        inspectExec(newDatabaseFile(), QString("pragma user_version = %1").arg(CHistorySchema::mfCurrentVersion())));
    EXPECT_EQ(CScanHistory::mfCheckReadable(), CScanHistory::EState::Readable);
    EXPECT_FALSE(m_pSchedule->mfRefusedAsNewer());
}

// Many finds are read in one pass over each table. Whatever the file holds,
// the records must be those that reading each find alone gives: the first
// row of a find stored twice and its first facts, facts that do not fit the
// range made unknown, thumbnail sizes in their order, a find whose source is
// unknown left out, ids asked twice given twice, unknown ids absent.
TEST_F(HistorySchemaTest, ReadingManyFindsGivesWhatReadingEachGives)
{
    writeHistory(100);
    const QStringList qlDamage = {
        "insert into ResultInfo Values(1,7000000,7100000,0,7,1,1)", // id 7 again, later
        "insert into ResultFactsInfo Values(1,7,0,0,0,0)",          // its facts again, later
        "insert into ResultInfo Values(1,100,200,9,101,1,1)",       // an unknown source
        "insert into ResultInfo Values(1,300,900,1,102,1,1)",       // facts that do not fit
        "insert into ResultFactsInfo Values(1,102,5000,7,-9,-20)",
        "insert into ResultFragmentInfo Values(103,1,222)", // thumbnails out of order
        "insert into ResultFragmentInfo Values(103,0,111)",
        "insert into ResultInfo Values(1,400,500,0,103,1,1)",
        "insert into ResultInfo Values(2,400,500,0,104,1,1)",   // another task's row
        "delete from ResultFactsInfo where FragmentFileID = 8", // a find without facts
        "insert into RawUnreadInfo Values(1,20,5,6)",           // zeros outside its raw file
    };
    for (const QString &strSql : qlDamage)
        ASSERT_TRUE(inspectExec(newDatabaseFile(), strSql)) << strSql.toStdString();

    m_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    ASSERT_TRUE(m_pSchedule->mfOpen());
    ASSERT_TRUE(m_pSchedule->mfLoadPathInfo());
    QList<long> qlIds;
    for (long l = 110; l >= -2; --l)
        qlIds << l;
    qlIds << 7 << 103 << 5;
    ASSERT_GT(qlIds.size(), 64);

    QStringList qlEach;
    for (long l : qlIds)
        if (const Record p{m_pSchedule->mfLoadFragmentFileInfoList(l)})
            qlEach << describe(p.get());
    const RecordList pRecords(m_pSchedule->mfLoadFragmentFileInfos(&qlIds));
    ASSERT_TRUE(pRecords);
    QStringList qlMany;
    for (const SFragmentFileInfo *p : *pRecords)
        qlMany << describe(p);

    EXPECT_EQ(qlMany, qlEach);
    EXPECT_EQ(qlMany.size(), 100 + 2 + 3); // 1..100, 102, 103, and 7, 103, 5 again
    EXPECT_TRUE(qlMany.contains("find 7 /srv/b.img 700000-760000 750000 1 -1--1 [70,71]"));
    EXPECT_TRUE(qlMany.contains("find 102 /srv/b.img 300-900 0 -1 -1--1 []"));
    EXPECT_TRUE(qlMany.contains("find 103 /srv/a.img 400-500 0 -1 -1--1 [111,222]"));
    EXPECT_TRUE(qlMany.contains("find 20 /srv/a.img 2000000-2060000 2050000 0 1999488-2090000 [200,201] zeroed "
                                "2001024-2001536 tags [] [2024-05-20T07:08:10]"));
    EXPECT_TRUE(qlMany.contains("find 8 /srv/a.img 800000-860000 0 -1 -1--1 [80,81] tags [] [2024-05-08T07:08:10]"))
        << "tags without facts";
    EXPECT_TRUE(qlMany.contains("find 9 /srv/b.img 900000-960000 950000 1 -1--1 [] tags [SONY ILCE-7M1] "
                                "[2024-05-09T07:08:10]"));
}
