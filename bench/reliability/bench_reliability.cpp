// The scan engine on hostile sources at full size, each scan in a child
// process of its own so that its peak resident memory is its own: a
// baseline card image, 200 JPEG headers announcing 65,535 x 65,535 pixels,
// a start marker every 16 bytes for 20 MiB, 1 GiB of 0xFF and 1 GiB of
// zeros (a sparse file). Prints time, throughput, peak RSS, candidates and
// fragments per case.
//
//   bench_reliability [CASE...]      all cases, or the ones named
//
// Sources are made in TARNWICK_BENCH_DIR (default /tmp) and removed after.

#include "Save/cschedule_video.h"
#include "History/chistoryrecorder.h"
#include "ScanFragment/cscanfragment.h"
#include "arwfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ArwFixture;

namespace
{
constexpr qint64 kGiB = 1024 * kMiB;

// Writes i64Size bytes of cFill in 8 MiB chunks, trimming the last chunk to what remains; 1 GiB
// takes 128 full chunks.
bool writeBytes(const QString &qsPath, qint64 i64Size, char cFill)
{
    QFile file(qsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray baChunk(int(8 * kMiB), cFill);
    for (qint64 i64Done = 0; i64Done < i64Size; i64Done += baChunk.size())
        if (file.write(baChunk.constData(), std::min<qint64>(baChunk.size(), i64Size - i64Done)) < 0)
            return false;
    return true;
}

// Only sets the file's length, writing none of its bytes, so every byte reads as zero while the
// file takes little disk space.
bool writeSparseZeros(const QString &qsPath, qint64 i64Size)
{
    QFile file(qsPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(i64Size);
}

// One hostile source: its name on the command line, its description for the table, how to write it
// to a path, and its size for the throughput column.
struct SCase
{
    const char *pName;
    const char *pWhat;
    std::function<bool(const QString &)> fnMake;
    qint64 i64Size;
};

std::vector<SCase> cases()
{
    return {
        {"baseline", "card image: 24 ARW-like files on random filler, 256 MiB",
         [](const QString &p) {
             // The 24 files start 10 MiB plus 777 bytes apart and are 6 MiB long, so none overlap;
             // the last starts near 230 MiB and ends before the 256 MiB image does.
             CImageBuilder b(31, Filler::Random);
             for (int i = 0; i < 24; ++i)
                 b.addArw(4096 + i * 10 * kMiB + i * 777, uint32_t(40 + i), 6 * kMiB);
             return b.writeTo(p, 256 * kMiB);
         },
         256 * kMiB},
        {"huge-header", "200 streams announcing 65535 x 65535 pixels, 64 MiB",
         [](const QString &p) {
             CImageBuilder b(32, Filler::Random);
             // The 200 headers sit 320 KiB apart, the last near 62 MiB, inside the 64 MiB image;
             // their seeds cycle through eight values.
             for (int i = 0; i < 200; ++i)
                 b.addBytes(1000 + i * 320 * 1024, hugeHeaderJpeg(uint32_t(60 + i % 8)));
             return b.writeTo(p, 64 * kMiB);
         },
         64 * kMiB},
        {"marker-storm", "a start marker every 16 bytes for 20 MiB, previews around it, 40 MiB",
         [](const QString &p) {
             CImageBuilder b(33, Filler::NoMarkers);
             b.addJpeg(kMiB, previewJpeg(70));
             const QByteArray baUnit("\xFF\xD8\xFF\xC4\x00\x0C\x11\x22\x33\x44\x55\x66\x77\x01\x02\x03", 16);
             // 20 MiB of 16-byte units fills 4 MiB to 24 MiB, so the second preview, 5 bytes past
             // 24 MiB, follows the storm directly.
             b.addBytes(4 * kMiB, baUnit.repeated(int(20 * kMiB / 16)));
             b.addJpeg(24 * kMiB + 5, previewJpeg(71));
             return b.writeTo(p, 40 * kMiB);
         },
         40 * kMiB},
        {"ff-1g", "1 GiB of 0xFF", [](const QString &p) { return writeBytes(p, kGiB, char(0xFF)); }, kGiB},
        {"zeros-1g", "1 GiB of zeros (sparse file)", [](const QString &p) { return writeSparseZeros(p, kGiB); }, kGiB},
    };
}

// The child: one scan of the source in a new history, then its counts.
int scanOne(int argc, char **argv, const char *pSource)
{
    QCoreApplication app(argc, argv);
    // Silences Qt messages so the child's run stays quiet.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QTemporaryDir work;
    QDir(work.path()).mkpath("Save");
    QDir(work.path()).mkpath("thumb");
    QDir::setCurrent(work.path());
    g_pSchedule = new CSchedule;
    if (!g_pSchedule->mfStartNewHistory())
        return 2;
    QByteArray baPath(pSource);
    // The pointer handed on addresses a buffer of g_i32PathBufferSize bytes, the size the schedule
    // uses for a path.
    baPath.resize(g_i32PathBufferSize);
    STaskInfo sItem;
    sItem.pPath = baPath.data();
    sItem.i64TaskSize = QFile(pSource).size();
    g_pSchedule->mfSaveTaskProInfo(SScanProgressInfo(), 1);
    g_pSchedule->mfSaveTaskInfo({sItem}, 1);
    delete g_pSchedule->mfLoadResult();

    int i32Found = 0;
    CHistoryRecorder history;
    CScanFragment engine(&history);
    // Counts each fragment the engine reports; this one-line count is what the parent reads.
    QObject::connect(&engine, &CScanFragment::signalFindFragment, &app, [&](SShowInfo) { ++i32Found; });
    // Queued, so quit runs from the event loop that app.exec() starts below.
    QObject::connect(&engine, &CScanFragment::signalScanIsOver, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!engine.mfLoadTask() || !engine.mfStart())
        return 2;
    app.exec();
    // After the loop ends, waits for the engine to finish, then delivers the find signals still
    // queued before the count is printed.
    engine.wait();
    QCoreApplication::processEvents();
    // The one line the parent parses: candidates, then fragments.
    std::printf("%lld %d\n", static_cast<long long>(engine.mfTimings().i64Candidates), i32Found);
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    qRegisterMetaType<SShowInfo>("SShowInfo");
    // The same program re-run with --scan is the child of one case.
    if (argc == 3 && std::strcmp(argv[1], "--scan") == 0)
        return scanOne(argc, argv, argv[2]);

    const char *pDir = std::getenv("TARNWICK_BENCH_DIR");
    const std::string strDir = pDir && *pDir ? pDir : "/tmp";
    std::printf("%-13s %9s %8s %9s %10s %11s %9s  %s\n", "case", "size MiB", "seconds", "MiB/s", "peak RSS",
                "candidates", "fragments", "source");
    int iFailures = 0;
    for (const SCase &c : cases()) {
        // With no arguments every case runs; otherwise only the cases named.
        bool bWanted = argc == 1;
        for (int i = 1; i < argc; ++i)
            bWanted = bWanted || std::strcmp(argv[i], c.pName) == 0;
        if (!bWanted)
            continue;
        const QString qsSource = QString::fromStdString(strDir) + "/tarnwick_bench_reliability_" + c.pName + ".img";
        if (!c.fnMake(qsSource)) {
            std::printf("%-13s cannot write %s\n", c.pName, qPrintable(qsSource));
            ++iFailures;
            continue;
        }
        int aiPipe[2];
        if (::pipe(aiPipe) != 0)
            return 1;
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        // The child sends its stdout into the pipe and re-runs this program from /proc/self/exe,
        // so the scan starts in a fresh process; 127 is its exit status if exec fails.
        if (pid == 0) {
            ::dup2(aiPipe[1], STDOUT_FILENO);
            ::close(aiPipe[0]);
            const QByteArray baSource = QFile::encodeName(qsSource);
            ::execl("/proc/self/exe", argv[0], "--scan", baSource.constData(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(aiPipe[1]);
        char szLine[128] = {0};
        // One read of at most 127 bytes takes the child's single line; the zeroed buffer keeps it
        // terminated.
        const ssize_t n = ::read(aiPipe[0], szLine, sizeof szLine - 1);
        ::close(aiPipe[0]);
        int iStatus = 0;
        struct rusage sUsage;
        std::memset(&sUsage, 0, sizeof sUsage);
        ::wait4(pid, &iStatus, 0, &sUsage);
        // The time covers fork, exec, history setup and the scan.
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        QFile::remove(qsSource);
        long long llCandidates = -1;
        int iFragments = -1;
        // No output, a nonzero or abnormal exit, or a line without both counts marks the case
        // failed.
        if (n <= 0 || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0
            || std::sscanf(szLine, "%lld %d", &llCandidates, &iFragments) != 2) {
            std::printf("%-13s the scan failed (status %d)\n", c.pName, iStatus);
            ++iFailures;
            continue;
        }
        std::printf("%-13s %9lld %8.2f %9.0f %7ld MiB %11lld %9d  %s\n", c.pName, c.i64Size / kMiB, dSeconds,
                    double(c.i64Size) / kMiB / dSeconds, sUsage.ru_maxrss / 1024, llCandidates, iFragments, c.pWhat);
        std::fflush(stdout);
    }
    return iFailures ? 1 : 0;
}
