// The lossless JPEG decoder fed arbitrary bytes as one tile: no read outside
// them, bounded work, and on success an end inside the bytes and a frame
// within the decoder's limits.

#include "RawFile/closslessjpeg.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    // Small enough that a hostile frame cannot make one input slow.
    constexpr int64_t kMaxSamples = 1 << 20;
    static std::vector<uint16_t> s_vOut(1 << 16);
    SLosslessFrame sFrame;
    int64_t i64End = 0;
    if (!CLosslessJpeg::mfDecode(pData, int64_t(uSize), &sFrame, &i64End, s_vOut.data(), s_vOut.size(), kMaxSamples))
        return 0;
    if (i64End < 4 || i64End > int64_t(uSize) || sFrame.i64Samples <= 0 || sFrame.i64Samples > kMaxSamples
        || sFrame.i32Components < 1 || sFrame.i32Components > 4 || sFrame.i32Precision < 2 || sFrame.i32Precision > 16)
        std::abort();
    return 0;
}
