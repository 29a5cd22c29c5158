/*
 * Lists each disk and its volumes as an aligned table of name, path, size and free space on the
 * output stream, and fails with a note on rights when nothing can be opened. A disk row shows its
 * size only when the disk has a path of its own, and never shows free space.
 */
#include "clicommands.h"

#include "SelectUi/gettaskinfo.h"

#include <QString>
#include <QVector>

int CCliDisks::mfRun()
{
    GetTaskInfo getTaskInfo;
    const QVector<SDiskInfo> qvDisks = getTaskInfo.mfGetDiskInfo();
    // Bytes become binary gigabytes with three decimals: 1610612736 / 2^30 gives "1.500G".
    auto gib = [](int64_t i64) { return QString::asprintf("%0.3fG", double(i64) / double(1LL << 30)); };
    int iDevices = 0;
    // A negative field width pads on the right (left-aligned), a positive one on the left, so
    // names and paths line up left and sizes right.
    m_out << QString("%1  %2  %3  %4\n").arg("name", -28).arg("path", -22).arg("size", 12).arg("free", 12);
    for (const SDiskInfo &sDisk : qvDisks) {
        // A disk with neither a path nor volumes gives no row at all.
        if (!sDisk.strPath.empty() || !sDisk.qlPartitions.isEmpty()) {
            m_out << QString("%1  %2  %3  %4\n")
                         .arg(QString::fromStdString(sDisk.strName), -28)
                         .arg(QString::fromStdString(sDisk.strPath), -22)
                         .arg(sDisk.strPath.empty() ? QString() : gib(sDisk.i64TotalSize), 12)
                         .arg(QString(), 12);
            // A disk counts as openable only when it has a path, while each volume always counts,
            // so a disk seen only through its volumes still gives a non-zero total.
            iDevices += sDisk.strPath.empty() ? 0 : 1;
        }
        for (const SDiskInfo &sVolume : sDisk.qlPartitions) {
            m_out << QString("  %1  %2  %3  %4\n")
                         .arg(QString::fromStdString(sVolume.strName), -26)
                         .arg(QString::fromStdString(sVolume.strPath), -22)
                         .arg(gib(sVolume.i64TotalSize), 12)
                         .arg(gib(sVolume.i64FreeSize), 12);
            ++iDevices;
        }
    }
    if (iDevices == 0) {
        m_err << "tarnwick-cli: no disk or volume can be opened for reading; reading disks needs administrator "
                 "rights (root, or membership of the disk group)\n";
        return g_i32ExitFailed;
    }
    return g_i32ExitOk;
}
