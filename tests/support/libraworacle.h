#pragma once
// A second opinion on raw files: the raw sensor samples of a file as an
// independent, newer LibRaw decodes them (a WebAssembly build pinned in
// tests/oracle, run by node as a separate process). It reads coded forms that
// the system's LibRaw cannot, so a writer of those forms can be checked
// against a decoder we did not write. scripts/install-deps.sh installs node
// and the pinned package.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct SOracleRaw
{
    int i32Width = 0; // the whole raw frame, margins included
    int i32Height = 0;
    int i32VisibleWidth = 0; // the picture inside the frame
    int i32VisibleHeight = 0;
    int i32TopMargin = 0;
    int i32LeftMargin = 0;
    // i32Width x i32Height samples, row by row: LibRaw's raw image after
    // unpacking, before black level, scaling or demosaicing.
    std::vector<uint16_t> vSamples;
    // The decoder as it names itself, e.g. "libraw-wasm 1.6.0": the build
    // has no call that reports LibRaw's own version.
    QString strLibRawVersion;

    uint16_t at(int i32Row, int i32Column) const
    {
        return vSamples[size_t(i32Row) * size_t(i32Width) + size_t(i32Column)];
    }
};

constexpr int kOracleTimeoutMs = 120000;

// Decodes the raw file at strArwPath. On failure returns false and says why in
// *pWhy (a missing node or package, the decoder's own message, a time-out, a
// malformed answer); *pOut is then left empty.
bool oracleRawValues(const QString &strArwPath, SOracleRaw *pOut, QString *pWhy, int i32TimeoutMs = kOracleTimeoutMs);
// The same for a file held in memory (written to a temporary file first).
bool oracleRawValues(const QByteArray &baFile, SOracleRaw *pOut, QString *pWhy, int i32TimeoutMs = kOracleTimeoutMs);

// Empty when sRaw is i32Width x i32Height and holds exactly vExpected (row by
// row); otherwise a message naming the size difference or how many samples
// differ and the first few of them by row and column.
QString oracleMismatch(const SOracleRaw &sRaw, int i32Width, int i32Height, const std::vector<uint16_t> &vExpected);
