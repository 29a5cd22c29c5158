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

// A real picture whose frame header claims 65,535 x 65,535 pixels.
QByteArray hugeHeaderJpeg(uint32_t u32Seed)
{
    QByteArray ba = previewJpeg(u32Seed);
    const int i32Sof = ba.indexOf(QByteArray("\xFF\xC0", 2));
    if (i32Sof > 0)
        ba.replace(i32Sof + 5, 4, QByteArray(4, char(0xFF)));
    return ba;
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
        std::cout << "[ hostile ] " << strWhat << ": " << run.engine().mfTimings().i64Candidates
                  << " candidates, " << qlStored.size() << " fragments" << std::endl;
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
