/*
 * Answers CDiskQueries from tables the test fills in: vDisks and vVolumes are returned as the slot
 * lists, and mapDevices, keyed by device path, supplies each per-device answer. mfOpen hands out
 * handles counting up from 101 for described paths and -1 for any other path; later queries map a
 * handle back to its path through m_mapHandles. An empty optional in a device makes the matching
 * query return false. The open and close counts let tests check that every opened handle was
 * closed, and mfClose records a failure for a handle that is not open.
 */
#pragma once
// Substituted answers of the platform's disk queries, by device path, so
// that tests can describe any machine.

#include "SelectUi/gettaskinfo.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>

// Answers by device path; anything not described cannot be opened.
class FakeQueries : public CDiskQueries
{
public:
    struct SDevice
    {
        std::optional<SGeometry> geometry;
        bool bPartition = false;
        std::optional<int32_t> deviceNumber;
        std::optional<std::pair<int64_t, int64_t>> space;
        std::optional<std::string> label;
    };

    std::vector<SDiskSlot> vDisks;
    std::vector<SVolumeSlot> vVolumes;
    std::map<std::string, SDevice> mapDevices;
    int i32Opens = 0;
    int i32Closes = 0;

    // Describes /dev/disk<N>. The geometry's four numbers multiply to 512 × 1 × 1 × (u64Size /
    // 512), that is, u64Size rounded down to a multiple of 512. With bGeometry false the disk
    // still opens but its geometry query fails.
    void addDisk(int32_t i32Number, uint64_t u64Size, bool bRemovable, bool bGeometry = true)
    {
        const std::string strPath = "/dev/disk" + std::to_string(i32Number);
        vDisks.push_back({i32Number, strPath});
        SDevice sDevice;
        if (bGeometry)
            sDevice.geometry = SGeometry{512, 1, 1, int64_t(u64Size / 512), bRemovable};
        mapDevices[strPath] = sDevice;
    }
    // A volume on disk i32Disk.
    SDevice &addVolume(const std::string &strDrive, int32_t i32Disk, const std::optional<std::string> &label,
                       int64_t i64Total, int64_t i64Free)
    {
        const std::string strPath = "/dev/" + strDrive;
        vVolumes.push_back({strPath, strDrive});
        SDevice &sDevice = mapDevices[strPath];
        sDevice.bPartition = true;
        sDevice.deviceNumber = i32Disk;
        sDevice.space = std::make_pair(i64Total, i64Free);
        sDevice.label = label;
        return sDevice;
    }

    std::vector<SDiskSlot> mfDiskSlots() override { return vDisks; }
    std::vector<SVolumeSlot> mfVolumeSlots() override { return vVolumes; }
    int mfOpen(const std::string &strPath) override
    {
        if (!mapDevices.count(strPath))
            return -1;
        // The first handle is 101; each open gets a new one, even for the same path.
        m_mapHandles[++m_i32Next] = strPath;
        ++i32Opens;
        return m_i32Next;
    }
    void mfClose(int i32Handle) override
    {
        // erase returns how many entries it removed, so 0 means the handle was already closed or
        // never opened.
        EXPECT_EQ(m_mapHandles.erase(i32Handle), 1u) << "closed twice or never opened";
        ++i32Closes;
    }
    bool mfDriveGeometry(int i32Handle, SGeometry *pGeometry) override
    {
        const SDevice &s = device(i32Handle);
        if (!s.geometry)
            return false;
        *pGeometry = *s.geometry;
        return true;
    }
    bool mfPartitionInfo(int i32Handle) override { return device(i32Handle).bPartition; }
    bool mfDeviceNumber(int i32Handle, int32_t *pNumber) override
    {
        const SDevice &s = device(i32Handle);
        if (!s.deviceNumber)
            return false;
        *pNumber = *s.deviceNumber;
        return true;
    }
    bool mfVolumeSpace(const SVolumeSlot &sVolume, int64_t *pTotal, int64_t *pFree) override
    {
        // Looked up by the volume's path, not by a handle; map::at throws std::out_of_range for a
        // path that was never described.
        const SDevice &s = mapDevices.at(sVolume.strPath);
        if (!s.space)
            return false;
        *pTotal = s.space->first;
        *pFree = s.space->second;
        return true;
    }
    bool mfVolumeLabel(const SVolumeSlot &sVolume, std::string *pLabel) override
    {
        const SDevice &s = mapDevices.at(sVolume.strPath);
        if (!s.label)
            return false;
        *pLabel = *s.label;
        return true;
    }

private:
    // Both lookups use at(), so an unknown handle or path throws rather than answering.
    const SDevice &device(int i32Handle) { return mapDevices.at(m_mapHandles.at(i32Handle)); }
    std::map<int, std::string> m_mapHandles;
    int m_i32Next = 100;
};
