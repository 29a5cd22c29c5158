// Throughput of the marker classifier walked over 64 MiB the way the
// detection pass walks a window (call, continue at hit + 1), beside memchr
// looking for every 0xFF in the same buffers. Prints the ratios at the end.

#include "RawFile/findmarker.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
// 64 MiB, a multiple of 8, so the 8-byte stores in makeRandom fill it exactly. Only these first
// kSize bytes of each buffer are ever walked.
constexpr int32_t kSize = 64 * 1024 * 1024;

// Both buffers are filled once in main before any benchmark runs. The walks then read them by
// reference, so building them is never timed.
std::vector<unsigned char> g_random;
std::vector<unsigned char> g_jpeg;

std::vector<unsigned char> makeRandom()
{
    // The vector holds kSize measured bytes followed by MARKER_GUARD + 64 bytes that stay zero.
    // The walks pass kSize as the length, so the zero tail is never counted as data.
    std::vector<unsigned char> v(static_cast<size_t>(kSize) + CMarkerFinder::MARKER_GUARD + 64, 0);
    // A fixed seed gives every run the same bytes, so the "hits" counters can be compared across
    // runs and machines.
    std::mt19937_64 rng(1);
    // Each 64-bit draw is stored as 8 bytes through memcpy, which needs no alignment of &v[i].
    for (int32_t i = 0; i < kSize; i += 8) {
        uint64_t x = rng();
        memcpy(&v[i], &x, 8);
    }
    return v;
}

// Baseline JPEGs of noisy pictures, concatenated: the data a camera card holds.
std::vector<unsigned char> makeJpeg()
{
    // The buffer has the same size and zero tail as the one from makeRandom.
    std::vector<unsigned char> v(static_cast<size_t>(kSize) + CMarkerFinder::MARKER_GUARD + 64, 0);
    std::vector<QByteArray> pictures;
    std::mt19937 rng(2);
    for (int n = 0; n < 4; ++n) {
        // Four distinct pictures are encoded once and then repeated, instead of encoding one per
        // slot of the 64 MiB.
        QImage img(1616, 1080, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            // Red ramps with x and shifts by 40 per picture, so the four differ. Green ramps with
            // y, and blue takes 7 random bits per pixel.
            for (int x = 0; x < img.width(); ++x)
                line[x] = qRgb((x + n * 40) & 0xFF, (y * 3) & 0xFF, rng() & 0x7F);
        }
        QByteArray bytes;
        QBuffer buf(&bytes);
        // The buffer must be open for writing before QImage::save can stream the encoded bytes
        // into bytes.
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "JPG", 90);
        pictures.push_back(bytes);
    }
    size_t at = 0;
    // Pictures are laid end to end in the order 0,1,2,3,0,… until at reaches kSize.
    for (size_t n = 0; at < static_cast<size_t>(kSize); ++n) {
        const QByteArray &p = pictures[n % pictures.size()];
        // The last copy is cut to what is left. For example, with 1000 bytes remaining, only the
        // first 1000 bytes of the picture are copied, so at ends exactly on kSize.
        const size_t len = std::min(static_cast<size_t>(p.size()), static_cast<size_t>(kSize) - at);
        memcpy(&v[at], p.constData(), len);
        at += len;
    }
    return v;
}

using FnFind = int32_t (*)(const unsigned char *, int32_t, int32_t *);

// Each pass starts at 0 and asks fnFind about the rest of the buffer. off receives the hit's
// offset from pos, and the next call starts one byte past it. For example, a hit at off 10 from
// pos 0 moves pos to 11. hits sums over all passes and is divided by the iteration count, giving
// hits per pass.
void walkClassifier(benchmark::State &state, const std::vector<unsigned char> &data,
                    FnFind fnFind = &CMarkerFinder::mfFindMarker)
{
    int64_t hits = 0;
    for (auto _ : state) {
        int32_t pos = 0;
        int32_t off = 0;
        while (fnFind(data.data() + pos, kSize - pos, &off) != CMarkerFinder::MARKER_NONE) {
            pos += off + 1;
            ++hits;
        }
        // This keeps the loop's result observable, so the walk cannot be optimised away.
        benchmark::DoNotOptimize(pos);
    }
    // Throughput counts kSize bytes per pass, however many hits there were.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
    state.counters["hits"] = benchmark::Counter(double(hits) / double(state.iterations()));
}

void walkMemchr(benchmark::State &state, const std::vector<unsigned char> &data)
{
    int64_t hits = 0;
    for (auto _ : state) {
        const unsigned char *p = data.data();
        const unsigned char *end = data.data() + kSize;
        // memchr returns null once no 0xFF is left before end, which ends the pass. Each 0xFF byte
        // counts as one hit.
        while (const void *q = memchr(p, 0xFF, static_cast<size_t>(end - p))) {
            p = static_cast<const unsigned char *>(q) + 1;
            ++hits;
        }
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
    state.counters["hits"] = benchmark::Counter(double(hits) / double(state.iterations()));
}

void BM_Classifier_Random(benchmark::State &s)
{
    walkClassifier(s, g_random);
}
void BM_Memchr_Random(benchmark::State &s)
{
    walkMemchr(s, g_random);
}
// The 16-byte path alone, to show what the 32-byte one adds where it runs.
void BM_Sse2_Random(benchmark::State &s)
{
    walkClassifier(s, g_random, &CMarkerFinder::mfFindMarkerSse2);
}
void BM_Classifier_Jpeg(benchmark::State &s)
{
    walkClassifier(s, g_jpeg);
}
void BM_Memchr_Jpeg(benchmark::State &s)
{
    walkMemchr(s, g_jpeg);
}

// MinTime(1.0) puts "/min_time:1.000" into each run's name, and printRatios looks runs up by that
// exact name.
BENCHMARK(BM_Classifier_Random)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Memchr_Random)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sse2_Random)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Classifier_Jpeg)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Memchr_Jpeg)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's throughput so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Stores each run's bytes_per_second under its full name. A later run with the same name
    // overwrites the earlier one. The runs are then passed on unchanged, so the usual table still
    // prints.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                m_rate[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        // A ratio line is printed only when both runs of a pair were recorded. If a benchmark
        // filter left one of them out, the line is skipped silently.
        for (const char *data : {"Random", "Jpeg"}) {
            const std::string c = std::string("BM_Classifier_") + data + "/min_time:1.000";
            const std::string m = std::string("BM_Memchr_") + data + "/min_time:1.000";
            if (m_rate.count(c) && m_rate.count(m))
                std::printf("%-7s classifier %.0f MB/s, memchr %.0f MB/s, ratio classifier/memchr %.2f\n", data,
                            m_rate.at(c) / 1e6, m_rate.at(m) / 1e6, m_rate.at(c) / m_rate.at(m));
        }
        // Compares the dispatching classifier with the 16-byte path on random data. The label
        // states which path mfHasAvx2 selects on this machine.
        const std::string c = "BM_Classifier_Random/min_time:1.000";
        const std::string v = "BM_Sse2_Random/min_time:1.000";
        if (m_rate.count(c) && m_rate.count(v))
            std::printf("Random  chosen path (%s) %.0f MB/s, 16-byte path %.0f MB/s, ratio %.2f\n",
                        CMarkerFinder::mfHasAvx2() ? "32-byte" : "16-byte", m_rate.at(c) / 1e6, m_rate.at(v) / 1e6,
                        m_rate.at(c) / m_rate.at(v));
    }

private:
    std::map<std::string, double> m_rate;
};
} // namespace

int main(int argc, char **argv)
{
    // Selects the offscreen platform so QGuiApplication can start without a display. This must
    // happen before the application object is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    g_random = makeRandom();
    g_jpeg = makeJpeg();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs after every benchmark has finished, so the ratios appear below the table.
    reporter.printRatios();
    return 0;
}
