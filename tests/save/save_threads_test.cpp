// The one connection in use from real worker threads at once: a scan thread
// recording fragments and progress while an export and a preview thread read
// records back, after the user-interface thread opened the connection.

#include "Save/cschedule_video.h"
#include "savetestsupport.h"
#include "testsupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
constexpr int g_i32Fragments = 200;

// Every fragment's fields follow from its id, so a reader can tell a torn or
// mixed-up record from a good one.
qint64 startOf(int32_t i32Id)
{
    return qint64(i32Id) * 1000003;
}
qint64 endOf(int32_t i32Id)
{
    return startOf(i32Id) + 30720 + i32Id;
}

struct Tally
{
    std::atomic<int> i32Good{0};
    std::atomic<int> i32Bad{0};
};

bool recordIsSound(const SFragmentFileInfo *pRecord, long i32Id, const char *pExpectedPath)
{
    return pRecord->i32FileID == i32Id && pRecord->i64StartPos == startOf(pRecord->i32FileID)
           && pRecord->i64EndPos == endOf(pRecord->i32FileID) && pRecord->pPath == pExpectedPath && pRecord->pThumbList
           && *pRecord->pThumbList == QList<int32_t>({pRecord->i32FileID, 7});
}

void release(SFragmentFileInfo *pRecord)
{
    delete pRecord->pThumbList;
    delete pRecord;
}

TEST(ScheduleThreads, WriterAndTwoReadersShareTheConnection)
{
    ScopedWorkDir dir;
    PathPool paths;
    CSchedule schedule;
    g_pSchedule = &schedule;
    ASSERT_TRUE(schedule.mfStartNewHistory());
    STaskInfo sItem;
    sItem.pPath = paths.make("/srv/card.img");
    sItem.i64TaskSize = qint64(1) << 40;
    sItem.qlFragments = {{0, sItem.i64TaskSize}};
    schedule.mfSaveTaskProInfo({}, 1);
    schedule.mfSaveTaskInfo({sItem}, 1);
    std::unique_ptr<QList<SShowInfo>> pShown(schedule.mfLoadResult());
    ASSERT_TRUE(pShown && pShown->isEmpty());
    SScanProgressInfo sProgress;
    QList<STaskInfo> qlTask;
    ASSERT_TRUE(schedule.mfLoadTaskForResume(&sProgress, &qlTask));
    ASSERT_EQ(qlTask.size(), 1);
    const char *pTaskPath = qlTask[0].pPath;

    MessageCapture messages;
    std::atomic<int> i32Written{0};
    std::atomic<bool> bWriterDone{false};
    Tally preview, exporter, progress;

    std::unique_ptr<QThread> pWriter(QThread::create([&] {
        for (int32_t i = 1; i <= g_i32Fragments; ++i) {
            const QList<int32_t> qlThumbs = {i, 7};
            schedule.mfSaveFragmentFileInfo(
                makeFragment(qlTask[0].pPath, startOf(i), endOf(i), i, 640, 480, &qlThumbs));
            i32Written = i;
            if (i % 10 == 0)
                schedule.mfUpdataProgressInfo({0, endOf(i)});
        }
        bWriterDone = true;
    }));
    // The preview thread: single records by id, plus the resume point.
    std::unique_ptr<QThread> pPreview(QThread::create([&] {
        bool bLast = false;
        qint64 i64LastOffset = 0;
        for (int n = 0; !bLast; ++n) {
            bLast = bWriterDone;
            const int i32Known = i32Written;
            if (i32Known == 0)
                continue;
            const long i32Id = 1 + static_cast<long>((qint64(n) * 7919) % i32Known);
            SFragmentFileInfo *pRecord = schedule.mfLoadFragmentFileInfoList(i32Id);
            (pRecord && recordIsSound(pRecord, i32Id, pTaskPath) ? preview.i32Good : preview.i32Bad)++;
            if (pRecord)
                release(pRecord);
            SScanProgressInfo sRead;
            const bool bRead = schedule.mfLoadProgressInfo(&sRead);
            // Progress only grows, and always names the end of every tenth
            // fragment.
            const qint64 i64Offset = sRead.i64ScanTaskFinishSize;
            const bool bSound =
                bRead && sRead.i32FinishTaskNumber == 0 && i64Offset >= i64LastOffset
                && (i64Offset == 0 || ((i64Offset - 30720) % 1000004 == 0 && (i64Offset - 30720) / 1000004 % 10 == 0));
            i64LastOffset = i64Offset;
            (bSound ? progress.i32Good : progress.i32Bad)++;
        }
    }));
    // The export thread: lists of ids, some not written yet.
    std::unique_ptr<QThread> pExport(QThread::create([&] {
        bool bLast = false;
        while (!bLast) {
            bLast = bWriterDone;
            const int i32Known = i32Written;
            if (i32Known < 2)
                continue;
            QList<long> qlIds = {long(i32Known), 1, long(i32Known) / 2, g_i32Fragments + 1};
            std::unique_ptr<QList<SFragmentFileInfo *>> pRecords(schedule.mfLoadFragmentFileInfos(&qlIds));
            if (!pRecords) {
                exporter.i32Bad++;
                continue;
            }
            // Every id up to the count read before the call is stored; the
            // last one never is.
            bool bSound = pRecords->size() == 3;
            for (int i = 0; bSound && i < pRecords->size(); ++i)
                bSound = recordIsSound(pRecords->at(i), qlIds.at(i), pTaskPath);
            (bSound ? exporter.i32Good : exporter.i32Bad)++;
            for (SFragmentFileInfo *pRecord : *pRecords)
                release(pRecord);
        }
    }));
    pWriter->start();
    pPreview->start();
    pExport->start();
    ASSERT_TRUE(pWriter->wait(600000));
    ASSERT_TRUE(pPreview->wait(600000));
    ASSERT_TRUE(pExport->wait(600000));

    EXPECT_EQ(preview.i32Bad, 0);
    EXPECT_EQ(exporter.i32Bad, 0);
    EXPECT_EQ(progress.i32Bad, 0);
    EXPECT_GT(preview.i32Good, 0);
    EXPECT_GT(exporter.i32Good, 0);
    for (const QString &strMessage : messages.messages())
        ADD_FAILURE() << "unexpected message from a worker thread: " << strMessage.toStdString();

    // Everything the writer recorded is there, in order, with its progress.
    QList<long> qlAll;
    for (long i = 1; i <= g_i32Fragments; ++i)
        qlAll << i;
    std::unique_ptr<QList<SFragmentFileInfo *>> pAll(schedule.mfLoadFragmentFileInfos(&qlAll));
    ASSERT_EQ(pAll->size(), g_i32Fragments);
    for (int i = 0; i < g_i32Fragments; ++i) {
        EXPECT_TRUE(recordIsSound(pAll->at(i), i + 1, pTaskPath)) << i + 1;
        release(pAll->at(i));
    }
    ASSERT_TRUE(schedule.mfLoadProgressInfo(&sProgress));
    EXPECT_EQ(sProgress.i64ScanTaskFinishSize, endOf(g_i32Fragments));
    schedule.mfCloseDatabase();
    pShown.reset(schedule.mfLoadResult());
    EXPECT_EQ(pShown->size(), g_i32Fragments);
    g_pSchedule = nullptr;
}
} // namespace
