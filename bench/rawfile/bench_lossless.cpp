// The proof of a lossless compressed raw file the size a 61-megapixel body
// writes: the tile decoder's speed alone, the whole judgement of the file in
// a source (read and decode), and one plain read of the same bytes, each the
// best of a few runs, with the ratios the target is about. The reads are
// warm (page cache); a card read at 90 MB/s is shown beside them.
//
//   build/bench/rawfile/bench_lossless [runs]

#include "RawFile/closslessjpeg.h"
#include "RawFile/crawlocator.h"
#include "arwfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace ArwFixture;

namespace
{
double seconds(const std::function<void()> &fn, int i32Runs)
{
    double dBest = 1e9;
    for (int i = 0; i < i32Runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        dBest = std::min(dBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return dBest;
}
} // namespace

int main(int argc, char **argv)
{
    const int i32Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    SCodedArwOptions o;
    o.eCoding = ERawCoding::Lossless;
    o.i32Width = 9568;
    o.i32Height = 6376;
    std::printf("writing a %dx%d lossless file ...\n", o.i32Width, o.i32Height);
    const SArwFile f = codedArw(5, o);
    int64_t i64TileBytes = 0;
    for (const auto &t : f.qlTiles)
        i64TileBytes += t.second - t.first;
    const double dMB = double(f.baData.size()) / 1e6;

    QTemporaryDir dir;
    const QString strPath = dir.filePath("card.img");
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(f.baData) != f.baData.size())
        return 1;
    file.close();
    const QByteArray baPath = strPath.toLocal8Bit();

    const auto *p = reinterpret_cast<const unsigned char *>(f.baData.constData());
    bool bAllDecoded = true;
    const double dDecode = seconds(
        [&] {
            for (const auto &t : f.qlTiles) {
                SLosslessFrame sFrame;
                int64_t i64End = 0;
                bAllDecoded = CLosslessJpeg::mfDecode(p + t.first, t.second - t.first, &sFrame, &i64End) && bAllDecoded;
                benchmark::DoNotOptimize(i64End);
            }
        },
        i32Runs);
    bool bWhole = true;
    const double dProve = seconds(
        [&] {
            SRawRange sRange;
            bWhole =
                CRawLocator().mfLocate(baPath.constData(), f.i64PreviewStart, f.i64PreviewEnd, true, &sRange) && bWhole;
        },
        i32Runs);
    std::vector<unsigned char> vBuffer(1 << 20);
    const double dRead = seconds(
        [&] {
            const int fd = ::open(baPath.constData(), O_RDONLY);
            for (off_t o = 0; ::pread(fd, vBuffer.data(), vBuffer.size(), o) > 0; o += off_t(vBuffer.size()))
                benchmark::DoNotOptimize(vBuffer.data());
            ::close(fd);
        },
        i32Runs);
    const double dCard = dMB / 90.0;
    std::printf("file %.1f MB, %d tiles of %.1f MB, every tile decoded whole: %s, file judged whole: %s\n", dMB,
                int(f.qlTiles.size()), double(i64TileBytes) / 1e6, bAllDecoded ? "yes" : "NO", bWhole ? "yes" : "NO");
    std::printf("decode of every tile   %7.3f s  %7.1f MB/s of tiles  %6.1f Msamples/s\n", dDecode,
                double(i64TileBytes) / 1e6 / dDecode, double(o.i32Width) * o.i32Height / 1e6 / dDecode);
    std::printf("whole judgement (read + decode) %7.3f s\n", dProve);
    std::printf("one warm read of the file       %7.3f s\n", dRead);
    std::printf("one read at 90 MB/s (a card)    %7.3f s\n", dCard);
    std::printf("judgement / warm read: %.1fx; judgement / card read: %.2fx (target: under 2x a read)\n",
                dProve / dRead, dProve / dCard);
    return bAllDecoded && bWhole ? 0 : 1;
}
