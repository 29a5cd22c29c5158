#pragma once
// Lossless JPEG (the predictive process, SOF3) as cameras write raw sensor
// data in it: one small stream per tile, each sample coded as the Huffman-
// coded difference from a prediction made of its decoded neighbours. The
// decoder's job here is proof rather than pictures: a stream is accepted only
// when every sample it announces decodes, fits its precision, and the scan
// closes exactly at the end-of-image marker. One foreign or shifted byte in
// the entropy-coded data breaks that within a few samples, so a whole decode
// is a far stronger check than any rule about what raw bytes look like.
//
// Everything is bounded before it is used: frame size, component count,
// sampling factors, Huffman tables, restart interval; the work is linear in
// the samples announced, which the caller caps.

#include <cstdint>

struct SLosslessFrame
{
    int32_t i32Precision = 0;  // bits per sample, 2..16
    int32_t i32Width = 0;      // samples per line of the frame (X)
    int32_t i32Height = 0;     // lines (Y)
    int32_t i32Components = 0; // 1..4
    int32_t i32Predictor = 0;  // 1..7
    int32_t i32PointTransform = 0;
    int32_t i32RestartInterval = 0; // in MCUs; 0 none
    int64_t i64Samples = 0;         // of all components together
    bool bSubsampled = false;       // some component has a sampling factor above 1
    // How far into the stream decoding got, whether it ended well or not:
    // where a break in the data shows first (a little past where it lies).
    int64_t i64Reached = 0;
};

class CLosslessJpeg
{
public:
    // Samples one stream may announce: a tile of the largest sensors is a
    // few hundred thousand; a whole lossless image of 100 MP fits too.
    static constexpr int64_t MAX_SAMPLES = int64_t(1) << 28;

    // Decodes the stream starting at p[0] (its SOI) within i64Length bytes.
    // True when it is one whole lossless stream: frame and tables sound, one
    // scan over every component, each sample decoded and within precision,
    // and an EOI right after the scan; *pEnd is then just past the EOI.
    // With pOut, at most u64Capacity samples are written there, line by
    // line, the components of each position side by side (only for frames
    // without subsampling; a subsampled frame decodes but writes nothing).
    // i64MaxSamples caps the frame's announced size below MAX_SAMPLES.
    static bool mfDecode(const unsigned char *p, int64_t i64Length, SLosslessFrame *pFrame, int64_t *pEnd,
                         uint16_t *pOut = nullptr, uint64_t u64Capacity = 0, int64_t i64MaxSamples = MAX_SAMPLES);
};
