// Raw files that a card no longer chains, put back together end to end: a
// FAT card written by mtools where a late raw file was split over the gap of
// a deleted one and the rest of the free space, then itself deleted (its
// chain cleared) or the card quick-formatted. tarnwick-cli must hand the
// file back byte for byte, marked reassembled, or not at all.

#include "arwfixture.h"
#include "fsfixture.h"

#include "FileSystem/cfsreader.h"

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

#include <map>

using namespace ArwFixture;
using namespace FsFixture;

namespace
{
SRun cli(const QString &strWork, const QStringList &qlArgs)
{
    return run(TARNWICK_CLI, QStringList{"--workdir", strWork} + qlArgs);
}

std::vector<QJsonObject> jsonLines(const QByteArray &baOut)
{
    std::vector<QJsonObject> v;
    for (const QByteArray &baLine : baOut.split('\n'))
        if (!baLine.isEmpty())
            v.push_back(QJsonDocument::fromJson(baLine).object());
    return v;
}

// Name -> bytes of every file under strDir.
std::map<QString, QByteArray> writtenByName(const QString &strDir)
{
    std::map<QString, QByteArray> map;
    QDirIterator it(strDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        map[QFileInfo(strPath).fileName()] = fileBytes(strPath);
    }
    return map;
}

enum class EAfter
{
    Deleted,       // the split file deleted: its chain is cleared
    QuickFormat,   // the card formatted again: every chain is gone
    RestOverwritten // deleted, and its second piece written over
};

class ReassembledCard : public ::testing::TestWithParam<EAfter>
{
protected:
    // Raw files whose raw data is a picture in the maker's coding. The
    // split file's gap is followed by whole raw files of the same coding.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (int i = 1; i <= 6; ++i) {
            SCodedArwOptions sOptions;
            sOptions.bPicture = true;
            sOptions.i32Height = i == 6 ? 2048 : 1024;
            m_mapOriginal[QString("DSC0000%1.ARW").arg(i)] = codedArw(900 + uint32_t(i), sOptions).baData;
        }
        for (const auto &kv : m_mapOriginal) {
            QFile f(m_dir.filePath(kv.first));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(kv.second) == kv.second.size());
        }
        m_strImage = m_dir.filePath("card.img");
    }
    // The split file's second extent on the card as written; its length is
    // 0 when the file is not in exactly two pieces.
    SFsExtent mfRestOf(const std::string &strName)
    {
        SFsListing sListing;
        EXPECT_TRUE(CFsReader::mfRead(m_strImage.toStdString(), &sListing));
        for (const SFsVolume &v : sListing.vVolumes)
            for (const SFsFile &f : v.vFiles)
                if (f.strName == strName && f.vExtents.size() == 2u)
                    return f.vExtents[1];
        ADD_FAILURE() << strName << " is not in two pieces: " << dump(sListing);
        return SFsExtent();
    }
    // Deletes the split file, or quick-formats the card, or deletes it and
    // writes baOver where its rest was.
    void mfAfter(EAfter eAfter, const QString &strName, const SFsExtent &sRest, const QByteArray &baOver)
    {
        QString strAfter =
            QString("cd '%1' && \"$MDEL\" -i card.img ::DCIM/100MSDCF/%2\n").arg(m_dir.path(), strName);
        if (eAfter == EAfter::QuickFormat)
            strAfter = QString("cd '%1' && \"$MKFS_FAT\" -F 16 -s 8 card.img >/dev/null\n").arg(m_dir.path());
        QString strOut;
        ASSERT_TRUE(sh(strAfter, &strOut)) << strOut.toStdString();
        if (eAfter == EAfter::RestOverwritten) {
            QFile image(m_strImage);
            ASSERT_TRUE(image.open(QIODevice::ReadWrite) && image.seek(sRest.i64Offset));
            ASSERT_EQ(image.write(baOver.left(int(sRest.i64Length))), sRest.i64Length);
        }
    }

    QString m_strImage;
    std::map<QString, QByteArray> m_mapOriginal;
    QTemporaryDir m_dir;
};
} // namespace

TEST_P(ReassembledCard, TheSplitFileComesBackWholeOrNotAtAll)
{
    const EAfter eAfter = GetParam();
    QString strOut;
    // 4 KiB clusters. A filler leaves less free room than DSC00006.ARW needs,
    // so that it takes the gap of DSC00002.ARW and the rest after the filler.
    ASSERT_TRUE(sh(QString("cd '%1' && \"$MKFS_FAT\" -C -F 16 -s 8 card.img 40000 >/dev/null\n"
                           "\"$MMD\" -i card.img ::DCIM ::DCIM/100MSDCF\n"
                           "for f in DSC00001.ARW DSC00002.ARW DSC00003.ARW DSC00004.ARW DSC00005.ARW; do\n"
                           "  \"$MCOPY\" -m -i card.img \"$f\" ::DCIM/100MSDCF/; done\n"
                           "free=$(\"$(dirname \"$MCOPY\")/mdir\" -i card.img :: | sed -n 's/ *\\([0-9 ]*\\) bytes free/\\1/p' | tr -d ' ')\n"
                           "two=$(stat -c %s DSC00002.ARW); six=$(stat -c %s DSC00006.ARW)\n"
                           "head -c $(( free - (six - two / 2 + 8192) )) /dev/zero > FILL.BIN\n"
                           "\"$MCOPY\" -i card.img FILL.BIN ::\n"
                           "\"$MDEL\" -i card.img ::DCIM/100MSDCF/DSC00002.ARW\n"
                           "\"$MCOPY\" -m -i card.img DSC00006.ARW ::DCIM/100MSDCF/\n")
                       .arg(m_dir.path()),
                   &strOut))
        << strOut.toStdString();
    const SFsExtent sRest = mfRestOf("DSC00006.ARW");
    ASSERT_GT(sRest.i64Length, 0);
    // Another picture's raw data of the same coding, where the rest was.
    const QByteArray &baOther = m_mapOriginal.at("DSC00005.ARW");
    mfAfter(eAfter, "DSC00006.ARW", sRest, baOther.mid(int(baOther.size() - sRest.i64Length)));
    const bool bExpected = eAfter != EAfter::RestOverwritten;

    const QString strWork = m_dir.filePath("work");
    ASSERT_EQ(cli(strWork, {"scan", m_strImage}).iExit, 0);

    // The card's files: the split one marked, and only when its pieces prove it.
    const SRun files = cli(strWork, {"files", "--json"});
    ASSERT_EQ(files.iExit, 0) << files.baErr.toStdString();
    int i32Marked = 0;
    for (const QJsonObject &o : jsonLines(files.baOut)) {
        const bool bSplit = o.value("path").toString().endsWith("SC00006.ARW");
        EXPECT_EQ(o.value("reassembled").toBool(), bSplit && bExpected) << o.value("path").toString().toStdString();
        if (o.value("reassembled").toBool()) {
            ++i32Marked;
            EXPECT_EQ(o.value("reassembled_pieces").toArray().size(), 2);
        }
    }
    EXPECT_EQ(i32Marked, bExpected ? 1 : 0) << files.baOut.toStdString();

    // By the card's name: the written file is the original, byte for byte.
    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    const std::map<QString, QByteArray> mapWritten = writtenByName(strTo);
    for (const auto &kv : mapWritten) {
        SCOPED_TRACE(kv.first.toStdString());
        QString strName = kv.first;
        strName[0] = 'D'; // a deleted FAT name's first letter, restored or not
        ASSERT_EQ(m_mapOriginal.count(strName), 1u);
        EXPECT_EQ(kv.second, m_mapOriginal.at(strName));
    }
    bool bSixWritten = false;
    for (const auto &kv : mapWritten)
        bSixWritten = bSixWritten || kv.first.endsWith("SC00006.ARW");
    EXPECT_EQ(bSixWritten, bExpected) << exported.baErr.toStdString();
    EXPECT_EQ(exported.baErr.contains("reassembled from its pieces"), bExpected) << exported.baErr.toStdString();

    // By find: the raw file of the split file's preview, marked in the list.
    const SRun list = cli(strWork, {"list", "--json"});
    ASSERT_EQ(list.iExit, 0);
    const QByteArray &baSix = m_mapOriginal.at("DSC00006.ARW");
    QList<int> qlSixFinds;
    for (const QJsonObject &o : jsonLines(list.baOut)) {
        // The scan's own verdicts are as they were: no range for it.
        if (o.value("reassembled").toBool()) {
            qlSixFinds << o.value("id").toInt();
            EXPECT_TRUE(o.value("raw_start").isNull());
        }
    }
    if (!bExpected) {
        EXPECT_TRUE(qlSixFinds.isEmpty());
        return;
    }
    ASSERT_EQ(qlSixFinds.size(), 2) << "its preview and its thumbnail: " << list.baOut.toStdString();
    const QString strRaw = m_dir.filePath("raw");
    const SRun raw = cli(strWork, {"export", "--as", "raw", "--to", strRaw, QString::number(qlSixFinds[0]),
                                   QString::number(qlSixFinds[1])});
    EXPECT_EQ(raw.iExit, 0) << raw.baErr.toStdString();
    const std::map<QString, QByteArray> mapRaw = writtenByName(strRaw);
    ASSERT_EQ(mapRaw.size(), 1u) << raw.baErr.toStdString();
    EXPECT_EQ(mapRaw.begin()->second, baSix);
    EXPECT_TRUE(raw.baErr.contains("reassembled from 2 pieces")) << raw.baErr.toStdString();
}


// The camera's own JPEG split the same way: written into the gap of a
// deleted picture and on past the next one, then deleted itself, or the card
// quick-formatted, or its rest written over.
TEST_P(ReassembledCard, TheSplitCameraPictureComesBackWholeOrNotAtAll)
{
    const EAfter eAfter = GetParam();
    const std::map<QString, QByteArray> mapPictures = {
        {"DSC00011.JPG", jpeg(JpegKind::Exif, 1600, 1072, 11)},
        {"DSC00012.JPG", jpeg(JpegKind::Exif, 1600, 1072, 12)},
        {"DSC00013.JPG", jpeg(JpegKind::Exif, 1600, 1072, 13)},
        {"DSC00014.JPG", jpeg(JpegKind::Exif, 2400, 1600, 14)},
    };
    for (const auto &kv : mapPictures) {
        QFile f(m_dir.filePath(kv.first));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(kv.second) == kv.second.size());
    }
    QString strOut;
    ASSERT_TRUE(sh(QString("cd '%1' && \"$MKFS_FAT\" -C -F 16 -s 8 card.img 40000 >/dev/null\n"
                           "\"$MMD\" -i card.img ::DCIM ::DCIM/100MSDCF\n"
                           "for f in DSC00011.JPG DSC00012.JPG DSC00013.JPG; do\n"
                           "  \"$MCOPY\" -m -i card.img \"$f\" ::DCIM/100MSDCF/; done\n"
                           "\"$MDEL\" -i card.img ::DCIM/100MSDCF/DSC00012.JPG\n"
                           "\"$MCOPY\" -m -i card.img DSC00014.JPG ::DCIM/100MSDCF/\n")
                       .arg(m_dir.path()),
                   &strOut))
        << strOut.toStdString();
    const SFsExtent sRest = mfRestOf("DSC00014.JPG");
    ASSERT_GT(sRest.i64Length, 0);
    mfAfter(eAfter, "DSC00014.JPG", sRest, mapPictures.at("DSC00013.JPG").repeated(2).mid(4096));
    const bool bExpected = eAfter != EAfter::RestOverwritten;

    const QString strWork = m_dir.filePath("work");
    ASSERT_EQ(cli(strWork, {"scan", m_strImage}).iExit, 0);
    const SRun files = cli(strWork, {"files", "--json"});
    ASSERT_EQ(files.iExit, 0) << files.baErr.toStdString();
    int i32Marked = 0;
    for (const QJsonObject &o : jsonLines(files.baOut)) {
        const bool bSplit = o.value("path").toString().endsWith("SC00014.JPG");
        EXPECT_EQ(o.value("reassembled").toBool(), bSplit && bExpected) << o.value("path").toString().toStdString();
        i32Marked += o.value("reassembled").toBool() ? 1 : 0;
    }
    EXPECT_EQ(i32Marked, bExpected ? 1 : 0) << files.baOut.toStdString();

    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    bool bSplitWritten = false;
    for (const auto &kv : writtenByName(strTo)) {
        SCOPED_TRACE(kv.first.toStdString());
        QString strName = kv.first;
        strName[0] = 'D';
        ASSERT_EQ(mapPictures.count(strName), 1u);
        EXPECT_EQ(kv.second, mapPictures.at(strName));
        bSplitWritten = bSplitWritten || strName == "DSC00014.JPG";
    }
    EXPECT_EQ(bSplitWritten, bExpected) << exported.baErr.toStdString();
    EXPECT_EQ(exported.baErr.contains("reassembled from its pieces"), bExpected) << exported.baErr.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Card, ReassembledCard,
                         ::testing::Values(EAfter::Deleted, EAfter::QuickFormat, EAfter::RestOverwritten));
