#pragma once
// The camera and the time a photo was taken, as the camera wrote them into
// the photo's own tags: the TIFF container an ARW file starts with, or the
// Exif block of a JPEG file. Read from bytes that come from the card, so
// every offset is checked and the work is bounded.

#include <cstdint>
#include <string>

struct SPhotoTags
{
    std::string strCamera; // "SONY ILCE-7M3"; empty when not given
    // "2024-05-06T07:08:10", the camera's local time (original time, else
    // the file's time); empty when not given or not a real time.
    std::string strTaken;
};

class CPhotoTags
{
public:
    // Entries read per IFD; a longer one is read only this far.
    static constexpr int32_t MAX_ENTRIES = 1024;
    // How far into a JPEG its Exif block is looked for.
    static constexpr int64_t JPEG_REACH = 128 * 1024;

    // From a TIFF container starting at p: true when anything was found.
    static bool mfFromTiff(const unsigned char *p, int64_t i64Length, SPhotoTags *pTags);
    // From the Exif block among a JPEG's first segments.
    static bool mfFromJpeg(const unsigned char *p, int64_t i64Length, SPhotoTags *pTags);
    // From either, as the bytes start.
    static bool mfFromFile(const unsigned char *p, int64_t i64Length, SPhotoTags *pTags);
};
