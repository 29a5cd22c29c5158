/*
 * Answers the disk queries from sysfs, the device folder and the mount table, whose roots the
 * constructor takes. mfDiskSlots rescans /sys/block into a list of disks, numbered by listing
 * position, and their partitions. The volume slots, handles and per-device queries then find
 * devices by the file name of their path in that list, so they answer for the last scan. Handles
 * are read-only file descriptors remembered with their path until mfClose. mfChangeStamp reads the
 * same names and sizes without opening any device.
 */
#include "SelectUi/linuxdiskqueries.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
// Reads at most 4096 bytes, which covers a sysfs attribute, and trims the trailing newline; a
// missing or unreadable file gives an empty string.
QString readSysText(const QString &qsPath)
{
    QFile file(qsPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Empty or non-numeric text yields the default, so each caller picks what absence means: -1 for
// not a partition, 0 for no size, 512 for no block size.
int64_t readSysNumber(const QString &qsPath, int64_t i64Default)
{
    bool bOk = false;
    const int64_t i64Value = readSysText(qsPath).toLongLong(&bOk);
    return bOk ? i64Value : i64Default;
}

// Listing order of the disk kinds: fixed and removable disks first, attached
// image files last.
int kindRank(const QString &qsName)
{
    static const char *const s_kinds[] = {"sd", "nvme", "mmcblk", "vd", "loop"};
    for (int i = 0; i < int(sizeof(s_kinds) / sizeof(s_kinds[0])); ++i)
        if (qsName.startsWith(QLatin1String(s_kinds[i])))
            return i;
    // Names of no listed kind sort after all of these.
    return 99;
}

// Replaces every escape (baIntro followed by i32Digits digits in base
// i32Base) with the byte it stands for; anything else is kept as it is.
QByteArray unescape(const QByteArray &baIn, const QByteArray &baIntro, int i32Digits, int i32Base)
{
    // Example with intro \x, two digits, base 16: My\x20Card becomes My Card, one output byte per
    // escape.
    QByteArray baOut;
    const int i32Length = baIntro.size() + i32Digits;
    for (int i = 0; i < baIn.size(); ++i) {
        // An escape needs the intro and all its digits before the end; a short tail or digits that
        // do not parse are copied byte by byte.
        if (i + i32Length <= baIn.size() && baIn.mid(i, baIntro.size()) == baIntro) {
            bool bOk = false;
            const int i32Byte = baIn.mid(i + baIntro.size(), i32Digits).toInt(&bOk, i32Base);
            if (bOk) {
                baOut.append(char(i32Byte));
                // Skips the rest of the escape; the loop's own increment then moves past its last
                // digit.
                i += i32Length - 1;
                continue;
            }
        }
        baOut.append(baIn[i]);
    }
    return baOut;
}

// Undoes the \xNN escapes that udev uses in /dev/disk/by-label names.
std::string unescapeUdev(const QString &qsName)
{
    return unescape(qsName.toUtf8(), "\\x", 2, 16).toStdString();
}

// Undoes the octal escapes (\040 for a blank) of /proc/self/mountinfo.
QString unescapeMountPath(const QByteArray &baField)
{
    return QString::fromUtf8(unescape(baField, "\\", 3, 8));
}
} // namespace

std::shared_ptr<CDiskQueries> mfPlatformDiskQueries()
{
    return std::make_shared<CLinuxDiskQueries>();
}

CLinuxDiskQueries::CLinuxDiskQueries(const QString &qsSysRoot, const QString &qsDevRoot, const QString &qsMountInfo)
    : m_qsSysRoot(qsSysRoot)
    , m_qsDevRoot(qsDevRoot)
    , m_qsMountInfo(qsMountInfo)
{
}

bool CLinuxDiskQueries::mfIsDiskName(const QString &qsName)
{
    // Anchored at both ends, so partition names such as sdb1 or nvme0n1p1 never match.
    static const QRegularExpression s_reDisk(
        QStringLiteral("^(sd[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+|vd[a-z]+|loop[0-9]+)$"));
    return s_reDisk.match(qsName).hasMatch();
}

QStringList CLinuxDiskQueries::mfDiskNames() const
{
    const QDir blockDir(m_qsSysRoot + QStringLiteral("/block"));
    QStringList qslNames;
    for (const QString &qsName : blockDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (!mfIsDiskName(qsName))
            continue;
        // A loop device is worth listing only while an image is attached.
        if (qsName.startsWith(QLatin1String("loop"))
            && readSysText(blockDir.filePath(qsName + QStringLiteral("/loop/backing_file"))).isEmpty())
            continue;
        qslNames.append(qsName);
    }
    QCollator collator;
    collator.setNumericMode(true);
    // Order: kind rank, then shorter sd names first, then numeric collation so nvme2n1 precedes
    // nvme10n1. mfScan numbers disks in this order, so a disk's number shifts when one listed
    // before it appears or goes.
    std::stable_sort(qslNames.begin(), qslNames.end(), [&](const QString &a, const QString &b) {
        const int i32RankA = kindRank(a);
        const int i32RankB = kindRank(b);
        if (i32RankA != i32RankB)
            return i32RankA < i32RankB;
        if (a.size() != b.size() && kindRank(a) == 0)
            return a.size() < b.size(); // sdz before sdaa
        return collator.compare(a, b) < 0;
    });
    return qslNames;
}

void CLinuxDiskQueries::mfScan()
{
    // Both lists are rebuilt from scratch; device pointers handed out before do not survive this.
    m_vDisks.clear();
    m_vVolumes.clear();
    const QDir blockDir(m_qsSysRoot + QStringLiteral("/block"));
    const QStringList qslNames = mfDiskNames();
    for (int i = 0; i < qslNames.size(); ++i) {
        SDevice sDisk;
        sDisk.qsName = qslNames[i];
        sDisk.qsSysDir = blockDir.filePath(qslNames[i]);
        // The number is the listing position: with sda, sdb and mmcblk0 present, mmcblk0 is disk
        // 2.
        sDisk.i32DiskNumber = i;
        m_vDisks.push_back(sDisk);

        // Partitions are the sub-folders that carry a partition number.
        const QDir diskDir(sDisk.qsSysDir);
        std::vector<std::pair<int64_t, SDevice>> vParts;
        for (const QString &qsSub : diskDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
            // Only sub-folders named after the disk are candidates; the partition attribute then
            // tells partitions from other folders sharing the prefix.
            if (!qsSub.startsWith(sDisk.qsName))
                continue;
            const int64_t i64Number = readSysNumber(diskDir.filePath(qsSub + QStringLiteral("/partition")), -1);
            if (i64Number < 0)
                continue;
            SDevice sPart;
            sPart.qsName = qsSub;
            sPart.qsSysDir = diskDir.filePath(qsSub);
            sPart.i32DiskNumber = i;
            sPart.bPartition = true;
            vParts.emplace_back(i64Number, sPart);
        }
        // Partitions follow their partition number, not name order, and stay grouped disk by disk.
        std::stable_sort(vParts.begin(), vParts.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &part : vParts)
            m_vVolumes.push_back(part.second);
    }
}

std::vector<CDiskQueries::SDiskSlot> CLinuxDiskQueries::mfDiskSlots()
{
    // Every disk listing rescans, which also renews what mfVolumeSlots returns.
    mfScan();
    std::vector<SDiskSlot> vSlots;
    for (const SDevice &sDisk : m_vDisks)
        vSlots.push_back({sDisk.i32DiskNumber, (m_qsDevRoot + QLatin1Char('/') + sDisk.qsName).toStdString()});
    return vSlots;
}

std::vector<CDiskQueries::SVolumeSlot> CLinuxDiskQueries::mfVolumeSlots()
{
    // The volumes of the disks just listed, so that both halves of one
    // enumeration describe the same moment.
    if (m_vDisks.empty())
        mfScan();
    std::vector<SVolumeSlot> vSlots;
    for (const SDevice &sVolume : m_vVolumes)
        vSlots.push_back(
            {(m_qsDevRoot + QLatin1Char('/') + sVolume.qsName).toStdString(), sVolume.qsName.toStdString()});
    return vSlots;
}

const CLinuxDiskQueries::SDevice *CLinuxDiskQueries::mfDeviceOfPath(const std::string &strPath) const
{
    // Only the file name of the path is compared, e.g. /dev/sdb1 matches the partition sdb1; disks
    // are tried before partitions.
    const QString qsName = QFileInfo(QString::fromStdString(strPath)).fileName();
    for (const SDevice &sDisk : m_vDisks)
        if (sDisk.qsName == qsName)
            return &sDisk;
    for (const SDevice &sVolume : m_vVolumes)
        if (sVolume.qsName == qsName)
            return &sVolume;
    return nullptr;
}

const CLinuxDiskQueries::SDevice *CLinuxDiskQueries::mfDeviceOfHandle(int i32Handle) const
{
    const auto it = m_mapHandlePath.find(i32Handle);
    // A handle not opened through mfOpen, or already closed, has no device.
    return it == m_mapHandlePath.end() ? nullptr : mfDeviceOfPath(it->second);
}

int CLinuxDiskQueries::mfOpen(const std::string &strPath)
{
    // Read access is all a scan needs; nothing is ever written to a device.
    const int i32Fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (i32Fd >= 0)
        m_mapHandlePath[i32Fd] = strPath;
    return i32Fd;
}

void CLinuxDiskQueries::mfClose(int i32Handle)
{
    // Only descriptors this object opened are closed; an unknown or repeated handle is ignored.
    if (m_mapHandlePath.erase(i32Handle) > 0)
        ::close(i32Handle);
}

bool CLinuxDiskQueries::mfDriveGeometry(int i32Handle, SGeometry *pGeometry)
{
    const SDevice *pDevice = mfDeviceOfHandle(i32Handle);
    // Geometry is for whole disks only; a partition handle gets false.
    if (!pDevice || pDevice->bPartition)
        return false;
    // sysfs counts in 512-byte units whatever the device's sector size.
    const int64_t i64Bytes = readSysNumber(pDevice->qsSysDir + QStringLiteral("/size"), 0) * 512;
    int64_t i64SectorSize = readSysNumber(pDevice->qsSysDir + QStringLiteral("/queue/logical_block_size"), 512);
    // An absent or implausible block size, zero, negative or above 1 MiB, falls back to 512.
    if (i64SectorSize <= 0 || i64SectorSize > (1 << 20))
        i64SectorSize = 512;
    if (i64Bytes <= 0) // an empty card reader
        return false;
    pGeometry->u32BytesPerSector = uint32_t(i64SectorSize);
    pGeometry->u32SectorsPerTrack = 1;
    pGeometry->u32TracksPerCylinder = 1;
    // One sector per track and one track per cylinder leave the sector count in the cylinders:
    // 1,000,000 units are 512,000,000 bytes, with 4096-byte blocks 125,000 cylinders, which
    // GetTaskInfo multiplies back to 512,000,000.
    pGeometry->i64Cylinders = i64Bytes / i64SectorSize;
    // Card slots report themselves as fixed; their cards are removable media.
    pGeometry->bRemovableMedia = readSysText(pDevice->qsSysDir + QStringLiteral("/removable")) == QLatin1String("1")
                                 || pDevice->qsName.startsWith(QLatin1String("mmcblk"));
    return true;
}

bool CLinuxDiskQueries::mfPartitionInfo(int i32Handle)
{
    const SDevice *pDevice = mfDeviceOfHandle(i32Handle);
    // True only for a partition whose sysfs folder still has its partition attribute.
    return pDevice && pDevice->bPartition && QFileInfo::exists(pDevice->qsSysDir + QStringLiteral("/partition"));
}

bool CLinuxDiskQueries::mfDeviceNumber(int i32Handle, int32_t *pNumber)
{
    const SDevice *pDevice = mfDeviceOfHandle(i32Handle);
    // Partitions carry their disk's number, so a volume reports the disk it lies on.
    if (!pDevice || pDevice->i32DiskNumber < 0)
        return false;
    *pNumber = pDevice->i32DiskNumber;
    return true;
}

bool CLinuxDiskQueries::mfVolumeSpace(const SVolumeSlot &sVolume, int64_t *pTotal, int64_t *pFree)
{
    const SDevice *pDevice = mfDeviceOfPath(sVolume.strPath);
    if (!pDevice)
        return false;
    // The whole partition is what a scan reads, mounted or not.
    *pTotal = readSysNumber(pDevice->qsSysDir + QStringLiteral("/size"), 0) * 512;
    *pFree = 0;

    const QString qsDev = readSysText(pDevice->qsSysDir + QStringLiteral("/dev")); // "major:minor"
    QFile mountInfo(m_qsMountInfo);
    // Without a device number or a readable mount table the size still stands, with free space 0.
    if (qsDev.isEmpty() || !mountInfo.open(QIODevice::ReadOnly))
        return true;
    const QByteArray baDev = qsDev.toLatin1();
    while (!mountInfo.atEnd()) {
        // In mountinfo the third field is major:minor and the fifth the mount point; shorter lines
        // are skipped.
        const QList<QByteArray> qlFields = mountInfo.readLine().trimmed().split(' ');
        if (qlFields.size() < 5 || qlFields[2] != baDev)
            continue;
        struct statvfs sStat = {};
        const QByteArray baMountPoint = unescapeMountPath(qlFields[4]).toLocal8Bit();
        // The first mount point statvfs accepts gives free blocks times fragment size; if it
        // fails, the next mount of the same device is tried.
        if (::statvfs(baMountPoint.constData(), &sStat) == 0) {
            *pFree = int64_t(sStat.f_bfree) * int64_t(sStat.f_frsize);
            break;
        }
    }
    return true;
}

bool CLinuxDiskQueries::mfVolumeLabel(const SVolumeSlot &sVolume, std::string *pLabel)
{
    // udev's list costs nothing to read; without udev (containers, minimal
    // systems) the file system itself is asked.
    const QDir labelDir(m_qsDevRoot + QStringLiteral("/disk/by-label"));
    const QString qsName = QFileInfo(QString::fromStdString(sVolume.strPath)).fileName();
    // Each by-label entry is a link whose target's file name is the device name and whose own name
    // is the escaped label.
    for (const QFileInfo &entry : labelDir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (!entry.isSymLink())
            continue;
        if (QFileInfo(entry.symLinkTarget()).fileName() == qsName) {
            *pLabel = unescapeUdev(entry.fileName());
            return true;
        }
    }

    // blkid reads the label from the file system on the device itself; a probe that cannot open
    // the path gives false.
    blkid_probe pProbe = blkid_new_probe_from_filename(sVolume.strPath.c_str());
    if (!pProbe)
        return false;
    blkid_probe_enable_superblocks(pProbe, 1);
    blkid_probe_set_superblocks_flags(pProbe, BLKID_SUBLKS_LABEL);
    bool bFound = false;
    const char *pValue = nullptr;
    size_t uLength = 0;
    // A safe probe returns 0 only for one unambiguous file system; otherwise, or with no LABEL,
    // the label stays unset and the result is false.
    if (blkid_do_safeprobe(pProbe) == 0 && blkid_probe_lookup_value(pProbe, "LABEL", &pValue, &uLength) == 0
        && pValue) {
        *pLabel = std::string(pValue);
        bFound = true;
    }
    // Freed on every path once the probe exists.
    blkid_free_probe(pProbe);
    return bFound;
}

std::string CLinuxDiskQueries::mfChangeStamp()
{
    QByteArray baStamp;
    const QDir blockDir(m_qsSysRoot + QStringLiteral("/block"));
    for (const QString &qsName : mfDiskNames()) {
        const QDir diskDir(blockDir.filePath(qsName));
        // One line per disk with name, size and backing file, and an indented line with size for
        // each sub-folder named after it; any change in these texts changes the stamp.
        baStamp += qsName.toUtf8() + ' ' + readSysText(diskDir.filePath(QStringLiteral("size"))).toUtf8() + ' '
                   + readSysText(diskDir.filePath(QStringLiteral("loop/backing_file"))).toUtf8() + '\n';
        for (const QString &qsSub : diskDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
            if (qsSub.startsWith(qsName))
                baStamp += ' ' + qsSub.toUtf8() + ' '
                           + readSysText(diskDir.filePath(qsSub + QStringLiteral("/size"))).toUtf8() + '\n';
    }
    const QDir labelDir(m_qsDevRoot + QStringLiteral("/disk/by-label"));
    // Every entry is included with its raw target, so a new label or a link moved to another
    // device both show.
    for (const QFileInfo &entry : labelDir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        baStamp += entry.fileName().toUtf8() + ' ' + entry.symLinkTarget().toUtf8() + '\n';
    return baStamp.toStdString();
}
