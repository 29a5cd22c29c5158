/*
 * Builds a sys, dev and mountinfo layout inside a QTemporaryDir that is deleted with the object,
 * so CLinuxDiskQueries can be pointed at it in place of the real paths. Each helper writes plain
 * files: disk() and partition() write the size, removable, block size, partition number and
 * major:minor files under sys/block plus an empty node under dev, and label() adds a relative
 * symlink under dev/disk/by-label. remove() deletes a disk's sys/block directory and its dev
 * nodes, so a later enumeration sees the disk gone.
 */
#pragma once
// A /sys, /dev and mountinfo laid out as Linux lays them out, with regular
// files standing in for device nodes, for the Linux disk queries.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class FakeLinuxTree
{
public:
    FakeLinuxTree()
    {
        m_qsRoot = m_dir.path();
        // The mount point's name contains a space, so mountinfo must escape it as \040.
        QDir(m_qsRoot).mkpath(QStringLiteral("mnt/My Photos"));
    }
    QString sys() const { return m_qsRoot + "/sys"; }
    QString dev() const { return m_qsRoot + "/dev"; }
    QString mountInfo() const { return m_qsRoot + "/mountinfo"; }
    QString mountPoint() const { return m_qsRoot + "/mnt/My Photos"; }

    void write(const QString &qsRelative, const QByteArray &baText)
    {
        const QString qsPath = m_qsRoot + "/" + qsRelative;
        // Creates missing parent directories first, so any nested path can be written in one call.
        QDir().mkpath(QFileInfo(qsPath).path());
        QFile file(qsPath);
        // ASSERT_TRUE in a void function ends the helper early on failure; the calling test then
        // goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(baText);
    }
    // With bNode false no dev node is written, so the disk is listed in sysfs but cannot be
    // opened.
    void disk(const QString &qsName, qint64 i64Sectors, bool bRemovable, bool bNode = true, int i32BlockSize = 512)
    {
        write("sys/block/" + qsName + "/size", QByteArray::number(i64Sectors) + "\n");
        write("sys/block/" + qsName + "/removable", bRemovable ? "1\n" : "0\n");
        write("sys/block/" + qsName + "/queue/logical_block_size", QByteArray::number(i32BlockSize) + "\n");
        if (bNode)
            write("dev/" + qsName, QByteArray());
    }
    void partition(const QString &qsDisk, const QString &qsName, int i32Number, qint64 i64Sectors,
                   const QByteArray &baDev)
    {
        write("sys/block/" + qsDisk + "/" + qsName + "/partition", QByteArray::number(i32Number) + "\n");
        write("sys/block/" + qsDisk + "/" + qsName + "/size", QByteArray::number(i64Sectors) + "\n");
        write("sys/block/" + qsDisk + "/" + qsName + "/dev", baDev + "\n");
        write("dev/" + qsName, QByteArray());
    }
    void label(const QString &qsEscaped, const QString &qsTarget)
    {
        QDir().mkpath(dev() + "/disk/by-label");
        // From dev/disk/by-label, "../../" leads back to dev, so the link resolves to
        // dev/<qsTarget>.
        ASSERT_TRUE(QFile::link("../../" + qsTarget, dev() + "/disk/by-label/" + qsEscaped));
    }

    // Takes a disk away with its partitions, as when a card is pulled out.
    void remove(const QString &qsName)
    {
        ASSERT_TRUE(QDir(sys() + "/block/" + qsName).removeRecursively());
        // Matches by prefix, so removing "sda" would also remove nodes such as "sdaa".
        for (const QString &qsNode : QDir(dev()).entryList({qsName + "*"}, QDir::Files))
            ASSERT_TRUE(QFile::remove(dev() + "/" + qsNode));
    }

private:
    QTemporaryDir m_dir;
    QString m_qsRoot;
};
