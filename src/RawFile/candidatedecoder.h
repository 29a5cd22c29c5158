#pragma once
// Decides whether the bytes of a closed candidate are a picture, the way the
// scan needs it: the same verdict as decoding the stream at full size, the
// picture's size, and a small thumbnail, without a full-size decode.

#include <QImage>
#include <cstdint>

struct SDecodedCandidate
{
    int32_t i32Width = 0;  // of the full picture
    int32_t i32Height = 0; // of the full picture
    QImage qThumb;         // the picture scaled to fit 80 x 60, aspect kept
    // For a JPEG stream: bytes up to just past the end-of-image marker that
    // closes its last scan (the whole length when there is none), and
    // whether it decoded whole (1) or damaged (0); -1 for other formats.
    int64_t i64PictureLength = 0;
    int32_t i32Complete = -1;
};

// True exactly when loading the i64Length bytes at pData as a whole picture
// (format detected from the data) would give one; then pOut holds its full
// size and its thumbnail. JPEG streams are decoded at a reduction (1/8 from
// 640 x 480 up), never at full size. Pictures whose header announces more
// than 16,384 pixels on a side or 120 megapixels are refused before any
// decoding, and so are streams decoded through whole-picture coefficient
// buffers (progressive, or a first scan without every component) that would
// take more than 280 MB (none below 50 megapixels with halved chroma).
// Safe on any thread.
bool mfDecodeCandidate(const unsigned char *pData, int64_t i64Length, SDecodedCandidate *pOut);
