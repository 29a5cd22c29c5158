// The preview thread against a real encrypted history and real files: the
// sector-aligned span it reads, pictures decoded from unaligned fragments,
// and the ways a source can fail to give its fragment back.

#include "Save/cschedule_video.h"
#include "ScanUi/playfragment.h"
#include "arwfixture.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace ArwFixture;

TEST(PlayFragmentSpan, CoversTheFragmentInWholeSectorsAndOneMore)
{
    struct Case
    {
        int64_t i64Start, i64End, i64Offset, i64Length, i64Head;
    };
    for (const Case &c : {
             Case{1000, 70000, 512, 70144, 488},              // unaligned at both ends
             Case{4096, 4096 + 40960, 4096, 40960 + 1024, 0}, // aligned: L + 1024 from S
             Case{511, 513, 0, 1536, 511},                    // two bytes across a sector boundary
             Case{0, 5 * 1024 * 1024 + 2, 0, 5 * 1024 * 1024 + 1024, 0},
         }) {
        const PlayFragment::SReadSpan s = PlayFragment::mfReadSpan(c.i64Start, c.i64End);
        EXPECT_EQ(s.i64Offset, c.i64Offset) << c.i64Start;
        EXPECT_EQ(s.i64Length, c.i64Length) << c.i64Start;
        EXPECT_EQ(s.i64Head, c.i64Head) << c.i64Start;
        EXPECT_EQ(s.i64Offset % 512, 0);
        EXPECT_EQ(s.i64Length % 512, 0);
        EXPECT_GE(s.i64Offset + s.i64Length, c.i64End + 512);
    }
    // The longest fragment the engine reports, at the worst alignment, fits.
    const int64_t i64Longest = 5 * 1024 * 1024 + 2;
    EXPECT_LE(PlayFragment::mfReadSpan(511, 511 + i64Longest).i64Length, PlayFragment::BUFFER_SIZE);
}

namespace
{
class PlayFragmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_baA = jpeg(JpegKind::Baseline, 300, 200, 5);
        m_baB = jpeg(JpegKind::Baseline, 200, 300, 6);
        // Filler without markers, a picture at an unaligned offset and one
        // that ends exactly where the file ends (not on a sector boundary).
        const int i32Size = 256 * 1024 + 77;
        m_baImage.resize(i32Size);
        fillBytes(m_baImage.data(), i32Size, 0, 9, Filler::NoMarkers);
        m_baImage.replace(1000, m_baA.size(), m_baA);
        m_baImage.replace(i32Size - m_baB.size(), m_baB.size(), m_baB);
        ASSERT_TRUE(writeFile(m_work.file("card.img"), m_baImage));
        ASSERT_EQ(mkfifo(qPrintable(m_work.file("pipe")), 0600), 0);

        g_pSchedule = new CSchedule;
        ASSERT_TRUE(g_pSchedule->mfStartNewHistory());
        QList<STaskInfo> qlTask;
        for (const char *pName : {"card.img", "pipe", "gone.img"}) {
            m_qlPaths.append(QFile::encodeName(m_work.file(pName)));
            m_qlPaths.last().reserve(g_i32PathBufferSize);
            STaskInfo sItem;
            sItem.pPath = m_qlPaths.last().data();
            sItem.i64TaskSize = i32Size;
            qlTask.append(sItem);
        }
        g_pSchedule->mfSaveTaskProInfo(SScanProgressInfo{0, 0}, 1);
        g_pSchedule->mfSaveTaskInfo(qlTask, 1);
        delete g_pSchedule->mfLoadResult();
        SScanProgressInfo sProgress;
        QList<STaskInfo> qlLoaded;
        ASSERT_TRUE(g_pSchedule->mfLoadTaskForResume(&sProgress, &qlLoaded));
        ASSERT_EQ(qlLoaded.size(), 3);

        const int64_t E = i32Size;
        store(qlLoaded[0].pPath, 1000, 1000 + m_baA.size(), 1); // picture A
        store(qlLoaded[0].pPath, E - m_baB.size(), E, 2);       // picture B, at the end
        store(qlLoaded[0].pPath, 100000, 140000, 3);            // filler: no picture
        store(qlLoaded[2].pPath, 1000, 60000, 4);               // source gone
        store(qlLoaded[0].pPath, E - 100, E + 50000, 5);        // source now shorter
        store(qlLoaded[1].pPath, 0, 40000, 6);                  // a pipe that waits
    }
    void TearDown() override
    {
        delete g_pSchedule;
        g_pSchedule = nullptr;
    }
    void store(char *pPath, int64_t i64Start, int64_t i64End, int32_t i32FileID)
    {
        auto *pFragment = new SFragmentFileInfo;
        pFragment->pPath = pPath;
        pFragment->i64StartPos = i64Start;
        pFragment->i64EndPos = i64End;
        pFragment->i32Width = 1;
        pFragment->i32Height = 1;
        pFragment->pThumbList = new QList<int32_t>;
        pFragment->i32FileID = i32FileID;
        g_pSchedule->mfSaveFragmentFileInfo(pFragment);
    }

    ScopedWorkDir m_work;
    QByteArray m_baA, m_baB, m_baImage;
    QList<QByteArray> m_qlPaths;
};
} // namespace

TEST_F(PlayFragmentTest, PicturesAndFailuresByFragment)
{
    struct Case
    {
        long id;
        int i32Pictures;   // signalMakePicOK count
        int i32Unreadable; // signalSourceUnreadable count
        QImage expected;   // for a picture: what it must be (null: a null picture)
    };
    const QList<Case> qlCases = {
        {1, 1, 0, QImage::fromData(m_baA)},
        {2, 1, 0, QImage::fromData(m_baB)},
        {3, 1, 0, QImage()},
        {4, 0, 1, QImage()},
        {5, 0, 1, QImage()},
        {99, 0, 0, QImage()}, // not in the history: nothing at all
    };
    PlayFragment play;
    for (const Case &c : qlCases) {
        QSignalSpy pictures(&play, &PlayFragment::signalMakePicOK);
        QSignalSpy unreadable(&play, &PlayFragment::signalSourceUnreadable);
        play.slotShowVideo(c.id);
        ASSERT_TRUE(play.wait(20000));
        ASSERT_EQ(pictures.size(), c.i32Pictures) << c.id;
        ASSERT_EQ(unreadable.size(), c.i32Unreadable) << c.id;
        if (c.i32Unreadable) {
            EXPECT_EQ(unreadable.at(0).at(0).value<long>(), c.id);
        }
        if (c.i32Pictures) {
            const QImage image = pictures.at(0).at(0).value<QImage>();
            EXPECT_EQ(image.isNull(), c.expected.isNull()) << c.id;
            if (!c.expected.isNull()) {
                EXPECT_EQ(image.size(), c.expected.size()) << c.id;
                EXPECT_EQ(image, c.expected) << c.id;
            }
        }
    }
}

// Requests made while a read is in progress wait for it; only the latest is
// read next, since the user has moved past the others.
TEST_F(PlayFragmentTest, LatestRequestWhileReadingIsReadNext)
{
    PlayFragment play;
    QSignalSpy pictures(&play, &PlayFragment::signalPictureOf);
    // Opening the pipe blocks until a writer comes, so the first read is
    // still in progress when the next requests arrive.
    play.slotShowVideo(6);
    ASSERT_TRUE(play.isRunning());
    play.slotShowVideo(2);
    play.slotShowVideo(1);
    const int fd = ::open(qPrintable(m_work.file("pipe")), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictures.size() >= 2; }, 20000));
    ASSERT_TRUE(play.wait(20000));
    QCoreApplication::processEvents();
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_EQ(pictures.at(0).at(0).toLongLong(), 6);
    EXPECT_TRUE(pictures.at(0).at(1).value<QImage>().isNull()); // the pipe holds no picture
    EXPECT_EQ(pictures.at(1).at(0).toLongLong(), 1);
    EXPECT_FALSE(pictures.at(1).at(1).value<QImage>().isNull());
}
