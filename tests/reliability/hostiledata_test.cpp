// Hostile data: a JPEG header announcing 65,535 x 65,535 pixels, a start
// marker every 16 bytes, seas of 0xFF and of zeros, damaged or foreign
// histories, and an export target that fills up. Nothing readable is lost,
// and every failure is reported as one. (The full-size cases, with peak
// memory and time, are in bench/reliability.)

#include "Save/cschedule_video.h"
#include "arwfixture.h"
#include "reliabilitysupport.h"
#include "testsupport.h"

#include <QDir>
#include <QMap>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sys/mount.h>

using namespace ArwFixture;
using namespace Reliability;

namespace
{
// The image decoder warns about every broken candidate; hundreds of
// thousands of lines only slow the run down.
void dropWarnings(QtMsgType eType, const QMessageLogContext &, const QString &strMessage)
{
    if (eType != QtWarningMsg && eType != QtDebugMsg)
        std::cerr << qPrintable(strMessage) << std::endl;
}

// i64Length bytes of start markers every 16 bytes, each with a header the
// classifier accepts (DHT first) and nothing a decoder can use.
QByteArray markerStorm(qint64 i64Length)
{
    const QByteArray baUnit("\xFF\xD8\xFF\xC4\x00\x0C\x11\x22\x33\x44\x55\x66\x77\x01\x02\x03", 16);
    return baUnit.repeated(int(i64Length / 16));
}

class HostileData : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!g_pSchedule)
            g_pSchedule = new CSchedule;
        s_pPrevious = qInstallMessageHandler(dropWarnings);
    }
    static void TearDownTestSuite() { qInstallMessageHandler(s_pPrevious); }
    void TearDown() override { g_pSchedule->mfCloseDatabase(); }

    // Scans one image in a fresh history and checks the result against what
    // a scan must report for its previews; every stored fragment exports as
    // the bytes of its range.
    void scanAndCheck(const QByteArray &baImage, const QList<SPlaced> &qlPreviews, const std::string &strWhat)
    {
        const QString qsImage = m_dir.file("image.bin");
        ASSERT_TRUE(writeFile(qsImage, baImage));
        QList<SStored> qlExpected;
        for (const SPlaced &p : qlPreviews)
            qlExpected.append(
                SStored{0, p.i64Start, expectedCandidateEnd(baImage, p.i64Start), kPreviewWidth, kPreviewHeight});
        newHistory({item(qsImage)});
        CEngineRun run;
        ASSERT_TRUE(run.openAndStart());
        run.waitOver();
        const QList<SStored> qlStored = storedFragments();
        EXPECT_EQ(qlStored, qlExpected) << strWhat;

        QList<long> qlIds;
        for (const SStored &s : qlStored)
            qlIds.append(s.lId);
        const QString qsOut = m_dir.file(QString::fromStdString(strWhat));
        EXPECT_EQ(exportFragments(qlIds, qsOut).i32Failed, 0) << strWhat;
        for (const SStored &s : qlStored)
            EXPECT_EQ(fileBytes(exportedName(qsOut, s.lId)), baImage.mid(int(s.i64Start), int(s.i64End - s.i64Start)))
                << strWhat << " " << s;
        std::cout << "[ hostile ] " << strWhat << ": " << run.engine().mfTimings().i64Candidates << " candidates, "
                  << qlStored.size() << " fragments" << std::endl;
    }

    static QtMessageHandler s_pPrevious;
    ScopedWorkDir m_dir;
};
QtMessageHandler HostileData::s_pPrevious = nullptr;
} // namespace

// The huge header is refused without a full decode, and the picture right
// behind it still found; 3 MiB of start markers (196,608 candidates, all open
// at once) with a preview in their middle and one right after them.
TEST_F(HostileData, HugeHeaderAndMarkerStormHideNoPicture)
{
    CImageBuilder builder(91, Filler::NoMarkers);
    const QByteArray baHuge = hugeHeaderJpeg(811);
    ASSERT_TRUE(builder.addBytes(MiB + 7, baHuge));
    ASSERT_TRUE(builder.addJpeg(MiB + 7 + baHuge.size() + 1001, previewJpeg(812), 812));
    const QByteArray baStorm = markerStorm(3 * MiB / 2);
    ASSERT_TRUE(builder.addBytes(8 * MiB, baStorm));
    ASSERT_TRUE(builder.addJpeg(builder.usedEnd(), previewJpeg(813), 813));
    ASSERT_TRUE(builder.addBytes(builder.usedEnd(), baStorm));
    ASSERT_TRUE(builder.addJpeg(builder.usedEnd() + 3, previewJpeg(814), 814));
    ASSERT_TRUE(builder.addJpeg(20 * MiB + 99, previewJpeg(815), 815));
    scanAndCheck(builder.build(27 * MiB), builder.placed(SPlaced::Preview), "huge header and storm");
}

// Seas of 0xFF and of zeros, with pictures at the very start, across the
// first window's end, at odd offsets, and one cut off by the end of the
// source, whose fragment must end there too.
TEST_F(HostileData, SeasOfFFAndZerosHideNoPicture)
{
    for (char cFill : {char(0xFF), char(0)}) {
        const qint64 i64Size = 40 * MiB + 5;
        QByteArray baImage(int(i64Size) + 2, cFill);
        QList<SPlaced> qlPreviews;
        auto place = [&](qint64 i64At, uint32_t u32Seed) {
            const QByteArray baJpeg = previewJpeg(u32Seed);
            baImage.replace(int(i64At), baJpeg.size(), baJpeg);
            SPlaced p;
            p.eKind = SPlaced::Preview;
            p.i64Start = i64At;
            p.i64End = i64At + baJpeg.size();
            qlPreviews.append(p);
        };
        place(0, 821);
        place(9 * MiB - 1000, 822);
        place(17 * MiB + 12345, 823);
        place(i64Size - previewJpeg(824).size() - 3 * MiB, 824);
        // The stream that ends on the last byte has lost its end marker:
        // nothing ends its candidate but the end of the source.
        place(i64Size - previewJpeg(825).size() + 2, 825);
        baImage.chop(2);
        scanAndCheck(baImage, qlPreviews, cFill ? "sea of 0xFF" : "sea of zeros");
        g_pSchedule->mfCloseDatabase();
    }
}

namespace
{
// A small card image with a history made by tarnwick-cli: four previews and
// one stream that lost its end marker (a 5 MiB fragment).
class HostileFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CImageBuilder builder(93, Filler::NoMarkers);
        for (uint32_t u32Seed = 831; u32Seed < 835; ++u32Seed)
            ASSERT_TRUE(builder.addJpeg(builder.usedEnd() + 5 * MiB + 77, previewJpeg(u32Seed), u32Seed));
        ASSERT_TRUE(builder.addBytes(builder.usedEnd() + 5 * MiB + 11, previewJpeg(835).chopped(2)));
        ASSERT_TRUE(builder.writeTo(work("card.img"), builder.usedEnd() + 6 * MiB));
        ASSERT_EQ(runCli({"--workdir", work("w"), "scan", work("card.img")}).iExit, 0);
        m_list = runCli({"--workdir", work("w"), "list", "--json"});
        ASSERT_EQ(m_list.iExit, 0);
        m_qlStored = parseJsonLines(m_list.baOut);
        ASSERT_EQ(m_qlStored.size(), 5);
    }
    QString work(const QString &qsName) const { return m_dir.filePath(qsName); }
    QString history() const { return work("w/Save/TarnwickHalvercrestDBNew.db"); }

    // An export that could not write everything: it ends normally with
    // exit code 1, names each fragment it did not write whole, and every
    // fragment it does not name is in its file byte for byte.
    void checkPartialExport(const SCliRun &r, const QList<long> &qlIds, const QString &qsFolder, const char *pWhat)
    {
        ASSERT_TRUE(r.bFinished && !r.bCrashed) << pWhat << ": the export did not end by itself";
        EXPECT_EQ(r.iExit, 1) << pWhat;
        QList<long> qlFailed;
        for (long lId : qlIds)
            if (r.baErr.contains(QString("fragment %1 was not written whole").arg(lId).toUtf8()))
                qlFailed.append(lId);
        EXPECT_FALSE(qlFailed.isEmpty()) << pWhat << ": " << r.baErr.toStdString();
        EXPECT_LT(qlFailed.size(), qlIds.size()) << pWhat << ": nothing fitted";
        EXPECT_TRUE(r.baErr.contains(
            QString("%1 of %2 fragments written").arg(qlIds.size() - qlFailed.size()).arg(qlIds.size()).toUtf8()))
            << pWhat << ": " << r.baErr.toStdString();
        for (const SStored &s : m_qlStored) {
            if (qlIds.contains(s.lId) && !qlFailed.contains(s.lId)) {
                EXPECT_EQ(fileBytes(exportedName(qsFolder, s.lId)),
                          fileBytes(work("card.img"), s.i64Start, s.i64End - s.i64Start))
                    << pWhat << " " << s;
            }
        }
        std::cout << "[ hostile ] export into " << pWhat << ": " << qlIds.size() - qlFailed.size() << " of "
                  << qlIds.size() << " written, the rest reported" << std::endl;
    }

    QTemporaryDir m_dir;
    SCliRun m_list;
    QList<SStored> m_qlStored;
};
} // namespace

// Histories that cannot be read are reported as such by every command and
// left exactly as they were; the intact file, put back, lists every row.
TEST_F(HostileFiles, DamagedOrForeignHistoriesAreReportedAndLeftAlone)
{
    const QByteArray baGood = fileBytes(history());
    std::mt19937 rng(5);
    QByteArray baGarbage(baGood.size(), Qt::Uninitialized);
    for (char &c : baGarbage)
        c = char(rng());
    QProcessEnvironment envOther = QProcessEnvironment::systemEnvironment();
    envOther.insert("TARNWICK_DB_KEY", "another key entirely");
    struct Case
    {
        const char *pWhat;
        QByteArray baFile;
        QProcessEnvironment env;
    };
    const QList<Case> qlCases = {
        {"garbage", baGarbage, QProcessEnvironment::systemEnvironment()},
        {"cut in half", baGood.left(baGood.size() / 2), QProcessEnvironment::systemEnvironment()},
        {"another key", baGood, envOther},
    };
    for (const Case &c : qlCases) {
        ASSERT_TRUE(writeFile(history(), c.baFile));
        for (const QStringList &qlCommand :
             {QStringList{"list"}, QStringList{"resume"}, QStringList{"export", "--all", "--to", work("out")}}) {
            const SCliRun r = runCli(QStringList{"--workdir", work("w")} + qlCommand, 0, c.env);
            EXPECT_FALSE(r.bCrashed) << c.pWhat << " " << qlCommand[0].toStdString();
            EXPECT_EQ(r.iExit, 1) << c.pWhat << " " << qlCommand[0].toStdString();
            EXPECT_TRUE(r.baErr.contains("cannot be read")) << c.pWhat << ": " << r.baErr.toStdString();
            EXPECT_TRUE(r.baOut.isEmpty()) << c.pWhat;
        }
        EXPECT_EQ(fileBytes(history()), c.baFile) << c.pWhat << ": the history was changed";
    }
    EXPECT_FALSE(QDir(work("out")).exists() && !QDir(work("out")).isEmpty());

    // An empty file holds nothing to resume, and says so.
    ASSERT_TRUE(writeFile(history(), QByteArray()));
    const SCliRun emptyResume = runCli({"--workdir", work("w"), "resume"});
    EXPECT_EQ(emptyResume.iExit, 1);
    EXPECT_TRUE(emptyResume.baErr.contains("no scan task")) << emptyResume.baErr.toStdString();

    ASSERT_TRUE(writeFile(history(), baGood));
    EXPECT_EQ(runCli({"--workdir", work("w"), "list", "--json"}).baOut, m_list.baOut);

    // A new scan over a damaged history keeps the damaged file as the
    // previous history rather than deleting it.
    ASSERT_TRUE(writeFile(history(), baGarbage));
    ASSERT_EQ(runCli({"--workdir", work("w"), "scan", work("card.img")}).iExit, 0);
    EXPECT_EQ(fileBytes(work("w/Save/TarnwickHalvercrestDBOld.db")), baGarbage);
    EXPECT_EQ(parseJsonLines(runCli({"--workdir", work("w"), "list", "--json"}).baOut), m_qlStored);
}

// The export target runs out of room: one file per fragment under a 1 MiB
// file-size limit (the 5 MiB fragment does not fit), a merged file under a
// limit that two of three fragments fill, and, where a file system may be
// mounted here, a 1 MiB tmpfs that fills up.
TEST_F(HostileFiles, ExportIntoATargetThatFillsUp)
{
    QList<long> qlAll;
    for (const SStored &s : m_qlStored)
        qlAll.append(s.lId);

    const SCliRun separate = runCli({"--workdir", work("w"), "export", "--all", "--to", work("limited")}, MiB);
    checkPartialExport(separate, qlAll, work("limited"), "files under a 1 MiB size limit");

    const qint64 i64TwoFit =
        (m_qlStored[0].i64End - m_qlStored[0].i64Start) + (m_qlStored[1].i64End - m_qlStored[1].i64Start) + 1000;
    const SCliRun merged =
        runCli({"--workdir", work("w"), "merge", QString::number(m_qlStored[0].lId), QString::number(m_qlStored[1].lId),
                QString::number(m_qlStored[2].lId), "--to", work("merged.bin")},
               i64TwoFit);
    ASSERT_FALSE(merged.bCrashed);
    EXPECT_EQ(merged.iExit, 1);
    // A merged file that could not take every fragment is not left behind
    // looking whole, nor half-written under another name.
    EXPECT_TRUE(merged.baErr.contains("merged.bin was not written (the unfinished file was removed)"))
        << merged.baErr.toStdString();
    EXPECT_FALSE(QFileInfo::exists(work("merged.bin")));
    EXPECT_EQ(QDir(work("")).entryList({".merged.bin*"}, QDir::Files | QDir::Hidden), QStringList());

    const QString qsMount = work("tmpfs");
    QDir().mkpath(qsMount);
    if (::mount("tarnwick-test", QFile::encodeName(qsMount).constData(), "tmpfs", 0, "size=1m") == 0) {
        const SCliRun full = runCli({"--workdir", work("w"), "export", "--all", "--to", qsMount});
        checkPartialExport(full, qlAll, qsMount, "a 1 MiB tmpfs");
        ::umount2(QFile::encodeName(qsMount).constData(), MNT_DETACH);
    } else {
        std::cout << "[ hostile ] no tmpfs can be mounted here; the file-size limit stands in for a full disk"
                  << std::endl;
    }
    // The history is only read by exports.
    EXPECT_EQ(runCli({"--workdir", work("w"), "list", "--json"}).baOut, m_list.baOut);
}

// No room for a new history: the scan says so, records nothing (it starts
// reading while the history is written, and nothing is recorded before the
// history holds the task), and the history it would have replaced stays the
// current one, its thumbnails untouched.
TEST_F(HostileFiles, AHistoryThatCannotBeWrittenIsReported)
{
    const QByteArray baGood = fileBytes(history());
    const auto fnThumbnails = [&] {
        QMap<QString, QByteArray> map;
        for (const QString &qsName : QDir(work("w/thumb")).entryList(QDir::Files))
            map.insert(qsName, fileBytes(work("w/thumb/" + qsName)));
        return map;
    };
    const QMap<QString, QByteArray> mapThumbnails = fnThumbnails();
    ASSERT_FALSE(mapThumbnails.isEmpty());
    const SCliRun r = runCli({"--workdir", work("w"), "scan", work("card.img")}, 4096);
    ASSERT_FALSE(r.bCrashed);
    EXPECT_EQ(r.iExit, 1);
    EXPECT_TRUE(r.baErr.contains("cannot write a new scan history")) << r.baErr.toStdString();
    EXPECT_TRUE(r.baOut.isEmpty());
    EXPECT_EQ(fileBytes(history()), baGood);
    EXPECT_EQ(fnThumbnails(), mapThumbnails);
}
