// Disk enumeration: the numbering, naming and grouping over substituted
// platform answers, the Linux queries over a built /sys and /dev tree, and
// over this machine's real /sys.
#include "SelectUi/gettaskinfo.h"
#include "fakediskqueries.h"
#include "SelectUi/linuxdiskqueries.h"
#include "fakelinuxtree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
// Uses a fresh GetTaskInfo for each call, so no state carries over between enumerations.
QVector<SDiskInfo> enumerate(const std::shared_ptr<CDiskQueries> &pQueries)
{
    GetTaskInfo enumerator;
    enumerator.mfSetQueries(pQueries);
    return enumerator.mfGetDiskInfo();
}

// Keeps the records' order, so tests check both the names and their order.
std::vector<std::string> names(const QList<SDiskInfo> &qlRecords)
{
    std::vector<std::string> v;
    for (const SDiskInfo &s : qlRecords)
        v.push_back(s.strName);
    return v;
}
} // namespace

TEST(GetTaskInfo, GapsInDiskNumbersAndVolumesUnderTheirDisk)
{
    auto pQueries = std::make_shared<FakeQueries>();
    // Disk numbers 0 and 2 leave a gap at 1; disk 2 is removable.
    pQueries->addDisk(0, 500107862016, false);
    pQueries->addDisk(2, 31914983424, true);
    pQueries->addVolume("sdc1", 2, std::string("Data"), 31913934848, 1024);
    pQueries->addVolume("sda1", 0, std::string(""), 1000, 10);
    pQueries->addVolume("sda2", 0, std::nullopt, 2000, 0); // label unreadable

    const QVector<SDiskInfo> qvResult = enumerate(pQueries);

    ASSERT_EQ(qvResult.size(), 3);
    // Records come in disk order with the ungrouped entry last. A disk is named by its kind and
    // its own number, not its position: index 1 holds "Removable:2". A disk's free size is 0.
    EXPECT_EQ(qvResult[0].strName, "PhysicalMedia:0");
    EXPECT_EQ(qvResult[0].strPath, "/dev/disk0");
    EXPECT_EQ(qvResult[0].i64TotalSize, 500107862016);
    EXPECT_EQ(qvResult[0].i64FreeSize, 0);
    // An empty or unreadable label leaves only the drive name in brackets. sdc1 was added first
    // but is listed under its own disk.
    EXPECT_EQ(names(qvResult[0].qlPartitions), (std::vector<std::string>{"(sda1)", "(sda2)"}));
    EXPECT_EQ(qvResult[1].strName, "Removable:2");
    ASSERT_EQ(qvResult[1].qlPartitions.size(), 1);
    const SDiskInfo &sVolume = qvResult[1].qlPartitions[0];
    EXPECT_EQ(sVolume.strName, "Data(sdc1)");
    EXPECT_EQ(sVolume.strPath, "/dev/sdc1");
    EXPECT_EQ(sVolume.i64TotalSize, 31913934848);
    EXPECT_EQ(sVolume.i64FreeSize, 1024);
    // The ungrouped entry has an empty path and, here, no volumes.
    EXPECT_EQ(qvResult[2].strName, "其他分区");
    EXPECT_TRUE(qvResult[2].strPath.empty());
    EXPECT_TRUE(qvResult[2].qlPartitions.isEmpty());
    // Every handle opened during enumeration was closed again.
    EXPECT_EQ(pQueries->i32Opens, pQueries->i32Closes);
}

TEST(GetTaskInfo, SizeIsTheGeometryProductInSixtyFourBits)
{
    auto pQueries = std::make_shared<FakeQueries>();
    pQueries->addDisk(0, 0, false);
    pQueries->mapDevices["/dev/disk0"].geometry = CDiskQueries::SGeometry{512, 63, 255, 121601, false};
    // 512 × 63 × 255 × 121601 = 1000202273280, far beyond 32 bits, so the product must be formed
    // in 64 bits.
    EXPECT_EQ(enumerate(pQueries)[0].i64TotalSize, 1000202273280LL);
}

TEST(GetTaskInfo, VolumesWithoutAKnownDiskGoToTheGroup)
{
    auto pQueries = std::make_shared<FakeQueries>();
    pQueries->addDisk(0, 1 << 20, false);
    // Disk 1 opens but its geometry query fails, so it is not listed.
    pQueries->addDisk(1, 1 << 20, false, /*bGeometry*/ false);
    pQueries->addVolume("sdb1", 1, std::string("Geometry failed"), 10, 1); // its disk's geometry failed
    pQueries->addVolume("sdc1", 5, std::string("Unopened"), 20, 2);        // no disk 5 at all
    pQueries->addVolume("sda1", 0, std::string("Home"), 30, 3);

    const QVector<SDiskInfo> qvResult = enumerate(pQueries);

    // Only disk 0 and the ungrouped entry remain; volumes of a failed disk or of a number with no
    // disk move into the ungrouped entry.
    ASSERT_EQ(qvResult.size(), 2);
    EXPECT_EQ(names(qvResult[0].qlPartitions), (std::vector<std::string>{"Home(sda1)"}));
    EXPECT_EQ(qvResult[1].strName, "其他分区");
    EXPECT_EQ(names(qvResult[1].qlPartitions), (std::vector<std::string>{"Geometry failed(sdb1)", "Unopened(sdc1)"}));
    EXPECT_EQ(pQueries->i32Opens, pQueries->i32Closes);
}

TEST(GetTaskInfo, VolumesFailingTheirQueriesAreLeftOutOrKeptWithoutSizes)
{
    auto pQueries = std::make_shared<FakeQueries>();
    pQueries->addDisk(0, 1 << 20, false);
    // Each volume fails a different query through the returned reference: no partition info, no
    // device number, or no space.
    pQueries->addVolume("nopart", 0, std::string("a"), 1, 1).bPartition = false;
    pQueries->addVolume("nonumber", 0, std::string("b"), 1, 1).deviceNumber.reset();
    // Disk number 1024 drops the volume altogether rather than sending it to the ungrouped entry,
    // unlike disk 5 in the previous test.
    pQueries->addVolume("bignumber", 1024, std::string("c"), 1, 1);
    pQueries->addVolume("nospace", 0, std::string("d"), 0, 0).space.reset();

    const QVector<SDiskInfo> qvResult = enumerate(pQueries);

    ASSERT_EQ(qvResult.size(), 2);
    // Only the volume whose space query failed is kept, with both sizes 0; the other three appear
    // nowhere.
    ASSERT_EQ(names(qvResult[0].qlPartitions), (std::vector<std::string>{"d(nospace)"}));
    EXPECT_EQ(qvResult[0].qlPartitions[0].i64TotalSize, 0);
    EXPECT_EQ(qvResult[0].qlPartitions[0].i64FreeSize, 0);
    EXPECT_TRUE(qvResult[1].qlPartitions.isEmpty());
    EXPECT_EQ(pQueries->i32Opens, pQueries->i32Closes);
}

TEST(GetTaskInfo, NothingOpenableGivesTheEmptyGroupAlone)
{
    auto pQueries = std::make_shared<FakeQueries>();
    // None of these paths is in mapDevices, so every mfOpen returns -1.
    pQueries->vDisks = {{0, "/dev/locked0"}, {1, "/dev/locked1"}};
    pQueries->vVolumes = {{"/dev/locked0p1", "locked0p1"}};
    const QVector<SDiskInfo> qvResult = enumerate(pQueries);
    ASSERT_EQ(qvResult.size(), 1);
    EXPECT_EQ(qvResult[0].strName, "其他分区");
    EXPECT_TRUE(qvResult[0].qlPartitions.isEmpty());
}

TEST(GetTaskInfo, OddLabelsAreKeptByteForByte)
{
    // 240 filler characters followed by Han characters, quotes, shell and printf syntax.
    const std::string strLong = std::string(240, 'x') + "照片 \"'$(rm)%s%n";
    auto pQueries = std::make_shared<FakeQueries>();
    pQueries->addDisk(3, 1 << 20, true);
    pQueries->addVolume("sdd1", 3, strLong, 1, 1);
    pQueries->addVolume("sdd2", 3, std::string("  Holiday Pics  "), 1, 1);

    const QVector<SDiskInfo> qvFirst = enumerate(pQueries);
    const QVector<SDiskInfo> qvSecond = enumerate(pQueries);

    ASSERT_EQ(qvFirst.size(), 2);
    // Names are exactly label + "(" + drive + ")": nothing is escaped, cut or trimmed, and the
    // surrounding spaces stay.
    EXPECT_EQ(names(qvFirst[0].qlPartitions), (std::vector<std::string>{strLong + "(sdd1)", "  Holiday Pics  (sdd2)"}));
    // A second call gives an independent, equal result.
    EXPECT_EQ(names(qvSecond[0].qlPartitions), names(qvFirst[0].qlPartitions));
    EXPECT_EQ(pQueries->i32Opens, pQueries->i32Closes);
}

TEST(LinuxDiskQueries, ListsDiskKindsInStableOrderWithPartitionsLabelsAndFreeSpace)
{
    FakeLinuxTree tree;
    tree.disk("sdb", 62333952, true);
    // sda has a 4096-byte logical block size, yet its total below is still sectors × 512.
    tree.disk("sda", 976773168, false, true, 4096);
    tree.disk("sdaa", 2048, false);
    tree.disk("nvme0n1", 4096, false, /*bNode*/ false); // cannot be opened
    tree.disk("mmcblk0", 8192, false);
    tree.disk("mmcblk0boot0", 8192, false); // not a card
    tree.disk("zram0", 8192, false);        // not a disk kind
    tree.disk("loop0", 4096, false);
    tree.write("sys/block/loop0/loop/backing_file", "/home/u/card.img\n");
    // loop1 and the reader sdc report 0 sectors and are not listed; sdc still uses up number 2.
    tree.disk("loop1", 0, false); // nothing attached
    tree.disk("sdc", 0, true);    // card reader without a card
    // sdb2 is written before sdb1, yet the result lists sdb1 first.
    tree.partition("sdb", "sdb2", 2, 2048, "8:18");
    tree.partition("sdb", "sdb1", 1, 62331904, "8:17");
    tree.partition("nvme0n1", "nvme0n1p1", 1, 4000, "259:1");
    // The escapes stand for a space and a double quote, giving the label My Photos" for sdb1.
    tree.label("My\\x20Photos\\x22", "sdb1");
    tree.label("Other", "sda");
    // Only the second line carries sdb1's major:minor 8:17; its mount point has the space escaped
    // as \040, which the queries must undo to find the mount for statvfs.
    tree.write("mountinfo", "22 28 0:21 / /proc rw - proc proc rw\n"
                            "40 28 8:17 / "
                                + tree.mountPoint().toUtf8().replace(" ", "\\040")
                                + " rw,relatime - vfat /dev/sdb1 rw\n");

    // Points the queries at the built tree instead of the real /sys, /dev and mountinfo.
    auto pQueries = std::make_shared<CLinuxDiskQueries>(tree.sys(), tree.dev(), tree.mountInfo());
    const QVector<SDiskInfo> qvResult = enumerate(pQueries);

    // Numbering: sd (sda, sdb, sdc, sdaa), nvme0n1, mmcblk0, loop0.
    ASSERT_EQ(qvResult.size(), 6);
    EXPECT_EQ(qvResult[0].strName, "PhysicalMedia:0");
    EXPECT_EQ(qvResult[0].strPath, (tree.dev() + "/sda").toStdString());
    EXPECT_EQ(qvResult[0].i64TotalSize, 976773168LL * 512);
    EXPECT_EQ(qvResult[1].strName, "Removable:1");
    EXPECT_EQ(qvResult[2].strName, "PhysicalMedia:3"); // sdaa; the empty reader sdc is number 2
    EXPECT_EQ(qvResult[3].strName, "Removable:5");     // cards in a card slot are removable media
    EXPECT_EQ(qvResult[4].strName, "PhysicalMedia:6");
    EXPECT_EQ(qvResult[4].strPath, (tree.dev() + "/loop0").toStdString());

    ASSERT_EQ(names(qvResult[1].qlPartitions), (std::vector<std::string>{"My Photos\"(sdb1)", "(sdb2)"}));
    const SDiskInfo &sMounted = qvResult[1].qlPartitions[0];
    EXPECT_EQ(sMounted.i64TotalSize, 62331904LL * 512);
    struct statvfs sStat = {};
    ASSERT_EQ(::statvfs(tree.mountPoint().toLocal8Bit().constData(), &sStat), 0);
    // Other programs write to the same file system between the two readings,
    // so the figures agree only to within what they may have written.
    const int64_t i64Now = int64_t(sStat.f_bfree) * int64_t(sStat.f_frsize);
    // The tolerance is 256 MiB of writes between the two readings.
    EXPECT_NEAR(double(sMounted.i64FreeSize), double(i64Now), 256.0 * 1024 * 1024);
    EXPECT_GT(sMounted.i64FreeSize, 0);
    // sdb2's 8:18 appears in no mountinfo line, so its free size is 0.
    EXPECT_EQ(qvResult[1].qlPartitions[1].i64FreeSize, 0); // not mounted

    // The partition of the disk that could not be opened.
    EXPECT_EQ(qvResult[5].strName, "其他分区");
    EXPECT_EQ(names(qvResult[5].qlPartitions), (std::vector<std::string>{"(nvme0n1p1)"}));
}

TEST(LinuxDiskQueries, LabelFromTheFileSystemWhenUdevHasNone)
{
    FakeLinuxTree tree;
    tree.disk("sdb", 4096, true);
    tree.partition("sdb", "sdb1", 1, 2048, "8:17");
    tree.partition("sdb", "sdb2", 2, 2048, "8:18");
    // An empty mountinfo means no partition is mounted.
    tree.write("mountinfo", "");
    // A real ext2 file system with a non-ASCII label stands in for sdb1.
    const QString qsImage = tree.dev() + "/sdb1";
    // No by-label link is made, so the label can only come from the file system in the image.
    const QByteArray baCommand = "mke2fs -q -F -t ext2 -L '照片 2024' '" + qsImage.toLocal8Bit() + "' 256 2>/dev/null";
    // The node file is sized to 256 KiB before mke2fs formats it; -F lets mke2fs format a regular
    // file.
    QFile(qsImage).resize(256 * 1024);
    if (std::system(baCommand.constData()) != 0)
        GTEST_SKIP() << "mke2fs is not available";

    auto pQueries = std::make_shared<CLinuxDiskQueries>(tree.sys(), tree.dev(), tree.mountInfo());
    const QVector<SDiskInfo> qvResult = enumerate(pQueries);

    ASSERT_EQ(qvResult.size(), 2);
    EXPECT_EQ(names(qvResult[0].qlPartitions), (std::vector<std::string>{"照片 2024(sdb1)", "(sdb2)"}));
}

// Nothing exists under the empty directory, so no disk or volume is found.
TEST(LinuxDiskQueries, MissingSysfsGivesTheGroupAlone)
{
    QTemporaryDir empty;
    auto pQueries =
        std::make_shared<CLinuxDiskQueries>(empty.path() + "/sys", empty.path() + "/dev", empty.path() + "/mountinfo");
    const QVector<SDiskInfo> qvResult = enumerate(pQueries);
    ASSERT_EQ(qvResult.size(), 1);
    EXPECT_EQ(qvResult[0].strName, "其他分区");
}

TEST(LinuxDiskQueries, ThisMachineMatchesItsSysfs)
{
    // Uses the default queries, that is, this machine's real devices.
    const QVector<SDiskInfo> qvResult = GetTaskInfo().mfGetDiskInfo();
    ASSERT_FALSE(qvResult.isEmpty());
    EXPECT_EQ(qvResult.last().strName, "其他分区");

    // Every disk of a listed kind whose node opens for reading is there,
    // with the size sysfs reports; nothing else is.
    QStringList qslExpected;
    // Expected set: /sys/block entries that mfIsDiskName accepts, that are not loop devices, whose
    // node opens read-only and whose size is above 0.
    for (const QString &qsName : QDir("/sys/block").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (!CLinuxDiskQueries::mfIsDiskName(qsName) || qsName.startsWith("loop"))
            continue;
        const int i32Fd = ::open(("/dev/" + qsName).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (i32Fd < 0)
            continue;
        ::close(i32Fd);
        QFile size("/sys/block/" + qsName + "/size");
        if (size.open(QIODevice::ReadOnly) && size.readAll().trimmed().toLongLong() > 0)
            qslExpected.append(qsName);
    }
    QStringList qslListed;
    // i + 1 < size skips the last record, the ungrouped entry; loop devices are left out here as
    // they are on the expected side.
    for (int i = 0; i + 1 < qvResult.size(); ++i) {
        const QString qsName = QFileInfo(QString::fromStdString(qvResult[i].strPath)).fileName();
        if (qsName.startsWith("loop"))
            continue;
        qslListed.append(qsName);
        QFile size("/sys/block/" + qsName + "/size");
        ASSERT_TRUE(size.open(QIODevice::ReadOnly));
        // The sysfs size counts 512-byte sectors.
        EXPECT_EQ(qvResult[i].i64TotalSize, size.readAll().trimmed().toLongLong() * 512) << qPrintable(qsName);
    }
    qslExpected.sort();
    qslListed.sort();
    EXPECT_EQ(qslListed, qslExpected);
    std::printf("this machine lists %d disk(s): %s\n", int(qslListed.size()), qPrintable(qslListed.join(' ')));
}

TEST(LinuxDiskQueries, EveryEnumerationSeesTheDisksPresentNow)
{
    FakeLinuxTree tree;
    tree.disk("sda", 976773168, false);
    tree.disk("sdb", 62333952, true);
    tree.partition("sdb", "sdb1", 1, 62331904, "8:17");
    tree.write("mountinfo", "");
    // One enumerator is reused throughout, so each call must read the tree anew.
    GetTaskInfo enumerator;
    auto pQueries = std::make_shared<CLinuxDiskQueries>(tree.sys(), tree.dev(), tree.mountInfo());
    enumerator.mfSetQueries(pQueries);
    // Each record becomes "<node name>/<partition count>"; the ungrouped entry has an empty path
    // and shows as "/0".
    auto diskNames = [&] {
        std::vector<std::string> v;
        const QVector<SDiskInfo> qvResult = enumerator.mfGetDiskInfo();
        for (const SDiskInfo &s : qvResult)
            v.push_back(QFileInfo(QString::fromStdString(s.strPath)).fileName().toStdString() + "/"
                        + std::to_string(s.qlPartitions.size()));
        return v;
    };

    EXPECT_EQ(diskNames(), (std::vector<std::string>{"sda/0", "sdb/1", "/0"}));
    // The stamp stays equal while nothing changes, and each change below must alter it.
    const std::string strFirst = pQueries->mfChangeStamp();
    EXPECT_EQ(pQueries->mfChangeStamp(), strFirst); // nothing happened

    // A card goes into a second reader: the same enumerator lists it.
    tree.disk("sdc", 31116288, true);
    tree.partition("sdc", "sdc1", 1, 31114240, "8:33");
    const std::string strCard = pQueries->mfChangeStamp();
    EXPECT_NE(strCard, strFirst);
    // The new card sdc is listed with its one partition by the same enumerator.
    EXPECT_EQ(diskNames(), (std::vector<std::string>{"sda/0", "sdb/1", "sdc/1", "/0"}));

    // The first card is pulled out.
    tree.remove("sdb");
    EXPECT_NE(pQueries->mfChangeStamp(), strCard);
    EXPECT_EQ(diskNames(), (std::vector<std::string>{"sda/0", "sdc/1", "/0"}));

    // Other changes that make a shown list wrong: a reader's card swapped
    // for one of another size, an image attached, a new label.
    struct SChange
    {
        const char *pWhat;
        std::function<void()> change;
    };
    // Changes that keep the disk set the same or only add to it, so each is checked through the
    // stamp.
    const std::vector<SChange> vChanges = {
        {"size", [&] { tree.write("sys/block/sdc/size", "62333952\n"); }},
        {"image",
         [&] {
             tree.disk("loop0", 2048, false);
             tree.write("sys/block/loop0/loop/backing_file", "/tmp/card.img\n");
         }},
        {"label", [&] { tree.label("Holiday", "sdc1"); }},
    };
    for (const SChange &c : vChanges) {
        const std::string strBefore = pQueries->mfChangeStamp();
        c.change();
        EXPECT_NE(pQueries->mfChangeStamp(), strBefore) << c.pWhat;
    }
    // The size change and the label leave sdc listed with one partition; the attached image adds
    // loop0 with none.
    EXPECT_EQ(diskNames(), (std::vector<std::string>{"sda/0", "sdc/1", "loop0/0", "/0"}));
}
