// The selection page with real widgets, a real history database in a
// temporary working directory and substituted disk answers.
#include "DeviceLibrary/kvbdevice.h"
#include "History/cworkfolderlock.h"
#include "Save/cschedule_video.h"
#include "SelectUi/selectui.h"
#include "Wizard/cuiprompt.h"
#include "fakediskqueries.h"
#include "fakelinuxtree.h"
#include "SelectUi/linuxdiskqueries.h"
#include "Wizard/uilanguage.h"
#include "main/appearance.h"
#include "testsupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
// One call to the information prompt, as recorded by the fixture's handler.
struct SAsked
{
    QWidget *pParent;
    QString qsTitle;
    QString qsText;
    QMessageBox::StandardButtons buttons;
};

// A plain copy of one stored task item, so whole tasks can be compared with ==; qlRanges holds
// each fragment as a start and end position.
struct SItem
{
    std::string strPath;
    int64_t i64Size;
    QList<QPair<int64_t, int64_t>> qlRanges;
    bool operator==(const SItem &o) const
    {
        return strPath == o.strPath && i64Size == o.i64Size && qlRanges == o.qlRanges;
    }
};

// Lets gtest print items in failure messages, ranges written as "start-end ".
std::ostream &operator<<(std::ostream &os, const SItem &s)
{
    os << "{" << s.strPath << ", " << s.i64Size << ", [";
    for (const auto &r : s.qlRanges)
        os << r.first << "-" << r.second << " ";
    return os << "]}";
}

// The task stored in a history file, read back the way the scan page does.
std::vector<SItem> storedTask(const char *pFile)
{
    // The shared history object is pointed at the given file before anything is read.
    g_pSchedule->mfSetDatabaseName(pFile);
    // The result is loaded first, in the same order as the scan page, before the task is loaded;
    // the returned object is not needed and is deleted straight away.
    delete g_pSchedule->mfLoadResult();
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask);
    // Closed again, so later steps can rotate or overwrite the file.
    g_pSchedule->mfCloseDatabase();
    std::vector<SItem> vItems;
    for (const STaskInfo &s : qlTask) {
        // A null path becomes an empty string, since std::string cannot be built from a null
        // pointer.
        SItem sItem{s.pPath ? s.pPath : "", s.i64TaskSize, {}};
        for (const STaskFragmentInfo &r : s.qlFragments)
            sItem.qlRanges.append({r.i64StartPos, r.i64EndPos});
        vItems.push_back(sItem);
    }
    return vItems;
}

// Each test gets a fresh selection page fed by fake disk answers, a spy on the page's start
// signal, and a prompt handler that records every message.
class SelectUiTest : public ::testing::Test
{
protected:
    // The history object is created only when none exists yet, so one object serves every test of
    // the fixture.
    void SetUp() override
    {
        tarnwickInstallAppearance();
        if (!g_pSchedule)
            g_pSchedule = new CSchedule;
        page = std::make_unique<SelectUi>();
        queries = std::make_shared<FakeQueries>();
        // The fake answers are installed before any click, so the first enumeration already uses
        // them.
        page->mfEnumerator()->mfSetQueries(queries);
        page->show();
        // Every prompt is recorded and answered Yes, so no test blocks on a real message box.
        CUiPrompt::mfSetInformationHandler([this](QWidget *pParent, const QString &qsTitle, const QString &qsText,
                                                  QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
            qlAsked.append({pParent, qsTitle, qsText, buttons});
            return QMessageBox::Yes;
        });
        // Counts emissions of the signal that hands the chosen task on; the tests check its first
        // argument too.
        spy = std::make_unique<QSignalSpy>(page.get(), &SelectUi::signalSelectTast);
    }
    // Both handlers are reset because the recorder captures this fixture, which is gone after the
    // test.
    void TearDown() override
    {
        CUiPrompt::mfSetInformationHandler({});
        CUiPrompt::mfSetOpenFileNamesHandler({});
    }

    // Disk 0 with two volumes, removable disk 2 with one, and one volume
    // whose disk is unknown.
    void describeMachine()
    {
        // Sizes are in bytes; disk 0 is 500107862016 bytes, which is 465.762 in units of 2^30.
        queries->addDisk(0, 500107862016, false);
        queries->addDisk(2, 31914983424, true);
        queries->addVolume("sda1", 0, std::string("System"), 104857600, 52428800);
        queries->addVolume("sda2", 0, std::string("Data"), 400000000000, 123456789012);
        // An empty label leaves the row named by its device alone, "(sdc1)".
        queries->addVolume("sdc1", 2, std::string(""), 31913934848, 0);
        // Disk 9 is never described, so this volume ends up in the group of other partitions.
        queries->addVolume("sdx1", 9, std::string("Lost"), 8388608, 4096);
    }
    // A real mouse press and release, so the button's own click handling runs.
    void click(const char *pButton) { QTest::mouseClick(page->findChild<QPushButton *>(pButton), Qt::LeftButton); }
    QWidget *child(const char *pName) { return page->findChild<QWidget *>(pName); }
    QTreeWidget *tree() { return page->mfDiskTree(); }
    void check(QTreeWidgetItem *pRow) { pRow->setCheckState(0, Qt::Checked); }

    // Declared first, so it is built before the page and destroyed after it; the page never
    // outlives the work folder.
    ScopedWorkDir workDir;
    std::unique_ptr<SelectUi> page;
    std::shared_ptr<FakeQueries> queries;
    std::unique_ptr<QSignalSpy> spy;
    // Every prompt since SetUp, in order.
    QList<SAsked> qlAsked;
};
} // namespace

TEST_F(SelectUiTest, TreeShowsTheEnumeration)
{
    EXPECT_TRUE(child("RightBg")->isVisible());
    EXPECT_FALSE(child("SelectDiskUi")->isVisible());
    describeMachine();

    // The first press swaps the start picture for the disk panel and fills the tree.
    click("SelectDisk");

    EXPECT_FALSE(child("RightBg")->isVisible());
    EXPECT_TRUE(child("SelectDiskUi")->isVisible());
    EXPECT_TRUE(tree()->isVisible());
    EXPECT_FALSE(child("NoDiskHint")->isVisible());
    EXPECT_EQ(tree()->headerItem()->text(0), QStringLiteral("名称"));
    EXPECT_EQ(tree()->headerItem()->text(1), QStringLiteral("尺寸（像素）"));
    EXPECT_EQ(tree()->headerItem()->text(2), QStringLiteral("剩余空间"));
    // Column 3 holds a key for each row; it is hidden but still compared below.
    EXPECT_TRUE(tree()->isColumnHidden(3));
    EXPECT_EQ(tree()->columnWidth(0), 200);
    EXPECT_EQ(tree()->columnWidth(1), 160);

    // name, size, free, key, checkable
    struct SRow
    {
        QString qsName, qsSize, qsFree, qsKey;
        bool bCheckable;
    };
    // One list per top row, the top row itself first and then its children; the group of other
    // partitions has no tick box. Worked: 104857600 bytes divided by 2^30 is 0.0977, shown as
    // 0.098G.
    const QList<QList<SRow>> qlExpected = {
        {{"PhysicalMedia:0", "465.762G", "", "0_-1", true},
         {"System(sda1)", "0.098G", "0.049G", "0_0", true},
         {"Data(sda2)", "372.529G", "114.978G", "0_1", true}},
        {{"Removable:2", "29.723G", "", "1_-1", true}, {"(sdc1)", "29.722G", "0.000G", "1_0", true}},
        {{"其他分区", "", "", "1_-1", false}, {"Lost(sdx1)", "0.008G", "0.000G", "2_0", true}},
    };
    ASSERT_EQ(tree()->topLevelItemCount(), qlExpected.size());
    for (int i = 0; i < qlExpected.size(); ++i) {
        QTreeWidgetItem *pTop = tree()->topLevelItem(i);
        // The expected list counts the top row too, hence one fewer child.
        ASSERT_EQ(pTop->childCount(), qlExpected[i].size() - 1);
        for (int j = 0; j < qlExpected[i].size(); ++j) {
            QTreeWidgetItem *pRow = j == 0 ? pTop : pTop->child(j - 1);
            const SRow &s = qlExpected[i][j];
            EXPECT_EQ(pRow->text(0), s.qsName);
            EXPECT_EQ(pRow->text(1), s.qsSize) << qPrintable(s.qsName);
            EXPECT_EQ(pRow->text(2), s.qsFree) << qPrintable(s.qsName);
            EXPECT_EQ(pRow->text(3), s.qsKey) << qPrintable(s.qsName);
            EXPECT_EQ(pRow->data(0, Qt::CheckStateRole).isValid(), s.bCheckable) << qPrintable(s.qsName);
            if (s.bCheckable) {
                EXPECT_EQ(pRow->checkState(0), Qt::Unchecked);
            }
            // Any row with children must be expanded, so every volume is visible without a click.
            EXPECT_TRUE(pRow->childCount() == 0 || pRow->isExpanded());
        }
    }

    // A second press enumerates afresh; earlier ticks are gone.
    check(tree()->topLevelItem(0));
    // The tree is rebuilt from a new enumeration, so the earlier tick is lost.
    click("SelectDisk");
    EXPECT_EQ(tree()->topLevelItem(0)->checkState(0), Qt::Unchecked);
}

TEST_F(SelectUiTest, NoReadableDiskSaysWhyInsteadOfAnEmptyTree)
{
    // A disk list with one entry and no disk or volume described.
    queries->vDisks = {{0, "/dev/locked"}};
    click("SelectDisk");
    EXPECT_TRUE(child("SelectDiskUi")->isVisible());
    EXPECT_FALSE(tree()->isVisible());
    auto *pHint = page->findChild<QLabel *>("NoDiskHint");
    ASSERT_TRUE(pHint->isVisible());
    // An administrator is told to plug a card in, anyone else how to get
    // the rights to read disks.
    if (geteuid() == 0) {
        EXPECT_TRUE(pHint->text().contains(QStringLiteral("请插入存储卡"))) << qPrintable(pHint->text());
        EXPECT_FALSE(pHint->text().contains(QStringLiteral("root"))) << qPrintable(pHint->text());
    } else {
        EXPECT_TRUE(pHint->text().contains(QStringLiteral("管理员")));
        EXPECT_TRUE(pHint->text().contains(QStringLiteral("disk 组")));
    }

    // With no tree to read from, starting neither emits the signal nor shows a message.
    click("StartScan"); // nothing to start from
    EXPECT_EQ(spy->count(), 0);
    EXPECT_TRUE(qlAsked.isEmpty());
}

TEST_F(SelectUiTest, CheckedRowsBecomeTheTaskInTreeOrder)
{
    describeMachine();
    // A current history already exists, so the start must move it to the old name rather than
    // overwrite it.
    ASSERT_TRUE(writeFile(QString::fromLatin1(g_strNewDatabase), "previous scan"));
    click("SelectDisk");
    // Ticked out of order: a volume, then its disk, then the grouped volume; the task below still
    // follows tree order, and ticking the disk does not add sda1.
    check(tree()->topLevelItem(0)->child(1)); // Data(sda2)
    check(tree()->topLevelItem(0));           // its disk
    check(tree()->topLevelItem(2)->child(0)); // Lost(sdx1) of the group

    click("StartScan");

    EXPECT_TRUE(qlAsked.isEmpty());
    EXPECT_EQ(spy->count(), 1);
    // A new scan passes a null pointer with the signal.
    EXPECT_EQ(spy->at(0).at(0).value<void *>(), nullptr);
    // Each item covers its whole device, one range from 0 to its size.
    const std::vector<SItem> vExpected = {
        {"/dev/disk0", 500107862016, {{0, 500107862016}}},
        {"/dev/sda2", 400000000000, {{0, 400000000000}}},
        {"/dev/sdx1", 8388608, {{0, 8388608}}},
    };
    EXPECT_EQ(storedTask(g_strNewDatabase), vExpected);
    // The previous bytes survive unchanged under the old name.
    EXPECT_EQ(readFile(QString::fromLatin1(g_strOldDatabase)), QByteArray("previous scan"));
    // Entering the page again (the ring holds this page alone here) shows
    // the picture and an empty tree.
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(child("RightBg")->isVisible());
}

TEST_F(SelectUiTest, StartWithNothingCheckedChangesNothing)
{
    describeMachine();
    ASSERT_TRUE(writeFile(QString::fromLatin1(g_strNewDatabase), "current"));
    ASSERT_TRUE(writeFile(QString::fromLatin1(g_strOldDatabase), "previous"));
    click("SelectDisk");
    // The group row's check role is removed, so nothing at all is tickable-and-ticked.
    tree()->topLevelItem(2)->setData(0, Qt::CheckStateRole, QVariant()); // the group cannot be ticked

    click("StartScan");

    EXPECT_EQ(spy->count(), 0);
    EXPECT_TRUE(qlAsked.isEmpty());
    // Neither history file is touched, and the tree keeps its three top rows.
    EXPECT_EQ(readFile(QString::fromLatin1(g_strNewDatabase)), QByteArray("current"));
    EXPECT_EQ(readFile(QString::fromLatin1(g_strOldDatabase)), QByteArray("previous"));
    EXPECT_EQ(tree()->topLevelItemCount(), 3);
}

TEST_F(SelectUiTest, PickedImageFilesBecomeItemsWithTheirSizes)
{
    // A 4096-byte file with a space in its name, an empty file with a Chinese name, and a name
    // that does not exist.
    ASSERT_TRUE(writeFile(workDir.file("card one.img"), QByteArray(4096, '\xff')));
    ASSERT_TRUE(writeFile(workDir.file("空.img"), QByteArray()));
    const QStringList qslChosen = {workDir.file("card one.img"), workDir.file("空.img"), workDir.file("gone.img")};
    struct SDialog
    {
        QWidget *pParent;
        QString qsCaption, qsDir, qsFilter;
    };
    QList<SDialog> qlDialogs;
    QStringList qslAnswer;
    // The handler returns qslAnswer by reference, so changing that list sets the answer for the
    // next dialog.
    CUiPrompt::mfSetOpenFileNamesHandler(
        [&](QWidget *pParent, const QString &qsCaption, const QString &qsDir, const QString &qsFilter) {
            qlDialogs.append({pParent, qsCaption, qsDir, qsFilter});
            return qslAnswer;
        });
    ASSERT_TRUE(writeFile(QString::fromLatin1(g_strNewDatabase), "current"));

    // An empty list from the dialog counts as a cancel: no signal, history untouched.
    click("SelectFile"); // cancelled
    ASSERT_EQ(qlDialogs.size(), 1);
    EXPECT_EQ(qlDialogs[0].pParent, page.get());
    EXPECT_EQ(qlDialogs[0].qsCaption, QStringLiteral("选择文件"));
    // The home folder, not the program's working folder; every file, since
    // images often have no ending.
    EXPECT_EQ(qlDialogs[0].qsDir, QDir::homePath());
    EXPECT_EQ(qlDialogs[0].qsFilter, QStringLiteral("所有文件 (*)"));
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(readFile(QString::fromLatin1(g_strNewDatabase)), QByteArray("current"));

    qslAnswer = qslChosen;
    click("SelectFile");

    EXPECT_EQ(spy->count(), 1);
    EXPECT_TRUE(qlAsked.isEmpty());
    std::vector<SItem> vExpected;
    for (const QString &qsFile : qslChosen)
        vExpected.push_back({qsFile.toStdString(), KVBfIODeviceSizeThroughPath(qsFile.toLocal8Bit().constData()), {}});
    EXPECT_EQ(vExpected[0].i64Size, 4096);
    EXPECT_EQ(vExpected[1].i64Size, 0);
    EXPECT_EQ(storedTask(g_strNewDatabase), vExpected);

    // The next pick starts where these files were.
    qslAnswer.clear();
    click("SelectFile");
    ASSERT_EQ(qlDialogs.size(), 3);
    // The third dialog opens in the folder of the files picked last, not in the home folder.
    EXPECT_EQ(qlDialogs[2].qsDir, workDir.path());
}

TEST_F(SelectUiTest, HistoryRotatesOneGenerationAndReopens)
{
    // Writes a 512-byte image and makes the next file dialog return only it.
    auto pickOne = [&](const QString &qsName) {
        ASSERT_TRUE(writeFile(workDir.file(qsName), QByteArray(512, 'x')));
        CUiPrompt::mfSetOpenFileNamesHandler([=](QWidget *, const QString &, const QString &, const QString &) {
            return QStringList{workDir.file(qsName)};
        });
        click("SelectFile");
    };
    auto pathOf = [&](const char *pFile) {
        const std::vector<SItem> v = storedTask(pFile);
        // An empty string when the file holds anything but exactly one item.
        return v.size() == 1 ? QString::fromStdString(v[0].strPath) : QString();
    };

    pickOne("first.img");
    pickOne("second.img");
    EXPECT_EQ(pathOf(g_strNewDatabase), workDir.file("second.img"));
    // After two picks the current history holds the second file and the old one the first.
    EXPECT_EQ(pathOf(g_strOldDatabase), workDir.file("first.img"));
    pickOne("third.img");
    EXPECT_EQ(pathOf(g_strNewDatabase), workDir.file("third.img"));
    // A third pick shifts once more: the first task is dropped, only one generation is kept.
    EXPECT_EQ(pathOf(g_strOldDatabase), workDir.file("second.img"));
    // Beside the two histories only the working folder's lock file.
    QStringList qslFiles = QDir(workDir.file("Save")).entryList(QDir::Files);
    // The lock file is left out, so exactly the two histories should remain.
    qslFiles.removeAll(QFileInfo(CWorkFolderLock::mfPath()).fileName());
    EXPECT_EQ(qslFiles.size(), 2) << qslFiles.join(",").toStdString();
    EXPECT_EQ(spy->count(), 3);

    // Reopening names the current file and moves on without a new task.
    g_pSchedule->mfSetDatabaseName(g_strOldDatabase);
    click("SelectSaveFile");
    EXPECT_EQ(spy->count(), 4);
    EXPECT_TRUE(qlAsked.isEmpty());
    delete g_pSchedule->mfLoadResult();
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    ASSERT_TRUE(g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask));
    ASSERT_EQ(qlTask.size(), 1);
    EXPECT_EQ(QString::fromUtf8(qlTask[0].pPath), workDir.file("third.img"));
    g_pSchedule->mfCloseDatabase();
}

TEST_F(SelectUiTest, ReopeningWithoutHistorySaysSo)
{
    // With no history file, reopening emits nothing and creates no file.
    click("SelectSaveFile");
    EXPECT_EQ(spy->count(), 0);
    ASSERT_EQ(qlAsked.size(), 1);
    EXPECT_EQ(qlAsked[0].qsTitle, QStringLiteral("提示 "));
    // No history yet is not a failure: it says there is no earlier scan.
    EXPECT_EQ(qlAsked[0].qsText, QStringLiteral("还没有扫描历史：请先用“选择磁盘”或“选择文件”开始一次扫描。"));
    // Only an Ok button here, whereas the failure to open a record file below asks with Yes.
    EXPECT_EQ(qlAsked[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(QFile::exists(QString::fromLatin1(g_strNewDatabase)));
}

TEST_F(SelectUiTest, UnwritableSaveFolderFailsVisiblyAndASecondStartIndexesNothing)
{
    describeMachine();
    // "./Save" is a file, so the folder cannot be made and nothing recorded.
    ASSERT_TRUE(QDir(workDir.path()).rmdir("Save"));
    ASSERT_TRUE(writeFile(workDir.file("Save"), "not a folder"));
    click("SelectDisk");
    check(tree()->topLevelItem(1));

    click("StartScan");

    EXPECT_EQ(spy->count(), 0);
    ASSERT_EQ(qlAsked.size(), 1);
    EXPECT_EQ(qlAsked[0].qsTitle, QStringLiteral("提示 "));
    EXPECT_TRUE(qlAsked[0].qsText.startsWith(QStringLiteral("打开记录文件失败!"))) << qlAsked[0].qsText.toStdString();
    EXPECT_EQ(qlAsked[0].buttons, QMessageBox::Yes);

    // The enumeration behind the tree is used up: the page goes back to its
    // picture, and a second start has no rows to resolve.
    EXPECT_TRUE(child("RightBg")->isVisible());
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    // The second start finds no rows and shows no new message.
    click("StartScan");
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(qlAsked.size(), 1);

    // Image files meet the same message.
    CUiPrompt::mfSetOpenFileNamesHandler([&](QWidget *, const QString &, const QString &, const QString &) {
        // The picked image is the Save file itself, which must remain unchanged after the failure.
        return QStringList{workDir.file("Save")};
    });
    click("SelectFile");
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(qlAsked.size(), 2);
    EXPECT_EQ(readFile(workDir.file("Save")), QByteArray("not a folder"));
}

TEST_F(SelectUiTest, SizeTextIsGibibytesWithThreeDecimals)
{
    // Bytes divided by 2^30 and rounded to three places: 2^30 - 1 rounds up to 1.000G, 1610612736
    // is exactly 1.5 times 2^30, and 8001563222016 gives 7452.036G.
    const QList<QPair<int64_t, QString>> qlCases = {
        {500107862016, "465.762G"},  {0, "0.000G"},          {1LL << 30, "1.000G"},
        {(1LL << 30) - 1, "1.000G"}, {1610612736, "1.500G"}, {8001563222016, "7452.036G"},
    };
    for (const auto &c : qlCases)
        EXPECT_EQ(SelectUi::mfSizeText(c.first), c.second) << c.first;
}

namespace
{
// The rows of the tree as "name:ticked", in tree order.
QStringList rowsOf(QTreeWidget *pTree)
{
    QStringList qsl;
    for (int i = 0; i < pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *pTop = pTree->topLevelItem(i);
        // j starts at -1 so the top row comes before its children.
        for (int j = -1; j < pTop->childCount(); ++j) {
            QTreeWidgetItem *pRow = j < 0 ? pTop : pTop->child(j);
            // A ticked row gets ":x", any other row just ":".
            qsl.append(pRow->text(0) + (pRow->checkState(0) == Qt::Checked ? ":x" : ":"));
        }
    }
    return qsl;
}
} // namespace

TEST_F(SelectUiTest, ShownTreeFollowsCardsComingAndGoingAndKeepsTicks)
{
    FakeLinuxTree machine;
    // Sizes are counted in 512-byte sectors, as the task size check at the end shows.
    machine.disk("sda", 976773168, false);
    machine.partition("sda", "sda1", 1, 976771072, "8:1");
    machine.disk("sdb", 62333952, true);
    machine.partition("sdb", "sdb1", 1, 62331904, "8:17");
    // An empty mount table: nothing is mounted.
    machine.write("mountinfo", "");
    page->mfEnumerator()->mfSetQueries(
        std::make_shared<CLinuxDiskQueries>(machine.sys(), machine.dev(), machine.mountInfo()));
    // The page looks for disk changes every 50 ms.
    page->mfSetDiskWatchInterval(50);

    click("SelectDisk");
    ASSERT_EQ(rowsOf(tree()), (QStringList{"PhysicalMedia:0:", "(sda1):", "Removable:1:", "(sdb1):", "其他分区:"}));
    check(tree()->topLevelItem(0)->child(0)); // sda1
    check(tree()->topLevelItem(1));           // sdb

    // Nothing changes: the tree is left alone, rows and all.
    QTreeWidgetItem *pFirstRow = tree()->topLevelItem(0);
    // About six watch periods pass; the same top item afterwards shows the tree was left in place,
    // not rebuilt.
    QTest::qWait(300);
    EXPECT_EQ(tree()->topLevelItem(0), pFirstRow);

    // A card goes into a second reader; the new disk numbers differ, the
    // ticks stay on the same devices.
    machine.disk("sdc", 31116288, true);
    machine.partition("sdc", "sdc1", 1, 31114240, "8:33");
    machine.label("CARD", "sdc1");
    // The new reader becomes Removable:2 and the two earlier ticks stay on sda1 and sdb.
    const QStringList qslWithCard = {
        "PhysicalMedia:0:", "(sda1):x", "Removable:1:x", "(sdb1):", "Removable:2:", "CARD(sdc1):", "其他分区:"};
    (void)QTest::qWaitFor([&] { return rowsOf(tree()) == qslWithCard; }, 3000); // checked below
    ASSERT_EQ(rowsOf(tree()), qslWithCard);

    // The ticked card is pulled out; the other tick stays.
    check(tree()->topLevelItem(2)->child(0)); // CARD(sdc1)
    // Once sdb is gone, the new card's disk takes the number 1 without its tick, while the ticks
    // on sda1 and the card's volume stay: ticks follow devices, not row numbers.
    machine.remove("sdb");
    const QStringList qslWithoutFirst = {"PhysicalMedia:0:", "(sda1):x", "Removable:1:", "CARD(sdc1):x", "其他分区:"};
    (void)QTest::qWaitFor([&] { return rowsOf(tree()) == qslWithoutFirst; }, 3000); // checked below
    EXPECT_EQ(rowsOf(tree()), qslWithoutFirst);

    // What is started is what the ticks show now.
    click("StartScan");
    ASSERT_EQ(spy->count(), 1);
    const std::vector<SItem> vTask = storedTask(g_strNewDatabase);
    // Only the two ticked volumes, in tree order; the removed disk's tick went with it.
    ASSERT_EQ(vTask.size(), 2u);
    EXPECT_EQ(vTask[0].strPath, (machine.dev() + "/sda1").toStdString());
    EXPECT_EQ(vTask[1].strPath, (machine.dev() + "/sdc1").toStdString());
    // 31114240 sectors of 512 bytes is 15930490880 bytes.
    EXPECT_EQ(vTask[1].i64Size, 31114240LL * 512);
}

TEST_F(SelectUiTest, EveryPressOfSelectDiskListsTheMachineAsItIsNow)
{
    FakeLinuxTree machine;
    machine.write("mountinfo", "");
    page->mfEnumerator()->mfSetQueries(
        std::make_shared<CLinuxDiskQueries>(machine.sys(), machine.dev(), machine.mountInfo()));
    // An hour-long period keeps the watcher from running during the test, so only the presses can
    // refresh the tree.
    page->mfSetDiskWatchInterval(3600 * 1000); // only the presses count here

    click("SelectDisk");
    EXPECT_TRUE(child("NoDiskHint")->isVisible());
    machine.disk("mmcblk0", 62333952, false);
    click("SelectDisk");
    EXPECT_FALSE(child("NoDiskHint")->isVisible());
    // The disk added between presses appears after the second press.
    EXPECT_EQ(rowsOf(tree()), (QStringList{"Removable:0:", "其他分区:"}));
}

TEST_F(SelectUiTest, HintMakesWayForACardThatArrivesWhileItIsShown)
{
    FakeLinuxTree machine;
    machine.write("mountinfo", "");
    page->mfEnumerator()->mfSetQueries(
        std::make_shared<CLinuxDiskQueries>(machine.sys(), machine.dev(), machine.mountInfo()));
    page->mfSetDiskWatchInterval(50);
    click("SelectDisk");
    ASSERT_TRUE(child("NoDiskHint")->isVisible());

    machine.disk("mmcblk0", 62333952, false);
    // The watcher alone, with no press, must replace the hint with the tree within three seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree()->isVisible(); }, 3000));
    EXPECT_FALSE(child("NoDiskHint")->isVisible());
    EXPECT_EQ(rowsOf(tree()), (QStringList{"Removable:0:", "其他分区:"}));
}

namespace
{
// Stands in for the desktop's handler of file links.
class CUrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each file URL handed to open, in order.
    QList<QUrl> qlUrls;
public slots:
    void open(const QUrl &url) { qlUrls.append(url); }
};
} // namespace

TEST_F(SelectUiTest, HelpOpensTheManualOrSaysWhereItIs)
{
    auto *pHelp = page->findChild<QPushButton *>("Help");
    ASSERT_TRUE(pHelp->isVisible());
    EXPECT_FALSE(pHelp->toolTip().isEmpty());

    // The desktop opens the manual, a real file in Chinese.
    CUrlCatcher catcher;
    // File links go to the catcher only for the first press.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    click("Help");
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.qlUrls.size(), 1);
    const QString qsManual = catcher.qlUrls[0].toLocalFile();
    // The URL points to a real file holding the manual's text.
    EXPECT_TRUE(readFile(qsManual).contains("使用手册")) << qPrintable(qsManual);
    EXPECT_TRUE(qlAsked.isEmpty());

    // Nothing on this display can open it: the user is told where it is.
    click("Help");
    ASSERT_EQ(qlAsked.size(), 1);
    EXPECT_EQ(qlAsked[0].pParent, page.get());
    EXPECT_EQ(qlAsked[0].buttons, QMessageBox::Ok);
    EXPECT_TRUE(qlAsked[0].qsText.contains(qsManual)) << qPrintable(qlAsked[0].qsText);

    // The manual is missing: the message names where it should be.
    qputenv("TARNWICK_MANUAL", workDir.file("gone/index.html").toUtf8());
    click("Help");
    qunsetenv("TARNWICK_MANUAL");
    ASSERT_EQ(qlAsked.size(), 2);
    EXPECT_TRUE(qlAsked[1].qsText.contains(QStringLiteral("没有找到"))) << qPrintable(qlAsked[1].qsText);
    EXPECT_TRUE(qlAsked[1].qsText.contains(workDir.file("gone/index.html"))) << qPrintable(qlAsked[1].qsText);
}

// The big buttons work from the keyboard: Tab reaches them, the focused one
// shows its hover picture (no see-through focus box), and Space presses it.
TEST_F(SelectUiTest, BigButtonsTakeTheKeyboard)
{
    // The page is made the active window so that setFocus below can take effect.
    page->activateWindow();
    QApplication::setActiveWindow(page.get());
    QStringList qlAskedFor;
    CUiPrompt::mfSetOpenFileNamesHandler([&](QWidget *, const QString &qsCaption, const QString &, const QString &) {
        qlAskedFor << qsCaption;
        return QStringList();
    });
    QPushButton *pFile = page->findChild<QPushButton *>("SelectFile");
    // Each big button takes Tab focus, has a :focus rule of its own in its style sheet, and turns
    // off the focus outline.
    for (const char *pName : {"SelectDisk", "SelectFile", "SelectSaveFile", "StartScan", "Help"}) {
        QPushButton *pButton = page->findChild<QPushButton *>(pName);
        EXPECT_EQ(pButton->focusPolicy() & Qt::TabFocus, Qt::TabFocus) << pName;
        EXPECT_TRUE(pButton->styleSheet().contains(QString("QPushButton#%1:focus").arg(pName))) << pName;
        EXPECT_TRUE(pButton->styleSheet().contains("outline:none")) << pName;
    }
    pFile->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pFile->hasFocus());
    // Space on the focused button presses it, which opens the file dialog once.
    QTest::keyClick(pFile, Qt::Key_Space);
    EXPECT_EQ(qlAskedFor.size(), 1);
}

#include "selectui_test.moc"

TEST_F(SelectUiTest, StartPictureKeepsItsOwnSizeWhenThePageGrows)
{
    // Maximised, the words drawn into the start picture must stay sharp: the
    // picture is shown pixel for pixel, centred, however large its panel is.
    const QImage qiPicture =
        QImage(CUiLanguage::mfPicture(QStringLiteral(":/Templet/SelectUi/image/Templet/SlectUi/BodyRightImage.png")))
            .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(qiPicture.isNull());
    page->resize(2400, 1500);
    QCoreApplication::processEvents();
    QWidget *pPanel = child("RightBg");
    ASSERT_NE(pPanel, nullptr);
    // The panel is at least 100 pixels larger than the picture both ways, so a stretched picture
    // would be caught.
    ASSERT_GT(pPanel->width(), qiPicture.width() + 100);
    ASSERT_GT(pPanel->height(), qiPicture.height() + 100);
    const QImage qiShown = pPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Top-left corner of a centred picture; for example, a panel 1200 wide showing a 600-wide
    // picture gives x = 300.
    const QPoint qpAt((qiShown.width() - qiPicture.width()) / 2, (qiShown.height() - qiPicture.height()) / 2);
    // The inner part, away from the picture's rounded corners.
    const QRect qrInner = qiPicture.rect().adjusted(8, 8, -8, -8);
    int iDiffering = 0;
    for (int y = qrInner.top(); y <= qrInner.bottom(); ++y)
        for (int x = qrInner.left(); x <= qrInner.right(); ++x)
            iDiffering += qiShown.pixel(qpAt + QPoint(x, y)) != qiPicture.pixel(x, y) ? 1 : 0;
    // Every inner pixel must match, meaning the picture was drawn unscaled.
    EXPECT_EQ(iDiffering, 0);
}
