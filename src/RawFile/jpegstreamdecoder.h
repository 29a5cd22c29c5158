#pragma once
// Decodes one JPEG stream straight through the JPEG library, so that the
// decode which validates a candidate also tells where the picture really ends
// and whether it came out whole.

#include <QImage>
#include <QSize>
#include <cstdint>

struct SJpegStreamFacts
{
    int32_t i32Width = 0;  // of the full picture
    int32_t i32Height = 0; // of the full picture
    QImage qReduced;       // decoded at the largest reduction that still covers the requested size
    // Bytes from the stream's start to just past the end-of-image marker that
    // closes its last scan; the whole length when the data ran out first.
    int64_t i64PictureLength = 0;
    // The data decoded to the end without the library reporting missing or
    // corrupt data, and a real end-of-image marker closed it.
    bool bComplete = false;
};

// False when the bytes do not decode to a picture at all (header unreadable,
// a fatal decoding error, or a header announcing more than i32MaxSide pixels
// on a side or i64MaxPixels in all, or a stream that would need more than
// i64MaxCoefficientBytes of whole-picture coefficient buffers; these are
// refused before any decoding). A stream with warnings still decodes: the
// damaged part comes out grey, as before.
bool mfDecodeJpegStream(const unsigned char *pData, int64_t i64Length, QSize sizeWanted, int32_t i32MaxSide,
                        int64_t i64MaxPixels, int64_t i64MaxCoefficientBytes, SJpegStreamFacts *pOut);
