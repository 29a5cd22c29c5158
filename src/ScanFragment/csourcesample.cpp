/*
 * Picks and reads the bytes that end at a resume point, which a later resume compares to recognise
 * the same source.
 */
#include "csourcesample.h"

#include "DeviceLibrary/kvbdevice.h"

#include <algorithm>

int64_t CSourceSample::mfStart(int64_t i64Resume, int64_t i64Size)
{
    // Resume 10000 in a source of 8000 bytes starts at 3904; resume 1000 starts at 0.
    return std::max<int64_t>(0, std::min(i64Resume, i64Size) - BYTES);
}

QByteArray CSourceSample::mfRead(KVBCIOSystemDevice *pDevice, int64_t i64Start, int32_t i32Length)
{
    QByteArray ba(std::max(i32Length, 0), '\0');
    int64_t i64Done = 0;
    while (pDevice && i64Done < i32Length) {
        const int64_t n = KVBfIOSystemDevice_read_from(pDevice, ba.data() + i64Done, i64Start + i64Done,
                                                       uint32_t(i32Length - i64Done));
        if (n <= 0)
            break;
        i64Done += n;
    }
    ba.truncate(int(i64Done));
    return ba;
}
