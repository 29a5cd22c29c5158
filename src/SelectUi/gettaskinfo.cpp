/*
 * Builds the selection page's disk tree from whatever CDiskQueries is set. Each disk slot is
 * opened just long enough to read its geometry, then appended in slot order. Each volume is then
 * opened, checked as a partition, sized and attached to the disk whose number it reports. A table
 * from disk number to result position joins the two passes. Volumes whose disk was not listed go
 * to the group appended at the end, which is present even with no queries set.
 */
#include "SelectUi/gettaskinfo.h"

namespace
{
constexpr int32_t g_i32MaxDisks = 1024;
}

GetTaskInfo::GetTaskInfo(QObject *pParent)
    : QObject(pParent)
    , m_pQueries(mfPlatformDiskQueries())
{
}

void GetTaskInfo::mfSetQueries(std::shared_ptr<CDiskQueries> pQueries)
{
    m_pQueries = std::move(pQueries);
}

std::string GetTaskInfo::mfChangeStamp()
{
    return m_pQueries ? m_pQueries->mfChangeStamp() : std::string();
}

QVector<SDiskInfo> GetTaskInfo::mfGetDiskInfo()
{
    QVector<SDiskInfo> qvResult;
    SDiskInfo sGroup;
    // Translated where it is shown (SelectUi).
    sGroup.strName = QT_TRANSLATE_NOOP("GetTaskInfo", "其他分区");
    if (!m_pQueries) {
        qvResult.append(sGroup);
        return qvResult;
    }
    CDiskQueries &queries = *m_pQueries;

    // Disk number -> 1-based position in the result; 0 when not found.
    std::vector<int32_t> vDiskPosition(g_i32MaxDisks, 0);

    for (const CDiskQueries::SDiskSlot &sSlot : queries.mfDiskSlots()) {
        if (sSlot.i32Number < 0 || sSlot.i32Number >= g_i32MaxDisks)
            continue;
        const int i32Handle = queries.mfOpen(sSlot.strPath);
        if (i32Handle < 0)
            continue;
        CDiskQueries::SGeometry sGeometry;
        const bool bGeometry = queries.mfDriveGeometry(i32Handle, &sGeometry);
        queries.mfClose(i32Handle);
        // A disk without readable geometry is not listed, so its volumes fall to the group.
        if (!bGeometry)
            continue;

        SDiskInfo sDisk;
        sDisk.strName = (sGeometry.bRemovableMedia ? "Removable:" : "PhysicalMedia:") + std::to_string(sSlot.i32Number);
        sDisk.strPath = sSlot.strPath;
        // With 512-byte sectors, one sector per track, one track per cylinder and 2,000,000
        // cylinders this is 1,024,000,000 bytes.
        const uint64_t u64Size = uint64_t(sGeometry.u32BytesPerSector) * sGeometry.u32SectorsPerTrack
                                 * sGeometry.u32TracksPerCylinder * uint64_t(sGeometry.i64Cylinders);
        sDisk.i64TotalSize = int64_t(u64Size);
        qvResult.append(sDisk);
        // Taken after the append, so positions are 1-based and 0 keeps meaning not listed.
        vDiskPosition[sSlot.i32Number] = qvResult.size();
    }

    for (const CDiskQueries::SVolumeSlot &sSlot : queries.mfVolumeSlots()) {
        const int i32Handle = queries.mfOpen(sSlot.strPath);
        if (i32Handle < 0)
            continue;
        int64_t i64Total = 0;
        int64_t i64Free = 0;
        // A volume without a readable file system still lists, with no sizes.
        if (!queries.mfVolumeSpace(sSlot, &i64Total, &i64Free)) {
            i64Total = 0;
            i64Free = 0;
        }
        if (!queries.mfPartitionInfo(i32Handle)) {
            queries.mfClose(i32Handle);
            continue;
        }
        std::string strLabel;
        if (!queries.mfVolumeLabel(sSlot, &strLabel))
            strLabel.clear();

        SDiskInfo sVolume;
        sVolume.strName = strLabel + "(" + sSlot.strDrive + ")";
        sVolume.strPath = sSlot.strPath;
        sVolume.i64TotalSize = i64Total;
        sVolume.i64FreeSize = i64Free;

        int32_t i32Number = -1;
        const bool bNumber = queries.mfDeviceNumber(i32Handle, &i32Number);
        queries.mfClose(i32Handle);
        // A volume without a usable disk number is dropped, not put in the group.
        if (!bNumber || i32Number < 0 || i32Number >= g_i32MaxDisks)
            continue;
        // E.g. a volume on disk 3, listed second, reads 2 and joins qvResult[1]; an unlisted disk
        // reads 0, giving -1, and the volume joins the group.
        const int i32Position = vDiskPosition[i32Number] - 1;
        if (i32Position >= 0 && i32Position < qvResult.size())
            qvResult[i32Position].qlPartitions.append(sVolume);
        else
            sGroup.qlPartitions.append(sVolume);
    }

    qvResult.append(sGroup);
    return qvResult;
}
