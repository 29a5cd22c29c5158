#pragma once
// Lists the physical disks that can be opened, each with the volumes that lie
// on it, followed by one group of volumes whose disk was not found. The
// result fills the selection page's tree; its paths are what a scan opens.

#include <QList>
#include <QObject>
#include <QVector>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One disk, one volume, or the group of volumes without a known disk.
struct SDiskInfo
{
    std::string strName; // UTF-8
    std::string strPath; // device path; empty for the group
    int64_t i64TotalSize = 0;
    int64_t i64FreeSize = 0; // volumes only
    QList<SDiskInfo> qlPartitions;
};

// What the enumeration needs from the operating system. The numbering,
// naming, grouping and size arithmetic live in GetTaskInfo; an implementation
// only answers these questions, so tests can substitute the answers.
class CDiskQueries
{
public:
    struct SDiskSlot
    {
        int32_t i32Number = 0; // the disk number, 0 to 1023
        std::string strPath;
    };
    struct SVolumeSlot
    {
        std::string strPath;
        std::string strDrive; // the short device name shown in brackets
    };
    struct SGeometry
    {
        uint32_t u32BytesPerSector = 0;
        uint32_t u32SectorsPerTrack = 0;
        uint32_t u32TracksPerCylinder = 0;
        int64_t i64Cylinders = 0;
        bool bRemovableMedia = false;
    };

    virtual ~CDiskQueries() = default;

    // The disks to try, in ascending number, and the volumes to try, in the
    // platform's order.
    virtual std::vector<SDiskSlot> mfDiskSlots() = 0;
    virtual std::vector<SVolumeSlot> mfVolumeSlots() = 0;

    // Opens a device for reading; a handle of 0 or more, or -1.
    virtual int mfOpen(const std::string &strPath) = 0;
    virtual void mfClose(int i32Handle) = 0;
    virtual bool mfDriveGeometry(int i32Handle, SGeometry *pGeometry) = 0;
    virtual bool mfPartitionInfo(int i32Handle) = 0;
    // The number of the disk that holds an opened volume.
    virtual bool mfDeviceNumber(int i32Handle, int32_t *pNumber) = 0;
    virtual bool mfVolumeSpace(const SVolumeSlot &sVolume, int64_t *pTotal, int64_t *pFree) = 0;
    virtual bool mfVolumeLabel(const SVolumeSlot &sVolume, std::string *pLabel) = 0;

    // A cheap fingerprint of the devices present, meant to be asked every few
    // seconds: it changes when a disk or volume appears, goes, changes size
    // or gets another label. Empty when the platform cannot tell.
    virtual std::string mfChangeStamp() { return std::string(); }
};

// The queries of the machine the program runs on.
std::shared_ptr<CDiskQueries> mfPlatformDiskQueries();

class GetTaskInfo : public QObject
{
    Q_OBJECT
public:
    explicit GetTaskInfo(QObject *pParent = nullptr);

    // Disks in ascending number, then the group "其他分区", which is always
    // present and always last.
    QVector<SDiskInfo> mfGetDiskInfo();
    // See CDiskQueries::mfChangeStamp: when it differs from the stamp taken
    // before the last enumeration, that enumeration is out of date.
    std::string mfChangeStamp();

    // Replaces the operating-system queries (tests, other platforms).
    void mfSetQueries(std::shared_ptr<CDiskQueries> pQueries);

private:
    std::shared_ptr<CDiskQueries> m_pQueries;
};
