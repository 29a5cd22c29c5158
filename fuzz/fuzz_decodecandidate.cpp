// Candidate validation fed what the scan hands it: bytes that start with a
// JPEG start marker and go on as anything. Whatever they announce, the
// verdict comes back without a crash, within the memory bound the decoder
// keeps (scripts/fuzz.sh caps every single allocation just above it with
// -malloc_limit_mb), and an accepted picture has a sane size and thumbnail.

#include "RawFile/candidatedecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>

namespace
{
// libjpeg is not instrumented, so the fuzzer cannot see what happens inside
// it. These counters, which libFuzzer reads as coverage, stand in: the
// announced size by orders of magnitude, the coding process, how far the
// stream got, and the verdict.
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

void noteOutcome(const uint8_t *pInput, size_t uSize, bool bAccepted, const SDecodedCandidate &sOut)
{
    QByteArray baData = QByteArray::fromRawData(reinterpret_cast<const char *>(pInput), int(uSize));
    QBuffer buffer(&baData);
    buffer.open(QIODevice::ReadOnly);
    // Named, so that the loaders are not probed one by one for every input.
    QImageReader reader(&buffer, "jpeg");
    const QSize size = reader.size();
    const uint32_t u32Size = uint32_t(bitLength(size.width()) & 0x1F) << 5 | uint32_t(bitLength(size.height()) & 0x1F);
    s_aOutcome[(u32Size << 1 | bAccepted) & 0x7FF] = 1;
    s_aOutcome[2048 + (bitLength(int64_t(uSize)) << 1 | bAccepted)] = 1;
    if (bAccepted) {
        // Whole or damaged, and where the picture ended against the bytes given.
        const int64_t i64Rest = int64_t(uSize) - sOut.i64PictureLength;
        s_aOutcome[2176 + (sOut.i32Complete == 1) * 64 + bitLength(i64Rest)] = 1;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *pArgc, char ***pArgv)
{
    // The JPEG loader that reads the announced size is found through the
    // application object.
    static QCoreApplication s_app(*pArgc, *pArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pInput, size_t uSize)
{
    // A candidate always starts where the scan found a start marker; other
    // bytes never reach the decoder, so they are not kept either.
    if (uSize < 3 || pInput[0] != 0xFF || pInput[1] != 0xD8 || pInput[2] != 0xFF)
        return -1;
    SDecodedCandidate sOut;
    const bool bAccepted = mfDecodeCandidate(pInput, static_cast<int64_t>(uSize), &sOut);
    noteOutcome(pInput, uSize, bAccepted, sOut);
    if (!bAccepted)
        return 0;
    const bool bSane = sOut.i32Width > 0 && sOut.i32Height > 0 && sOut.i32Width <= 16384 && sOut.i32Height <= 16384
                       && int64_t(sOut.i32Width) * sOut.i32Height <= 120LL * 1000 * 1000 && !sOut.qThumb.isNull()
                       && sOut.qThumb.width() <= 80 && sOut.qThumb.height() <= 60 && sOut.i64PictureLength > 0
                       && sOut.i64PictureLength <= int64_t(uSize) && (sOut.i32Complete == 0 || sOut.i32Complete == 1);
    if (!bSane)
        std::abort();
    return 0;
}
