// The export worker on real files: chunked reads at whole-chunk offsets,
// exact bytes, names, merged order, and an honest count of what failed.

#include "Export/cexportfiles.h"
#include "Save/cschedule_video.h"
#include "exportfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace
{

// The calling thread's I/O counters from the kernel: the worker copies with
// stdio on real files, so every read and write it makes shows up here.
struct ThreadIo
{
    // Cumulative totals read from the kernel's syscr, rchar, syscw and wchar lines, in calls and
    // bytes; only the difference between two snapshots means anything.
    int64_t i64ReadCalls = 0, i64ReadBytes = 0, i64WriteCalls = 0, i64WriteBytes = 0;
    int64_t i64SnapshotBytes = 0; // what reading this snapshot itself cost
};

// Takes the snapshot with a single read system call and returns all zeros if the file cannot be
// opened or read. The kernel counts that read only after it completes, so a later snapshot
// includes one extra read call and i64SnapshotBytes extra bytes from this one. The copy test
// removes both.
ThreadIo threadIo()
{
    ThreadIo sIo;
    // One byte is kept free so the text can be terminated at iLength even when the read fills the
    // rest of the buffer.
    char aText[4096];
    const int fd = ::open("/proc/thread-self/io", O_RDONLY);
    const ssize_t iLength = fd >= 0 ? ::read(fd, aText, sizeof aText - 1) : -1; // one read call
    if (fd >= 0)
        ::close(fd);
    if (iLength <= 0)
        return sIo;
    aText[iLength] = '\0';
    sIo.i64SnapshotBytes = iLength;
    // Each useful line has the form "name: value". Lines that do not split into exactly two parts,
    // such as the empty one after the last newline, are skipped.
    for (const QByteArray &baLine : QByteArray(aText).split('\n')) {
        const QList<QByteArray> qlParts = baLine.split(':');
        if (qlParts.size() != 2)
            continue;
        // toLongLong yields 0 when the text does not parse, so an unreadable value counts as zero.
        const int64_t i64Value = qlParts.at(1).trimmed().toLongLong();
        if (qlParts.at(0) == "rchar")
            sIo.i64ReadBytes = i64Value;
        else if (qlParts.at(0) == "syscr")
            sIo.i64ReadCalls = i64Value;
        else if (qlParts.at(0) == "wchar")
            sIo.i64WriteBytes = i64Value;
        else if (qlParts.at(0) == "syscw")
            sIo.i64WriteCalls = i64Value;
    }
    return sIo;
}

// Where the stream's file offset stands.
int64_t fileOffset(FILE *pFile)
{
    // The kernel's "pos:" field is the descriptor's real offset, not the position stdio reports
    // through its buffer. It shows how far the copy actually read. Returns -1 if the fdinfo entry
    // is missing or has no pos line.
    QFile info(QString("/proc/self/fdinfo/%1").arg(fileno(pFile)));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &baLine : info.readAll().split('\n'))
        if (baLine.startsWith("pos:"))
            return baLine.mid(4).trimmed().toLongLong();
    return -1;
}

// Only the two offsets are set, which is all mfCopyFragment needs here. Every other field keeps
// its default.
SFragmentFileInfo fragment(int64_t i64Start, int64_t i64End)
{
    SFragmentFileInfo sFragment;
    sFragment.i64StartPos = i64Start;
    sFragment.i64EndPos = i64End;
    return sFragment;
}

// Runs one export to its end on the worker's own thread.
struct ExportRun
{
    // The -1 defaults mean the worker never reported a count.
    int32_t i32Failed = -1;
    int32_t i32Requested = -1;
    int i32Overs = 0;
    int i32LoadFailures = 0;
    double dLastProgress = -1;
};

// If the caller passes a worker through ppKeep, that worker is used and kept, so its lists and
// counters can be read after the run. Otherwise a local worker is made and destroyed on return.
// i32Separate is 1 for one file per id and 0 for one merged file at strPath.
ExportRun runExport(QList<long> qlIds, const QString &strPath, int32_t i32Separate,
                    CExportFiles::ECollision eCollision = CExportFiles::ECollision::Refuse,
                    CExportFiles **ppKeep = nullptr)
{
    CExportFiles localWorker;
    CExportFiles &worker = ppKeep && *ppKeep ? **ppKeep : localWorker;
    worker.mfSetCollision(eCollision);
    QSignalSpy spyOver(&worker, &CExportFiles::signalExportOver);
    QSignalSpy spyProgress(&worker, &CExportFiles::signalShowProgress);
    QSignalSpy spyLoad(&worker, &CExportFiles::signalShowLoseOrSuccess);
    // The export runs on the worker's thread, and wait blocks for at most two minutes. A hung
    // export becomes a test failure rather than a stuck test.
    worker.mfStartExport(new QList<long>(qlIds), strPath, i32Separate);
    EXPECT_TRUE(worker.wait(120000));
    ExportRun sRun;
    sRun.i32Failed = worker.mfFailedCount();
    sRun.i32Requested = worker.mfRequestedCount();
    sRun.i32Overs = spyOver.count();
    sRun.i32LoadFailures = spyLoad.count();
    // Only the last progress value is kept, taken from the first signal argument as an SProgress.
    // It stays -1 when no progress was emitted.
    if (!spyProgress.isEmpty())
        sRun.dLastProgress = spyProgress.last().at(0).value<SProgress>().dProgress;
    return sRun;
}

QStringList filesIn(const QString &strFolder)
{
    // Hidden and system entries are listed too, so leftover temporary files whose names start with
    // a dot show up in the checks. The list is sorted by name.
    return QDir(strFolder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(ExportCopy, ReadsWholeSectorsFromASectorBoundaryAndWritesExactlyTheFragment)
{
    // Worked example, first case: 307300 rounded down to a multiple of 512 is 600 × 512 = 307200.
    // The last byte, 312199, lies in the sector ending at 610 × 512 = 312320. That gives one read
    // of 312320 − 307200 = 5120 bytes.
    struct Case
    {
        int64_t i64Start, i64End;
        int64_t i64FirstRead; // the sector boundary at or before the start; reads follow on
        int64_t i64Reads;     // chunks of up to 102,400 bytes
        int64_t i64BytesRead; // whole sectors, up to the one holding the fragment's last byte
        int64_t i64Writes;
    };
    // The last case starts at 9 × 512 = 4608 and ends at the sector boundary 1954 × 512 = 1000448,
    // so it reads 995840 bytes. That is nine full 102400-byte chunks and one of 74240, with one
    // write per chunk.
    const std::vector<Case> vCases = {
        {307300, 312200, 307200, 1, 5120, 1},
        {102300, 102500, 101888, 1, 1024, 1},
        {204800, 409600, 204800, 2, 204800, 2},
        {0, 30720, 0, 1, 30720, 1},
        {5000, 1000000, 4608, 10, 9 * 102400 + 74240, 10},
    };
    ScopedWorkDir dir;
    // A 1 MiB source covers every case's range, so no case runs into the end of the file.
    const QByteArray baSource = patternBytes(1 << 20, 1);
    ASSERT_TRUE(writeFile(dir.file("source.img"), baSource));

    for (const Case &c : vCases) {
        SCOPED_TRACE(testing::Message() << "[" << c.i64Start << ", " << c.i64End << ")");
        FILE *pSource = CExportFiles::mfOpenStream(QFile::encodeName(dir.file("source.img")).constData(), "rb");
        FILE *pOutput = CExportFiles::mfOpenStream(QFile::encodeName(dir.file("out.ARW")).constData(), "wb");
        ASSERT_TRUE(pSource && pOutput);
        CExportFiles worker;
        const SFragmentFileInfo sFragment = fragment(c.i64Start, c.i64End);

        // The copy runs on this thread, not the worker's, so the thread's own counters see every
        // read and write it makes.
        const ThreadIo sBefore = threadIo();
        const bool bWhole = worker.mfCopyFragment(&sFragment, pOutput, pSource);
        const ThreadIo sAfter = threadIo();
        // The offset is taken before fclose. Kernel offset minus bytes read then gives where the
        // first read began.
        const int64_t i64SourceEnd = fileOffset(pSource);
        std::fclose(pSource);
        std::fclose(pOutput);

        EXPECT_TRUE(bWhole);
        // Subtracts the one read call made by the sBefore snapshot.
        const int64_t i64Reads = sAfter.i64ReadCalls - sBefore.i64ReadCalls - 1;
        // Subtracts the bytes of the sBefore snapshot. The sAfter snapshot's own read is not yet
        // in its counters.
        const int64_t i64BytesRead = sAfter.i64ReadBytes - sBefore.i64ReadBytes - sBefore.i64SnapshotBytes;
        EXPECT_EQ(i64Reads, c.i64Reads);
        EXPECT_EQ(i64BytesRead, c.i64BytesRead);
        EXPECT_EQ(i64SourceEnd - i64BytesRead, c.i64FirstRead);
        EXPECT_EQ(sAfter.i64WriteCalls - sBefore.i64WriteCalls, c.i64Writes);
        // Reads may cover extra sector bytes on both sides, but the bytes written must be exactly
        // the fragment's length.
        EXPECT_EQ(sAfter.i64WriteBytes - sBefore.i64WriteBytes, c.i64End - c.i64Start);
        EXPECT_EQ(readFile(dir.file("out.ARW")), baSource.mid(int(c.i64Start), int(c.i64End - c.i64Start)));
    }
}

// Each case expects false from mfCopyFragment, and each case's "wb" open truncates out.ARW, so the
// content check sees only that case's output.
TEST(ExportCopy, ShortReadFailedWriteAndStopLeaveTheFragmentIncomplete)
{
    ScopedWorkDir dir;
    const QByteArray baSource = patternBytes(300000, 2);
    ASSERT_TRUE(writeFile(dir.file("source.img"), baSource));
    const QByteArray baSourcePath = QFile::encodeName(dir.file("source.img"));
    const QByteArray baOutPath = QFile::encodeName(dir.file("out.ARW"));

    struct Case
    {
        const char *pName;
        int64_t i64Start, i64End;
        const char *pOutput;
        bool bStopFirst;
        QByteArray baExpected;
    };
    // In the stop case, 1000 rounds down to 512 and one 102400-byte chunk ends at 102912. The
    // output therefore holds 102912 − 1000 bytes: the flag is only checked after a chunk is
    // written.
    const std::vector<Case> vCases = {
        // The source ends inside the fragment: only what was read is written.
        {"short read", 250000, 400000, baOutPath.constData(), false, baSource.mid(250000)},
        // The stop button was pressed: the chunk in hand is finished, no more.
        {"stop", 1000, 250000, baOutPath.constData(), true, baSource.mid(1000, 512 + 102400 - 1000)},
        {"write fails", 0, 250000, "/dev/full", false, QByteArray()},
        {"no source", 0, 1000, baOutPath.constData(), false, QByteArray()},
        {"empty range", 1000, 1000, baOutPath.constData(), false, QByteArray()},
    };
    for (const Case &c : vCases) {
        SCOPED_TRACE(c.pName);
        // "no source" passes a null source stream, so the copy must fail without writing anything.
        FILE *pSource = std::strcmp(c.pName, "no source") == 0
                            ? nullptr
                            : CExportFiles::mfOpenStream(baSourcePath.constData(), "rb");
        FILE *pOutput = CExportFiles::mfOpenStream(c.pOutput, "wb");
        ASSERT_TRUE(pOutput);
        CExportFiles worker;
        // m_bStop is set before the copy starts, so the stop is seen on the first check.
        worker.m_bStop = c.bStopFirst;
        const SFragmentFileInfo sFragment = fragment(c.i64Start, c.i64End);
        EXPECT_FALSE(worker.mfCopyFragment(&sFragment, pOutput, pSource));
        if (pSource)
            std::fclose(pSource);
        std::fclose(pOutput);
        // Writes to /dev/full fail, so out.ARW is not opened in that case and its content is not
        // checked.
        if (std::strcmp(c.pOutput, "/dev/full") != 0) {
            EXPECT_EQ(readFile(dir.file("out.ARW")), c.baExpected);
        }
    }
}

// Ids are zero-padded to six digits. 1234567 already has seven digits and is kept as is.
TEST(ExportWorker, SeparateFilesAreNamedByIdAndReplaceOlderCopiesWhenAskedTo)
{
    ExportHistory history;
    history.open({patternBytes(600000, 3), patternBytes(400000, 4)});
    history.addFragment(0, 5, 307300, 312200);
    history.addFragment(1, 12, 102300, 350000);
    history.addFragment(0, 1234567, 204800, 409600);
    const QString strFolder = history.dir().file("out");
    ASSERT_TRUE(QDir().mkpath(strFolder));
    // A larger, older 000005.ARW checks that Replace overwrites it fully rather than leaving its
    // tail behind.
    ASSERT_TRUE(writeFile(strFolder + "/000005.ARW", QByteArray(1 << 20, 'x')));
    const int32_t i32CountBefore = g_i32ExportCount;

    const ExportRun sRun = runExport({5, 12, 1234567}, strFolder, 1, CExportFiles::ECollision::Replace);

    // The worker made in runExport is already destroyed here, so the live-worker count is back
    // where it started.
    EXPECT_EQ(g_i32ExportCount, i32CountBefore);
    EXPECT_EQ(sRun.i32Failed, 0);
    EXPECT_EQ(sRun.i32Requested, 3);
    EXPECT_EQ(sRun.i32Overs, 1);
    EXPECT_EQ(sRun.dLastProgress, 1.0);
    EXPECT_EQ(filesIn(strFolder), QStringList({"000005.ARW", "000012.ARW", "1234567.ARW"}));
    // 312200 − 307300 = 4900 bytes, the fragment exactly.
    EXPECT_EQ(readFile(strFolder + "/000005.ARW"), history.sourceBytes(0).mid(307300, 4900));
    EXPECT_EQ(readFile(strFolder + "/000012.ARW"), history.sourceBytes(1).mid(102300, 350000 - 102300));
    EXPECT_EQ(readFile(strFolder + "/1234567.ARW"), history.sourceBytes(0).mid(204800, 204800));
}

TEST(ExportWorker, MergedExportIsTheConcatenationInListOrder)
{
    ExportHistory history;
    history.open({patternBytes(700000, 5), patternBytes(300000, 6)});
    history.addFragment(0, 1, 100, 250000);
    history.addFragment(1, 2, 102400, 204800);
    history.addFragment(0, 3, 500000, 700000);
    const QString strFile = history.dir().file("merged.ARW");

    // The list order is 3, 1, 2, not id order, and the merged file must follow it.
    const ExportRun sRun = runExport({3, 1, 2}, strFile, 0);

    EXPECT_EQ(sRun.i32Failed, 0);
    EXPECT_EQ(sRun.i32Overs, 1);
    // The expected file is fragment 3, then 1, then 2, with lengths 200000, 249900 and 102400.
    const QByteArray baExpected = history.sourceBytes(0).mid(500000, 200000) + history.sourceBytes(0).mid(100, 249900)
                                  + history.sourceBytes(1).mid(102400, 102400);
    EXPECT_EQ(readFile(strFile), baExpected);
}

TEST(ExportWorker, UnknownIdsAreCountedAsNotExported)
{
    ExportHistory history;
    history.open({patternBytes(200000, 7)});
    history.addFragment(0, 5, 0, 150000);
    const QString strFolder = history.dir().file("out");
    ASSERT_TRUE(QDir().mkpath(strFolder));

    {
        SCOPED_TRACE("separate, all unknown");
        // Ids with no saved fragment still count as requested, and each counts as failed. The run
        // still ends normally with full progress and no files.
        const ExportRun sRun = runExport({99, 100}, strFolder, 1);
        EXPECT_EQ(sRun.i32Requested, 2);
        EXPECT_EQ(sRun.i32Failed, 2);
        EXPECT_EQ(sRun.i32Overs, 1);
        EXPECT_EQ(sRun.dLastProgress, 1.0);
        EXPECT_TRUE(filesIn(strFolder).isEmpty());
    }
    {
        SCOPED_TRACE("merged, all unknown");
        const QString strFile = history.dir().file("merged.ARW");
        // With i32Separate 0, strPath is the merged file itself, not a folder.
        const ExportRun sRun = runExport({99}, strFile, 0);
        EXPECT_EQ(sRun.i32Failed, 1);
        EXPECT_EQ(sRun.i32Overs, 1);
        // A merged file that lacks a fragment is not left looking whole.
        EXPECT_FALSE(QFileInfo::exists(strFile));
        // No leftover with "incomplete" in its name may remain next to the merged file.
        EXPECT_EQ(filesIn(history.dir().path()).filter("incomplete"), QStringList());
    }
    {
        SCOPED_TRACE("separate, one known");
        // The unknown id does not stop the known one: 000005.ARW is written and only 99 fails.
        const ExportRun sRun = runExport({99, 5}, strFolder, 1);
        EXPECT_EQ(sRun.i32Failed, 1);
        EXPECT_EQ(filesIn(strFolder), QStringList({"000005.ARW"}));
        EXPECT_EQ(readFile(strFolder + "/000005.ARW"), history.sourceBytes(0).mid(0, 150000));
    }
}

TEST(ExportWorker, UnusableSourcesAndOutputsAreReportedAndTouchNothingElse)
{
    ExportHistory history;
    history.open({patternBytes(400000, 8), patternBytes(300000, 9)});
    history.addFragment(0, 1, 1000, 200000);
    // The source is 300000 bytes, so this fragment is 150000 bytes short.
    history.addFragment(1, 2, 200000, 450000); // runs past the end of its source
    const QString strFolder = history.dir().file("out");
    ASSERT_TRUE(QDir().mkpath(strFolder));

    {
        SCOPED_TRACE("source shorter than the fragment");
        // Id 1 still succeeds, and only id 2 fails.
        const ExportRun sRun = runExport({1, 2}, strFolder, 1);
        EXPECT_EQ(sRun.i32Failed, 1);
        // No short file under the final name, and nothing half-written left.
        EXPECT_EQ(filesIn(strFolder), QStringList({"000001.ARW"}));
        EXPECT_EQ(sRun.dLastProgress, 1.0);
    }
    {
        SCOPED_TRACE("output folder missing");
        // The worker must not create the missing output folder.
        const ExportRun sRun = runExport({1}, history.dir().file("missing"), 1);
        EXPECT_EQ(sRun.i32Failed, 1);
        EXPECT_FALSE(QFileInfo::exists(history.dir().file("missing")));
    }
    {
        SCOPED_TRACE("output folder is a file");
        ASSERT_TRUE(writeFile(history.dir().file("plain"), "abc"));
        // The path names a regular file; the export fails and leaves its three bytes untouched.
        const ExportRun sRun = runExport({1}, history.dir().file("plain"), 1);
        EXPECT_EQ(sRun.i32Failed, 1);
        EXPECT_EQ(readFile(history.dir().file("plain")), QByteArray("abc"));
    }
    {
        SCOPED_TRACE("merged output named after a device");
        // Even with Replace, both ids fail. No temporary file named like ".full.*" may be left in
        // /dev.
        const ExportRun sRun = runExport({1, 2}, "/dev/full", 0, CExportFiles::ECollision::Replace);
        EXPECT_EQ(sRun.i32Failed, 2);
        EXPECT_EQ(sRun.i32Overs, 1);
        EXPECT_EQ(QDir("/dev").entryList({".full.*"}, QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }
    {
        SCOPED_TRACE("name longer than the path buffer");
        // Folders nested so deep that "<folder>/000001.ARW" is over 1023 bytes
        // while the folder itself exists.
        QString strDeep = history.dir().path();
        // Segments of at most 200 bytes keep each folder name under the usual 255-byte limit for
        // one path component. The loop ends at 1016 bytes once the last segment fits, and adding
        // "/000001.ARW" (11 bytes) goes past 1023.
        while (QFile::encodeName(strDeep).size() < 1015)
            strDeep += "/" + QString(std::min(200, 1015 - int(QFile::encodeName(strDeep).size())), 'd');
        ASSERT_TRUE(QDir().mkpath(strDeep));
        const ExportRun sRun = runExport({1}, strDeep, 1);
        EXPECT_EQ(sRun.i32Failed, 1);
        // The name must fail as a whole rather than be cut to fit the buffer.
        EXPECT_TRUE(filesIn(strDeep).isEmpty()) << "no shortened name was written";
    }
    {
        SCOPED_TRACE("merged output chosen on top of a source");
        // The merged output path is source 0 itself. Both ids fail and the source bytes stay as
        // they were.
        const ExportRun sRun = runExport({1, 2}, history.sourcePath(0), 0);
        EXPECT_EQ(sRun.i32Failed, 2);
        EXPECT_EQ(sRun.i32Overs, 1);
        EXPECT_EQ(readFile(history.sourcePath(0)), history.sourceBytes(0));
    }
    {
        SCOPED_TRACE("vanished source keeps the earlier copy");
        const QByteArray baEarlier("an earlier copy");
        ASSERT_TRUE(writeFile(strFolder + "/000002.ARW", baEarlier));
        // Id 2's source file is removed, so its copy cannot be read. Replace must then leave the
        // earlier 000002.ARW in place while id 1 is still exported.
        ASSERT_TRUE(QFile::remove(history.sourcePath(1)));
        const ExportRun sRun = runExport({2, 1}, strFolder, 1, CExportFiles::ECollision::Replace);
        EXPECT_EQ(sRun.i32Failed, 1);
        EXPECT_EQ(readFile(strFolder + "/000002.ARW"), baEarlier);
        EXPECT_EQ(readFile(strFolder + "/000001.ARW"), history.sourceBytes(0).mid(1000, 199000));
    }
}

TEST(ExportWorker, LoadFailureEndsWithoutTheNormalEnd)
{
    ExportHistory history;
    history.open({patternBytes(200000, 10)});
    history.addFragment(0, 1, 0, 100000);
    CSchedule *pSchedule = g_pSchedule;
    // With no schedule, the worker cannot load the history. It reports that through
    // signalShowLoseOrSuccess instead of signalExportOver.
    g_pSchedule = nullptr;
    const ExportRun sRun = runExport({1}, history.dir().path(), 1);
    // Restored before the checks and before history goes out of scope, because the ExportHistory
    // destructor calls into g_pSchedule.
    g_pSchedule = pSchedule;
    EXPECT_EQ(sRun.i32LoadFailures, 1);
    EXPECT_EQ(sRun.i32Overs, 0);
    EXPECT_EQ(sRun.i32Failed, 1);
    // -1 is runExport's value when no progress signal arrived at all.
    EXPECT_EQ(sRun.dLastProgress, -1);
}

TEST(ExportWorker, NullListStartsNothingAndCountTracksWorkers)
{
    const int32_t i32Before = g_i32ExportCount;
    {
        // Each live CExportFiles adds one to g_i32ExportCount and takes it away again when
        // destroyed.
        CExportFiles worker;
        CExportFiles second;
        EXPECT_EQ(g_i32ExportCount, i32Before + 2);
        // A null id list starts no thread, so the worker is neither running nor finished.
        worker.mfStartExport(nullptr, "/tmp", 1);
        EXPECT_FALSE(worker.isRunning());
        EXPECT_FALSE(worker.isFinished());
    }
    EXPECT_EQ(g_i32ExportCount, i32Before);
}

// A name that is taken is never replaced silently: each answer to the one
// question does what it says, a file with the same bytes counts as written,
// and no half-written file is ever left behind.
TEST(ExportWorker, TakenNamesFollowTheChosenRule)
{
    ExportHistory history;
    history.open({patternBytes(600000, 21)});
    history.addFragment(0, 1, 1000, 150000);
    history.addFragment(0, 2, 200000, 380000);
    history.addFragment(0, 3, 400000, 590000);
    const QByteArray baOne = history.sourceBytes(0).mid(1000, 149000);
    const QByteArray baTwo = history.sourceBytes(0).mid(200000, 180000);
    const QByteArray baThree = history.sourceBytes(0).mid(400000, 190000);
    // Bytes that differ from baTwo make the existing 000002.ARW a real conflict.
    const QByteArray baOther = patternBytes(70000, 99); // another scan's 000002.ARW

    struct Case
    {
        const char *pName;
        CExportFiles::ECollision eCollision;
        QStringList qlFiles;
        QByteArray baTwoAfter; // what 000002.ARW holds afterwards
        int32_t i32Written, i32Failed, i32Skipped;
        QStringList qlRefused, qlRenamed;
    };
    // In every case 000001.ARW already holds the same bytes, so it counts as written and is never
    // refused. In "keep both", "000002-1.ARW" sorts before "000002.ARW" because '-' comes before
    // '.'.
    const QList<Case> qlCases = {
        {"refuse",
         CExportFiles::ECollision::Refuse,
         {"000001.ARW", "000002.ARW", "000003.ARW"},
         baOther,
         2,
         1,
         0,
         {"000002.ARW"},
         {}},
        {"replace",
         CExportFiles::ECollision::Replace,
         {"000001.ARW", "000002.ARW", "000003.ARW"},
         baTwo,
         3,
         0,
         0,
         {},
         {}},
        {"skip", CExportFiles::ECollision::Skip, {"000001.ARW", "000002.ARW", "000003.ARW"}, baOther, 2, 0, 1, {}, {}},
        {"keep both",
         CExportFiles::ECollision::KeepBoth,
         {"000001.ARW", "000002-1.ARW", "000002.ARW", "000003.ARW"},
         baOther,
         3,
         0,
         0,
         {},
         {"000002-1.ARW"}},
    };
    for (const Case &c : qlCases) {
        SCOPED_TRACE(c.pName);
        const QString strFolder = history.dir().file(QString("out-%1").arg(c.pName));
        ASSERT_TRUE(QDir().mkpath(strFolder));
        // Each case gets its own folder with the same two files already in place, so the cases
        // cannot affect one another.
        ASSERT_TRUE(writeFile(strFolder + "/000001.ARW", baOne)); // this very export, done before
        ASSERT_TRUE(writeFile(strFolder + "/000002.ARW", baOther));
        CExportFiles worker;
        // Passing the worker through runExport keeps it alive after the run, so its written,
        // skipped, refused and renamed lists can be checked.
        CExportFiles *pWorker = &worker;
        const ExportRun sRun = runExport({1, 2, 3}, strFolder, 1, c.eCollision, &pWorker);
        EXPECT_EQ(filesIn(strFolder), c.qlFiles);
        EXPECT_EQ(readFile(strFolder + "/000001.ARW"), baOne);
        EXPECT_EQ(readFile(strFolder + "/000002.ARW"), c.baTwoAfter);
        EXPECT_EQ(readFile(strFolder + "/000003.ARW"), baThree);
        if (c.qlRenamed.size() == 1) {
            // Under KeepBoth, the new copy goes to the renamed file and the taken name keeps the
            // other scan's bytes.
            EXPECT_EQ(readFile(strFolder + "/" + c.qlRenamed[0]), baTwo);
        }
        EXPECT_EQ(worker.mfWrittenIds().size(), c.i32Written);
        EXPECT_EQ(sRun.i32Failed, c.i32Failed);
        EXPECT_EQ(worker.mfSkippedCount(), c.i32Skipped);
        QStringList qlRefused, qlRenamed;
        for (const QString &s : worker.mfRefusedNames())
            qlRefused << QFileInfo(s).fileName();
        for (const QString &s : worker.mfRenamedNames())
            qlRenamed << QFileInfo(s).fileName();
        EXPECT_EQ(qlRefused, c.qlRefused);
        EXPECT_EQ(qlRenamed, c.qlRenamed);
        EXPECT_EQ(worker.mfRemovedPartialCount(), 0);
    }

    {
        SCOPED_TRACE("merged file: the same bytes again, then other bytes");
        const QString strFile = history.dir().file("joined.ARW");
        ASSERT_TRUE(writeFile(strFile, baTwo + baOne));
        // The file already holds exactly these bytes in this order, so the default Refuse rule
        // still counts both ids as written and changes nothing.
        EXPECT_EQ(runExport({2, 1}, strFile, 0).i32Failed, 0);
        EXPECT_EQ(readFile(strFile), baTwo + baOne);
        CExportFiles worker;
        CExportFiles *pWorker = &worker;
        // Same ids in another order give different bytes. The name is refused, both ids fail, and
        // the refused list holds the full path.
        EXPECT_EQ(runExport({1, 2}, strFile, 0, CExportFiles::ECollision::Refuse, &pWorker).i32Failed, 2);
        EXPECT_EQ(readFile(strFile), baTwo + baOne);
        EXPECT_EQ(worker.mfRefusedNames(), QStringList{strFile});
        // Replace rewrites the file in the new order, 1 then 2.
        EXPECT_EQ(runExport({1, 2}, strFile, 0, CExportFiles::ECollision::Replace).i32Failed, 0);
        EXPECT_EQ(readFile(strFile), baOne + baTwo);
    }
}

// Raw files: the finds of one raw file give one file and one outcome, a
// find without a raw file is neither written nor failed, and the finds that
// share a file are written only when that file was.
TEST(ExportWorker, RawFilesSharedByFindsAreCountedOnce)
{
    ExportHistory history;
    history.open({patternBytes(700000, 23)});
    // Finds 1 and 2 lie in the raw range [0, 200000) and finds 3 and 4 in [204800, 500000). Each
    // pair gives one raw file named after its first find.
    history.addRawFind(0, 1, 10000, 20000, 0, 200000);
    history.addRawFind(0, 2, 30000, 90000, 0, 200000);
    history.addRawFind(0, 3, 210000, 220000, 204800, 500000);
    history.addRawFind(0, 4, 230000, 300000, 204800, 500000);
    // A plain fragment has raw range -1, -1, so as a raw export it has nothing to write.
    history.addFragment(0, 5, 520000, 600000);
    const QByteArray baOther = patternBytes(5000, 98); // another scan's 000003-raw.ARW

    struct Case
    {
        const char *pName;
        CExportFiles::ECollision eCollision;
        QList<long> qlWritten, qlShared;
        int32_t i32Files, i32Failed, i32Skipped;
    };
    // Under Refuse and Skip, the container of 3 and 4 counts once, as one failure or one skip,
    // even though it holds two finds.
    const QList<Case> qlCases = {
        {"refuse", CExportFiles::ECollision::Refuse, {1, 2}, {2}, 1, 1, 0},
        {"skip", CExportFiles::ECollision::Skip, {1, 2}, {2}, 1, 0, 1},
        {"replace", CExportFiles::ECollision::Replace, {1, 2, 3, 4}, {2, 4}, 2, 0, 0},
    };
    for (const Case &c : qlCases) {
        SCOPED_TRACE(c.pName);
        const QString strFolder = history.dir().file(QString("raw-%1").arg(c.pName));
        ASSERT_TRUE(QDir().mkpath(strFolder));
        // 000003-raw.ARW is taken with other bytes, so only the second container meets the
        // collision rule.
        ASSERT_TRUE(writeFile(strFolder + "/000003-raw.ARW", baOther));
        CExportFiles worker;
        worker.mfSetExportAs(EExportAs::Raw);
        CExportFiles *pWorker = &worker;
        const ExportRun sRun = runExport({1, 2, 3, 4, 5}, strFolder, 1, c.eCollision, &pWorker);
        EXPECT_EQ(worker.mfWrittenIds(), c.qlWritten);
        EXPECT_EQ(worker.mfSharedIds(), c.qlShared);
        EXPECT_EQ(worker.mfWrittenFileCount(), c.i32Files);
        EXPECT_EQ(sRun.i32Failed, c.i32Failed);
        EXPECT_EQ(worker.mfSkippedCount(), c.i32Skipped);
        // Find 5 is listed as having nothing to write under every rule, and never as failed.
        EXPECT_EQ(worker.mfNothingToWriteIds(), QList<long>{5});
        EXPECT_EQ(filesIn(strFolder), QStringList({"000001-raw.ARW", "000003-raw.ARW"}));
        // The raw file is the whole raw range, not the find's own 10000 to 20000.
        EXPECT_EQ(readFile(strFolder + "/000001-raw.ARW"), history.sourceBytes(0).left(200000));
    }
}

// Raw files put back together from pieces: written for finds with no raw
// file of their own, one file per container under the first find's name,
// with the bytes of the pieces in their order, by the same rule for taken
// names; finds without one still have nothing to write.
TEST(ExportWorker, RawFilesFromPiecesAreWrittenOncePerContainer)
{
    ExportHistory history;
    history.open({patternBytes(700000, 24)});
    history.addRawFind(0, 1, 10000, 20000, 0, 200000);
    history.addFragment(0, 6, 410000, 420000);
    history.addFragment(0, 7, 430000, 440000);
    history.addFragment(0, 8, 600000, 610000);
    SFindReassembly sPieces;
    sPieces.strSource = history.sourcePath(0).toStdString();
    sPieces.sTried.eResult = EReassembly::Reassembled;
    // Pieces are listed at 400000, then 300000, and are joined in that order, not by offset.
    sPieces.sTried.vPieces = {{400000, 450000}, {300000, 320000}};
    SFindReassembly sFailed = sPieces;
    sFailed.sTried.eResult = EReassembly::Ambiguous;
    // Finds 6 and 7 share one container. Find 8's attempt ended Ambiguous, so it stays without a
    // raw file.
    const std::map<int32_t, SFindReassembly> mapPieces{{6, sPieces}, {7, sPieces}, {8, sFailed}};
    const QByteArray baSource = history.sourceBytes(0);
    const QByteArray baJoined = baSource.mid(400000, 50000) + baSource.mid(300000, 20000);

    struct Case
    {
        const char *pName;
        bool bPieces;
        CExportFiles::ECollision eCollision;
        QList<long> qlWritten, qlShared, qlReassembled, qlNothing;
        int32_t i32Files, i32Failed;
    };
    // In the replaced case, find 6 names and writes the joined file, 7 is counted as shared, and 8
    // still has nothing to write. Under Refuse, the taken name costs one failure for the
    // container.
    const QList<Case> qlCases = {
        {"without pieces", false, CExportFiles::ECollision::Refuse, {1}, {}, {}, {6, 7, 8}, 1, 0},
        {"name taken, refused", true, CExportFiles::ECollision::Refuse, {1}, {}, {}, {8}, 1, 1},
        {"name taken, replaced", true, CExportFiles::ECollision::Replace, {1, 6, 7}, {7}, {6}, {8}, 2, 0},
    };
    for (const Case &c : qlCases) {
        SCOPED_TRACE(c.pName);
        const QString strFolder = history.dir().file(QString("pieces-%1").arg(c.pName));
        ASSERT_TRUE(QDir().mkpath(strFolder));
        // A taken 000006-raw.ARW is where the joined file for finds 6 and 7 must go.
        ASSERT_TRUE(writeFile(strFolder + "/000006-raw.ARW", "another file"));
        CExportFiles worker;
        worker.mfSetExportAs(EExportAs::Raw);
        if (c.bPieces)
            worker.mfSetReassembled(mapPieces);
        CExportFiles *pWorker = &worker;
        const ExportRun sRun = runExport({1, 6, 7, 8}, strFolder, 1, c.eCollision, &pWorker);
        EXPECT_EQ(worker.mfWrittenIds(), c.qlWritten);
        EXPECT_EQ(worker.mfSharedIds(), c.qlShared);
        EXPECT_EQ(worker.mfReassembledIds(), c.qlReassembled);
        EXPECT_EQ(worker.mfNothingToWriteIds(), c.qlNothing);
        EXPECT_EQ(worker.mfWrittenFileCount(), c.i32Files);
        EXPECT_EQ(sRun.i32Failed, c.i32Failed);
        EXPECT_DOUBLE_EQ(sRun.dLastProgress, 1.0);
        // Find 8 never gets a file and finds 7 shares 000006-raw.ARW, so only two files exist in
        // every case.
        EXPECT_EQ(filesIn(strFolder), QStringList({"000001-raw.ARW", "000006-raw.ARW"}));
        EXPECT_EQ(readFile(strFolder + "/000006-raw.ARW"),
                  c.qlReassembled.isEmpty() ? QByteArray("another file") : baJoined);
    }
}

// A write that fails part way (here: the file-size limit of the process,
// which the kernel enforces like a full disk) leaves neither a short file
// under the final name nor the unfinished one, and an older file of that
// name stays as it was.
TEST(ExportWorker, FailedWriteLeavesNoShortFile)
{
    ExportHistory history;
    history.open({patternBytes(700000, 22)});
    history.addFragment(0, 1, 0, 60000);
    history.addFragment(0, 2, 100000, 600000);
    const QString strFolder = history.dir().file("out");
    ASSERT_TRUE(QDir().mkpath(strFolder));
    ASSERT_TRUE(writeFile(strFolder + "/000002.ARW", "older"));

    // The limit and the signal action are process-wide, so they apply to the worker's thread too.
    // The old values are saved and restored right after the two runs.
    struct rlimit sOld;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &sOld), 0);
    struct sigaction sIgnore = {}, sOldAction = {};
    sIgnore.sa_handler = SIG_IGN;
    // SIGXFSZ is ignored before the limit is lowered. A write past the limit then fails with an
    // error instead of ending the process.
    ASSERT_EQ(::sigaction(SIGXFSZ, &sIgnore, &sOldAction), 0);
    struct rlimit sLimit = sOld;
    // The limit is set after history.open, because the 700000-byte source has to be written first.
    // At 200000 bytes, find 1 (60000 bytes) fits and find 2 (500000 bytes) does not.
    sLimit.rlim_cur = 200000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &sLimit), 0);
    CExportFiles separate, merged;
    CExportFiles *pSeparate = &separate, *pMerged = &merged;
    const ExportRun sSeparate = runExport({1, 2}, strFolder, 1, CExportFiles::ECollision::Replace, &pSeparate);
    const ExportRun sMerged =
        runExport({1, 2}, history.dir().file("joined.ARW"), 0, CExportFiles::ECollision::Replace, &pMerged);
    ::setrlimit(RLIMIT_FSIZE, &sOld);
    ::sigaction(SIGXFSZ, &sOldAction, nullptr);

    EXPECT_EQ(sSeparate.i32Failed, 1);
    EXPECT_EQ(filesIn(strFolder), QStringList({"000001.ARW", "000002.ARW"}));
    EXPECT_EQ(readFile(strFolder + "/000001.ARW"), history.sourceBytes(0).mid(0, 60000));
    EXPECT_EQ(readFile(strFolder + "/000002.ARW"), QByteArray("older"));
    // The unfinished copy of find 2 is removed, once.
    EXPECT_EQ(separate.mfRemovedPartialCount(), 1);

    // The merged file would be 560000 bytes, over the limit. Both ids fail, and the single partial
    // merged file is removed.
    EXPECT_EQ(sMerged.i32Failed, 2);
    EXPECT_FALSE(QFileInfo::exists(history.dir().file("joined.ARW")));
    EXPECT_EQ(merged.mfRemovedPartialCount(), 1);
    EXPECT_EQ(filesIn(history.dir().path()).filter("incomplete"), QStringList());
}
