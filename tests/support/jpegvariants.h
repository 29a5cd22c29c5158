#pragma once
// JPEG streams of many shapes and ways of being damaged, for checking that a
// reduced decode judges candidates exactly as a full decode does.

#include <QByteArray>
#include <QList>
#include <QString>

namespace JpegVariants
{
struct SEncoding
{
    int i32Width = 64;
    int i32Height = 48;
    int i32Components = 3; // 1 grey, 3 YCbCr, 4 CMYK
    int i32HSample = 2;    // luma sampling factors; chroma is 1 x 1
    int i32VSample = 2;
    int i32Quality = 85;
    bool bProgressive = false;
    bool bSeparateScans = false; // sequential, one scan per component
    bool bArithmetic = false;
    int i32RestartRows = 0; // restart interval in MCU rows, 0 for none
    unsigned u32Seed = 1;
};
// Encodes a seeded picture with libjpeg directly, so every parameter above
// can be chosen.
QByteArray encode(const SEncoding &sEncoding);
QString describe(const SEncoding &sEncoding);

struct SVariant
{
    QString strName;
    QByteArray baData;
};
// Valid streams of various sizes, samplings, qualities and codings.
QList<SVariant> validStreams();
// The given stream cut, bit-flipped, with markers planted, tailed with
// garbage: a few dozen damaged copies, chosen from the seed.
QList<SVariant> damaged(const SVariant &sStream, unsigned u32Seed);
// Bytes that start like a JPEG stream and go on as garbage.
QList<SVariant> garbage();
// Header of sStream with the frame size replaced (SOF width and height).
QByteArray withFrameSize(const QByteArray &baJpeg, int i32Width, int i32Height);
} // namespace JpegVariants
