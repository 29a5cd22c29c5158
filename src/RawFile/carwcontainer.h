#pragma once
// The layout of a raw file of the ARW kind: a TIFF container whose first IFD
// names the maker SONY. The walker reads only the bytes it is given (the
// start of the file, as far as the caller read it) and learns from them
// where everything the container references lies, without touching that
// data itself. It trusts nothing: every offset is checked before use, every
// IFD is visited at most once, and the work is capped whatever the bytes say.

#include <cstdint>
#include <vector>

// One region the container references, relative to its header.
struct SArwRegion
{
    int64_t i64Start = 0;
    int64_t i64End = 0; // exclusive
};

// An embedded JPEG stream and the IFD that names it.
struct SArwJpeg : SArwRegion
{
    // The IFD's place in the chain of next-IFD links from the header: 0 the
    // first IFD, 1 the one it links to, and so on; -1 an IFD reached any
    // other way (a sub-IFD, the Exif or maker's IFDs).
    int32_t i32ChainPlace = -1;
};

// What an embedded picture is to the photo. Cameras name them by place:
// the first IFD holds the preview, the second the thumbnail, and the
// newer containers link on to a third that holds the photo at full size.
enum class EArwPicture : int32_t
{
    None = 0, // not a picture of a container
    Preview,
    Thumbnail,
    FullSize,
};

// The raw sensor data of one IFD, with what its bytes must look like.
struct SArwRawData
{
    int32_t i32Compression = 0;   // 1 uncompressed, 6 or 7 lossless JPEG, 32767 the maker's own
    int32_t i32BitsPerSample = 0; // 0 when not given
    int32_t i32Width = 0;
    int32_t i32Height = 0;
    int32_t i32Photometric = 0;     // 0 when not given
    int32_t i32SamplesPerPixel = 0; // 0 when not given
    bool bReduced = false;          // marked as a smaller copy of another image
    bool bTiled = false;            // vRegions are tiles of i32TileWidth x i32TileLength
    int32_t i32TileWidth = 0;
    int32_t i32TileLength = 0;
    std::vector<SArwRegion> vRegions; // strips or tiles, in file order of the tags
};

struct SArwLayout
{
    bool bBigEndian = false;
    // Just past the last byte any referenced region needs, relative to the
    // header: the length of the whole file.
    int64_t i64End = 0;
    // Embedded JPEG streams (offset/length tag pairs) of every IFD.
    std::vector<SArwJpeg> vJpegs;
    std::vector<SArwRawData> vRawData;
    int32_t i32IfdCount = 0;
    // False when an IFD refers to itself or to one it was reached from: a
    // container whose structure is damaged, whatever else it holds.
    bool bSound = true;
};

class CArwContainer
{
public:
    // Bounds on the work one container may cause.
    static constexpr int32_t MAX_IFDS = 64;
    static constexpr int32_t MAX_ENTRIES_PER_IFD = 1024;
    static constexpr int32_t MAX_RAW_REGIONS = 16384;
    // The furthest a referenced region may reach past the header.
    static constexpr int64_t MAX_FILE_LENGTH = int64_t(4) << 30;

    // True when pHead[0 .. i64HeadLength) starts a TIFF container whose first
    // IFD has Make beginning with "SONY", and every IFD, array of offsets
    // and tag value that the walk needs lies inside those bytes; the
    // regions the container points to (raw data, JPEGs, large values) may
    // lie past them but not past MAX_FILE_LENGTH. On false, pLayout is
    // left in an unspecified state.
    static bool mfWalk(const unsigned char *pHead, int64_t i64HeadLength, SArwLayout *pLayout);

    // True when the layout is sound and holds the raw image itself: an IFD
    // of full-size sensor data with its strips or tiles (which the layout's
    // end covers).
    static bool mfHoldsRawImage(const SArwLayout &sLayout);
    // True for an IFD of full-size sensor data: the raw image itself.
    static bool mfIsRawImage(const SArwRawData &sRaw);

    // What the picture sJpeg of the layout is: by the place of its IFD in
    // the chain; a picture of an IFD off the chain goes by size (the
    // largest the preview unless the chain names one, the others thumbnails).
    static EArwPicture mfPictureRole(const SArwLayout &sLayout, const SArwJpeg &sJpeg);
    // The picture a judgement of the file starts from: the preview by its
    // place, else the largest picture; null when the file names none.
    static const SArwJpeg *mfPreview(const SArwLayout &sLayout);

    // True when the four bytes at p start a TIFF header of either byte order.
    static bool mfIsTiffHeader(const unsigned char *p);
};
