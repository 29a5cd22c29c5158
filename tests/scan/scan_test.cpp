// The scan engine run for real: tasks stored in an encrypted history, image
// files on disk, the device layer (with its fault seam for failing media),
// thumbnails written to ./thumb and fragments recorded in the history.

#include "DeviceLibrary/kvbdevice.h"
#include "devicefaults.h"
#include "RawFile/candidatedecoder.h"
#include "Save/cschedule_video.h"
#include "ScanFragment/ccandidatevalidator.h"
#include "History/chistoryrecorder.h"
#include "ScanFragment/cscanfragment.h"
#include "arwfixture.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ArwFixture;

namespace
{
constexpr qint64 MiB = 1024 * 1024;

struct Fragment
{
    qint64 i64Start = 0;
    qint64 i64End = 0;
    int i32Width = 0;
    int i32Height = 0;
    bool operator<(const Fragment &o) const
    {
        return std::tie(i64Start, i64End, i32Width, i32Height)
               < std::tie(o.i64Start, o.i64End, o.i32Width, o.i32Height);
    }
    bool operator==(const Fragment &o) const
    {
        return std::tie(i64Start, i64End, i32Width, i32Height)
               == std::tie(o.i64Start, o.i64End, o.i32Width, o.i32Height);
    }
};

std::ostream &operator<<(std::ostream &os, const Fragment &f)
{
    return os << "{" << f.i64Start << ".." << f.i64End << " " << f.i32Width << "x" << f.i32Height << "}";
}

// An engine with its signals collected on this thread, as the results page
// receives them.
class Harness
{
public:
    Harness()
        : m_pEngine(new CScanFragment(&m_history))
    {
        QObject::connect(m_pEngine.get(), &CScanFragment::signalFindFragment, &m_context,
                         [this](SShowInfo s) { qlFound.append(s); });
        QObject::connect(m_pEngine.get(), &CScanFragment::signalFindsRecorded, &m_context,
                         [this](QVector<SRecordedFind> qv) { qvRecorded += qv; });
        QObject::connect(m_pEngine.get(), &CScanFragment::signalScanIsOver, &m_context, [this] { ++i32Over; });
    }
    CScanFragment &engine() { return *m_pEngine; }

    // What the results page does when it is shown: load the stored results,
    // set the id counter, load the task, start.
    bool openAndStart()
    {
        QList<SShowInfo> *pStored = g_pSchedule->mfLoadResult();
        m_pEngine->m_i32FileID = pStored ? pStored->size() : 0;
        delete pStored;
        if (!m_pEngine->mfLoadTask())
            return false;
        return m_pEngine->mfStart();
    }

    // Runs the event loop until i32Runs runs have ended, sampling progress.
    void waitOver(int i32Runs = 1)
    {
        while (i32Over < i32Runs) {
            dMaxProgress = std::max(dMaxProgress, m_pEngine->mfGetProgress());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        QCoreApplication::processEvents();
    }
    void destroy() { m_pEngine.reset(); }

    QList<SShowInfo> qlFound;
    QVector<SRecordedFind> qvRecorded;
    int i32Over = 0;
    double dMaxProgress = 0;

private:
    QObject m_context;
    CHistoryRecorder m_history;
    std::unique_ptr<CScanFragment> m_pEngine;
};

// Path buffers of the tasks that the tests store; records only borrow them.
char *pathBuffer(const QString &qsPath)
{
    static QList<QByteArray> s_qlPaths;
    s_qlPaths.append(QFile::encodeName(qsPath));
    return s_qlPaths.last().data();
}

STaskInfo item(const QString &qsPath, qint64 i64Size = -1)
{
    STaskInfo s;
    s.pPath = pathBuffer(qsPath);
    s.i64TaskSize = i64Size >= 0 ? i64Size : QFileInfo(qsPath).size();
    return s;
}

void newHistory(const QList<STaskInfo> &qlTask, SScanProgressInfo sProgress = SScanProgressInfo())
{
    EXPECT_TRUE(g_pSchedule->mfStartNewHistory());
    g_pSchedule->mfSaveTaskProInfo(sProgress, 1);
    g_pSchedule->mfSaveTaskInfo(qlTask, 1);
}

// Everything the history holds for the task, by source path.
QList<std::pair<QByteArray, Fragment>> storedWithPaths(QList<int> *pIds = nullptr)
{
    QList<std::pair<QByteArray, Fragment>> qlOut;
    QList<SShowInfo> *pShown = g_pSchedule->mfLoadResult();
    if (!pShown)
        return qlOut;
    QList<long> qlIds;
    for (const SShowInfo &s : *pShown) {
        qlIds.append(s.i32FileID);
        if (pIds)
            pIds->append(s.i32FileID);
    }
    QList<SFragmentFileInfo *> *pRecords = g_pSchedule->mfLoadFragmentFileInfos(&qlIds);
    for (int i = 0; pRecords && i < pRecords->size(); ++i) {
        SFragmentFileInfo *p = pRecords->at(i);
        const SShowInfo &s = pShown->at(i);
        EXPECT_EQ(s.i32FileID, p->i32FileID);
        EXPECT_EQ(s.i64Size, p->i64EndPos - p->i64StartPos);
        qlOut.append({QByteArray(p->pPath), Fragment{p->i64StartPos, p->i64EndPos, s.i32Width, s.i32Height}});
        delete p->pThumbList;
        delete p;
    }
    delete pRecords;
    delete pShown;
    return qlOut;
}

QList<Fragment> stored(QList<int> *pIds = nullptr)
{
    QList<Fragment> ql;
    for (const auto &p : storedWithPaths(pIds))
        ql.append(p.second);
    std::sort(ql.begin(), ql.end());
    return ql;
}

QList<Fragment> announced(const QList<SShowInfo> &qlShown, const QList<Fragment> &qlStored)
{
    // Announcements carry no offsets; match them to the stored records by size.
    QList<Fragment> ql;
    for (const SShowInfo &s : qlShown)
        for (const Fragment &f : qlStored)
            if (f.i64End - f.i64Start == s.i64Size && f.i32Width == s.i32Width && f.i32Height == s.i32Height) {
                ql.append(f);
                break;
            }
    std::sort(ql.begin(), ql.end());
    return ql;
}

// What a scan must report for an image built by CImageBuilder: every stream
// that opens a candidate, ended as the scan ends it, when long enough and
// large enough.
QList<Fragment> expectedFragments(const QByteArray &baImage, const QList<SPlaced> &qlPlaced)
{
    QList<Fragment> ql;
    for (const SPlaced &p : qlPlaced) {
        int w = 0, h = 0;
        if (p.eKind == SPlaced::Preview) {
            w = kPreviewWidth;
            h = kPreviewHeight;
        } else if (p.eKind == SPlaced::Thumbnail) {
            w = kThumbWidth;
            h = kThumbHeight;
        } else if (p.eKind == SPlaced::Decoy && p.eDecoy == DecoyKind::Small) {
            w = 320;
            h = 240;
        } else {
            continue; // Exif and progressive never open; narrow and flat are too small
        }
        const qint64 i64End = expectedCandidateEnd(baImage, p.i64Start);
        if (i64End - p.i64Start >= 30720)
            ql.append(Fragment{p.i64Start, i64End, w, h});
    }
    std::sort(ql.begin(), ql.end());
    return ql;
}

// A baseline JPEG of exactly i32Total bytes: comment segments after SOI pad it.
QByteArray jpegOfLength(int w, int h, int i32Total, uint32_t u32Seed)
{
    const QByteArray baJpeg = jpeg(JpegKind::Baseline, w, h, u32Seed, 50);
    int i32Pad = i32Total - baJpeg.size();
    EXPECT_GE(i32Pad, 4);
    QByteArray baComments;
    while (i32Pad > 0) {
        const int i32Segment = std::min(i32Pad, 60000);
        const int i32Length = i32Segment - 2;
        baComments += char(0xFF);
        baComments += char(0xFE);
        baComments += char(i32Length >> 8);
        baComments += char(i32Length & 0xFF);
        baComments += QByteArray(i32Length - 2, 'c');
        i32Pad -= i32Segment;
    }
    return baJpeg.left(2) + baComments + baJpeg.mid(2);
}

class ScanTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qRegisterMetaType<SShowInfo>("SShowInfo");
        if (!g_pSchedule)
            g_pSchedule = new CSchedule;
    }
    void TearDown() override
    {
        KVBDeviceFaults::clear();
        g_pSchedule->mfCloseDatabase();
    }

    // Writes an image and returns its bytes.
    QByteArray writeImage(const CImageBuilder &builder, qint64 i64Size, const QString &qsName = "image.bin")
    {
        const QByteArray ba = builder.build(i64Size);
        EXPECT_TRUE(writeFile(m_dir.file(qsName), ba));
        return ba;
    }

    ScopedWorkDir m_dir;
};

// ---------------------------------------------------------------------------

// ARW-like files and decoys at unaligned offsets, straddling the 9 MiB first
// read and the points where one pass hands over to the next (6 MiB - 100 +
// k x 3 MiB), one whose bytes the window carries back to the start of its
// arena (at 27 MiB) before it is decoded, two previews within 5 MiB of each
// other, on a filler without markers (every end is a stream's end) and on
// random filler (ends fall on chance FF D9 pairs, as on real media).
TEST_F(ScanTest, FindsEveryPreviewAtItsTrueOffsetAndNothingElse)
{
    const SArwFile sArw = arwFile(1);
    for (Filler eFiller : {Filler::NoMarkers, Filler::Random}) {
        CImageBuilder builder(7, eFiller);
        ASSERT_TRUE(builder.addArw(1000003, 11));
        ASSERT_TRUE(builder.addArw(9 * MiB - 50 - sArw.i64PreviewStart, 12, 2 * MiB));
        ASSERT_TRUE(builder.addJpeg(15 * MiB - 100, previewJpeg(13)));
        ASSERT_TRUE(builder.addJpeg(18 * MiB - 99, previewJpeg(14)));
        ASSERT_TRUE(builder.addJpeg(19 * MiB + 333, previewJpeg(15)));
        ASSERT_TRUE(builder.addDecoy(24 * MiB + 5, DecoyKind::Exif, 16));
        ASSERT_TRUE(builder.addDecoy(25 * MiB + 7, DecoyKind::Progressive, 17));
        ASSERT_TRUE(builder.addDecoy(26 * MiB + 9, DecoyKind::Narrow, 18));
        ASSERT_TRUE(builder.addDecoy(27 * MiB + 11, DecoyKind::Flat, 19));
        ASSERT_TRUE(builder.addJpeg(29 * MiB + 17, previewJpeg(22)));
        ASSERT_TRUE(builder.addJpeg(33 * MiB + 1, previewJpeg(20)));
        ASSERT_TRUE(builder.addDecoy(40 * MiB + 13, DecoyKind::Small, 21));
        const QByteArray baImage = writeImage(builder, 46 * MiB + 777);

        const QList<Fragment> qlExpected = expectedFragments(baImage, builder.placed());
        // Two per ARW file, one per loose preview, and on random filler the small
        // decoy too, once a chance end marker makes its candidate long enough.
        ASSERT_GE(qlExpected.size(), 8);
        newHistory({item(m_dir.file("image.bin"))});
        Harness h;
        ASSERT_TRUE(h.openAndStart());
        h.waitOver();

        QList<int> qlIds;
        const QList<Fragment> qlStored = stored(&qlIds);
        EXPECT_EQ(qlStored, qlExpected) << "filler " << int(eFiller);
        EXPECT_EQ(announced(h.qlFound, qlStored), qlExpected);
        std::sort(qlIds.begin(), qlIds.end());
        for (int i = 0; i < qlIds.size(); ++i)
            EXPECT_EQ(qlIds[i], i + 1);
        // Each stored fragment's bytes begin with the stream placed there.
        for (const Fragment &f : qlStored)
            EXPECT_EQ(baImage.mid(int(f.i64Start), 4), QByteArray("\xFF\xD8\xFF\xDB", 4));
        EXPECT_EQ(h.engine().mfGetProgress(), 1.0);
        EXPECT_LE(h.dMaxProgress, 1.0);
        EXPECT_EQ(h.i32Over, 1);
        g_pSchedule->mfCloseDatabase();
    }
}

// Item sizes around the window geometry, each with a preview close to its
// end, followed by a short item: whatever the longer item left in the
// window, nothing is found past the short item's data.
TEST_F(ScanTest, ItemSizesAroundTheWindowGeometry)
{
    const qint64 aSizes[] = {5 * MiB, 9 * MiB, 10 * MiB, 9 * MiB + 2 * 3 * MiB, 9 * MiB + 2 * 3 * MiB + 1234};
    QList<STaskInfo> qlTask;
    QList<QList<Fragment>> qlExpected;
    int n = 0;
    for (qint64 i64Size : aSizes) {
        CImageBuilder builder(30 + n, Filler::NoMarkers);
        const QByteArray baLast = previewJpeg(50 + n);
        ASSERT_TRUE(builder.addJpeg(4097, previewJpeg(40 + n)));
        ASSERT_TRUE(builder.addJpeg(i64Size - baLast.size() - 4000 - n, baLast));
        const QString qsName = QString("item%1.bin").arg(n++);
        const QByteArray ba = writeImage(builder, i64Size, qsName);
        qlExpected.append(expectedFragments(ba, builder.placed()));
        qlTask.append(item(m_dir.file(qsName)));
    }
    // The short item: a little filler without any marker.
    ASSERT_TRUE(writeFile(m_dir.file("short.bin"), QByteArray(700000, 'x')));
    qlTask.append(item(m_dir.file("short.bin")));

    newHistory(qlTask);
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();

    QMap<QByteArray, QList<Fragment>> byPath;
    for (const auto &p : storedWithPaths())
        byPath[p.first].append(p.second);
    for (int i = 0; i < qlExpected.size(); ++i) {
        QList<Fragment> ql = byPath.value(qlTask[i].pPath);
        std::sort(ql.begin(), ql.end());
        EXPECT_EQ(ql, qlExpected[i]) << "item of " << aSizes[i] << " bytes";
    }
    EXPECT_TRUE(byPath.value(qlTask.last().pPath).isEmpty());
    EXPECT_EQ(h.engine().mfGetProgress(), 1.0);
    EXPECT_LE(h.dMaxProgress, 1.0);
}

// Length and picture-size rules, ids, thumbnails. Each case is its own item
// so that each candidate is exactly its stream.
TEST_F(ScanTest, ValidationRulesIdsAndThumbnails)
{
    struct Case
    {
        QByteArray baJpeg;
        bool bAccepted;
    };
    const QList<Case> qlCases = {
        {jpegOfLength(200, 150, 30719, 1), false},  {jpegOfLength(200, 150, 30720, 2), true},
        {jpegOfLength(100, 2000, 40000, 3), false}, {jpegOfLength(2000, 100, 40000, 4), false},
        {jpegOfLength(101, 101, 30720, 5), true},   {jpegOfLength(101, 100, 30720, 6), false},
    };
    QList<STaskInfo> qlTask;
    for (int i = 0; i < qlCases.size(); ++i) {
        const QString qsName = QString("case%1.bin").arg(i);
        ASSERT_TRUE(writeFile(m_dir.file(qsName), QByteArray(1000, 'x') + qlCases[i].baJpeg + QByteArray(5000, 'x')));
        qlTask.append(item(m_dir.file(qsName)));
    }
    newHistory(qlTask);
    QDir(m_dir.path()).rmdir("thumb"); // a missing folder is made, not a reason to lose thumbnails

    Harness h;
    QList<SShowInfo> *pStored = g_pSchedule->mfLoadResult();
    delete pStored;
    ASSERT_TRUE(h.engine().mfLoadTask());
    h.engine().m_i32FileID = 5; // as if five results were already stored
    ASSERT_TRUE(h.engine().mfStart());
    h.waitOver();

    ASSERT_EQ(h.qlFound.size(), 2);
    EXPECT_EQ(h.qlFound[0].i32FileID, 6);
    EXPECT_EQ(h.qlFound[0].i64Size, 30720);
    EXPECT_EQ(h.qlFound[0].i32Width, 200);
    EXPECT_EQ(h.qlFound[0].i32Height, 150);
    EXPECT_EQ(h.qlFound[1].i32FileID, 7);
    EXPECT_EQ(h.qlFound[1].i32Width, 101);
    EXPECT_EQ(h.engine().m_i32FileID, 7);
    // The files hold exactly the pixels of the thumbnails the decoder made.
    const std::pair<int, int> aThumbs[] = {{6, 1}, {7, 4}};
    for (const auto &idCase : aThumbs) {
        const int id = idCase.first;
        const QImage thumb(QString("./thumb/Tarnwick%1.png").arg(id));
        ASSERT_FALSE(thumb.isNull()) << id;
        EXPECT_LE(thumb.width(), 80);
        EXPECT_LE(thumb.height(), 60);
        const QByteArray &baJpeg = qlCases[idCase.second].baJpeg;
        SDecodedCandidate sDecoded;
        ASSERT_TRUE(
            mfDecodeCandidate(reinterpret_cast<const unsigned char *>(baJpeg.constData()), baJpeg.size(), &sDecoded));
        EXPECT_EQ(thumb.convertToFormat(QImage::Format_RGB32), sDecoded.qThumb.convertToFormat(QImage::Format_RGB32))
            << id;
    }
    EXPECT_EQ(QImage("./thumb/Tarnwick6.png").size(), QSize(80, 60)); // 200 x 150 fitted to 80 x 60
    EXPECT_FALSE(QFile::exists("./thumb/Tarnwick8.png"));
    const QList<Fragment> qlStored = stored();
    ASSERT_EQ(qlStored.size(), 2);
    EXPECT_EQ(qlStored[0].i64Start, 1000);
    EXPECT_EQ(qlStored[0].i64End, 1000 + 30720);
}

} // namespace

namespace
{
// Streams placed in an image whose start lies outside the given byte ranges.
QList<SPlaced> outside(const QList<SPlaced> &qlPlaced, const QList<std::pair<qint64, qint64>> &qlRanges)
{
    QList<SPlaced> ql;
    for (const SPlaced &p : qlPlaced) {
        bool bInside = false;
        for (const auto &r : qlRanges)
            bInside |= p.i64Start >= r.first && p.i64Start < r.second;
        if (!bInside)
            ql.append(p);
    }
    return ql;
}

QByteArray zeroed(QByteArray ba, const QList<std::pair<qint64, qint64>> &qlRanges)
{
    for (const auto &r : qlRanges)
        std::fill(ba.begin() + r.first, ba.begin() + std::min<qint64>(r.second, ba.size()), '\0');
    return ba;
}
} // namespace

// A block that reads short keeps what it read; a block that reads nothing is
// skipped with the 30 MiB after it, and the second pass reads both again
// sector by sector. Only the unreadable sectors are lost: every fragment
// outside them is found at its true offset.
TEST_F(ScanTest, UnreadableBlocksKeepTrueOffsets)
{
    CImageBuilder builder(3, Filler::NoMarkers);
    for (qint64 i64At :
         {2 * MiB + 17, 13 * MiB + 5, 16 * MiB + 100000, 19 * MiB + 3, 22 * MiB + 1, 30 * MiB, 60 * MiB + 77})
        ASSERT_TRUE(builder.addJpeg(i64At, previewJpeg(uint32_t(i64At % 1000))));
    const QByteArray baImage = writeImage(builder, 70 * MiB);

    KVBDeviceFaults::SPlan sPlan;
    sPlan.vUnreadable = {{16 * MiB + 4096, 16 * MiB + 8192}, {24 * MiB, 24 * MiB + 512}};
    KVBDeviceFaults::setPlan(QFile::encodeName(m_dir.file("image.bin")).toStdString(), sPlan);
    // Lost: the unreadable sectors alone, which are zeros to the scan.
    const QList<std::pair<qint64, qint64>> qlLost = {{16 * MiB + 4096, 16 * MiB + 8192}, {24 * MiB, 24 * MiB + 512}};
    const QList<Fragment> qlExpected = expectedFragments(zeroed(baImage, qlLost), outside(builder.placed(), qlLost));
    ASSERT_EQ(qlExpected.size(), 7);

    newHistory({item(m_dir.file("image.bin"))});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    const QList<Fragment> qlStored = stored();
    EXPECT_EQ(qlStored, qlExpected);
    for (const Fragment &f : qlStored)
        EXPECT_EQ(baImage.mid(int(f.i64Start), 4), QByteArray("\xFF\xD8\xFF\xDB", 4)) << f;
    EXPECT_EQ(h.engine().mfGetProgress(), 1.0);
    EXPECT_LE(h.dMaxProgress, 1.0);
    ASSERT_EQ(h.engine().mfUnreadable().size(), 2u);
    EXPECT_EQ(h.engine().mfUnreadableSectors(), 8 + 1);
}

// A device that answers every request short loses nothing.
TEST_F(ScanTest, ShortDeviceAnswersLoseNothing)
{
    CImageBuilder builder(4, Filler::Random);
    for (qint64 i64At : {1 * MiB + 1, 8 * MiB + 999, 11 * MiB + 4})
        ASSERT_TRUE(builder.addArw(i64At, uint32_t(i64At % 977), 2 * MiB));
    const QByteArray baImage = writeImage(builder, 20 * MiB + 5);
    const std::string strPath = QFile::encodeName(m_dir.file("image.bin")).toStdString();
    KVBDeviceFaults::SPlan sPlan;
    sPlan.i64MaxReadLength = MiB + 512;
    KVBDeviceFaults::setPlan(strPath, sPlan);

    newHistory({item(m_dir.file("image.bin"))});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    EXPECT_EQ(stored(), expectedFragments(baImage, builder.placed()));
    EXPECT_GT(KVBDeviceFaults::plan(strPath).i64ReadCalls, 20 * MiB / (MiB + 512));
}

// A source that ends before its recorded size: the last candidate's re-read
// comes back short, and only the bytes read are decoded. Here they are the
// header of a picture whose data was cut off; the buffer behind them still
// holds the complete picture read for the previous candidate, at the same
// place, and must not be taken for its continuation.
TEST_F(ScanTest, ShortRereadDecodesOnlyWhatWasRead)
{
    const QByteArray baPicture = previewJpeg(71);
    const int i32Sos = baPicture.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(i32Sos, 0);
    const qint64 i64First = 100 * 1024 + 37;
    qint64 i64Second = i64First + baPicture.size() + 4096;
    i64Second += (512 + 37 - i64Second % 512) % 512; // same place within a 512-byte block
    QByteArray baFile(int(i64Second), 'x');
    baFile.replace(int(i64First), baPicture.size(), baPicture);
    baFile += baPicture.left(i32Sos);
    ASSERT_TRUE(writeFile(m_dir.file("shrunk.bin"), baFile));

    newHistory({item(m_dir.file("shrunk.bin"), 64 * MiB)});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    const QList<Fragment> qlExpected = {Fragment{i64First, i64First + baPicture.size(), kPreviewWidth, kPreviewHeight}};
    EXPECT_EQ(stored(), qlExpected);
}

// Far more open candidates than the table's first size: a start marker every
// 64 bytes over 5 MiB right after a real preview, and another preview later.
// No candidate may be overwritten while open.
TEST_F(ScanTest, MoreOpenCandidatesThanTheTableHolds)
{
    CImageBuilder builder(5, Filler::NoMarkers);
    ASSERT_TRUE(builder.addJpeg(MiB + 3, previewJpeg(81)));
    QByteArray baStorm;
    for (int i = 0; i < 5 * 1024 * 1024 / 64; ++i)
        baStorm += QByteArray("\xFF\xD8\xFF\xC4", 4) + QByteArray(60, char(0x11 + i % 7));
    ASSERT_TRUE(builder.addBytes(MiB + 3 + 400000, baStorm));
    ASSERT_TRUE(builder.addJpeg(12 * MiB + 5, previewJpeg(82)));
    const QByteArray baImage = writeImage(builder, 20 * MiB);

    newHistory({item(m_dir.file("image.bin"))});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    EXPECT_EQ(stored(), expectedFragments(baImage, builder.placed()));
    EXPECT_EQ(h.engine().mfTimings().i64Candidates, 2 + baStorm.size() / 64);
}

// Pictures packed closer than validation keeps up with: the scan decodes
// queued candidates while it waits for the arena, each candidate is decoded
// once by one of the two threads, and the finds are those of a plain scan.
TEST_F(ScanTest, CandidatesDecodedAheadOfValidationGiveTheSameFinds)
{
    CImageBuilder builder(6, Filler::NoMarkers);
    const qint64 i64Image = 2 * (CScanFragment::WINDOW_SIZE + CScanFragment::ARENA_SHIFTS * CScanFragment::SHIFT_SIZE);
    const QByteArray aPreviews[] = {previewJpeg(300), previewJpeg(301), previewJpeg(302)};
    int32_t i32Pictures = 0;
    for (qint64 i64At = 4096 + 17; i64At + MiB < i64Image; i64At += 700 * 1024 + 512 * (i32Pictures % 5))
        ASSERT_TRUE(builder.addJpeg(i64At, aPreviews[i32Pictures++ % 3]));
    const QByteArray baImage = writeImage(builder, i64Image);

    newHistory({item(m_dir.file("image.bin"))});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    const QList<Fragment> qlExpected = expectedFragments(baImage, builder.placed());
    ASSERT_EQ(qlExpected.size(), i32Pictures);
    EXPECT_EQ(stored(), qlExpected);
    ASSERT_EQ(h.qlFound.size(), i32Pictures);
    for (int i = 0; i < i32Pictures; ++i)
        EXPECT_EQ(h.qlFound[i].i32FileID, i + 1);
    // The committed groups carry the same finds in the same order, each
    // with every field the history holds.
    ASSERT_EQ(h.qvRecorded.size(), i32Pictures);
    for (int i = 0; i < i32Pictures; ++i) {
        const SRecordedFind &r = h.qvRecorded[i];
        EXPECT_EQ(r.sShow.i32FileID, i + 1);
        EXPECT_EQ(r.sShow.i64Size, h.qlFound[i].i64Size);
        std::unique_ptr<SFragmentFileInfo> pStored(g_pSchedule->mfLoadFragmentFileInfoList(i + 1));
        ASSERT_TRUE(pStored) << i + 1;
        EXPECT_EQ(r.baPath, QByteArray(pStored->pPath)) << i + 1;
        EXPECT_EQ(r.sRecord.i32FileID, i + 1);
        EXPECT_EQ(r.sRecord.i64StartPos, pStored->i64StartPos) << i + 1;
        EXPECT_EQ(r.sRecord.i64EndPos, pStored->i64EndPos) << i + 1;
        EXPECT_EQ(r.sRecord.i64PictureEnd, pStored->i64PictureEnd) << i + 1;
        EXPECT_EQ(r.sRecord.i32Complete, pStored->i32Complete) << i + 1;
        EXPECT_EQ(r.sRecord.i64RawStart, pStored->i64RawStart) << i + 1;
        EXPECT_EQ(r.sRecord.i64RawEnd, pStored->i64RawEnd) << i + 1;
        delete pStored->pThumbList;
    }
    // Whether the scan got ahead depends on the machine's speed (the test
    // below forces it); either way nothing is decoded twice.
    const SScanTimings sTimings = h.engine().mfTimings();
    EXPECT_EQ(sTimings.i64Decoded, sTimings.i64Candidates);
}

// Validation held up by a source that does not answer yet (a FIFO with no
// writer): a thread waiting for arena bytes decodes every queued candidate
// meanwhile, and validation then takes those results in order, decoding
// none of them again.
TEST(CandidateValidatorTest, AWaitingThreadDecodesAheadWhileValidationIsHeldUp)
{
    QTemporaryDir dir;
    QByteArray baFifo = dir.filePath("held").toLocal8Bit();
    ASSERT_EQ(::mkfifo(baFifo.constData(), 0600), 0);
    // Two loose pictures, then a raw file whose thumbnail's judgement needs
    // its preview decoded: the result the waiting thread made serves both.
    const SArwFile sArw = codedArw(403);
    QByteArray baSource;
    QList<QByteArray> qlPictures = {previewJpeg(401), jpegOfLength(200, 150, 40000, 7)};
    QList<qint64> qlStarts;
    for (const QByteArray &ba : qlPictures) {
        qlStarts.append(baSource.size() + 1000);
        baSource += QByteArray(1000, '\0') + ba;
    }
    baSource += QByteArray(int(512 - baSource.size() % 512), '\0');
    const qint64 i64ArwAt = baSource.size();
    baSource += sArw.baData;
    qlPictures << sArw.baData.mid(int(sArw.i64ThumbStart), int(sArw.i64ThumbEnd - sArw.i64ThumbStart))
               << sArw.baData.mid(int(sArw.i64PreviewStart), int(sArw.i64PreviewEnd - sArw.i64PreviewStart));
    qlStarts << i64ArwAt + sArw.i64ThumbStart << i64ArwAt + sArw.i64PreviewStart;
    const int i32Pictures = qlPictures.size();
    QByteArray baSourcePath = dir.filePath("pictures.bin").toLocal8Bit();
    ASSERT_TRUE(writeFile(QString::fromLocal8Bit(baSourcePath), baSource));

    QMutex mutex;
    QList<SShowInfo> qlAccepted;
    CCandidateValidator validator(
        [&](SAcceptedFragment &&sFind) {
            QMutexLocker locker(&mutex);
            qlAccepted.append(sFind.sShow);
            delete sFind.pRecord;
        },
        nullptr);
    validator.mfBeginRun(0);
    SCandidateJob sHeld;
    sHeld.pPath = baFifo.data();
    sHeld.i64EndPos = sHeld.i64DecodeEnd = 40000;
    ASSERT_EQ(validator.mfPost(sHeld), 1); // its re-read waits for a writer
    for (int i = 0; i < i32Pictures; ++i) {
        SCandidateJob sJob;
        sJob.pPath = baSourcePath.data();
        sJob.i64StartPos = qlStarts[i];
        sJob.i64EndPos = sJob.i64DecodeEnd = qlStarts[i] + qlPictures[i].size();
        sJob.pData = reinterpret_cast<const unsigned char *>(baSource.constData()) + qlStarts[i];
        validator.mfPost(sJob);
    }
    std::thread waiter([&] { validator.mfWaitForBytes(1 + i32Pictures); });
    for (int i = 0; i < 1000 && validator.mfDecodedAhead() < i32Pictures; ++i)
        QThread::msleep(10);
    EXPECT_EQ(validator.mfDecodedAhead(), i32Pictures);
    {
        QMutexLocker locker(&mutex);
        EXPECT_TRUE(qlAccepted.isEmpty()); // nothing passes the held candidate
    }
    const int fd = ::open(baFifo.constData(), O_WRONLY); // lets the re-read end, with nothing read
    ASSERT_GE(fd, 0);
    ::close(fd);
    waiter.join();
    validator.mfFlush();

    ASSERT_EQ(qlAccepted.size(), i32Pictures);
    const int aWidths[] = {1616, 200, 160, 1616};
    for (int i = 0; i < i32Pictures; ++i) {
        EXPECT_EQ(qlAccepted[i].i32FileID, i + 1);
        EXPECT_EQ(qlAccepted[i].i32Width, aWidths[i]);
        EXPECT_EQ(qlAccepted[i].i64Size, qlPictures[i].size());
        EXPECT_EQ(qlAccepted[i].bRawFile, i >= 2) << i;
    }
    const SValidationTimings sTimings = validator.mfTimings();
    EXPECT_EQ(sTimings.i64DecodedAhead, i32Pictures);
    EXPECT_EQ(sTimings.i64Decoded, i32Pictures);
}

namespace
{
// A card image with ARW files close together and a loose preview, on random
// filler, and what one uninterrupted scan finds in it.
const QByteArray &cardImage(QList<Fragment> *pExpected = nullptr)
{
    static QByteArray s_baImage;
    static QList<Fragment> s_qlExpected;
    if (s_baImage.isEmpty()) {
        CImageBuilder builder(9, Filler::Random);
        qint64 i64At = 333;
        for (uint32_t u32Seed = 100; u32Seed < 106; ++u32Seed) {
            EXPECT_TRUE(builder.addArw(i64At, u32Seed, 3 * MiB + u32Seed * 1000));
            i64At = builder.usedEnd() + 1000 * (u32Seed - 99) + 1;
        }
        EXPECT_TRUE(builder.addJpeg(i64At + 123, previewJpeg(200)));
        s_baImage = builder.build(builder.usedEnd() + 2 * MiB);
        s_qlExpected = expectedFragments(s_baImage, builder.placed());
    }
    if (pExpected)
        *pExpected = s_qlExpected;
    return s_baImage;
}

// Stored fragments with their ids, checking that no start is stored twice
// and that the ids run from 1 without gaps.
QList<Fragment> storedOnce()
{
    QList<int> qlIds;
    const QList<Fragment> ql = stored(&qlIds);
    std::sort(qlIds.begin(), qlIds.end());
    for (int i = 0; i < qlIds.size(); ++i)
        EXPECT_EQ(qlIds[i], i + 1);
    for (int i = 1; i < ql.size(); ++i)
        EXPECT_NE(ql[i - 1].i64Start, ql[i].i64Start) << "stored twice: " << ql[i];
    return ql;
}
} // namespace

// A task scanned in pieces ends with the fragments of one uninterrupted scan,
// each once: stopped while paused or while running, left and reopened, or
// started again after it finished.
TEST_F(ScanTest, ResumedScansLoseNothingAndRecordNothingTwice)
{
    QList<Fragment> qlExpected;
    ASSERT_TRUE(writeFile(m_dir.file("card.bin"), cardImage(&qlExpected)));
    ASSERT_GE(qlExpected.size(), 12);

    // Steps of the first run before the stop; a negative count stops it
    // while running rather than while paused.
    for (int i32Steps : {1, 3, -2}) {
        newHistory({item(m_dir.file("card.bin"))});
        {
            Harness h;
            ASSERT_TRUE(h.openAndStart());
            h.engine().mfPause();
            // Each step lets the scan go on until it has read more, then
            // pauses it again at its next check.
            for (int i = 0; i < std::abs(i32Steps) && h.i32Over == 0; ++i) {
                const double dBefore = h.engine().mfGetProgress();
                h.engine().mfContinue();
                while (h.engine().mfGetProgress() == dBefore && h.engine().mfGetState() != 0)
                    QThread::usleep(20);
                if (i32Steps > 0 || i + 1 < -i32Steps)
                    h.engine().mfPause();
            }
            h.engine().mfStop();
            EXPECT_FALSE(h.engine().isRunning());
            EXPECT_EQ(h.engine().mfGetState(), 0);
            h.waitOver();
            if (i32Steps == 1) {
                EXPECT_LT(h.qlFound.size(), qlExpected.size()) << "the first run was not interrupted";
            }
            // The page leaves: the connection closes, the task is dropped.
            h.engine().mfClearTask();
            g_pSchedule->mfCloseDatabase();
        }
        // Reopened from the history, as after a restart.
        g_pSchedule->mfSetDatabaseName(g_strNewDatabase);
        Harness h;
        ASSERT_TRUE(h.openAndStart());
        h.waitOver();
        EXPECT_EQ(storedOnce(), qlExpected) << "stopped after " << i32Steps << " steps";

        // Started again after it finished, without reloading: everything is
        // read again from offset 0, and nothing is recorded or announced.
        const int i32Found = h.qlFound.size();
        KVBDeviceFaults::setPlan(QFile::encodeName(m_dir.file("card.bin")).toStdString(), KVBDeviceFaults::SPlan());
        ASSERT_TRUE(h.engine().mfStart());
        h.waitOver(2);
        EXPECT_GT(KVBDeviceFaults::plan(QFile::encodeName(m_dir.file("card.bin")).toStdString()).i64ReadCalls, 4);
        EXPECT_EQ(h.qlFound.size(), i32Found);
        EXPECT_EQ(storedOnce(), qlExpected);
        KVBDeviceFaults::clear();
        g_pSchedule->mfCloseDatabase();
    }
}

// A stop while an open candidate still collects end markers, where that
// collection runs on to the end of the item: the starts after the stop point
// are left to the resumed scan rather than lost with an item marked finished.
TEST_F(ScanTest, StopWhoseEndCollectionReachesTheItemEndLeavesTheRestToResume)
{
    CImageBuilder builder(7, Filler::NoMarkers);
    // Opened by the first pass, which examines up to 6 MiB; its reach passes
    // the item's end.
    ASSERT_TRUE(builder.addJpeg(5 * MiB + 524291, previewJpeg(401)));
    ASSERT_TRUE(builder.addJpeg(7 * MiB + 11, previewJpeg(402))); // past the stop point
    const QByteArray baImage = writeImage(builder, 10 * MiB);
    const QList<Fragment> qlExpected = expectedFragments(baImage, builder.placed());
    ASSERT_EQ(qlExpected.size(), 2);
    const std::string strPath = QFile::encodeName(m_dir.file("image.bin")).toStdString();

    newHistory({item(m_dir.file("image.bin"))});
    {
        Harness h;
        // Paused from inside the first refill (the read at 9 MiB), the scan
        // waits before its second pass with the first preview open; the stop
        // comes there.
        CScanFragment *pEngine = &h.engine();
        KVBDeviceFaults::SPlan sPlan;
        sPlan.fnBeforeRead = [pEngine](int64_t i64Offset) {
            if (i64Offset == 9 * MiB)
                pEngine->mfPause();
        };
        KVBDeviceFaults::setPlan(strPath, sPlan);
        ASSERT_TRUE(h.openAndStart());
        while (h.engine().mfGetState() == 2)
            QThread::usleep(50);
        h.engine().mfStop();
        h.waitOver();
        KVBDeviceFaults::clear();
        EXPECT_EQ(stored(), QList<Fragment>{qlExpected[0]});
        h.engine().mfClearTask();
        g_pSchedule->mfCloseDatabase();
    }
    g_pSchedule->mfSetDatabaseName(g_strNewDatabase);
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    EXPECT_EQ(stored(), qlExpected);
    g_pSchedule->mfCloseDatabase();
}

// The process dies between two progress saves: the history holds a resume
// point and, beyond it, fragments stored after that save. Reopened, the scan
// records none of them again and finds all the others.
TEST_F(ScanTest, ResumeAfterAKillBetweenSaves)
{
    QList<Fragment> qlExpected;
    ASSERT_TRUE(writeFile(m_dir.file("card.bin"), cardImage(&qlExpected)));
    ASSERT_GE(qlExpected.size(), 6);
    // Resume point just past the third fragment's reach; stored: everything
    // that starts before the resume point, and two fragments after it.
    const qint64 i64Resume = qlExpected[2].i64Start + 5 * MiB + 1;
    newHistory({item(m_dir.file("card.bin"))}, SScanProgressInfo{0, i64Resume});
    delete g_pSchedule->mfLoadResult();
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    ASSERT_TRUE(g_pSchedule->mfLoadTaskForResume(&sProgress, &qlTask));
    ASSERT_EQ(sProgress.i64ScanTaskFinishSize, i64Resume);
    int32_t i32Id = 0, i32After = 0;
    for (const Fragment &f : qlExpected) {
        if (f.i64Start >= i64Resume && ++i32After > 2)
            break;
        auto *p = new SFragmentFileInfo;
        p->pPath = qlTask[0].pPath;
        p->i64StartPos = f.i64Start;
        p->i64EndPos = f.i64End;
        p->i32Width = f.i32Width;
        p->i32Height = f.i32Height;
        p->i32FileID = ++i32Id;
        g_pSchedule->mfSaveFragmentFileInfo(p);
    }

    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    EXPECT_EQ(h.qlFound.size(), qlExpected.size() - i32Id);
    EXPECT_EQ(storedOnce(), qlExpected);
    for (const SShowInfo &s : h.qlFound)
        EXPECT_GT(s.i32FileID, i32Id);
}

// Items already completed are not opened; the resumed item starts at its
// saved offset rounded down to 512 bytes.
TEST_F(ScanTest, ResumePointSkipsDoneItemsAndRoundsDown)
{
    CImageBuilder first(11, Filler::NoMarkers);
    ASSERT_TRUE(first.addJpeg(4096, previewJpeg(300)));
    writeImage(first, 2 * MiB, "done.bin");
    // In the resumed item: one stream that starts before offset 512 (left
    // behind, as the resume point lies after it) and one after it.
    CImageBuilder second(12, Filler::NoMarkers);
    ASSERT_TRUE(second.addJpeg(511, previewJpeg(301)));
    ASSERT_TRUE(second.addJpeg(6 * MiB, previewJpeg(302)));
    const QByteArray baSecond = writeImage(second, 8 * MiB, "resumed.bin");
    const std::string strDone = QFile::encodeName(m_dir.file("done.bin")).toStdString();
    KVBDeviceFaults::setPlan(strDone, KVBDeviceFaults::SPlan());

    newHistory({item(m_dir.file("done.bin")), item(m_dir.file("resumed.bin"))}, SScanProgressInfo{1, 1000});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    EXPECT_EQ(KVBDeviceFaults::plan(strDone).i64ReadCalls, 0);
    const QList<Fragment> qlExpected = {
        Fragment{6 * MiB, 6 * MiB + previewJpeg(302).size(), kPreviewWidth, kPreviewHeight}};
    EXPECT_EQ(stored(), qlExpected);
    EXPECT_EQ(h.engine().mfGetProgress(), 1.0);
    EXPECT_LE(h.dMaxProgress, 1.0);
}

// A run that ended by itself, with nobody waiting, must not let the stop of
// the next run return while that run is still scanning.
TEST_F(ScanTest, StopWaitsForTheRunInProgressOnly)
{
    ASSERT_TRUE(writeFile(m_dir.file("card.bin"), cardImage()));
    newHistory({item(m_dir.file("card.bin"))});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(h.engine().mfStart());
        EXPECT_NE(h.engine().mfGetState(), 0);
        h.engine().mfStop();
        EXPECT_FALSE(h.engine().isRunning());
        EXPECT_EQ(h.engine().mfGetState(), 0);
    }
    h.waitOver(4);
    EXPECT_EQ(h.i32Over, 4); // one end per run
}

// Pausing and continuing changes nothing in the results; an engine destroyed
// while it scans ends its run first.
TEST_F(ScanTest, PauseContinueAndDestructionWhileRunning)
{
    QList<Fragment> qlExpected;
    ASSERT_TRUE(writeFile(m_dir.file("card.bin"), cardImage(&qlExpected)));
    newHistory({item(m_dir.file("card.bin"))});
    {
        Harness h;
        ASSERT_TRUE(h.openAndStart());
        h.engine().mfPause();
        EXPECT_EQ(h.engine().mfGetState(), 1);
        h.engine().mfContinue();
        EXPECT_EQ(h.engine().mfGetState(), 2);
        h.engine().mfPause();
        h.engine().mfContinue();
        h.waitOver();
        EXPECT_EQ(storedOnce(), qlExpected);
    }
    newHistory({item(m_dir.file("card.bin"))});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.engine().mfPause();
    h.destroy();
    EXPECT_LE(stored().size(), qlExpected.size());
}

// How candidates get their ends: the last end marker within 5 MiB of the
// start (a later one within reach moves it again), one end marker closing
// an older candidate and ending a younger one, and start + 5 MiB when no end
// marker comes.
TEST_F(ScanTest, CandidateEndsFromEndMarkersAndAgeOut)
{
    const QByteArray baEnd("\xFF\xD9", 2);
    const qint64 X = 300 * 1024 + 7;
    CImageBuilder builder(13, Filler::NoMarkers);
    ASSERT_TRUE(builder.addJpeg(X, previewJpeg(401)));
    ASSERT_TRUE(builder.addBytes(X + 1 * MiB, baEnd));
    ASSERT_TRUE(builder.addJpeg(X + 2 * MiB, previewJpeg(402)));
    ASSERT_TRUE(builder.addBytes(X + 4 * MiB, baEnd));
    ASSERT_TRUE(builder.addBytes(X + 6 * MiB, baEnd)); // beyond the first one's reach
    // A stream that lost its end marker: nothing ends it.
    ASSERT_TRUE(builder.addJpeg(X + 13 * MiB, previewJpeg(403).chopped(2)));
    writeImage(builder, X + 22 * MiB);

    newHistory({item(m_dir.file("image.bin"))});
    Harness h;
    ASSERT_TRUE(h.openAndStart());
    h.waitOver();
    const qint64 i64Third = X + 13 * MiB;
    const QList<Fragment> qlExpected = {
        Fragment{X, X + 4 * MiB + 2, kPreviewWidth, kPreviewHeight},
        Fragment{X + 2 * MiB, X + 6 * MiB + 2, kPreviewWidth, kPreviewHeight},
        Fragment{i64Third, i64Third + 5 * MiB, kPreviewWidth, kPreviewHeight},
    };
    EXPECT_EQ(stored(), qlExpected);
    ASSERT_EQ(h.qlFound.size(), 3);
    EXPECT_EQ(h.qlFound[2].i64Size, 5242880);
}
