#pragma once
// Disk enumeration on Linux. Disks are the block devices of /sys/block that
// can hold pictures (sd*, nvme*n*, mmcblk*, vd*, and loop devices with a
// backing file, so that an attached image can be picked), numbered in a
// stable order; volumes are their partitions. Labels come from
// /dev/disk/by-label, free space from statvfs of the mount point.

#include "SelectUi/gettaskinfo.h"

#include <QString>
#include <QStringList>
#include <map>

class CLinuxDiskQueries : public CDiskQueries
{
public:
    // The roots are parameters so that a test can point them at a copy.
    explicit CLinuxDiskQueries(const QString &qsSysRoot = QStringLiteral("/sys"),
                               const QString &qsDevRoot = QStringLiteral("/dev"),
                               const QString &qsMountInfo = QStringLiteral("/proc/self/mountinfo"));

    std::vector<SDiskSlot> mfDiskSlots() override;
    std::vector<SVolumeSlot> mfVolumeSlots() override;
    int mfOpen(const std::string &strPath) override;
    void mfClose(int i32Handle) override;
    bool mfDriveGeometry(int i32Handle, SGeometry *pGeometry) override;
    bool mfPartitionInfo(int i32Handle) override;
    bool mfDeviceNumber(int i32Handle, int32_t *pNumber) override;
    bool mfVolumeSpace(const SVolumeSlot &sVolume, int64_t *pTotal, int64_t *pFree) override;
    bool mfVolumeLabel(const SVolumeSlot &sVolume, std::string *pLabel) override;
    // Names, sizes and partitions of the listed disk kinds, and udev's
    // labels: a few small sysfs reads, no device is opened.
    std::string mfChangeStamp() override;

    // Whether a name of /sys/block is a disk kind that is listed at all.
    static bool mfIsDiskName(const QString &qsName);

private:
    struct SDevice
    {
        QString qsName;             // e.g. sdb or sdb1
        QString qsSysDir;           // its folder under /sys
        int32_t i32DiskNumber = -1; // the disk's number, or the parent's for a partition
        bool bPartition = false;
    };

    const SDevice *mfDeviceOfHandle(int i32Handle) const;
    const SDevice *mfDeviceOfPath(const std::string &strPath) const;
    // Reads the disks and partitions present now; every listing of disk
    // slots starts with a fresh one, so no enumeration sees an old machine.
    void mfScan();
    // The names of /sys/block worth listing, in listing order.
    QStringList mfDiskNames() const;

    QString m_qsSysRoot;
    QString m_qsDevRoot;
    QString m_qsMountInfo;
    std::vector<SDevice> m_vDisks;
    std::vector<SDevice> m_vVolumes;
    std::map<int, std::string> m_mapHandlePath;
};
