// Candidate validation fed arbitrary bytes: whatever the bytes announce, the
// verdict comes back without a crash and within the memory limit that
// scripts/fuzz.sh gives this target (-rss_limit_mb, which also caps every
// single allocation), and an accepted picture has a sane size and thumbnail.

#include "ScanFragment/candidatedecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>

namespace
{
// Qt's picture loaders and libjpeg are not instrumented, so the fuzzer cannot
// see what happens inside them. These counters, which libFuzzer reads as
// coverage, stand in: which loader the bytes chose, the announced size by
// orders of magnitude, and the verdict.
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t s_aOutcome[1 << 12];

int bitLength(int64_t v)
{
    int n = 0;
    while (v > 0 && n < 63) {
        v >>= 1;
        ++n;
    }
    return n;
}

void noteOutcome(const uint8_t *pInput, size_t uSize, bool bAccepted)
{
    QByteArray baData = QByteArray::fromRawData(reinterpret_cast<const char *>(pInput), int(uSize));
    QBuffer buffer(&baData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    const uint32_t u32Format = qHash(reader.format()) & 0x1F;
    const uint32_t u32Size = uint32_t(bitLength(size.width()) & 0x1F) << 5 | uint32_t(bitLength(size.height()) & 0x1F);
    s_aOutcome[(u32Format << 1 | bAccepted) & 0x3F] = 1;
    s_aOutcome[64 + ((u32Size << 1 | bAccepted) & 0x7FF)] = 1;
    s_aOutcome[2112 + (bitLength(int64_t(uSize)) << 1 | bAccepted)] = 1;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *pArgc, char ***pArgv)
{
    // Image format plugins are found through the application object.
    static QCoreApplication s_app(*pArgc, *pArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pInput, size_t uSize)
{
    SDecodedCandidate sOut;
    const bool bAccepted = mfDecodeCandidate(pInput, static_cast<int64_t>(uSize), &sOut);
    noteOutcome(pInput, uSize, bAccepted);
    if (!bAccepted)
        return 0;
    const bool bSane = sOut.i32Width > 0 && sOut.i32Height > 0 && sOut.i32Width <= 16384 && sOut.i32Height <= 16384
                       && int64_t(sOut.i32Width) * sOut.i32Height <= 120LL * 1000 * 1000 && !sOut.qThumb.isNull()
                       && sOut.qThumb.width() <= 80 && sOut.qThumb.height() <= 60;
    if (!bSane)
        std::abort();
    return 0;
}
