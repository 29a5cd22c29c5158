// Raw files that a card no longer chains, put back together end to end: a
// FAT card written by mtools where a late raw file was split over the gap of
// a deleted one and the rest of the free space, then itself deleted (its
// chain cleared) or the card quick-formatted. tarnwick-cli must hand the
// file back byte for byte, marked reassembled, or not at all.

#include "fsfixture.h"
#include "savetestsupport.h"

#include "CardFiles/cfindreassembly.h"
#include "DeviceLibrary/kvbdevice.h"
#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"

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
#include <memory>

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

class ReassembledCard : public ::testing::TestWithParam<ESplitAfter>
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Scans the card into the work folder and checks that `files --json`
    // marks the split file (the path ending in strSplit) reassembled, from
    // two pieces, exactly when bExpected, and nothing else.
    void mfScanAndCheckMarked(const SSplitCard &sCard, const QString &strSplit, bool bExpected)
    {
        const QString strWork = m_dir.filePath("work");
        ASSERT_EQ(cli(strWork, {"scan", sCard.strImage}).iExit, 0);
        const SRun files = cli(strWork, {"files", "--json"});
        ASSERT_EQ(files.iExit, 0) << files.baErr.toStdString();
        int i32Marked = 0;
        for (const QJsonObject &o : jsonLines(files.baOut)) {
            const bool bSplit = o.value("path").toString().endsWith(strSplit);
            EXPECT_EQ(o.value("reassembled").toBool(), bSplit && bExpected) << o.value("path").toString().toStdString();
            if (o.value("reassembled").toBool()) {
                ++i32Marked;
                EXPECT_EQ(o.value("reassembled_pieces").toArray().size(), 2);
            }
        }
        EXPECT_EQ(i32Marked, bExpected ? 1 : 0) << files.baOut.toStdString();
    }
    QTemporaryDir m_dir;
};
} // namespace

TEST_P(ReassembledCard, TheSplitFileComesBackWholeOrNotAtAll)
{
    const ESplitAfter eAfter = GetParam();
    SSplitCard sCard;
    QString strWhy;
    ASSERT_TRUE(splitRawCard(m_dir.path(), eAfter, &sCard, &strWhy)) << strWhy.toStdString();
    const bool bExpected = eAfter != ESplitAfter::RestOverwritten;

    // The card's files: the split one marked, and only when its pieces prove it.
    mfScanAndCheckMarked(sCard, "SC00006.ARW", bExpected);
    const QString strWork = m_dir.filePath("work");

    // By the card's name: the written file is the original, byte for byte.
    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    const std::map<QString, QByteArray> mapWritten = writtenByName(strTo);
    for (const auto &kv : mapWritten) {
        SCOPED_TRACE(kv.first.toStdString());
        QString strName = kv.first;
        strName[0] = 'D'; // a deleted FAT name's first letter, restored or not
        ASSERT_EQ(sCard.mapOriginal.count(strName), 1u);
        EXPECT_EQ(kv.second, sCard.mapOriginal.at(strName));
    }
    bool bSixWritten = false;
    for (const auto &kv : mapWritten)
        bSixWritten = bSixWritten || kv.first.endsWith("SC00006.ARW");
    EXPECT_EQ(bSixWritten, bExpected) << exported.baErr.toStdString();
    EXPECT_EQ(exported.baErr.contains("reassembled from its pieces"), bExpected) << exported.baErr.toStdString();

    // By find: the raw file of the split file's preview, marked in the list.
    const SRun list = cli(strWork, {"list", "--json"});
    ASSERT_EQ(list.iExit, 0);
    const QByteArray &baSix = sCard.mapOriginal.at("DSC00006.ARW");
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

// The camera's own JPEG split the same way, then deleted, or the card
// quick-formatted, or its rest written over.
TEST_P(ReassembledCard, TheSplitCameraPictureComesBackWholeOrNotAtAll)
{
    const ESplitAfter eAfter = GetParam();
    SSplitCard sCard;
    QString strWhy;
    ASSERT_TRUE(splitPictureCard(m_dir.path(), eAfter, &sCard, &strWhy)) << strWhy.toStdString();
    const bool bExpected = eAfter != ESplitAfter::RestOverwritten;

    mfScanAndCheckMarked(sCard, "SC00014.JPG", bExpected);
    const QString strWork = m_dir.filePath("work");

    const QString strTo = m_dir.filePath("out");
    const SRun exported = cli(strWork, {"export", "--all", "--as", "file", "--to", strTo});
    bool bSplitWritten = false;
    for (const auto &kv : writtenByName(strTo)) {
        SCOPED_TRACE(kv.first.toStdString());
        QString strName = kv.first;
        strName[0] = 'D';
        ASSERT_EQ(sCard.mapOriginal.count(strName), 1u);
        EXPECT_EQ(kv.second, sCard.mapOriginal.at(strName));
        bSplitWritten = bSplitWritten || strName == "DSC00014.JPG";
    }
    EXPECT_EQ(bSplitWritten, bExpected) << exported.baErr.toStdString();
    EXPECT_EQ(exported.baErr.contains("reassembled from its pieces"), bExpected) << exported.baErr.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Card, ReassembledCard,
                         ::testing::Values(ESplitAfter::Deleted, ESplitAfter::QuickFormat,
                                           ESplitAfter::RestOverwritten));

// The scan keeps what it judged of the card's sectors in the history. The
// search for a raw file's rest then judges the card as the scan did, finds
// the same pieces, and reads little more than the file itself.
TEST(ReassembledCardFacts, TheSearchTakesTheScansSectorVerdicts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SSplitCard sCard;
    QString strWhy;
    ASSERT_TRUE(splitRawCard(dir.path(), ESplitAfter::QuickFormat, &sCard, &strWhy)) << strWhy.toStdString();
    const QString strWork = dir.filePath("work");
    ASSERT_EQ(cli(strWork, {"scan", sCard.strImage}).iExit, 0);

    const QString strCaller = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(strWork));
    std::unique_ptr<CSchedule> pSchedule(new CSchedule);
    g_pSchedule = pSchedule.get();
    const auto search = [&](std::map<int32_t, SFindReassembly> *pOut) {
        ASSERT_EQ(CScanHistory::mfCheckReadable(), CScanHistory::EState::Readable);
        QList<SShowInfo> qlResults;
        int32_t i32LastID = 0;
        ASSERT_TRUE(CScanHistory::mfLoadResults(&qlResults, &i32LastID));
        ASSERT_TRUE(CFindReassembly::mfOfHistory(qlResults, pOut));
        g_pSchedule->mfCloseDatabase();
    };

    // The whole card, judged sector by sector.
    ASSERT_EQ(CScanHistory::mfCheckReadable(), CScanHistory::EState::Readable);
    std::map<QString, SSectorFacts> mapFacts;
    ASSERT_TRUE(g_pSchedule->mfLoadSectorFacts(&mapFacts));
    g_pSchedule->mfCloseDatabase();
    const std::string strImage = QFile::encodeName(sCard.strImage).toStdString();
    const int64_t i64Size = KVBfIODeviceSizeThroughPath(strImage.c_str());
    ASSERT_EQ(mapFacts.count(sCard.strImage), 1u);
    const SSectorFacts &sFacts = mapFacts.at(sCard.strImage);
    int64_t i64Seen = 0;
    for (const auto &r : sFacts.vSeen)
        i64Seen += r.second - r.first;
    EXPECT_EQ(i64Seen, i64Size / 512 * 512);

    std::map<int32_t, SFindReassembly> mapWithFacts, mapWithout;
    search(&mapWithFacts);
    ASSERT_TRUE(inspectExec(g_strNewDatabase, "delete from SectorFactsInfo"));
    search(&mapWithout);
    g_pSchedule = nullptr;
    pSchedule.reset();
    ASSERT_TRUE(QDir::setCurrent(strCaller));

    ASSERT_EQ(mapWithFacts.size(), mapWithout.size());
    int64_t i64ReadWith = 0, i64ReadWithout = 0, i64Header = -1;
    for (const auto &kv : mapWithFacts) {
        const SReassembly &a = kv.second.sTried, &b = mapWithout.at(kv.first).sTried;
        EXPECT_EQ(a.eResult, b.eResult) << kv.first;
        EXPECT_EQ(a.vPieces, b.vPieces) << kv.first;
        i64ReadWith += a.i64BytesRead;
        i64ReadWithout += b.i64BytesRead;
        if (kv.second.mfReassembled())
            i64Header = a.vPieces.front().first;
    }
    ASSERT_GE(i64Header, 0) << "the split file is put back together";
    EXPECT_LT(i64ReadWith * 2, i64ReadWithout);

    // Sector for sector, the scan's verdicts are the search's own.
    CRawSectorMap known, judged;
    known.mfKnow(strImage.c_str(), i64Size, sFacts);
    CRawReassembler::mfReassemble(strImage.c_str(), i64Header, SClusterGeometry(), {}, SReassemblyBudget(), &judged);
    int32_t i32Compared = 0;
    for (int64_t c = 0; c * CRawSectorMap::CHUNK < i64Size; ++c) {
        const std::vector<uint64_t> *pJudged = judged.mfChunk(strImage.c_str(), c);
        if (!pJudged)
            continue;
        const std::vector<uint64_t> *pKnown = known.mfChunk(strImage.c_str(), c);
        ASSERT_NE(pKnown, nullptr) << c;
        EXPECT_EQ(*pKnown, *pJudged) << c;
        ++i32Compared;
    }
    EXPECT_GT(i32Compared, 0);
}
