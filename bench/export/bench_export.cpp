// Export throughput: 200 fragments of 5 MiB copied out of a page-cached
// source image into 200 files, beside `cp` copying the same 200 x 5 MiB from
// page-cached files in the same run. Both write into the page cache of the
// same file system; outputs are deleted (untimed) between iterations.
//
//   bench_export [--benchmark_repetitions=N]
// TARNWICK_BENCH_DIR chooses the scratch folder (default: the system's
// temporary folder).

#include "Export/cexportfiles.h"
#include "Save/cschedule_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

// 200 fragments of 5 MiB each, so one iteration moves 1000 MiB on each side.
constexpr int g_i32Fragments = 200;
constexpr int64_t g_i64FragmentSize = 5 << 20;
// Fragments start off the chunk grid, as found JPEG streams do.
constexpr int64_t g_i64Gap = 4321;

// Owns everything the benchmarks share. Deleting it removes the temporary folder. vPathBuffers
// keeps alive the char buffer whose address STaskInfo::pPath holds.
struct Scratch
{
    std::unique_ptr<QTemporaryDir> pDir;
    QString strImage;
    QString strCutFolder;
    std::vector<std::unique_ptr<char[]>> vPathBuffers;
    QList<STaskInfo> qlLoadedTask;
    QList<long> qlIds;
};

Scratch *g_pScratch = nullptr;

// Succeeds only when the file opens and every byte is written.
bool writeAll(const QString &strPath, const char *pData, int64_t i64Size)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(pData, i64Size) == i64Size;
}

// Reads a file once so that later reads come from the page cache.
void warm(const QString &strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::vector<char> vBuffer(1 << 20);
    // Reads in 1 MiB pieces until end of file or a read error. The data itself is discarded.
    while (file.read(vBuffer.data(), qint64(vBuffer.size())) > 0) { }
}

bool setUp()
{
    auto *pScratch = new Scratch;
    const QByteArray baBase = qgetenv("TARNWICK_BENCH_DIR");
    // With TARNWICK_BENCH_DIR set, the folder is created inside it from the "exportbench-XXXXXX"
    // template.
    pScratch->pDir.reset(baBase.isEmpty() ? new QTemporaryDir
                                          : new QTemporaryDir(QString::fromLocal8Bit(baBase) + "/exportbench-XXXXXX"));
    if (!pScratch->pDir->isValid())
        return false;
    const QString strRoot = pScratch->pDir->path();
    QDir(strRoot).mkpath("Save");
    QDir(strRoot).mkpath("cut");
    QDir::setCurrent(strRoot);

    // One image holding the 200 fragments with gaps between them, and the
    // same 200 byte ranges as ordinary files for cp.
    const int64_t i64Stride = g_i64FragmentSize + g_i64Gap;
    // The stride is 5 MiB + 4321 = 5247201 bytes, so fragment i starts at 4321 + i × 5247201. The
    // image is 4321 + 200 × 5247201 = 1,049,444,521 bytes.
    const int64_t i64ImageSize = g_i64Gap + g_i32Fragments * i64Stride;
    std::vector<char> vImage(static_cast<size_t>(i64ImageSize));
    std::mt19937_64 rng(42);
    // Only whole 8-byte words are filled. Here 1,049,444,521 leaves a remainder of 1, so the final
    // byte stays zero.
    for (size_t i = 0; i + 8 <= vImage.size(); i += 8) {
        const uint64_t u64 = rng();
        std::memcpy(&vImage[i], &u64, 8);
    }
    pScratch->strImage = strRoot + "/image.img";
    pScratch->strCutFolder = strRoot + "/cut";
    if (!writeAll(pScratch->strImage, vImage.data(), i64ImageSize))
        return false;
    for (int i = 0; i < g_i32Fragments; ++i) {
        const int64_t i64Start = g_i64Gap + i * i64Stride;
        // The files are named 000001.ARW to 000200.ARW, holding the same byte ranges as the
        // fragments.
        if (!writeAll(QString("%1/%2.ARW").arg(pScratch->strCutFolder).arg(i + 1, 6, 10, QChar('0')),
                      vImage.data() + i64Start, g_i64FragmentSize))
            return false;
    }

    pScratch->vPathBuffers.emplace_back(new char[g_i32PathBufferSize]);
    // snprintf cuts a path longer than g_i32PathBufferSize − 1 bytes, so the task would then name
    // a shortened path.
    std::snprintf(pScratch->vPathBuffers.back().get(), g_i32PathBufferSize, "%s",
                  QFile::encodeName(pScratch->strImage).constData());
    STaskInfo sItem;
    sItem.pPath = pScratch->vPathBuffers.back().get();
    sItem.i64TaskSize = i64ImageSize;
    // One task fragment spans the whole image, from 0 to its size.
    sItem.qlFragments << STaskFragmentInfo{0, i64ImageSize};

    g_pSchedule = new CSchedule;
    g_pSchedule->mfCreateDatabase(g_strNewDatabase);
    g_pSchedule->mfSaveTaskProInfo(SScanProgressInfo(), 1);
    g_pSchedule->mfSaveTaskInfo({sItem}, 1);
    delete g_pSchedule->mfLoadResult();
    SScanProgressInfo sProgress;
    // The fragments below borrow pPath from the task loaded back here. This requires exactly one
    // task.
    if (!g_pSchedule->mfLoadTaskForResume(&sProgress, &pScratch->qlLoadedTask) || pScratch->qlLoadedTask.size() != 1)
        return false;
    for (int i = 0; i < g_i32Fragments; ++i) {
        auto *pFragment = new SFragmentFileInfo;
        pFragment->pPath = pScratch->qlLoadedTask.front().pPath;
        pFragment->i64StartPos = g_i64Gap + i * i64Stride;
        pFragment->i64EndPos = pFragment->i64StartPos + g_i64FragmentSize;
        pFragment->pThumbList = new QList<int32_t>;
        // IDs 1 to 200 match the list in qlIds that the export is given.
        pFragment->i32FileID = i + 1;
        g_pSchedule->mfSaveFragmentFileInfo(pFragment);
        pScratch->qlIds << i + 1;
    }
    // The image and the cp sources are each read once after being written, so both benchmarks read
    // from the page cache.
    warm(pScratch->strImage);
    for (int i = 0; i < g_i32Fragments; ++i)
        warm(QString("%1/%2.ARW").arg(pScratch->strCutFolder).arg(i + 1, 6, 10, QChar('0')));
    g_pScratch = pScratch;
    return true;
}

QString freshOutput(const char *pName)
{
    const QString strOut = g_pScratch->pDir->path() + "/" + pName;
    QDir(strOut).removeRecursively();
    QDir().mkpath(strOut);
    return strOut;
}

void BM_ExportSeparateFiles(benchmark::State &state)
{
    for (auto _ : state) {
        // Deleting the previous output is paused out of the timing.
        state.PauseTiming();
        const QString strOut = freshOutput("export");
        state.ResumeTiming();
        CExportFiles worker;
        worker.mfStartExport(new QList<long>(g_pScratch->qlIds), strOut, 1);
        worker.wait();
        if (worker.mfFailedCount() != 0)
            state.SkipWithError("export failed");
    }
    // Bytes are counted as iterations × 200 × 5 MiB.
    state.SetBytesProcessed(state.iterations() * g_i32Fragments * g_i64FragmentSize);
}

void BM_CpSameBytes(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString strOut = freshOutput("cp");
        const QByteArray baCommand =
            QFile::encodeName(QString("cp %1/*.ARW %2/").arg(g_pScratch->strCutFolder, strOut));
        state.ResumeTiming();
        if (std::system(baCommand.constData()) != 0)
            state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(state.iterations() * g_i32Fragments * g_i64FragmentSize);
}

// Real time is measured because the copying happens in the export worker and in the cp child
// process, not in the benchmark thread itself.
BENCHMARK(BM_ExportSeparateFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "could not prepare the scratch folder\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // Leaves the scratch folder before deleting Scratch, whose temporary folder then removes the
    // whole tree.
    QDir::setCurrent(QDir::rootPath());
    g_pSchedule->mfCloseDatabase();
    delete g_pScratch;
    return 0;
}
