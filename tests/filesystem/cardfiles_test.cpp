// The card's own files end to end: FAT32 and exFAT cards written by the real
// tools with ARW files and a camera JPEG, some deleted, one fragmented, some
// whose clusters were reused by other bytes; tarnwick-cli scans each, lists
// its files with their verdicts and exports those proved whole under their
// names and times. And the names that come from the card cannot lead anywhere
// outside the chosen folder.

#include "arwfixture.h"
#include "fsfixture.h"

#include "CardFiles/ccardfilechecker.h"
#include "CardFiles/ccardfilewriter.h"
#include "FileSystem/cfsreader.h"
#include "FileSystem/cfssource.h"
#include "Save/ccardfiletable.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace ArwFixture;
using namespace FsFixture;

namespace
{
SRun cli(const QString &strWork, const QStringList &qlArgs)
{
    return run(TARNWICK_CLI, QStringList{"--workdir", strWork} + qlArgs);
}

bool save(const QString &strPath, const QByteArray &ba)
{
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly) && f.write(ba) == ba.size();
}

// Card path -> the JSON line 'files --json' gave for it.
std::map<QString, QJsonObject> filesByPath(const QByteArray &baOut)
{
    std::map<QString, QJsonObject> map;
    for (const QByteArray &baLine : baOut.split('\n'))
        if (!baLine.isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(baLine).object();
            map[o.value("path").toString()] = o;
        }
    return map;
}

// Relative path -> bytes of every file under strDir.
std::map<QString, QByteArray> tree(const QString &strDir)
{
    std::map<QString, QByteArray> map;
    QDirIterator it(strDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        map[QDir(strDir).relativeFilePath(strPath)] = fileBytes(strPath);
    }
    return map;
}

const SFsFile *fileNamed(const SFsListing &s, const std::string &strName)
{
    for (const SFsVolume &v : s.vVolumes)
        for (const SFsFile &f : v.vFiles)
            if (f.strName == strName)
                return &f;
    return nullptr;
}

// Overwrites 64 KiB in the middle of the file's bytes on the card, as a
// later file that took over its freed clusters would.
bool reuseClusters(const QString &strImage, const SFsFile &f)
{
    if (f.vExtents.empty() || f.vExtents[0].i64Length < 3 * 65536)
        return false;
    QFile image(strImage);
    return image.open(QIODevice::ReadWrite) && image.seek(f.vExtents[0].i64Offset + f.vExtents[0].i64Length / 2)
           && image.write(QByteArray(65536, 'z')) == 65536;
}

class CardFiles : public ::testing::Test
{
protected:
    // Six raw files and a camera JPEG, all dated 2024-05-06 07:08:10 (FAT
    // keeps even seconds).
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (int i = 1; i <= 6; ++i) {
            const QByteArray ba = i % 2 ? codedArw(700 + uint32_t(i)).baData
                                        : arwFile(700 + uint32_t(i), (i == 6 ? 900 : 600) * 1024).baData;
            m_mapOriginal[QString("DSC0000%1.ARW").arg(i)] = ba;
        }
        m_mapOriginal["DSC00007.JPG"] = jpeg(JpegKind::Exif, 1600, 1200, 77);
        for (const auto &kv : m_mapOriginal)
            ASSERT_TRUE(save(m_dir.filePath(kv.first), kv.second));
        m_strImage = m_dir.filePath("card.img");
    }

    // The paths written under strTo, each checked: nothing under a camera
    // name with other bytes than that file's, every file with the card's time.
    std::vector<QString> writtenAsOnTheCard(const QString &strTo)
    {
        std::vector<QString> vWritten;
        for (const auto &kv : tree(strTo)) {
            SCOPED_TRACE(kv.first.toStdString());
            vWritten.push_back(kv.first);
            const QString strName = QFileInfo(kv.first).fileName();
            EXPECT_EQ(m_mapOriginal.count(strName), 1u);
            if (m_mapOriginal.count(strName)) {
                EXPECT_EQ(kv.second, m_mapOriginal.at(strName));
            }
            EXPECT_EQ(QFileInfo(strTo + "/" + kv.first).lastModified(),
                      QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10), Qt::LocalTime));
        }
        return vWritten;
    }

    QString m_strImage;
    std::map<QString, QByteArray> m_mapOriginal;
    QTemporaryDir m_dir;
};
} // namespace

// DSC00004.ARW deleted so that DSC00006.ARW, copied later, is split over its
// gap and the free space left; then DSC00002.ARW deleted with its clusters
// intact, DSC00003.ARW and the JPEG deleted and their clusters reused.
TEST_F(CardFiles, ProvedFilesComeBackUnderTheirNamesAndTimesAndNoOthers)
{
    QString strOut;
    // A filler leaves less free room than DSC00006.ARW needs, so that it takes
    // the gap of DSC00004.ARW and the rest after the filler.
    ASSERT_TRUE(
        sh(QString("cd '%1' && \"$MKFS_FAT\" -C -F 32 -s 1 card.img 40000 >/dev/null\n"
                   "touch -d '2024-05-06 07:08:10' *.ARW *.JPG\n"
                   "\"$MMD\" -i card.img ::DCIM ::DCIM/100MSDCF\n"
                   "for f in DSC00001.ARW DSC00002.ARW DSC00003.ARW DSC00004.ARW DSC00005.ARW DSC00007.JPG; do\n"
                   "  \"$MCOPY\" -m -i card.img \"$f\" ::DCIM/100MSDCF/; done\n"
                   "free=$(\"$(dirname \"$MCOPY\")/mdir\" -i card.img :: | sed -n 's/ *\\([0-9 ]*\\) bytes free/\\1/p' "
                   "| tr -d ' ')\n"
                   "four=$(stat -c %s DSC00004.ARW); six=$(stat -c %s DSC00006.ARW)\n"
                   "head -c $(( free - (six - four / 2 + 1024) )) /dev/zero > FILL.BIN\n"
                   "\"$MCOPY\" -i card.img FILL.BIN ::\n"
                   "\"$MDEL\" -i card.img ::DCIM/100MSDCF/DSC00004.ARW\n"
                   "\"$MCOPY\" -m -i card.img DSC00006.ARW ::DCIM/100MSDCF/\n"
                   "\"$MDEL\" -i card.img ::DCIM/100MSDCF/DSC00002.ARW ::DCIM/100MSDCF/DSC00003.ARW "
                   "::DCIM/100MSDCF/DSC00007.JPG\n")
               .arg(m_dir.path()),
           &strOut))
        << strOut.toStdString();
    SFsListing sListing;
    ASSERT_TRUE(CFsReader::mfRead(m_strImage.toStdString(), &sListing));
    const SFsFile *pSplit = fileNamed(sListing, "DSC00006.ARW");
    ASSERT_NE(pSplit, nullptr);
    ASSERT_GE(pSplit->vExtents.size(), 2u) << "the late file should lie in pieces";
    const SFsFile *pReusedArw = fileNamed(sListing, "_SC00003.ARW");
    const SFsFile *pReusedJpeg = fileNamed(sListing, "_SC00007.JPG");
    ASSERT_TRUE(pReusedArw && pReusedJpeg) << dump(sListing);
    ASSERT_TRUE(reuseClusters(m_strImage, *pReusedArw));
    ASSERT_TRUE(reuseClusters(m_strImage, *pReusedJpeg));

    const QString strWork = m_dir.filePath("work");
    ASSERT_EQ(cli(strWork, {"scan", m_strImage}).iExit, 0);
    // Before the card's files are read, no find has a card name.
    const SRun before = cli(strWork, {"list", "--json"});
    ASSERT_EQ(before.iExit, 0);
    EXPECT_TRUE(QJsonDocument::fromJson(before.baOut.split('\n').first()).object().value("name").isNull());
    const SRun files = cli(strWork, {"files", "--json"});
    ASSERT_EQ(files.iExit, 0) << files.baErr.toStdString();
    const std::map<QString, QJsonObject> mapFiles = filesByPath(files.baOut);
    const std::map<QString, const char *> mapVerdicts = {
        {"DCIM/100MSDCF/DSC00001.ARW", "whole"},   {"DCIM/100MSDCF/DSC00002.ARW", "whole"},
        {"DCIM/100MSDCF/DSC00003.ARW", "damaged"}, {"DCIM/100MSDCF/DSC00005.ARW", "whole"},
        {"DCIM/100MSDCF/DSC00006.ARW", "whole"},   {"DCIM/100MSDCF/DSC00007.JPG", "damaged"}};
    for (const auto &kv : mapVerdicts) {
        SCOPED_TRACE(kv.first.toStdString());
        ASSERT_EQ(mapFiles.count(kv.first), 1u) << files.baOut.toStdString();
        const QJsonObject o = mapFiles.at(kv.first);
        EXPECT_EQ(o.value("verdict").toString(), kv.second);
        EXPECT_EQ(o.value("why").isNull(), std::string(kv.second) == "whole");
        EXPECT_EQ(o.value("modified").toString(), "2024-05-06T07:08:10");
        EXPECT_EQ(o.value("name_guessed").toBool(), o.value("deleted").toBool());
        // A file proved whole holds the finds of its two pictures.
        if (std::string(kv.second) == "whole" && kv.first.endsWith(".ARW")) {
            EXPECT_EQ(o.value("finds").toArray().size(), 2);
        }
    }
    // A file in one piece where the scan proved its raw file is not read
    // again; the split one is.
    EXPECT_EQ(mapFiles.at("DCIM/100MSDCF/DSC00001.ARW").value("proved_by").toString(), "scan");
    EXPECT_EQ(mapFiles.at("DCIM/100MSDCF/DSC00006.ARW").value("proved_by").toString(), "reading");
    EXPECT_TRUE(mapFiles.at("DCIM/100MSDCF/DSC00003.ARW").value("proved_by").isNull());

    // The reading is kept: each find names the file proved whole that holds
    // it, and no find is given the name of a file that failed its check.
    std::map<int, QString> mapFindFile;
    for (const auto &kv : mapFiles)
        if (kv.second.value("verdict").toString() == "whole")
            for (const QJsonValue &v : kv.second.value("finds").toArray())
                mapFindFile[v.toInt()] = kv.first;
    EXPECT_GE(mapFindFile.size(), 8u);
    const SRun list = cli(strWork, {"list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();
    for (const QByteArray &baLine : list.baOut.split('\n')) {
        if (baLine.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(baLine).object();
        const int i32Id = o.value("id").toInt();
        SCOPED_TRACE(i32Id);
        if (!mapFindFile.count(i32Id)) {
            EXPECT_TRUE(o.value("path").isNull() && o.value("name").isNull() && o.value("deleted").isNull());
            continue;
        }
        const QString strPath = mapFindFile.at(i32Id);
        EXPECT_EQ(o.value("path").toString(), strPath);
        EXPECT_EQ(o.value("name").toString(), QFileInfo(strPath).fileName());
        EXPECT_EQ(o.value("modified").toString(), "2024-05-06T07:08:10");
        EXPECT_EQ(o.value("deleted").toBool(), strPath.endsWith("DSC00002.ARW"));
    }

    // The raw-file and picture forms put the card's name after the id where
    // a file proved whole holds the find, and only there; a raw file named so
    // is that very file.
    for (const QString strAs : {"raw", "picture"}) {
        SCOPED_TRACE(strAs.toStdString());
        const QString strForm = m_dir.filePath("as-" + strAs);
        const SRun run = cli(strWork, {"export", "--all", "--as", strAs, "--to", strForm});
        EXPECT_EQ(run.iExit, 0) << run.baErr.toStdString();
        int32_t i32Named = 0;
        for (const QString &strName : QDir(strForm).entryList(QDir::Files)) {
            const int32_t i32Id = strName.left(6).toInt();
            const QString strId = QString("%1").arg(i32Id, 6, 10, QChar('0'));
            if (!mapFindFile.count(i32Id)) {
                EXPECT_EQ(strName, strId + (strAs == "raw" ? "-raw.ARW" : ".jpg"));
                continue;
            }
            const QString strCardBase = QFileInfo(mapFindFile.at(i32Id)).completeBaseName();
            EXPECT_EQ(strName, strId + "-" + strCardBase + (strAs == "raw" ? ".ARW" : ".jpg"));
            if (strAs == "raw") {
                EXPECT_EQ(fileBytes(QDir(strForm).filePath(strName)), fileBytes(m_dir.filePath(strCardBase + ".ARW")))
                    << strName.toStdString();
            }
            ++i32Named;
        }
        // DSC00001, 2 and 5 hold their raw data in one piece; every whole
        // file gives its two pictures.
        EXPECT_GE(i32Named, strAs == "raw" ? 3 : 8);
    }

    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    EXPECT_EQ(exported.iExit, 0) << exported.baErr.toStdString();
    EXPECT_EQ(writtenAsOnTheCard(strTo),
              (std::vector<QString>{"DCIM/100MSDCF/DSC00001.ARW", "DCIM/100MSDCF/DSC00002.ARW",
                                    "DCIM/100MSDCF/DSC00005.ARW", "DCIM/100MSDCF/DSC00006.ARW"}));
    EXPECT_TRUE(exported.baErr.contains("4 of 4 card files written")) << exported.baErr.toStdString();
    EXPECT_TRUE(exported.baErr.contains("2 picture files of the card could not be proved whole"))
        << exported.baErr.toStdString();

    // By find: the file that holds find 1, once; a find in no proved file fails.
    const SRun byFind = cli(strWork, {"export", "1", "2", "--as", "file", "--to", m_dir.filePath("one")});
    EXPECT_EQ(byFind.iExit, 0) << byFind.baErr.toStdString();
    EXPECT_EQ(tree(m_dir.filePath("one")).size(), 1u);
    const SRun again = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    EXPECT_EQ(again.iExit, 0) << "the same bytes already there count as written: " << again.baErr.toStdString();
}

// After a quick format the old folder survives in the data area; its files
// come back by name, and still only those whose bytes prove themselves.
TEST_F(CardFiles, AQuickFormattedCardGivesItsFilesBackByName)
{
    QString strOut;
    ASSERT_TRUE(sh(QString("cd '%1' && \"$MKFS_FAT\" -C -F 32 -s 1 card.img 40000 >/dev/null\n"
                           "\"$MMD\" -i card.img ::DCIM ::DCIM/100MSDCF\n"
                           "\"$MCOPY\" -m -i card.img *.ARW *.JPG ::DCIM/100MSDCF/\n"
                           "\"$MKFS_FAT\" -F 32 -s 1 card.img >/dev/null\n")
                       .arg(m_dir.path()),
                   &strOut))
        << strOut.toStdString();
    const QString strWork = m_dir.filePath("work");
    ASSERT_EQ(cli(strWork, {"scan", m_strImage}).iExit, 0);
    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    EXPECT_EQ(exported.iExit, 0) << exported.baErr.toStdString();
    std::map<QString, QByteArray> mapByName;
    for (const auto &kv : tree(strTo))
        mapByName[QFileInfo(kv.first).fileName()] = kv.second;
    EXPECT_EQ(mapByName, m_mapOriginal);
}

// The same on an exFAT card as a camera formats it, written through
// exfat-fuse: a RAW+JPEG pair live, a raw file deleted with its clusters
// intact (exFAT keeps the whole name), one deleted and overwritten.
TEST_F(CardFiles, AnExfatCardGivesItsFilesBackTheSameWay)
{
    QString strOut;
    ASSERT_TRUE(sh(QString("cd '%1' && truncate -s 48M card.img && \"$MKFS_EXFAT\" card.img >/dev/null && "
                           "touch -d '2024-05-06 07:08:10' *.ARW *.JPG")
                       .arg(m_dir.path()),
                   &strOut))
        << strOut.toStdString();
    const EMount eMount =
        withExfatMounted(m_strImage, m_dir.filePath("mnt"),
                         QString("cd '%1' && mkdir -p \"$m/DCIM/100MSDCF\" && "
                                 "cp -p DSC00001.ARW DSC00002.ARW DSC00003.ARW DSC00005.ARW "
                                 "DSC00006.ARW DSC00007.JPG \"$m/DCIM/100MSDCF/\" && "
                                 "rm \"$m/DCIM/100MSDCF/DSC00002.ARW\" \"$m/DCIM/100MSDCF/DSC00003.ARW\"")
                             .arg(m_dir.path()),
                         &strOut);
    if (eMount == EMount::Refused)
        GTEST_SKIP() << "the kernel refused a loop device or a FUSE mount: " << strOut.toStdString();
    ASSERT_EQ(eMount, EMount::Done) << strOut.toStdString();

    SFsListing sListing;
    ASSERT_TRUE(CFsReader::mfRead(m_strImage.toStdString(), &sListing));
    const SFsFile *pReused = fileNamed(sListing, "DSC00003.ARW");
    ASSERT_TRUE(pReused && pReused->bDeleted) << dump(sListing);
    ASSERT_TRUE(reuseClusters(m_strImage, *pReused));

    const QString strWork = m_dir.filePath("work");
    ASSERT_EQ(cli(strWork, {"scan", m_strImage}).iExit, 0);
    const SRun files = cli(strWork, {"files", "--json"});
    ASSERT_EQ(files.iExit, 0) << files.baErr.toStdString();
    const std::map<QString, QJsonObject> mapFiles = filesByPath(files.baOut);
    const std::map<QString, std::pair<const char *, bool>> mapVerdicts = {
        {"DCIM/100MSDCF/DSC00001.ARW", {"whole", false}},  {"DCIM/100MSDCF/DSC00002.ARW", {"whole", true}},
        {"DCIM/100MSDCF/DSC00003.ARW", {"damaged", true}}, {"DCIM/100MSDCF/DSC00005.ARW", {"whole", false}},
        {"DCIM/100MSDCF/DSC00006.ARW", {"whole", false}},  {"DCIM/100MSDCF/DSC00007.JPG", {"whole", false}}};
    for (const auto &kv : mapVerdicts) {
        SCOPED_TRACE(kv.first.toStdString());
        ASSERT_EQ(mapFiles.count(kv.first), 1u) << files.baOut.toStdString();
        const QJsonObject o = mapFiles.at(kv.first);
        EXPECT_EQ(o.value("verdict").toString(), kv.second.first);
        EXPECT_EQ(o.value("deleted").toBool(), kv.second.second);
        EXPECT_FALSE(o.value("name_guessed").toBool());
        EXPECT_TRUE(o.value("modified").toString().startsWith("2024-05-06T07:08:10")) << files.baOut.toStdString();
    }

    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    EXPECT_EQ(exported.iExit, 0) << exported.baErr.toStdString();
    const std::vector<QString> vWritten = writtenAsOnTheCard(strTo);
    EXPECT_EQ(vWritten, (std::vector<QString>{"DCIM/100MSDCF/DSC00001.ARW", "DCIM/100MSDCF/DSC00002.ARW",
                                              "DCIM/100MSDCF/DSC00005.ARW", "DCIM/100MSDCF/DSC00006.ARW",
                                              "DCIM/100MSDCF/DSC00007.JPG"}));

    // Quick-formatted: the old folder's entry sets survive in the data area,
    // and the same files come back by name.
    ASSERT_TRUE(sh(QString("\"$MKFS_EXFAT\" '%1' >/dev/null").arg(m_strImage), &strOut)) << strOut.toStdString();
    const QString strWorkAfter = m_dir.filePath("work-formatted");
    ASSERT_EQ(cli(strWorkAfter, {"scan", m_strImage}).iExit, 0);
    const QString strToAfter = m_dir.filePath("out-formatted");
    const SRun after = cli(strWorkAfter, {"export", "--all", "--as", "file", "--to", strToAfter});
    EXPECT_EQ(after.iExit, 0) << after.baErr.toStdString();
    std::map<QString, QByteArray> mapAfter;
    for (const auto &kv : tree(strToAfter))
        mapAfter[QFileInfo(kv.first).fileName()] = kv.second;
    std::map<QString, QByteArray> mapExpected;
    for (const QString &strName : vWritten)
        mapExpected[QFileInfo(strName).fileName()] = m_mapOriginal.at(QFileInfo(strName).fileName());
    EXPECT_EQ(mapAfter, mapExpected) << after.baErr.toStdString();
}

TEST(CardFileNames, NamesFromTheCardAreMadeSafe)
{
    const std::vector<std::pair<std::string, QString>> vCases = {
        {"DSC01436.ARW", "DSC01436.ARW"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"a/b\\c", "a_b_c"},
        {"x:y*z?\"<>|", "x_y_z_____"},
        {std::string("bell\x07tab\tend", 12), "bell_tab_end"},
        {"trailing. . ", "trailing"},
        {"照片 1.jpg", "照片 1.jpg"},
        {std::string(300, 'n') + ".ARW", QString(251, 'n') + ".ARW"},
    };
    for (const auto &c : vCases)
        EXPECT_EQ(CCardFileWriter::mfSafeComponent(c.first), c.second) << c.first;

    CCardFileWriter writer("/nowhere", false);
    SCardFile f;
    f.sFile.strFolder = "../../etc";
    f.strShownName = "passwd";
    EXPECT_EQ(writer.mfPlace(f), "_/_/etc/passwd");
    f.sFile.strFolder = "DCIM/100MSDCF";
    f.strShownName = "DSC00002.JPG";
    EXPECT_EQ(writer.mfPlace(f), "DCIM/100MSDCF/DSC00002.JPG");
    EXPECT_EQ(writer.mfPlace(f), "DCIM/100MSDCF/DSC00002~2.JPG");
    f.strShownName = "dsc00002.jpg";
    EXPECT_EQ(writer.mfPlace(f), "DCIM/100MSDCF/dsc00002~3.jpg") << "a FAT stick would merge the names";
}

// A link inside the chosen folder that leads out of it is not followed.
TEST(CardFileNames, NothingIsWrittenThroughALinkOutOfTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("to")) && QDir().mkpath(dir.filePath("elsewhere")));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("to/DCIM")));
    CCardFileWriter writer(dir.filePath("to"), true);
    QString strWhy;
    const FnReadFile fnRead = [](int64_t, unsigned char *p, int64_t n) {
        std::memset(p, 7, size_t(n));
        return true;
    };
    EXPECT_EQ(writer.mfWrite("DCIM/DSC00001.ARW", 100, fnRead, SFsTime(), &strWhy), CCardFileWriter::EWrite::Failed);
    EXPECT_TRUE(strWhy.contains("outside")) << strWhy.toStdString();
    EXPECT_TRUE(QDir(dir.filePath("elsewhere")).isEmpty());
    EXPECT_EQ(writer.mfWrite("DSC00001.ARW", 100, fnRead, SFsTime(), &strWhy), CCardFileWriter::EWrite::Written);
    EXPECT_EQ(QFileInfo(dir.filePath("to/DSC00001.ARW")).size(), 100);
}

// A newer raw file on the card is judged from its preview, as a find is,
// not from its larger full-size JPEG: a broken full-size JPEG is one of the
// file's pictures failing, a broken preview the preview.
TEST(CardFileChecks, ANewerRawFileIsJudgedFromItsPreview)
{
    QTemporaryDir dir;
    SCodedArwOptions sOptions;
    sOptions.bFullSizeJpeg = true;
    const SArwFile f = codedArw(741, sOptions);
    // The middle third of a picture replaced by bytes without markers.
    const auto fnBreak = [&](qint64 i64Start, qint64 i64End) {
        QByteArray ba = f.baData;
        const qint64 i64Third = (i64End - i64Start) / 3;
        QByteArray baOther(int(i64Third), '\0');
        fillBytes(baOther.data(), i64Third, 0, 742, Filler::NoMarkers);
        ba.replace(int(i64Start + i64Third), baOther.size(), baOther);
        return ba;
    };
    const struct
    {
        const char *pName;
        QByteArray baFile;
        ECardVerdict eVerdict;
        const char *pWhy;
    } aCases[] = {
        {"whole", f.baData, ECardVerdict::Whole, ""},
        {"full-size JPEG broken", fnBreak(f.i64FullSizeStart, f.i64FullSizeEnd), ECardVerdict::Damaged,
         "its pictures or raw data are not those of one intact raw file"},
        {"preview broken", fnBreak(f.i64PreviewStart, f.i64PreviewEnd), ECardVerdict::Damaged,
         "its preview picture does not decode whole"},
    };
    const qint64 i64Stride = (f.baData.size() + 65535) / 65536 * 65536;
    QByteArray baImage;
    for (const auto &c : aCases)
        baImage += c.baFile + QByteArray(int(i64Stride - c.baFile.size()), '\0');
    const QString strImage = dir.filePath("card.img");
    ASSERT_TRUE(save(strImage, baImage));
    CFsDeviceSource source;
    ASSERT_TRUE(source.mfOpen(strImage.toStdString()));
    CCardFileChecker checker;
    for (int i = 0; i < int(std::size(aCases)); ++i) {
        SCOPED_TRACE(aCases[i].pName);
        SCardFile sFile;
        sFile.sFile.strName = "DSC00001.ARW";
        sFile.sFile.i64Size = f.baData.size();
        sFile.sFile.bExtentsWhole = true;
        sFile.sFile.vExtents = {SFsExtent{i * i64Stride, f.baData.size()}};
        checker.mfCheck(source, &sFile);
        EXPECT_EQ(sFile.eVerdict, aCases[i].eVerdict);
        EXPECT_EQ(sFile.strWhy, aCases[i].pWhy);
    }
}

// The card's times as the history keeps them: FAT's local time without a
// zone, exFAT's with its offset, both ways; and the time set on a written file.
TEST(CardFileTimes, KeptAsTheCardGaveThem)
{
    const std::vector<std::pair<QString, QDateTime>> vCases = {
        {"2024-05-06T07:08:10", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10), Qt::LocalTime)},
        {"2023-12-31T23:59:58+02:00", QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58), Qt::OffsetFromUTC, 7200)},
        {"2021-01-02T03:04:06-03:30", QDateTime(QDate(2021, 1, 2), QTime(3, 4, 6), Qt::OffsetFromUTC, -12600)},
    };
    for (const auto &c : vCases) {
        const SFsTime t = CCardFileTable::mfParseTime(c.first);
        EXPECT_EQ(CCardFileTable::mfTimeText(t), c.first);
        EXPECT_EQ(CCardFileWriter::mfTime(t), c.second) << c.first.toStdString();
    }
    EXPECT_FALSE(CCardFileTable::mfParseTime("").bValid);
    EXPECT_FALSE(CCardFileWriter::mfTime(CCardFileTable::mfParseTime("2024-13-40T99:00:00")).isValid());
}

// A card entry without a time (zeros, as some cameras leave them): the file
// gets the time its own tags say it was taken, and the card's time wins
// when there is one.
TEST(CardFileTimes, WithoutTheCardsTimeThePhotosOwnIsUsed)
{
    QTemporaryDir dir;
    const QByteArray baFile =
        tiffWithTags(false, {{0x010F, "SONY"}, {0x0110, "ILCE-7M3"}}, "2022:08:09 10:11:12") + QByteArray(5000, 'r');
    const FnReadFile fnRead = [&](int64_t i64At, unsigned char *p, int64_t n) {
        std::memcpy(p, baFile.constData() + i64At, size_t(n));
        return true;
    };
    CCardFileWriter writer(dir.path(), false);
    QString strWhy;
    ASSERT_EQ(writer.mfWrite("a/DSC00001.ARW", baFile.size(), fnRead, SFsTime(), &strWhy),
              CCardFileWriter::EWrite::Written)
        << strWhy.toStdString();
    EXPECT_EQ(QFileInfo(dir.filePath("a/DSC00001.ARW")).lastModified(),
              QDateTime(QDate(2022, 8, 9), QTime(10, 11, 12), Qt::LocalTime));
    ASSERT_EQ(writer.mfWrite("a/DSC00002.ARW", baFile.size(), fnRead,
                             CCardFileTable::mfParseTime("2024-05-06T07:08:10"), &strWhy),
              CCardFileWriter::EWrite::Written);
    EXPECT_EQ(QFileInfo(dir.filePath("a/DSC00002.ARW")).lastModified(),
              QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10), Qt::LocalTime));
}

// Raw files of every coding the cameras write, on a FAT32 card: the lossless
// and uncompressed ones come back by name like the older codings, live or
// deleted, and so does a lossless file after a quick format; a live file in
// a coding this program cannot decode is written by name but said to be
// unchecked, and once its entry is lost nothing offers it.
TEST_F(CardFiles, EveryRawCodingComesBackByName)
{
    m_mapOriginal.clear();
    const struct
    {
        const char *pName;
        ERawCoding eCoding;
        bool bDelete;
    } aFiles[] = {
        {"DSC01001.ARW", ERawCoding::Lossless, false},      {"DSC01002.ARW", ERawCoding::Lossless, true},
        {"DSC01003.ARW", ERawCoding::LosslessYcbcr, false}, {"DSC01004.ARW", ERawCoding::Uncompressed, false},
        {"DSC01005.ARW", ERawCoding::Classic, true},        {"DSC01006.ARW", ERawCoding::Unknown, false},
    };
    QStringList qlDelete;
    for (const auto &f : aFiles) {
        SCodedArwOptions o;
        o.eCoding = f.eCoding;
        o.i32Width = 1024;
        o.i32Height = 1000;
        o.bShuffledTiles = f.bDelete;
        m_mapOriginal[f.pName] = codedArw(1000 + uint32_t(&f - aFiles), o).baData;
        ASSERT_TRUE(save(m_dir.filePath(f.pName), m_mapOriginal[f.pName]));
        if (f.bDelete)
            qlDelete << QString("::DCIM/100MSDCF/%1").arg(f.pName);
    }
    QString strOut;
    ASSERT_TRUE(sh(QString("cd '%1' && \"$MKFS_FAT\" -C -F 32 -s 1 card.img 80000 >/dev/null\n"
                           "touch -d '2024-05-06 07:08:10' *.ARW\n"
                           "\"$MMD\" -i card.img ::DCIM ::DCIM/100MSDCF\n"
                           "\"$MCOPY\" -m -i card.img DSC0100*.ARW ::DCIM/100MSDCF/\n"
                           "\"$MDEL\" -i card.img %2\n")
                       .arg(m_dir.path(), qlDelete.join(' ')),
                   &strOut))
        << strOut.toStdString();

    const QString strWork = m_dir.filePath("work");
    const SRun scanned = cli(strWork, {"scan", m_strImage});
    ASSERT_EQ(scanned.iExit, 0) << scanned.baErr.toStdString();
    // Tiles are no pictures of their own: each file gives its preview and thumbnail.
    const SRun finds = cli(strWork, {"list", "--json"});
    EXPECT_EQ(finds.baOut.count('\n'), 2 * int(std::size(aFiles))) << finds.baOut.toStdString();

    const SRun files = cli(strWork, {"files", "--json"});
    ASSERT_EQ(files.iExit, 0) << files.baErr.toStdString();
    const std::map<QString, QJsonObject> mapFiles = filesByPath(files.baOut);
    for (const auto &f : aFiles) {
        SCOPED_TRACE(f.pName);
        const QString strPath = QString("DCIM/100MSDCF/") + f.pName;
        ASSERT_EQ(mapFiles.count(strPath), 1u) << files.baOut.toStdString();
        EXPECT_EQ(mapFiles.at(strPath).value("verdict").toString(),
                  f.eCoding == ERawCoding::Unknown ? "not checked" : "whole")
            << mapFiles.at(strPath).value("why").toString().toStdString();
    }
    EXPECT_TRUE(mapFiles.at("DCIM/100MSDCF/DSC01006.ARW").value("why").toString().contains("compression 32770"));

    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    EXPECT_EQ(exported.iExit, 0) << exported.baErr.toStdString();
    EXPECT_TRUE(exported.baErr.contains("DSC01006.ARW written as the card chains it, not checked"))
        << exported.baErr.toStdString();
    std::map<QString, QByteArray> mapByName;
    for (const auto &kv : tree(strTo))
        mapByName[QFileInfo(kv.first).fileName()] = kv.second;
    EXPECT_EQ(mapByName, m_mapOriginal);

    // The carver alone never offers the unknown coding as a whole raw file.
    const SRun raw = cli(strWork, {"export", "--all", "--as", "raw", "--to", m_dir.filePath("raw")});
    std::map<QString, QByteArray> mapRaw;
    for (const auto &kv : tree(m_dir.filePath("raw")))
        mapRaw[QFileInfo(kv.first).fileName()] = kv.second;
    int i32Lossless = 0;
    for (const auto &kv : mapRaw) {
        EXPECT_NE(kv.second, m_mapOriginal.at("DSC01006.ARW")) << kv.first.toStdString();
        i32Lossless += kv.second == m_mapOriginal.at("DSC01001.ARW") || kv.second == m_mapOriginal.at("DSC01002.ARW");
    }
    EXPECT_EQ(i32Lossless, 2) << raw.baErr.toStdString();

    ASSERT_TRUE(sh(QString("\"$MKFS_FAT\" -F 32 -s 1 '%1' >/dev/null").arg(m_strImage), &strOut))
        << strOut.toStdString();
    const QString strWorkAfter = m_dir.filePath("work-formatted");
    ASSERT_EQ(cli(strWorkAfter, {"scan", m_strImage}).iExit, 0);
    const QString strToAfter = m_dir.filePath("out-formatted");
    const SRun after = cli(strWorkAfter, {"export", "--all", "--as", "file", "--to", strToAfter});
    std::map<QString, QByteArray> mapAfter;
    for (const auto &kv : tree(strToAfter))
        mapAfter[QFileInfo(kv.first).fileName()] = kv.second;
    for (const auto &kv : mapAfter) {
        SCOPED_TRACE(kv.first.toStdString());
        ASSERT_EQ(m_mapOriginal.count(kv.first), 1u);
        EXPECT_EQ(kv.second, m_mapOriginal.at(kv.first));
    }
    EXPECT_EQ(mapAfter.count("DSC01001.ARW"), 1u) << after.baErr.toStdString();
    EXPECT_EQ(mapAfter.count("DSC01006.ARW"), 0u);
}
