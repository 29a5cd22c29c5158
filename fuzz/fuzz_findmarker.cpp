// The marker classifier under its guard contract: the input is scanned the
// way the detection pass scans a window, from each hit's next position on,
// in a buffer that ends exactly 68,608 bytes after the last position that may
// be examined, so any read past the contract is a heap overflow. Both the
// vector and the portable path are compared with a plain reading of the
// rules at every step.

#include "RawFile/findmarker.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// One byte position at a time, exactly as the rules read.
int32_t referenceFind(const unsigned char *pData, int32_t i32Length, int32_t *pOffset)
{
    int32_t i = 0;
    for (; i + 100 <= i32Length; ++i) {
        const unsigned char *p = pData + i;
        if (p[0] != 0xFF)
            continue;
        if (p[1] == 0xD9) {
            *pOffset = i;
            return CMarkerFinder::MARKER_END;
        }
        if (p[1] != 0xD8 || p[2] != 0xFF || p[3] == 0xE1 || (p[3] == 0xEC && p[6] == 0x68))
            continue;
        bool bStart = false;
        int32_t k = 2;
        for (;;) {
            if (k >= 3072) {
                bStart = true;
                break;
            }
            const unsigned char m = p[k + 1];
            if (m == 0xDB || (m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
                k += 2 + (p[k + 2] * 256 + p[k + 3]);
                if (p[k] == 0xFF)
                    continue;
                bStart = k >= 3072;
                break;
            }
            bStart = m == 0xC0 || m == 0xC4;
            break;
        }
        if (bStart) {
            *pOffset = i;
            return CMarkerFinder::MARKER_START;
        }
    }
    *pOffset = i32Length < 100 ? 0 : i;
    return CMarkerFinder::MARKER_NONE;
}

void check(bool bOk)
{
    if (!bOk)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pInput, size_t uSize)
{
    if (uSize > 1 << 20)
        return 0;
    const int32_t i32Length = static_cast<int32_t>(uSize);
    // Readable: every examined position plus the guard after the last one.
    const int32_t i32Last = i32Length >= 100 ? i32Length - 100 : 0;
    const size_t uBuffer = size_t(i32Last) + CMarkerFinder::MARKER_GUARD + 1;
    // The guard repeats the input, so segment lengths can land on bytes the
    // fuzzer chose; without input it stays zero.
    std::vector<unsigned char> vecBuffer(uBuffer, 0);
    if (uSize) {
        for (size_t u = 0; u < uBuffer; u += uSize)
            std::memcpy(vecBuffer.data() + u, pInput, std::min(uSize, uBuffer - u));
    }
    const unsigned char *pData = vecBuffer.data();

    int32_t P = 0;
    for (;;) {
        const int32_t n = i32Length - P;
        if (n < 0)
            break;
        int32_t oFast = -1, oPortable = -1, oReference = -1;
        const int32_t rFast = CMarkerFinder::mfFindMarker(pData + P, n, &oFast);
        const int32_t rPortable = CMarkerFinder::mfFindMarkerPortable(pData + P, n, &oPortable);
        const int32_t rReference = referenceFind(pData + P, n, &oReference);
        check(rFast == rReference && oFast == oReference);
        check(rPortable == rReference && oPortable == oReference);
        check(oFast >= 0 && oFast <= (n < 100 ? 0 : n - 99));
        P += oFast;
        if (rFast == CMarkerFinder::MARKER_NONE)
            break;
        ++P;
    }
    return 0;
}
