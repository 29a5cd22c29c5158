// Failing media: tarnwick-cli scans a card that fails in the kernel (a FUSE
// file, see tests/failingsource) under seeded bad-sector maps, and this
// prints for each map the previews found of those that overlap no bad
// sector, the time the second pass spent reading bad stretches again, and
// the number of reads.
//
// usage: bench_failingmedia [IMAGE_MIB]   (default 400)

#include "arwfixture.h"
#include "cfailingcard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace ArwFixture;

namespace
{
// 1 MiB, used both for the image size and for gaps between previews.
constexpr qint64 MiB = 1024 * 1024;
using Range = std::pair<int64_t, int64_t>;

// A named bad-sector map. qsMap is the map text given to the card. vBad is empty when the map only
// stops answering, and the later count then uses what the scan reported.
struct SMapCase
{
    QString qsName;
    QString qsMap;
    std::vector<Range> vBad; // the sectors that cannot be read, as seeded
};

// Writes one "eio start end" line per range. For example, {1000, 1001} becomes "eio 1000 1001".
QString eioLines(const std::vector<Range> &v)
{
    QString qs;
    for (const Range &r : v)
        qs += QString("eio %1 %2\n").arg(r.first).arg(r.second);
    return qs;
}

// Rounds each range's length up to whole 512-byte sectors: 1 byte counts as 1, 1000 bytes as 2,
// and 4096 bytes as 8.
qint64 sectorCount(const std::vector<Range> &v)
{
    qint64 n = 0;
    for (const Range &r : v)
        n += (r.second - r.first + 511) / 512;
    return n;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The size is at least 200 MiB; a missing or non-numeric argument gives atoi 0, which also
    // means 200. The extra 4321 bytes keep the end off the sector grid.
    const qint64 i64Size = (argc > 1 ? std::max(200, std::atoi(argv[1])) : 400) * MiB + 4321;
    QTemporaryDir dir;
    const QString qsImage = dir.filePath("card-source.img");
    CImageBuilder builder(91, Filler::NoMarkers);
    std::mt19937_64 rng(91);
    qint64 i64At = 2048;
    // Places previews until one would start within 1 MiB of the end. Each starts 5 MiB + 1 byte
    // plus up to 700 KiB after the previous used end.
    for (uint32_t u32Seed = 1200; i64At < i64Size - MiB; ++u32Seed) {
        builder.addJpeg(i64At, previewJpeg(u32Seed), u32Seed);
        i64At = builder.usedEnd() + 5 * MiB + 1 + qint64(rng() % (700 * 1024));
    }
    const QList<SPlaced> qlPreviews = builder.placed();
    if (!builder.writeTo(qsImage, i64Size)) {
        std::fprintf(stderr, "cannot write the image\n");
        return 1;
    }

    std::vector<SMapCase> vCases;
    {
        std::vector<Range> v;
        // Forty one-byte ranges are placed at random offsets. roundedOut widens them to whole
        // sectors for the clear test.
        for (int i = 0; i < 40; ++i) {
            const qint64 a = qint64(rng() % uint64_t(i64Size));
            v.push_back({a, a + 1});
        }
        vCases.push_back({"40 single bad sectors", eioLines(v), roundedOut(v, 512, i64Size)});
    }
    {
        std::vector<Range> v;
        for (int i = 0; i < 12; ++i) {
            // Each cluster starts below size − 1 MiB. Its length is at most 4096 + 300 KiB, so it
            // stays inside the image.
            const qint64 a = qint64(rng() % uint64_t(i64Size - MiB));
            v.push_back({a, a + 4096 + qint64(rng() % (300 * 1024))});
        }
        vCases.push_back({"12 clusters of 4-300 KiB", eioLines(v), roundedOut(v, 512, i64Size)});
    }
    {
        // One 100 MiB stretch, starting 30% into the image.
        const std::vector<Range> v = {{i64Size * 3 / 10, i64Size * 3 / 10 + 100 * MiB}};
        vCases.push_back({"a dead stretch of 100 MiB", eioLines(v), roundedOut(v, 512, i64Size)});
    }
    // Once a read reaches the middle, the card answers nothing more; what
    // counts as unreadable is what the scan could no longer read.
    vCases.push_back({"stops answering half-way", QString("dead-after %1\n").arg(i64Size / 2), {}});

    std::printf("failing-media benchmark: %lld MiB card, %d previews, through a FUSE card (failing_source)\n",
                static_cast<long long>(i64Size / MiB), int(qlPreviews.size()));
    std::printf("%-28s %9s %9s %9s %12s %9s %10s %10s %9s\n", "map", "clear", "found", "recall", "unreadable",
                "requests", "2nd-reads", "retry s", "wall s");
    int iCase = 0;
    for (const SMapCase &c : vCases) {
        CFailingCard card;
        // A non-empty reason means the card could not be mounted. The program then prints it and
        // exits with 0, measuring no case.
        const QString qsWhy = card.mfMount(qsImage, c.qsMap);
        if (!qsWhy.isEmpty()) {
            std::printf("no FUSE card on this machine (%s); nothing measured\n", qPrintable(qsWhy));
            return 0;
        }
        QProcess cli;
        QElapsedTimer clock;
        clock.start();
        // Each case gets its own work folder, so no history from an earlier case is carried into
        // the next scan.
        cli.start(TARNWICK_CLI,
                  {"--workdir", dir.filePath(QString("work%1").arg(++iCase)), "scan", "--json", card.mfPath()});
        // Waits up to one hour; after that the scan is killed and reaped. The wall time then
        // includes that hour.
        if (!cli.waitForFinished(3600 * 1000)) {
            cli.kill();
            cli.waitForFinished();
        }
        const double dWall = clock.elapsed() / 1000.0;
        const QString qsErr = QString::fromUtf8(cli.readAllStandardError());
        std::vector<qint64> vStarts;
        // Each stdout line is parsed as JSON. Lines that do not parse yield an empty object and
        // are skipped, and the remaining ones give a found start.
        for (const QByteArray &baLine : cli.readAllStandardOutput().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(baLine).object();
            if (!o.isEmpty())
                vStarts.push_back(o["start"].toVariant().toLongLong());
        }
        std::vector<Range> vReported;
        // Collects the unreadable byte ranges the scan reports on stderr as ": bytes A-B (".
        auto it = QRegularExpression(": bytes (\\d+)-(\\d+) \\(").globalMatch(qsErr);
        while (it.hasNext()) {
            const auto m = it.next();
            vReported.push_back({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
        }
        // The retry columns come from this summary line and print 0 when it is absent.
        const auto mRetry = QRegularExpression("read again: (\\d+) reads in ([0-9.]+) s").match(qsErr);
        // The seeded sectors where the map names them; else what the scan
        // reported (the card that died).
        const std::vector<Range> vBad = c.vBad.empty() ? vReported : c.vBad;
        int iClear = 0, iFound = 0;
        // A preview is clear when no bad range overlaps its half-open span. It is found when some
        // reported start equals its start exactly.
        for (const SPlaced &p : qlPreviews) {
            if (std::any_of(vBad.begin(), vBad.end(),
                            [&](const Range &r) { return r.first < p.i64End && p.i64Start < r.second; }))
                continue;
            ++iClear;
            iFound += std::count(vStarts.begin(), vStarts.end(), p.i64Start) > 0 ? 1 : 0;
        }
        // Recall is shown as 100% when no preview is clear, which avoids dividing by zero.
        std::printf("%-28s %9d %9d %8.1f%% %12lld %9zu %10s %10s %9.2f\n", qPrintable(c.qsName), iClear, iFound,
                    iClear ? 100.0 * iFound / iClear : 100.0, static_cast<long long>(sectorCount(vReported)),
                    card.mfRequests().size(), mRetry.hasMatch() ? qPrintable(mRetry.captured(1)) : "0",
                    mRetry.hasMatch() ? qPrintable(mRetry.captured(2)) : "0", dWall);
        // The note prints whenever the reported ranges differ from the seeded ones, including in
        // their order.
        if (!c.vBad.empty() && vReported != c.vBad)
            std::printf("  (reported unreadable: %lld sectors, seeded %lld)\n",
                        static_cast<long long>(sectorCount(vReported)), static_cast<long long>(sectorCount(c.vBad)));
        std::fflush(stdout);
    }
    std::printf("clear: previews that overlap no unreadable sector; requests: reads the card answered (first pass "
                "and second); 2nd-reads and retry s: the second pass's reads and time, as tarnwick-cli reports them\n");
    return 0;
}
