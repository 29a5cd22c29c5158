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
    // The first component codes with table 0, the others with table 1, so
    // that a decoder must keep each component's table apart (as the
    // cameras do: a component without a table of its own number takes the
    // one before).
    bool bTwoTables = true;
};

// vSamples holds i32Height lines of i32Width positions, each position the
// i32Components samples side by side. The stream: SOI, SOF3, DHT, (DRI),
// SOS, the entropy-coded data, EOI.
QByteArray encode(const std::vector<uint16_t> &vSamples, int i32Width, int i32Height, int i32Components,
                  const SOptions &sOptions = SOptions());
// A YCbCr tile of the maker's reduced sizes: luma sampled 2x2, chroma once a
// block, i32Width x i32Height pixels given as (Y, Cb, Cr) each, the chroma
// taken from each block's first pixel. Predicted as the maker does: from
// the left, and at a row of blocks' start from the block above, whose first
// luma sample lies two lines up.
QByteArray encodeYcbcr420(const std::vector<uint16_t> &vPixels, int i32Width, int i32Height, int i32Precision = 14);
} // namespace LosslessJpegWriter
