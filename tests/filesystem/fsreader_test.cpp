// The file-system reader against file systems made by mkfs.fat, mtools,
// mkfs.exfat and exfat-fuse, with the Sleuth Kit's fls and istat as the
// oracle; and against damaged and hostile volumes.
#include "FileSystem/cfatvolume.h"
#include "FileSystem/cexfatvolume.h"
#include "FileSystem/cfsreader.h"
#include "FileSystem/cpartitiontable.h"
#include "fsfixture.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

using namespace FsFixture;

namespace
{
QByteArray readAt(const QString &strPath, int64_t i64Offset, int64_t i64Length)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(i64Offset))
        return {};
    return f.read(i64Length);
}

void writeAt(const QString &strPath, int64_t i64Offset, const QByteArray &ba)
{
    QFile f(strPath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(i64Offset));
    ASSERT_EQ(f.write(ba), ba.size());
}

const SFsFile *findFile(const SFsVolume &v, const std::string &strPath)
{
    for (const SFsFile &f : v.vFiles)
        if (!f.bOrphan && (f.strFolder.empty() ? "" : f.strFolder + "/") + f.strName == strPath)
            return &f;
    return nullptr;
}

// The bytes a file's extents point to.
QByteArray extentBytes(const QString &strImage, const SFsFile &f)
{
    QByteArray ba;
    for (const SFsExtent &x : f.vExtents)
        ba += readAt(strImage, x.i64Offset, x.i64Length);
    return ba;
}

// The reader lists exactly what fls lists, with the same deleted flags,
// sizes and first sectors.
const SFsVolume *expectAsOracle(const QString &strImage, int64_t i64VolumeOffset, const SFsListing &sListing)
{
    const SFsVolume *pVolume = nullptr;
    for (const SFsVolume &v : sListing.vVolumes)
        if (v.i64Offset == i64VolumeOffset)
            pVolume = &v;
    EXPECT_NE(pVolume, nullptr) << dump(sListing);
    if (!pVolume)
        return nullptr;
    std::map<std::string, SEntry> mExpected;
    QString strOut;
    EXPECT_TRUE(oracle(strImage, i64VolumeOffset / 512, &mExpected, &strOut)) << strOut.toStdString();
    const std::map<std::string, SEntry> mGot = listed(*pVolume);
    const auto text = [](const std::map<std::string, SEntry> &m) {
        std::string str;
        for (const auto &p : m)
            str += p.first + (p.second.bDeleted ? " deleted" : "") + " size " + std::to_string(p.second.i64Size)
                   + " first " + std::to_string(p.second.i64FirstSector) + "\n";
        return str;
    };
    EXPECT_EQ(text(mGot), text(mExpected)) << dump(sListing);
    if (qEnvironmentVariableIsSet("TARNWICK_FS_DUMP"))
        std::cout << text(mExpected) << dump(sListing);
    return pVolume;
}

// The files of the test card (FsFixture::fillFat) came back byte for byte
// from their extents: live ones along their chains, the deleted one that no
// later file overwrote from its first cluster on.
void expectCardBytes(const QString &strDir, const QString &strImage, const SFsVolume &v)
{
    const QByteArray baA = readFile(strDir + "/a.bin"), baB = readFile(strDir + "/b.bin");
    for (const auto &c : std::vector<std::pair<std::string, QByteArray>>{
             {"DCIM/100MSDCF/DSC00001.ARW", baA}, {"DCIM/DSC00003.ARW", baA}, {"DCIM/100MSDCF/EMPTY.TXT", {}}}) {
        const SFsFile *f = findFile(v, c.first);
        ASSERT_NE(f, nullptr) << c.first;
        EXPECT_FALSE(f->bDeleted);
        EXPECT_TRUE(f->bExtentsWhole) << c.first;
        EXPECT_EQ(extentBytes(strImage, *f), c.second) << c.first;
        EXPECT_TRUE(f->sModified.bValid);
    }
    // Only DSC00003.ARW was written after the deletions: a deleted file not
    // whole any more lies under it.
    const SFsFile *pLater = findFile(v, "DCIM/DSC00003.ARW");
    ASSERT_NE(pLater, nullptr);
    for (const SFsFile &f : v.vFiles) {
        if (!f.bDeleted || f.bDirectory)
            continue;
        if (f.bExtentsWhole) {
            EXPECT_EQ(extentBytes(strImage, f), baB) << f.strFolder << "/" << f.strName;
            continue;
        }
        bool bUnder = false;
        for (const SFsExtent &x : pLater->vExtents)
            bUnder |= !f.vExtents.empty() && f.vExtents[0].i64Offset < x.i64Offset + x.i64Length
                      && x.i64Offset < f.vExtents[0].i64Offset + f.vExtents[0].i64Length;
        EXPECT_TRUE(bUnder) << f.strFolder << "/" << f.strName;
    }
}
} // namespace

bool anyNote(const SFsListing &s, const std::string &strPart);

// FAT12, FAT16 and FAT32 as mkfs.fat makes them, bare and in partitions.
// The checksum a GPT header and its entry array carry is the common CRC-32
// (reflected, polynomial 0xEDB88320, all ones in and out): its check values.
TEST(FsReaderTest, GptChecksumIsTheCommonCrc32)
{
    const struct
    {
        const char *pText;
        uint32_t u32Crc;
    } aCases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(CPartitionTable::mfCrc32(reinterpret_cast<const unsigned char *>(c.pText), int64_t(strlen(c.pText))),
                  c.u32Crc)
            << c.pText;
}

TEST(FsReaderTest, FatVolumesListAsTheSleuthKitSees)
{
    struct SCase
    {
        const char *pName;
        QString strMake; // %1 the image
        int64_t i64Offset;
        EFsKind eKind;
    };
    const std::vector<SCase> vCases = {
        {"FAT12", "\"$MKFS_FAT\" -C -F 12 '%1' 2048", 0, EFsKind::FAT12},
        {"FAT16", "\"$MKFS_FAT\" -C -F 16 -s 1 '%1' 8192", 0, EFsKind::FAT16},
        {"FAT32", "\"$MKFS_FAT\" -C -F 32 -s 1 '%1' 34000", 0, EFsKind::FAT32},
        // An SD card: one partition at 4 MiB.
        {"FAT32 in MBR",
         "truncate -s 40M '%1'; echo 'start=8192, type=c' | \"$SFDISK\" -q '%1';"
         " \"$MKFS_FAT\" -F 32 -s 1 --offset 8192 '%1' >/dev/null",
         4 << 20, EFsKind::FAT32},
        {"FAT16 in GPT",
         "truncate -s 12M '%1'; printf 'label: gpt\\nstart=2048, size=16384\\n' | \"$SFDISK\" -q '%1';"
         " \"$MKFS_FAT\" -F 16 -s 1 --offset 2048 '%1' 8192 >/dev/null",
         1 << 20, EFsKind::FAT16},
    };
    for (const SCase &c : vCases) {
        SCOPED_TRACE(c.pName);
        QTemporaryDir dir;
        const QString strImage = dir.filePath("card.img");
        QString strOut;
        ASSERT_TRUE(sh(c.strMake.arg(strImage) + " >/dev/null", &strOut)) << strOut.toStdString();
        ASSERT_TRUE(fillFat(dir.path(), strImage, c.i64Offset, &strOut)) << strOut.toStdString();
        SFsListing sListing;
        ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &sListing));
        ASSERT_EQ(sListing.vVolumes.size(), 1u) << dump(sListing);
        EXPECT_EQ(sListing.vVolumes[0].eKind, c.eKind) << dump(sListing);
        EXPECT_EQ(sListing.vPartitions.size(), c.i64Offset ? 1u : 0u);
        if (const SFsVolume *v = expectAsOracle(strImage, c.i64Offset, sListing))
            expectCardBytes(dir.path(), strImage, *v);
    }
}

// exFAT as mkfs.exfat makes it and exfat-fuse fills it, bare and as the one
// partition of a GPT disk.
TEST(FsReaderTest, ExfatVolumesListAsTheSleuthKitSees)
{
    QTemporaryDir dir;
    const QString strVolume = dir.filePath("volume.img");
    QString strOut;
    ASSERT_TRUE(sh(QString("truncate -s 8M '%1' && \"$MKFS_EXFAT\" '%1' >/dev/null").arg(strVolume), &strOut))
        << strOut.toStdString();
    const EMount eMount = fillExfat(dir.path(), strVolume, &strOut);
    if (eMount == EMount::Refused)
        GTEST_SKIP() << "the kernel refused a loop device or a FUSE mount: " << strOut.toStdString();
    ASSERT_EQ(eMount, EMount::Done) << strOut.toStdString();

    SFsListing sListing;
    ASSERT_TRUE(CFsReader::mfRead(strVolume.toStdString(), &sListing));
    ASSERT_EQ(sListing.vVolumes.size(), 1u) << dump(sListing);
    EXPECT_EQ(sListing.vVolumes[0].eKind, EFsKind::EXFAT);
    EXPECT_TRUE(sListing.vPartitions.empty());
    expectAsOracle(strVolume, 0, sListing);
    expectCardBytes(dir.path(), strVolume, sListing.vVolumes[0]);
    // exfat-fuse stores local time with its offset from UTC.
    const SFsFile *f = findFile(sListing.vVolumes[0], "DCIM/100MSDCF/DSC00001.ARW");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->sModified.bValid && f->sModified.bHasUtcOffset) << dump(sListing);
    const SFsFile *pName = findFile(sListing.vVolumes[0], "DCIM/100MSDCF/Long name 照片.jpg");
    ASSERT_NE(pName, nullptr) << dump(sListing);
    EXPECT_TRUE(pName->bDeleted);

    const QString strDisk = dir.filePath("disk.img");
    ASSERT_TRUE(
        sh(QString("truncate -s 10M '%1' && printf 'label: gpt\\nstart=2048, size=16384\\n' | \"$SFDISK\" -q '%1'"
                   " && dd if='%2' of='%1' bs=1M seek=1 conv=notrunc status=none")
               .arg(strDisk, strVolume),
           &strOut))
        << strOut.toStdString();
    ASSERT_TRUE(CFsReader::mfRead(strDisk.toStdString(), &sListing));
    ASSERT_EQ(sListing.vPartitions.size(), 1u) << dump(sListing);
    EXPECT_TRUE(sListing.vPartitions[0].bGpt);
    if (const SFsVolume *v = expectAsOracle(strDisk, 1 << 20, sListing))
        expectCardBytes(dir.path(), strDisk, *v);

    // A changed letter breaks the entry set's checksum: the set is skipped
    // with a note, its neighbours stay.
    QByteArray ba = readFile(strVolume);
    const int64_t i64Name = ba.indexOf(QByteArray("D\0S\0C\0\x30\0\x30\0\x30\0\x30\0\x31\0", 16));
    ASSERT_GT(i64Name, 0);
    ba[int(i64Name)] = 'X';
    ASSERT_TRUE(writeFile(strVolume, ba));
    ASSERT_TRUE(CFsReader::mfRead(strVolume.toStdString(), &sListing));
    EXPECT_EQ(findFile(sListing.vVolumes.at(0), "DCIM/100MSDCF/DSC00001.ARW"), nullptr);
    EXPECT_EQ(findFile(sListing.vVolumes.at(0), "DCIM/100MSDCF/XSC00001.ARW"), nullptr);
    EXPECT_NE(findFile(sListing.vVolumes.at(0), "DCIM/100MSDCF/EMPTY.TXT"), nullptr);
    EXPECT_TRUE(anyNote(sListing, "checksum")) << dump(sListing);

    // An allocation bitmap as long as 64 bits can say: noted, and nothing
    // overflows rounding it to clusters (the sanitizer build checks that).
    const SFsVolume &v = sListing.vVolumes.at(0);
    int64_t i64Bitmap = -1;
    for (int64_t i = v.i64DataOffset; i < v.i64DataOffset + v.i64ClusterSize * 4 && i64Bitmap < 0; i += 32)
        if (uchar(ba[int(i)]) == 0x81)
            i64Bitmap = i;
    ASSERT_GT(i64Bitmap, 0);
    ba.replace(int(i64Bitmap + 24), 8, QByteArray(8, '\xFF'));
    ASSERT_TRUE(writeFile(strVolume, ba));
    ASSERT_TRUE(CFsReader::mfRead(strVolume.toStdString(), &sListing));
    EXPECT_TRUE(anyNote(sListing, "allocation bitmap")) << dump(sListing);
    EXPECT_NE(findFile(sListing.vVolumes.at(0), "DCIM/100MSDCF/EMPTY.TXT"), nullptr);
}

// A quick format leaves the old folders in the data area: the reader finds
// them by their "." and ".." entries (FAT) or their checksummed entry sets
// (exFAT), lists what fls lists under $OrphanFiles, and the photo comes back
// whole from contiguous clusters.
TEST(FsReaderTest, QuickFormattedCardsGiveTheirOldFoldersBack)
{
    struct SCase
    {
        const char *pName;
        bool bExfat;
        const char *pSize;
        QString strFormat;
    };
    const std::vector<SCase> vCases = {
        {"FAT32", false, "34000K", "\"$MKFS_FAT\" -F 32 -s 1 '%1' >/dev/null"},
        {"FAT16", false, "8M", "\"$MKFS_FAT\" -F 16 -s 1 '%1' >/dev/null"},
        {"exFAT", true, "8M", "\"$MKFS_EXFAT\" '%1' >/dev/null"},
    };
    for (const SCase &c : vCases) {
        SCOPED_TRACE(c.pName);
        QTemporaryDir dir;
        const QString strImage = dir.filePath("card.img");
        QString strOut;
        ASSERT_TRUE(sh(QString("truncate -s %1 '%2' && ").arg(c.pSize, strImage) + c.strFormat.arg(strImage), &strOut))
            << strOut.toStdString();
        if (c.bExfat) {
            const EMount eMount = fillExfat(dir.path(), strImage, &strOut);
            if (eMount == EMount::Refused)
                GTEST_SKIP() << "the kernel refused a loop device or a FUSE mount: " << strOut.toStdString();
            ASSERT_EQ(eMount, EMount::Done) << strOut.toStdString();
        } else {
            ASSERT_TRUE(fillFat(dir.path(), strImage, 0, &strOut)) << strOut.toStdString();
        }
        ASSERT_TRUE(sh(c.strFormat.arg(strImage), &strOut)) << strOut.toStdString();

        SFsListing sListing;
        ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &sListing));
        const SFsVolume *v = expectAsOracle(strImage, 0, sListing);
        ASSERT_NE(v, nullptr);
        const SFsFile *pPhoto = nullptr;
        for (const SFsFile &f : v->vFiles) {
            EXPECT_TRUE(f.bOrphan && f.bDeleted) << f.strName;
            if (f.strName == "DSC00001.ARW")
                pPhoto = &f;
        }
        ASSERT_NE(pPhoto, nullptr) << dump(sListing);
        EXPECT_EQ(pPhoto->strFolder, "100MSDCF");
        EXPECT_TRUE(pPhoto->bExtentsWhole);
        EXPECT_EQ(extentBytes(strImage, *pPhoto), readFile(dir.filePath("a.bin")));
    }
}

// A damaged first boot sector: FAT32 falls back to the copy in sector 6,
// exFAT to its backup boot region; the listing is the same as before.
TEST(FsReaderTest, DamagedBootSectorsFallBackToTheBackup)
{
    for (bool bExfat : {false, true}) {
        SCOPED_TRACE(bExfat ? "exFAT" : "FAT32");
        QTemporaryDir dir;
        const QString strImage = dir.filePath("card.img");
        QString strOut;
        if (bExfat) {
            ASSERT_TRUE(sh(QString("truncate -s 8M '%1' && \"$MKFS_EXFAT\" '%1' >/dev/null").arg(strImage), &strOut));
            const EMount eMount = fillExfat(dir.path(), strImage, &strOut);
            if (eMount == EMount::Refused)
                GTEST_SKIP() << "the kernel refused a loop device or a FUSE mount: " << strOut.toStdString();
            ASSERT_EQ(eMount, EMount::Done) << strOut.toStdString();
        } else {
            ASSERT_TRUE(sh(QString("\"$MKFS_FAT\" -C -F 32 -s 1 '%1' 34000 >/dev/null").arg(strImage), &strOut));
            ASSERT_TRUE(fillFat(dir.path(), strImage, 0, &strOut)) << strOut.toStdString();
        }
        SFsListing sBefore, sAfter;
        ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &sBefore));
        ASSERT_EQ(sBefore.vVolumes.size(), 1u);
        EXPECT_FALSE(sBefore.vVolumes[0].bBackupBoot);
        // exFAT: one changed byte breaks the boot region's checksum; FAT:
        // the sector is wiped.
        if (bExfat)
            writeAt(strImage, 100, QByteArray(1, '\x5A'));
        else
            writeAt(strImage, 0, QByteArray(512, '\0'));
        ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &sAfter));
        ASSERT_EQ(sAfter.vVolumes.size(), 1u) << dump(sAfter);
        EXPECT_TRUE(sAfter.vVolumes[0].bBackupBoot);
        EXPECT_EQ(listed(sAfter.vVolumes[0]).size(), listed(sBefore.vVolumes[0]).size());
        expectCardBytes(dir.path(), strImage, sAfter.vVolumes[0]);
        // With both copies gone there is no volume, and a note says so.
        writeAt(strImage, 0, QByteArray(512, '\0'));
        writeAt(strImage, bExfat ? 12 * 512 : 6 * 512, QByteArray(512, '\0'));
        ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &sAfter));
        EXPECT_TRUE(sAfter.vVolumes.empty()) << dump(sAfter);
        EXPECT_FALSE(sAfter.vNotes.empty());
    }
}

namespace
{
void putLe(QByteArray &ba, int64_t i64At, uint64_t u, int i32Bytes)
{
    for (int i = 0; i < i32Bytes; ++i)
        ba[int(i64At + i)] = char((u >> (8 * i)) & 0xFF);
}
uint32_t getLe(const QByteArray &ba, int64_t i64At, int i32Bytes)
{
    uint32_t u = 0;
    for (int i = i32Bytes - 1; i >= 0; --i)
        u = u << 8 | uchar(ba[int(i64At + i)]);
    return u;
}
} // namespace

bool anyNote(const SFsListing &s, const std::string &strPart)
{
    for (const SFsNote &n : s.vNotes)
        if (n.strText.find(strPart) != std::string::npos)
            return true;
    for (const SFsVolume &v : s.vVolumes)
        for (const SFsNote &n : v.vNotes)
            if (n.strText.find(strPart) != std::string::npos)
                return true;
    return false;
}

namespace
{
// Every extent of every file lies inside the source, and live files' extents
// never add up to more than their size.
void expectBounded(const SFsListing &s, int64_t i64SourceSize)
{
    for (const SFsVolume &v : s.vVolumes)
        for (const SFsFile &f : v.vFiles) {
            int64_t i64Sum = 0;
            for (const SFsExtent &x : f.vExtents) {
                EXPECT_GE(x.i64Offset, 0);
                EXPECT_GT(x.i64Length, 0);
                EXPECT_LE(x.i64Offset + x.i64Length, i64SourceSize) << f.strName;
                i64Sum += x.i64Length;
            }
            EXPECT_LE(i64Sum, f.i64Size) << f.strName;
            EXPECT_EQ(f.strName.find('/'), std::string::npos);
            EXPECT_EQ(f.strName.find('\0'), std::string::npos);
        }
}
} // namespace

// Damage to a real FAT32 card, one kind at a time: the reader keeps to the
// source, says what it skipped, and lists what it still can.
TEST(FsReaderTest, DamagedFatStructuresAreSkippedWithANote)
{
    QTemporaryDir dir;
    const QString strBase = dir.filePath("base.img");
    QString strOut;
    ASSERT_TRUE(sh(QString("\"$MKFS_FAT\" -C -F 32 -s 1 '%1' 34000 >/dev/null").arg(strBase), &strOut));
    ASSERT_TRUE(fillFat(dir.path(), strBase, 0, &strOut)) << strOut.toStdString();
    const QByteArray baBase = readFile(strBase);
    SFsListing sBase;
    ASSERT_TRUE(CFsReader::mfRead(strBase.toStdString(), &sBase));
    const SFsVolume &v = sBase.vVolumes.at(0);
    const int64_t i64Fat = int64_t(getLe(baBase, 14, 2)) * 512;
    const SFsFile *pPhoto = findFile(v, "DCIM/100MSDCF/DSC00001.ARW");
    const SFsFile *pLater = findFile(v, "DCIM/DSC00003.ARW");
    const SFsFile *pFolder = findFile(v, "DCIM/100MSDCF");
    const SFsFile *pDcim = findFile(v, "DCIM");
    ASSERT_TRUE(pPhoto && pLater && pFolder && pDcim);
    const uint32_t u32Photo = pPhoto->u32FirstCluster;
    const int64_t i64PhotoEntry = baBase.indexOf("DSC00001ARW");
    const int64_t i64LaterEntry = baBase.indexOf("DSC00003ARW");
    const int64_t i64FolderAt = v.i64DataOffset + int64_t(pFolder->u32FirstCluster - 2) * v.i64ClusterSize;
    ASSERT_GT(i64PhotoEntry, 0);
    ASSERT_GT(i64LaterEntry, 0);

    // A free slot of the photo folder that becomes a directory entry
    // pointing at u32Cluster.
    const auto addDirectory = [&](QByteArray &ba, const char *pName, uint32_t u32Cluster) {
        int64_t i64Slot = i64FolderAt;
        while (ba.at(int(i64Slot)) != 0)
            i64Slot += 32;
        QByteArray e(32, '\0');
        e.replace(0, 11, pName);
        e[11] = 0x10;
        putLe(e, 20, u32Cluster >> 16, 2);
        putLe(e, 26, u32Cluster & 0xFFFF, 2);
        ba.replace(int(i64Slot), 32, e);
    };
    struct SCase
    {
        const char *pName;
        std::function<void(QByteArray &)> fnDamage;
        const char *pNote; // a part of the note expected
        std::function<void(const SFsListing &)> fnCheck;
    };
    const std::vector<SCase> vCases = {
        {"cluster size 0 in both boot sectors", [](QByteArray &ba) { ba[13] = 0, ba[6 * 512 + 13] = 0; },
         "impossible cluster size", [](const SFsListing &s) { EXPECT_TRUE(s.vVolumes.empty()); }},
        {"FATs longer than the volume",
         [](QByteArray &ba) { putLe(ba, 36, 0x10000000, 4), putLe(ba, 6 * 512 + 36, 0x10000000, 4); },
         "longer than the volume", [](const SFsListing &s) { EXPECT_TRUE(s.vVolumes.empty()); }},
        {"a chain that loops", [&](QByteArray &ba) { putLe(ba, i64Fat + 4 * (u32Photo + 5), u32Photo + 1, 4); },
         "a loop",
         [&](const SFsListing &s) {
             const SFsFile *f = findFile(s.vVolumes.at(0), "DCIM/100MSDCF/DSC00001.ARW");
             ASSERT_NE(f, nullptr);
             EXPECT_FALSE(f->bExtentsWhole);
             ASSERT_EQ(f->vExtents.size(), 1u);
             EXPECT_EQ(f->vExtents[0].i64Length, 6 * v.i64ClusterSize);
         }},
        {"a chain that leaves the volume", [&](QByteArray &ba) { putLe(ba, i64Fat + 4 * u32Photo, 0x0FFFFFF0, 4); },
         "leaves the volume", nullptr},
        {"two files claiming the same clusters",
         [&](QByteArray &ba) {
             putLe(ba, i64LaterEntry + 20, u32Photo >> 16, 2);
             putLe(ba, i64LaterEntry + 26, u32Photo & 0xFFFF, 2);
         },
         "already belongs",
         [&](const SFsListing &s) {
             const SFsFile *a = findFile(s.vVolumes.at(0), "DCIM/100MSDCF/DSC00001.ARW");
             const SFsFile *b = findFile(s.vVolumes.at(0), "DCIM/DSC00003.ARW");
             ASSERT_TRUE(a && b);
             EXPECT_NE(a->bExtentsWhole, b->bExtentsWhole); // the first one listed keeps them
         }},
        {"a size beyond the source", [&](QByteArray &ba) { putLe(ba, i64PhotoEntry + 28, 0xFFFFFFF0u, 4); },
         "beyond the volume",
         [&](const SFsListing &s) {
             const SFsFile *f = findFile(s.vVolumes.at(0), "DCIM/100MSDCF/DSC00001.ARW");
             ASSERT_NE(f, nullptr);
             EXPECT_FALSE(f->bExtentsWhole);
         }},
        {"directories that contain themselves and their parent",
         [&](QByteArray &ba) {
             addDirectory(ba, "SELF       ", pFolder->u32FirstCluster);
             addDirectory(ba, "UP         ", pDcim->u32FirstCluster);
         },
         "already in use",
         [&](const SFsListing &s) {
             EXPECT_EQ(s.vVolumes.at(0).vFiles.size(), v.vFiles.size() + 2);
             EXPECT_NE(findFile(s.vVolumes.at(0), "DCIM/100MSDCF/SELF"), nullptr);
             EXPECT_EQ(findFile(s.vVolumes.at(0), "DCIM/100MSDCF/SELF/DSC00001.ARW"), nullptr);
         }},
    };
    for (const SCase &c : vCases) {
        SCOPED_TRACE(c.pName);
        QByteArray ba = baBase;
        c.fnDamage(ba);
        const QString strImage = dir.filePath("damaged.img");
        ASSERT_TRUE(writeFile(strImage, ba));
        SFsListing s;
        ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &s));
        EXPECT_TRUE(anyNote(s, c.pNote)) << dump(s);
        expectBounded(s, ba.size());
        if (c.fnCheck)
            c.fnCheck(s);
    }
}

// Long names as they may be found: a broken checksum gives the short name
// (marked), unpaired surrogates and '/' become U+FFFD (marked), ".." is kept
// (marked). Nothing the reader hands back carries '/' or NUL.
TEST(FsReaderTest, BrokenLongNamesAreMarked)
{
    QTemporaryDir dir;
    const QString strImage = dir.filePath("card.img");
    QString strOut;
    ASSERT_TRUE(
        sh(QString("\"$MKFS_FAT\" -C -F 12 '%1' 2048 >/dev/null && echo x > '%2/x' && for n in "
                   "checkbadname surrogatename slashedname dotdotname; do \"$MCOPY\" -i '%1' '%2/x' \"::$n.jpg\"; done")
               .arg(strImage, dir.path()),
           &strOut))
        << strOut.toStdString();
    QByteArray ba = readFile(strImage);
    // The first long-name entry of each file holds its first five letters.
    const auto longEntry = [&](const char *pStart) {
        QByteArray baUnits;
        for (const char *p = pStart; *p; ++p)
            baUnits += QByteArray(p, 1) + '\0';
        return ba.indexOf(baUnits) - 1;
    };
    const int64_t i64Check = longEntry("check"), i64Surrogate = longEntry("surro"), i64Slash = longEntry("slash"),
                  i64Dots = longEntry("dotdo");
    ASSERT_TRUE(i64Check > 0 && i64Surrogate > 0 && i64Slash > 0 && i64Dots > 0);
    ba[int(i64Check + 13)] = char(ba[int(i64Check + 13)] ^ 0x55);
    putLe(ba, i64Surrogate + 3, 0xD800, 2); // a high surrogate with no low one after it
    putLe(ba, i64Slash + 5, '/', 2);
    putLe(ba, i64Dots + 1, '.', 2);
    putLe(ba, i64Dots + 3, '.', 2);
    putLe(ba, i64Dots + 5, 0, 2);
    ASSERT_TRUE(writeFile(strImage, ba));

    SFsListing s;
    ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &s));
    ASSERT_EQ(s.vVolumes.size(), 1u);
    std::map<std::string, uint32_t> mNames;
    for (const SFsFile &f : s.vVolumes[0].vFiles)
        mNames[f.strName] = f.u32NameFlags;
    const std::map<std::string, uint32_t> mExpected = {
        {"CHECKB~1.JPG", NAME_LONG_DROPPED},
        {"s\xEF\xBF\xBDrrogatename.jpg", NAME_REPLACED},
        {"sl\xEF\xBF\xBDshedname.jpg", NAME_REPLACED},
        {"..", NAME_DOTS},
    };
    EXPECT_EQ(mNames, mExpected) << dump(s);
    expectBounded(s, ba.size());
}

// Partition tables that point outside the source, hold nothing or chain
// their logical partitions in a loop.
TEST(FsReaderTest, PartitionTablesThatPointOutsideTheSourceAreClipped)
{
    QTemporaryDir dir;
    const QString strImage = dir.filePath("disk.img");
    QString strOut;
    // A FAT16 volume at 1 MiB, as the only real partition.
    ASSERT_TRUE(sh(QString("truncate -s 10M '%1' && printf 'start=2048, size=16384, type=6\\n' | \"$SFDISK\" -q '%1'"
                           " && \"$MKFS_FAT\" -F 16 -s 1 --offset 2048 '%1' 8192 >/dev/null")
                       .arg(strImage),
                   &strOut))
        << strOut.toStdString();
    QByteArray ba = readFile(strImage);
    const auto entry = [&](int i, uint32_t u32Type, uint32_t u32Start, uint32_t u32Sectors) {
        ba[446 + 16 * i + 4] = char(u32Type);
        putLe(ba, 446 + 16 * i + 8, u32Start, 4);
        putLe(ba, 446 + 16 * i + 12, u32Sectors, 4);
    };
    entry(1, 0x0C, 0xFFFFFF00u, 100);  // starts past the end
    entry(2, 0x0C, 2048, 0xFFFFFFFFu); // the same volume, ending far past the end
    entry(3, 0x05, 18432, 2048);       // an extended partition whose record points back at itself
    QByteArray baEbr(512, '\0');
    baEbr[510] = char(0x55);
    baEbr[511] = char(0xAA);
    putLe(baEbr, 462 + 4, 0x05, 1);
    putLe(baEbr, 462 + 8, 0, 4);
    ba.replace(18432 * 512, 512, baEbr);
    ASSERT_TRUE(writeFile(strImage, ba));

    SFsListing s;
    ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &s));
    ASSERT_EQ(s.vPartitions.size(), 2u) << dump(s);
    EXPECT_EQ(s.vPartitions[1].i64Offset + s.vPartitions[1].i64Length, ba.size());
    EXPECT_EQ(s.vVolumes.size(), 2u) << dump(s);
    EXPECT_TRUE(anyNote(s, "starts outside the source")) << dump(s);
    EXPECT_TRUE(anyNote(s, "clipped")) << dump(s);
    EXPECT_TRUE(anyNote(s, "points backwards")) << dump(s);
    expectBounded(s, ba.size());
}

// A volume whose every cluster looks like a lost directory full of deleted
// entries: the listing stops at its limit with a note instead of growing
// with the bytes.
TEST(FsReaderTest, AMillionEntriesStopAtTheLimit)
{
    QTemporaryDir dir;
    const QString strImage = dir.filePath("card.img");
    QString strOut;
    ASSERT_TRUE(sh(QString("\"$MKFS_FAT\" -C -F 32 -s 1 '%1' 40000 >/dev/null").arg(strImage), &strOut));
    SFsListing s;
    ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &s));
    const SFsVolume v = s.vVolumes.at(0);
    QByteArray ba = readFile(strImage);
    QByteArray baCluster(int(v.i64ClusterSize), '\0');
    for (int i = 0; i < baCluster.size(); i += 32) {
        baCluster.replace(i, 11, "\xE5OST    JPG");
        baCluster[i + 11] = 0x20;
        putLe(baCluster, i + 28, 1000, 4);
    }
    for (uint32_t c = 3; c < v.u32ClusterCount + 2; ++c) {
        baCluster.replace(0, 11, ".          ");
        baCluster.replace(32, 11, "..         ");
        baCluster[11] = baCluster[32 + 11] = 0x10;
        putLe(baCluster, 26, c, 2);
        putLe(baCluster, 20, c >> 16, 2);
        ba.replace(int(v.i64DataOffset + int64_t(c - 2) * v.i64ClusterSize), baCluster.size(), baCluster);
    }
    ASSERT_TRUE(writeFile(strImage, ba));
    ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &s));
    ASSERT_EQ(s.vVolumes.size(), 1u);
    const int64_t i64Entries = int64_t(v.u32ClusterCount - 1) * (v.i64ClusterSize / 32 - 2);
    EXPECT_GT(i64Entries, CFatVolume::MAX_FILES);
    EXPECT_EQ(int64_t(s.vVolumes[0].vFiles.size()), CFatVolume::MAX_FILES);
    EXPECT_TRUE(anyNote(s, "the rest skipped"));
    EXPECT_LE(s.vVolumes[0].vNotes.size(), size_t(CFatVolume::MAX_NOTES) + 1);
}

// A wiped FAT16 root directory: its folders are found as lost ones, and
// their files keep the chains the FAT still holds (DSC00003.ARW lies in two
// pieces, around the clusters of a file deleted before it was written).
TEST(FsReaderTest, AWipedRootLeavesItsFoldersWithTheirChains)
{
    QTemporaryDir dir;
    const QString strImage = dir.filePath("card.img");
    QString strOut;
    ASSERT_TRUE(sh(QString("\"$MKFS_FAT\" -C -F 16 -s 1 '%1' 8192 >/dev/null").arg(strImage), &strOut));
    ASSERT_TRUE(fillFat(dir.path(), strImage, 0, &strOut)) << strOut.toStdString();
    QByteArray ba = readFile(strImage);
    const int64_t i64Root = (int64_t(getLe(ba, 14, 2)) + int64_t(ba[16]) * getLe(ba, 22, 2)) * 512;
    ba.replace(int(i64Root), int(getLe(ba, 17, 2)) * 32, QByteArray(int(getLe(ba, 17, 2)) * 32, '\0'));
    ASSERT_TRUE(writeFile(strImage, ba));

    // fls looks for lost folders only in clusters the FAT calls free, and
    // lists nothing here; the reader looks wherever no live file is.
    SFsListing s;
    ASSERT_TRUE(CFsReader::mfRead(strImage.toStdString(), &s));
    ASSERT_EQ(s.vVolumes.size(), 1u);
    const SFsVolume *v = &s.vVolumes[0];
    std::string strPaths;
    for (const auto &p : listed(*v))
        strPaths += p.first + "\n";
    EXPECT_EQ(strPaths, "$OrphanFiles/100MSDCF\n$OrphanFiles/100MSDCF/DSC00001.ARW\n$OrphanFiles/100MSDCF/EMPTY.TXT\n"
                        "$OrphanFiles/100MSDCF/Long name photo.jpg\n$OrphanFiles/100MSDCF/_SC00002.JPG\n"
                        "$OrphanFiles/DSC00003.ARW\n$OrphanFiles/_LD\n");
    const SFsFile *pLater = nullptr;
    for (const SFsFile &f : v->vFiles)
        if (f.strName == "DSC00003.ARW")
            pLater = &f;
    ASSERT_NE(pLater, nullptr) << dump(s);
    EXPECT_TRUE(pLater->bOrphan);
    EXPECT_EQ(pLater->vExtents.size(), 2u) << dump(s);
    EXPECT_EQ(extentBytes(strImage, *pLater), readFile(dir.filePath("a.bin")));
}
