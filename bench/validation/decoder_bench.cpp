// Prints what judging one candidate costs: mfDecodeCandidate against a full
// load with QImage::fromData, for a 24-megapixel baseline JPEG, a camera
// preview and 5 MiB of garbage that starts FF D8; beside them TurboJPEG's
// 1/8 decode, the alternative that was weighed. Before timing, it counts how
// often each fast path disagrees with the full load over a corpus of valid
// and damaged streams, since speed is worth nothing with another verdict.
#include "RawFile/candidatedecoder.h"
#include "arwfixture.h"
#include "jpegvariants.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <turbojpeg.h>

namespace
{
QByteArray g_baPhoto;   // 24 MP baseline
QByteArray g_baPreview; // 1616 x 1080 preview of an ARW-like file
QByteArray g_baGarbage; // FF D8 and then 5 MiB of random bytes
QByteArray g_baWiped;   // the 24 MP picture's header, then random bytes up to 5 MiB

const uchar *bytes(const QByteArray &ba)
{
    return reinterpret_cast<const uchar *>(ba.constData());
}

// The TurboJPEG way: header, then a 1/8 decode; warnings (a truncated
// stream, for one) still leave a picture.
bool turboDecode(const QByteArray &ba, SDecodedCandidate *pOut)
{
    tjhandle hDecoder = tjInitDecompress();
    int w = 0, h = 0, i32Subsamp = 0, i32Colorspace = 0;
    bool bOk = false;
    if (tjDecompressHeader3(hDecoder, bytes(ba), static_cast<unsigned long>(ba.size()), &w, &h, &i32Subsamp,
                            &i32Colorspace)
            == 0
        && w <= 16384 && h <= 16384 && qint64(w) * h <= 120000000) {
        const tjscalingfactor sEighth = {1, 8};
        QImage reduced(TJSCALED(w, sEighth), TJSCALED(h, sEighth), QImage::Format_RGB32);
        const int r = tjDecompress2(hDecoder, bytes(ba), static_cast<unsigned long>(ba.size()), reduced.bits(),
                                    reduced.width(), int(reduced.bytesPerLine()), reduced.height(), TJPF_BGRX, 0);
        bOk = r == 0 || tjGetErrorCode(hDecoder) == TJERR_WARNING;
        if (bOk) {
            pOut->i32Width = w;
            pOut->i32Height = h;
            const QSize thumb = QSize(w, h).scaled(80, 60, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            pOut->qThumb = reduced.scaled(thumb, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
    }
    tjDestroy(hDecoder);
    return bOk;
}

void compareVerdicts()
{
    using namespace JpegVariants;
    // Each valid stream with its damaged copies forms one group; garbage and
    // other formats one more.
    QList<QPair<QString, QList<SVariant>>> qlGroups;
    unsigned u32Seed = 1;
    for (const SVariant &v : validStreams())
        qlGroups.append({v.strName, QList<SVariant>{v} + damaged(v, u32Seed++)});
    qlGroups.append({"garbage and other formats", garbage()});
    int i32Streams = 0, i32Accepted = 0, i32Ours = 0, i32Turbo = 0;
    for (const auto &group : qlGroups) {
        int i32TurboHere = 0;
        for (const SVariant &v : group.second) {
            const QImage full = QImage::fromData(v.baData);
            const bool bFull = !full.isNull() && full.width() <= 16384 && full.height() <= 16384
                               && qint64(full.width()) * full.height() <= 120000000;
            ++i32Streams;
            i32Accepted += bFull;
            SDecodedCandidate a, b;
            const bool bOurs = mfDecodeCandidate(bytes(v.baData), v.baData.size(), &a);
            const bool bTurbo = turboDecode(v.baData, &b);
            if (bOurs != bFull || (bOurs && QSize(a.i32Width, a.i32Height) != full.size())) {
                if (++i32Ours <= 5)
                    std::printf("  mfDecodeCandidate differs: %s\n", qPrintable(v.strName));
            }
            if (bTurbo != bFull || (bTurbo && QSize(b.i32Width, b.i32Height) != full.size()))
                ++i32TurboHere;
        }
        if (i32TurboHere)
            std::printf("  TurboJPEG differs on %d of %d streams from %s\n", i32TurboHere, int(group.second.size()),
                        qPrintable(group.first));
        i32Turbo += i32TurboHere;
    }
    std::printf("verdicts over %d streams (%d accepted by a full load): mfDecodeCandidate differs on %d, "
                "TurboJPEG 1/8 on %d\n\n",
                i32Streams, i32Accepted, i32Ours, i32Turbo);
}

QByteArray randomBytes(int i32Size, uint64_t u64Seed)
{
    std::mt19937_64 random(u64Seed);
    QByteArray ba(i32Size, Qt::Uninitialized);
    for (char &c : ba)
        c = char(random());
    return ba;
}

// Random garbage after FF D8 mostly fails at its first marker, but not always:
// the slowest of many seeds is what a scan of wiped media meets.
void garbageSpread()
{
    double dFullWorst = 0, dOursWorst = 0, dFullSum = 0, dOursSum = 0;
    const int i32Seeds = 200;
    for (int i = 0; i < i32Seeds; ++i) {
        QByteArray ba = randomBytes(5 * 1024 * 1024, 1000 + i);
        ba[0] = char(0xFF);
        ba[1] = char(0xD8);
        QElapsedTimer timer;
        timer.start();
        const bool bFull = !QImage::fromData(ba).isNull();
        const double dFull = timer.nsecsElapsed() / 1e6;
        timer.restart();
        SDecodedCandidate out;
        const bool bOurs = mfDecodeCandidate(bytes(ba), ba.size(), &out);
        const double dOurs = timer.nsecsElapsed() / 1e6;
        if (bFull != bOurs)
            std::printf("  verdicts differ on garbage seed %d\n", 1000 + i);
        dFullWorst = std::max(dFullWorst, dFull);
        dOursWorst = std::max(dOursWorst, dOurs);
        dFullSum += dFull;
        dOursSum += dOurs;
    }
    std::printf("5 MiB garbage after FF D8, %d seeds: full load mean %.3f ms, worst %.1f ms; "
                "mfDecodeCandidate mean %.3f ms, worst %.1f ms\n\n",
                i32Seeds, dFullSum / i32Seeds, dFullWorst, dOursSum / i32Seeds, dOursWorst);
}

void BM_FullLoad(benchmark::State &state, const QByteArray *pData)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QImage::fromData(*pData));
}

void BM_DecodeCandidate(benchmark::State &state, const QByteArray *pData)
{
    for (auto _ : state) {
        SDecodedCandidate out;
        benchmark::DoNotOptimize(mfDecodeCandidate(bytes(*pData), pData->size(), &out));
    }
}

void BM_TurboEighth(benchmark::State &state, const QByteArray *pData)
{
    for (auto _ : state) {
        SDecodedCandidate out;
        benchmark::DoNotOptimize(turboDecode(*pData, &out));
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qSetMessagePattern("%{if-category}%{category}: %{endif}%{message}");
    // libjpeg's complaints about damaged streams go to the warning log; they
    // would bury the figures.
    qInstallMessageHandler([](QtMsgType eType, const QMessageLogContext &, const QString &strMessage) {
        if (eType != QtWarningMsg && eType != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(strMessage));
    });

    g_baPhoto = ArwFixture::jpeg(ArwFixture::JpegKind::Baseline, 6000, 4000, 24, 80);
    g_baPreview = ArwFixture::previewJpeg(1);
    g_baGarbage = randomBytes(5 * 1024 * 1024, 5);
    g_baGarbage[0] = char(0xFF);
    g_baGarbage[1] = char(0xD8);
    const int i32Scan = g_baPhoto.indexOf(QByteArray("\xFF\xDA", 2)) + 14;
    g_baWiped = g_baPhoto.left(i32Scan) + randomBytes(5 * 1024 * 1024 - i32Scan, 6);
    std::printf("24 MP baseline JPEG: %d bytes; preview 1616 x 1080: %d bytes; garbage: %d bytes\n\n", g_baPhoto.size(),
                g_baPreview.size(), g_baGarbage.size());
    compareVerdicts();
    garbageSpread();

    const struct
    {
        const char *pName;
        const QByteArray *pData;
    } kInputs[] = {{"24MP", &g_baPhoto},
                   {"preview", &g_baPreview},
                   {"garbage5MiB", &g_baGarbage},
                   {"header24MP+garbage", &g_baWiped}};
    for (const auto &input : kInputs) {
        benchmark::RegisterBenchmark((std::string("FullLoad/") + input.pName).c_str(), BM_FullLoad, input.pData)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("DecodeCandidate/") + input.pName).c_str(), BM_DecodeCandidate,
                                     input.pData)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("TurboEighth/") + input.pName).c_str(), BM_TurboEighth, input.pData)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
