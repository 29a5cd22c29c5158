// The scan engine alone over a generated card image of more than 1 GiB
// (ARW-like files among random filler), read from the page cache, beside
// `cat IMAGE > /dev/null` on the same file. Prints throughput, peak resident
// memory of the scan, fragments found against previews placed, and where the
// scan's time went.
//
// The image is made once in /tmp and kept for later runs; a stamp file holds
// the parameters it was made with. A second, dense image holds ten times the
// files, to show what recording costs per find. TARNWICK_BENCH_IMAGE and
// TARNWICK_BENCH_DENSE_IMAGE override the paths; TARNWICK_BENCH_ONLY=sparse
// or =dense runs one of them.

#include "Save/cschedule_video.h"
#include "History/chistoryrecorder.h"
#include "ScanFragment/cscanfragment.h"
#include "arwfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <sys/resource.h>

using namespace ArwFixture;

namespace
{
constexpr qint64 kImageSize = 1100 * kMiB;

// The sparse image holds files as a card does (one every 23 MiB); the dense
// one ten times as many smaller files, to show what each find costs.
struct SImageSpec
{
    const char *pName;
    const char *pDefaultPath;
    const char *pEnvPath;
    const char *pStamp;
    int i32ArwCount;
    qint64 i64RawBytes;
    qint64 i64RawStep; // added to the raw data per file, so files differ in length
};
const SImageSpec kImages[] = {
    {"sparse", "/tmp/tarnwick_bench_engine.img", "TARNWICK_BENCH_IMAGE",
     "tarnwick engine bench image v1: 1100 MiB, 48 ARW, seed 2024", 48, 6 * kMiB, 4099},
    {"dense", "/tmp/tarnwick_bench_engine_dense.img", "TARNWICK_BENCH_DENSE_IMAGE",
     "tarnwick engine bench image v1: 1100 MiB, 480 ARW of 512 KiB raw data, seed 2024", 480, kMiB / 2, 101},
};

const SImageSpec *g_pSpec = nullptr;
QString g_qsImage;
QList<SPlaced> g_qlPreviews;
CScanFragment *g_pEngine = nullptr;
int g_i32Found = 0;
int g_i32PreviewsFound = 0;
SScanTimings g_sTimings;
double g_dScanSeconds = 0;
double g_dScanCpuSeconds = 0;

// Laid out the same way on every run, so a kept image matches its stamp.
CImageBuilder layout()
{
    CImageBuilder builder(2024, Filler::Random);
    const int i32Count = g_pSpec->i32ArwCount;
    const qint64 i64Step = kImageSize / (i32Count + 1);
    // Room for the pictures of a file (under 1.5 MiB) and its longest raw data.
    const qint64 i64Room = i64Step - g_pSpec->i64RawBytes - i32Count * g_pSpec->i64RawStep - 3 * kMiB / 2;
    const qint64 i64Jitter = std::max<qint64>(1, std::min<qint64>(3000001, i64Room));
    for (int i = 0; i < i32Count; ++i) {
        const qint64 i64At = 4096 + i * i64Step + (i * 7919) % i64Jitter; // unaligned, uneven gaps
        if (!builder.addArw(i64At, uint32_t(500 + i), g_pSpec->i64RawBytes + i * g_pSpec->i64RawStep))
            std::fprintf(stderr, "file %d does not fit the layout\n", i);
    }
    return builder;
}

double cpuSeconds()
{
    struct rusage sUsage;
    getrusage(RUSAGE_SELF, &sUsage);
    return double(sUsage.ru_utime.tv_sec + sUsage.ru_stime.tv_sec)
           + double(sUsage.ru_utime.tv_usec + sUsage.ru_stime.tv_usec) / 1e6;
}

// The previews' starts are kept beside the image, so that a later run need
// not encode every picture again (which would also count in its peak RSS).
bool writePreviewStarts(const QString &qsPath)
{
    QFile file(qsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const SPlaced &p : g_qlPreviews)
        file.write(QByteArray::number(p.i64Start) + '\n');
    return file.flush();
}

bool ensureImage()
{
    const QString qsStamp = g_qsImage + ".stamp";
    const QString qsStarts = g_qsImage + ".previews";
    QFile stamp(qsStamp);
    const QByteArray baStamp(g_pSpec->pStamp);
    g_qlPreviews.clear();
    if (QFileInfo(g_qsImage).size() == kImageSize && stamp.open(QIODevice::ReadOnly) && stamp.readAll() == baStamp) {
        QFile starts(qsStarts);
        if (starts.open(QIODevice::ReadOnly)) {
            for (const QByteArray &baLine : starts.readAll().split('\n'))
                if (!baLine.isEmpty()) {
                    SPlaced sPreview;
                    sPreview.i64Start = baLine.toLongLong();
                    g_qlPreviews.append(sPreview);
                }
            if (g_qlPreviews.size() == g_pSpec->i32ArwCount)
                return true;
        }
        g_qlPreviews = layout().placed(SPlaced::Preview);
        return writePreviewStarts(qsStarts);
    }
    stamp.close();
    std::printf("Generating %s (%lld MiB, %d ARW-like files); this run's peak RSS includes the pictures made for "
                "it...\n",
                qPrintable(g_qsImage), kImageSize / kMiB, g_pSpec->i32ArwCount);
    std::fflush(stdout);
    const CImageBuilder builder = layout();
    g_qlPreviews = builder.placed(SPlaced::Preview);
    if (!builder.writeTo(g_qsImage, kImageSize) || !writePreviewStarts(qsStarts))
        return false;
    return stamp.open(QIODevice::WriteOnly | QIODevice::Truncate) && stamp.write(baStamp) > 0;
}

double secondsOf(const char *pCommand)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(pCommand) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Peak resident memory since the last reset, from /proc.
long peakRssKiB()
{
    FILE *pFile = std::fopen("/proc/self/status", "r");
    long i32Peak = -1;
    char szLine[256];
    while (pFile && std::fgets(szLine, sizeof szLine, pFile))
        if (std::sscanf(szLine, "VmHWM: %ld kB", &i32Peak) == 1)
            break;
    if (pFile)
        std::fclose(pFile);
    return i32Peak;
}

bool resetPeakRss()
{
    FILE *pFile = std::fopen("/proc/self/clear_refs", "w");
    if (!pFile)
        return false;
    const bool bOk = std::fputs("5", pFile) >= 0;
    return std::fclose(pFile) == 0 && bOk;
}

// One scan of the image as a fresh task in a fresh history.
void scanOnce()
{
    g_pSchedule->mfStartNewHistory();
    static QByteArray s_baPath;
    s_baPath = QFile::encodeName(g_qsImage);
    STaskInfo sItem;
    sItem.pPath = s_baPath.data();
    sItem.i64TaskSize = kImageSize;
    g_pSchedule->mfSaveTaskProInfo(SScanProgressInfo(), 1);
    g_pSchedule->mfSaveTaskInfo({sItem}, 1);
    delete g_pSchedule->mfLoadResult();
    g_pEngine->m_i32FileID = 0;
    g_pEngine->mfLoadTask();

    const double dCpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    g_pEngine->mfStart();
    g_pEngine->wait();
    g_dScanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_dScanCpuSeconds = cpuSeconds() - dCpu0;
    g_sTimings = g_pEngine->mfTimings();
}

void countFinds()
{
    QList<SShowInfo> *pShown = g_pSchedule->mfLoadResult();
    QList<long> qlIds;
    for (const SShowInfo &s : *pShown)
        qlIds.append(s.i32FileID);
    QList<SFragmentFileInfo *> *pRecords = g_pSchedule->mfLoadFragmentFileInfos(&qlIds);
    std::set<qint64> setStarts;
    for (SFragmentFileInfo *p : *pRecords) {
        setStarts.insert(p->i64StartPos);
        delete p->pThumbList;
        delete p;
    }
    g_i32Found = pShown->size();
    g_i32PreviewsFound = 0;
    for (const SPlaced &p : g_qlPreviews)
        g_i32PreviewsFound += int(setStarts.count(p.i64Start));
    delete pRecords;
    delete pShown;
    g_pSchedule->mfCloseDatabase();
}

// Scans one image three times and prints where the last run's time went.
void BM_ScanImage(benchmark::State &state, const SImageSpec *pSpec)
{
    const SImageSpec &sSpec = *pSpec;
    g_pSpec = &sSpec;
    g_qsImage = qEnvironmentVariableIsSet(sSpec.pEnvPath) ? qEnvironmentVariable(sSpec.pEnvPath)
                                                          : QString::fromLatin1(sSpec.pDefaultPath);
    if (!ensureImage()) {
        state.SkipWithError("cannot write the image");
        return;
    }

    const QByteArray baCat = "cat '" + QFile::encodeName(g_qsImage) + "' > /dev/null";
    secondsOf(baCat.constData()); // into the page cache
    const double dCat = secondsOf(baCat.constData());

    scanOnce(); // warm-up: thumbnails folder, decoder plugin, history file
    const bool bReset = resetPeakRss();
    const long i32RssBefore = peakRssKiB();

    for (auto _ : state) {
        scanOnce();
        state.SetIterationTime(g_dScanSeconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);

    const long i32PeakRss = peakRssKiB();
    countFinds();
    const double dMiB = double(kImageSize) / kMiB;
    const double dMB = double(kImageSize) / 1e6;
    const double dOther = g_dScanSeconds
                          - double(g_sTimings.i64ReadNs + g_sTimings.i64ExamineNs + g_sTimings.i64ShiftNs
                                   + g_sTimings.i64ValidateWaitNs + g_sTimings.i64DecodeAheadNs)
                                / 1e9;
    std::printf("\n[%s] Image: %s, %.0f MiB, %d ARW-like files among random filler\n", sSpec.pName,
                qPrintable(g_qsImage), dMiB, sSpec.i32ArwCount);
    std::printf("cat IMAGE > /dev/null : %.3f s  %7.0f MB/s\n", dCat, dMB / dCat);
    std::printf("engine scan (last run): %.3f s  %7.0f MB/s  = %.0f %% of cat's throughput; CPU of the process "
                "during it %.3f s (user+sys)\n",
                g_dScanSeconds, dMB / g_dScanSeconds, 100.0 * dCat / g_dScanSeconds, g_dScanCpuSeconds);
    if (bReset)
        std::printf("peak RSS during the benchmark runs: %.1f MB (%.1f MB when they began)\n", i32PeakRss * 1024 / 1e6,
                    i32RssBefore * 1024 / 1e6);
    else
        std::printf("peak RSS of the process (could not be reset after generating the image): %.1f MB\n",
                    i32PeakRss * 1024 / 1e6);
    std::printf("fragments found: %d (previews found %d of %d; the rest are the files' 160x120 thumbnails and "
                "chance streams)\n",
                g_i32Found, g_i32PreviewsFound, int(g_qlPreviews.size()));
    std::printf("candidates closed %lld, decoded %lld, bytes read %lld\n", (long long)g_sTimings.i64Candidates,
                (long long)g_sTimings.i64Decoded, (long long)g_sTimings.i64BytesRead);
    std::printf("raw-data regions judged from the scan's own reading %lld, read again %lld\n",
                (long long)g_sTimings.i64RawFromScan, (long long)g_sTimings.i64RawRead);
    std::printf("scan thread: reading %.3f s, examining %.3f s, moving the window back %.3f s, waiting for "
                "validation %.3f s, decoding %lld candidates ahead of validation instead of waiting %.3f s, other "
                "%.3f s\n",
                g_sTimings.i64ReadNs / 1e9, g_sTimings.i64ExamineNs / 1e9, g_sTimings.i64ShiftNs / 1e9,
                g_sTimings.i64ValidateWaitNs / 1e9, (long long)g_sTimings.i64DecodedAhead,
                g_sTimings.i64DecodeAheadNs / 1e9, dOther);
    std::printf("validation thread, beside the scan: %.3f s (re-reading %.3f s, decoding %.3f s)\n",
                g_sTimings.i64ValidateNs / 1e9, g_sTimings.i64RereadNs / 1e9, g_sTimings.i64DecodeNs / 1e9);
    const double dPerFind = g_sTimings.i64Recorded > 0 ? g_sTimings.i64RecordNs / 1e6 / g_sTimings.i64Recorded : 0;
    std::printf("recording thread (thumbnails and history), beside the scan: %.3f s for %lld finds = %.2f ms per "
                "find (thumbnail files %.3f s, %lld commits %.3f s)\n",
                g_sTimings.i64RecordNs / 1e9, (long long)g_sTimings.i64Recorded, dPerFind, g_sTimings.i64ThumbNs / 1e9,
                (long long)g_sTimings.i64Commits, g_sTimings.i64CommitNs / 1e9);
    std::printf("CPU (user+sys): scan thread %.3f s, validation thread %.3f s, recording thread %.3f s (%.2f ms per "
                "find)\n",
                g_sTimings.i64ScanCpuNs / 1e9, g_sTimings.i64ValidateCpuNs / 1e9, g_sTimings.i64RecordCpuNs / 1e9,
                g_sTimings.i64Recorded > 0 ? g_sTimings.i64RecordCpuNs / 1e6 / g_sTimings.i64Recorded : 0.0);
    std::printf("scan thread waiting for validation: %.1f %% of the scan's run\n",
                100.0 * g_sTimings.i64ValidateWaitNs / 1e9 / g_dScanSeconds);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // History and thumbnails go to a scratch working directory.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Save");
    QDir(dir.path()).mkpath("thumb");
    QDir::setCurrent(dir.path());
    g_pSchedule = new CSchedule;
    static CHistoryRecorder s_history;
    g_pEngine = new CScanFragment(&s_history);

    const QString qsOnly = qEnvironmentVariable("TARNWICK_BENCH_ONLY");
    for (const SImageSpec &sSpec : kImages) {
        if (!qsOnly.isEmpty() && qsOnly != QLatin1String(sSpec.pName))
            continue;
        benchmark::RegisterBenchmark((std::string("BM_ScanImage/") + sSpec.pName).c_str(), BM_ScanImage, &sSpec)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete g_pEngine;
    return 0;
}
