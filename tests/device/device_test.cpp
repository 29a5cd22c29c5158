// The device layer on real files: sizes, reads, failures, and the fault plan
// that stands in for failing media.

#include "DeviceLibrary/kvbdevice.h"
#include "devicefaults.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <numeric>
#include <vector>

namespace
{
// A file of n bytes whose byte i is (i * 7 + i / 251) & 0xFF, so a misplaced
// read shows.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    // Without the i / 251 term the bytes would repeat every 256 positions, so a read displaced by
    // 256 or 512 bytes would still match; with it, byte 251 is (1757 + 1) & 0xFF = 222 rather than
    // the 221 it would otherwise be.
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return b;
}

// Builds a device for a path, then opens it for reading an existing file, and keeps the open
// result in rc for the test to check. The destructor deletes the device even when the open failed.
struct OpenDevice
{
    explicit OpenDevice(const QString &path)
        : p(KVBfIOSystemDevice_new_not_open(path.toLocal8Bit().constData()))
    {
        rc = KVBfIOSystemDevice_open(p, KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING);
    }
    ~OpenDevice() { KVBfIOSystemDevice_delete(&p); }
    KVBCIOSystemDevice *p;
    int rc;
};
} // namespace

// Each test gets a fresh work directory holding image.bin, filled with the byte pattern.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.file("image.bin");
        // 3 * 512 * 1024 is 1,572,864, so the file is 1,573,197 bytes: whole 512-byte blocks
        // followed by a 333-byte tail.
        data = pattern(3 * 512 * 1024 + 333); // not a multiple of 512
        ASSERT_TRUE(writeFile(path, data));
    }
    // Fault plans outlive a test unless cleared, so a plan set in one test would otherwise still
    // apply in the next.
    void TearDown() override { KVBDeviceFaults::clear(); }

    ScopedWorkDir dir;
    QString path;
    QByteArray data;
};

TEST_F(DeviceTest, SizeOfFilesAndFailures)
{
    // Size 0 stands for both an empty file and every failure below: missing file, directory, null
    // path and a 1024-character path.
    EXPECT_EQ(KVBfIODeviceSizeThroughPath(path.toLocal8Bit().constData()), data.size());
    ASSERT_TRUE(writeFile(dir.file("empty"), QByteArray()));
    EXPECT_EQ(KVBfIODeviceSizeThroughPath(dir.file("empty").toLocal8Bit().constData()), 0);
    EXPECT_EQ(KVBfIODeviceSizeThroughPath(dir.file("missing").toLocal8Bit().constData()), 0);
    EXPECT_EQ(KVBfIODeviceSizeThroughPath(dir.path().toLocal8Bit().constData()), 0);
    EXPECT_EQ(KVBfIODeviceSizeThroughPath(nullptr), 0);
    const std::string longPath(1024, 'a');
    EXPECT_EQ(KVBfIODeviceSizeThroughPath(longPath.c_str()), 0);
}

TEST_F(DeviceTest, AlignedReadsInsideAndPastTheEnd)
{
    OpenDevice dev(path);
    ASSERT_EQ(dev.rc, 0);
    // The buffer starts filled with 'x', so bytes a read did not write stay visible in the
    // comparisons.
    std::vector<char> buf(1024 * 1024, 'x');

    // Whole 512-aligned blocks inside the file.
    for (int64_t off : {int64_t(0), int64_t(512), int64_t(512 * 1000)}) {
        ASSERT_EQ(KVBfIOSystemDevice_read_from(dev.p, buf.data(), off, 65536), 65536);
        EXPECT_EQ(QByteArray(buf.data(), 65536), data.mid(static_cast<int>(off), 65536)) << off;
    }
    // A request that runs past the end returns what the file has.
    const int64_t lastBlock = data.size() / 512 * 512;
    // lastBlock is 1,572,864, so a 1 MiB request from there can only return the 333 bytes of the
    // tail.
    EXPECT_EQ(KVBfIOSystemDevice_read_from(dev.p, buf.data(), lastBlock, 1 << 20), data.size() - lastBlock);
    EXPECT_EQ(QByteArray(buf.data(), 333), data.mid(static_cast<int>(lastBlock)));
    // Nothing to read at or beyond the end.
    EXPECT_LE(KVBfIOSystemDevice_read_from(dev.p, buf.data(), lastBlock + 512, 512), 0);
    EXPECT_LE(KVBfIOSystemDevice_read_from(dev.p, buf.data(), -512, 512), 0);
}

// Each case must fail to open, and a read on the failed device must still return no data. The last
// two cases pass an access flag and an open method other than the read-open-existing pair.
TEST_F(DeviceTest, OpeningRefusesWhatCannotBeRead)
{
    struct Case
    {
        const char *name;
        QString path;
        KVBEAccessFlag access;
        KVBEOpenMethod method;
    };
    const std::vector<Case> cases = {
        {"missing file", dir.file("missing"), KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING},
        {"directory", dir.path(), KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING},
        {"write access", path, 0x40000000u, KVB_OPEN_EXISTING},
        {"create method", path, KVB_ACCESS_GENERIC_READ, 2},
    };
    for (const Case &c : cases) {
        KVBCIOSystemDevice *p = KVBfIOSystemDevice_new_not_open(c.path.toLocal8Bit().constData());
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_NE(KVBfIOSystemDevice_open(p, c.access, c.method), 0) << c.name;
        char b[512];
        EXPECT_LE(KVBfIOSystemDevice_read_from(p, b, 0, 512), 0) << c.name;
        KVBfIOSystemDevice_delete(&p);
        // Delete takes the pointer's address and sets the caller's pointer to null.
        EXPECT_EQ(p, nullptr);
    }
    const std::string longPath(1024, 'a');
    EXPECT_EQ(KVBfIOSystemDevice_new_not_open(longPath.c_str()), nullptr);
    // Construction yields null for an over-long path and for a null path. Delete accepts a null
    // pointer and a null address, and opening a null device reports failure.
    EXPECT_EQ(KVBfIOSystemDevice_new_not_open(nullptr), nullptr);
    KVBCIOSystemDevice *none = nullptr;
    KVBfIOSystemDevice_delete(&none);
    KVBfIOSystemDevice_delete(nullptr);
    EXPECT_NE(KVBfIOSystemDevice_open(nullptr, KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING), 0);
}

TEST_F(DeviceTest, FaultPlanMakesRangesUnreadableAndReadsShort)
{
    KVBDeviceFaults::SPlan plan;
    plan.vUnreadable = {{10000, 20000}};
    KVBDeviceFaults::setPlan(path.toLocal8Bit().toStdString(), plan);

    OpenDevice dev(path);
    ASSERT_EQ(dev.rc, 0);
    std::vector<char> buf(65536);
    // Across the bad range: what lies before it, exactly.
    ASSERT_EQ(KVBfIOSystemDevice_read_from(dev.p, buf.data(), 8192, 8192), 10000 - 8192);
    EXPECT_EQ(QByteArray(buf.data(), 10000 - 8192), data.mid(8192, 10000 - 8192));
    // Starting inside it: nothing.
    EXPECT_LE(KVBfIOSystemDevice_read_from(dev.p, buf.data(), 10240, 512), 0);
    // After it: normal.
    EXPECT_EQ(KVBfIOSystemDevice_read_from(dev.p, buf.data(), 20480, 512), 512);
    EXPECT_EQ(QByteArray(buf.data(), 512), data.mid(20480, 512));

    // A cap of 1000 bytes per read turns the 4096-byte request into 1000. The call count is 1
    // although three reads came before, so setting the plan again starts the count anew.
    plan.i64MaxReadLength = 1000;
    KVBDeviceFaults::setPlan(path.toLocal8Bit().toStdString(), plan);
    EXPECT_EQ(KVBfIOSystemDevice_read_from(dev.p, buf.data(), 30720, 4096), 1000);
    EXPECT_EQ(QByteArray(buf.data(), 1000), data.mid(30720, 1000));
    EXPECT_EQ(KVBDeviceFaults::plan(path.toLocal8Bit().toStdString()).i64ReadCalls, 1);

    // Other files are untouched by the plan, and clearing it restores reads.
    ASSERT_TRUE(writeFile(dir.file("other"), data));
    OpenDevice other(dir.file("other"));
    // Plans are keyed by path, so the second file reads in full.
    EXPECT_EQ(KVBfIOSystemDevice_read_from(other.p, buf.data(), 8192, 8192), 8192);
    KVBDeviceFaults::clear();
    // The device was opened while the plan was set, yet the read now returns everything, so the
    // plan is consulted at each read, not at open.
    EXPECT_EQ(KVBfIOSystemDevice_read_from(dev.p, buf.data(), 8192, 8192), 8192);
    EXPECT_EQ(QByteArray(buf.data(), 8192), data.mid(8192, 8192));
}

// A real block device: an image attached to a loop device. Needs root and
// losetup; skipped where the machine does not allow it.
TEST_F(DeviceTest, BlockDeviceSizeAndReads)
{
    QByteArray image = pattern(4 * 1024 * 1024);
    ASSERT_TRUE(writeFile(dir.file("disk.img"), image));
    QProcess attach;
    // losetup -f --show attaches the image to a free loop device and prints its name. A timeout of
    // 10 s or a nonzero exit skips the test.
    attach.start("losetup", {"-f", "--show", dir.file("disk.img")});
    if (!attach.waitForFinished(10000) || attach.exitCode() != 0)
        GTEST_SKIP() << "no loop device here: " << attach.readAllStandardError().toStdString();
    const QString device = QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
    struct Detach
    {
        QString device;
        // Detaching happens in a destructor, so the loop device is released however the test body
        // ends.
        ~Detach() { QProcess::execute("losetup", {"-d", device}); }
    } detach{device};

    EXPECT_EQ(KVBfIODeviceSizeThroughPath(device.toLocal8Bit().constData()), image.size());
    {
        OpenDevice dev(device);
        EXPECT_EQ(dev.rc, 0);
        std::vector<char> buf(1 << 20);
        // The read starts 3 MiB into a 4 MiB image, so a 1 MiB request reaches exactly the end.
        EXPECT_EQ(KVBfIOSystemDevice_read_from(dev.p, buf.data(), 3 * 1024 * 1024, 1 << 20), 1 << 20);
        EXPECT_EQ(QByteArray(buf.data(), 1 << 20), image.mid(3 * 1024 * 1024));
    }
}
