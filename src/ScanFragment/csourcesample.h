#pragma once
// The bytes of a task item kept next to its resume point: the engine takes
// them as it records the point, and a later resume reads the same place
// again to tell the very source from another one of the same size.

#include <QByteArray>

#include <cstdint>

struct KVBCIOSystemDevice;

class CSourceSample
{
public:
    static constexpr int32_t BYTES = 4096;
    // Where the sample starts: the bytes just before the resume point, which
    // the scan has read (the item's first bytes near its start).
    static int64_t mfStart(int64_t i64Resume, int64_t i64Size);
    // What the device reads there; shorter when it ends or fails first.
    static QByteArray mfRead(KVBCIOSystemDevice *pDevice, int64_t i64Start, int32_t i32Length);
};
