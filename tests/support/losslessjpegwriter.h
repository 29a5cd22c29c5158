#pragma once
// A lossless JPEG (SOF3) encoder for test data: raw tiles as cameras write
// them, made from known samples so that a decoder can be checked against
// what went in. Written from the coding's definition, independently of the
// decoder it tests.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace LosslessJpegWriter
{
struct SOptions
{
    int i32Precision = 14;
    int i32Predictor = 1;       // 1..7
    int i32RestartInterval = 0; // in MCUs; 0 none
    // Components 0 and 1 code with table 0, the others with table 1, so
    // that a decoder must keep each component's table apart.
    bool bTwoTables = true;
};

// vSamples holds i32Height lines of i32Width positions, each position the
// i32Components samples side by side. The stream: SOI, SOF3, DHT, (DRI),
// SOS, the entropy-coded data, EOI.
QByteArray encode(const std::vector<uint16_t> &vSamples, int i32Width, int i32Height, int i32Components,
                  const SOptions &sOptions = SOptions());
} // namespace LosslessJpegWriter
