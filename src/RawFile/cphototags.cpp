/*
 * Pulls a camera name and capture time from TIFF tags, reached either directly or through a JPEG's
 * Exif APP1 segment. mfFromFile picks the route by the first byte. mfFromJpeg walks the marker
 * segments and passes the bytes after the six-byte Exif signature to mfFromTiff. mfFromTiff reads
 * IFD0 and then the Exif IFD through CTiffReader's bounds-checked reads.
 */
#include "cphototags.h"

#include "RawFile/carwcontainer.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr uint16_t TAG_MAKE = 0x010F, TAG_MODEL = 0x0110, TAG_DATE_TIME = 0x0132, TAG_EXIF_IFD = 0x8769;
constexpr uint16_t TAG_DATE_TIME_ORIGINAL = 0x9003;
constexpr uint16_t TYPE_ASCII = 2, TYPE_LONG = 4, TYPE_IFD = 13;

class CTiffReader
{
public:
    // Only the first byte picks the order: 'M' means big-endian and anything else little-endian.
    // mfFromTiff has already checked the header before building a reader.
    CTiffReader(const unsigned char *p, int64_t i64Length)
        : m_p(p)
        , m_i64Length(i64Length)
        , m_bBig(i64Length >= 2 && p[0] == 'M')
    {
    }
    bool mfHas(int64_t i64At, int64_t i64Bytes) const
    {
        // Written as a subtraction so that large offsets read from the file cannot overflow.
        return i64At >= 0 && i64Bytes >= 0 && i64At <= m_i64Length && i64Bytes <= m_i64Length - i64At;
    }
    uint16_t mfU16(int64_t i64At) const
    {
        return m_bBig ? uint16_t(m_p[i64At] << 8 | m_p[i64At + 1]) : uint16_t(m_p[i64At + 1] << 8 | m_p[i64At]);
    }
    uint32_t mfU32(int64_t i64At) const
    {
        return m_bBig ? uint32_t(mfU16(i64At)) << 16 | mfU16(i64At + 2)
                      : uint32_t(mfU16(i64At + 2)) << 16 | mfU16(i64At);
    }
    // The printable text of an ASCII entry, cut at its first NUL and trimmed.
    std::string mfText(int64_t i64Entry) const
    {
        if (mfU16(i64Entry + 2) != TYPE_ASCII)
            return std::string();
        // At most 256 bytes are read. A value of four bytes or fewer sits in the entry itself at
        // offset 8; a longer one sits at the offset stored there.
        const int64_t i64Count = std::min<int64_t>(mfU32(i64Entry + 4), 256);
        const int64_t i64At = i64Count <= 4 ? i64Entry + 8 : int64_t(mfU32(i64Entry + 8));
        if (!mfHas(i64At, i64Count))
            return std::string();
        std::string str;
        for (int64_t i = 0; i < i64Count && m_p[i64At + i] != 0; ++i) {
            const unsigned char c = m_p[i64At + i];
            str += c >= 0x20 && c < 0x7F ? char(c) : '?';
        }
        const size_t uEnd = str.find_last_not_of(' ');
        return uEnd == std::string::npos ? std::string() : str.substr(0, uEnd + 1);
    }
    // Calls fnEntry(tag, entry offset) for each entry of the IFD at i64Ifd.
    template<typename Fn> void mfEntries(int64_t i64Ifd, Fn fnEntry) const
    {
        if (!mfHas(i64Ifd, 2))
            return;
        // The count is capped at MAX_ENTRIES, and the loop stops at the first entry not wholly in
        // the buffer, so callers may read any of an entry's 12 bytes.
        const int32_t i32Count = std::min<int32_t>(mfU16(i64Ifd), CPhotoTags::MAX_ENTRIES);
        for (int32_t i = 0; i < i32Count && mfHas(i64Ifd + 2 + 12 * int64_t(i), 12); ++i)
            fnEntry(mfU16(i64Ifd + 2 + 12 * int64_t(i)), i64Ifd + 2 + 12 * int64_t(i));
    }

private:
    const unsigned char *m_p;
    int64_t m_i64Length;
    bool m_bBig;
};

// "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DDTHH:MM:SS"; empty for anything else,
// and for the zeros cameras write when their clock was never set.
std::string isoTime(const std::string &str)
{
    int y, mo, d, h, mi, s;
    char cEnd;
    // Six fields must parse; the trailing %c only absorbs extra text. The year floor rejects an
    // unset clock's zeros, and a seconds value of 60 is written as 59.
    if (str.size() < 19 || std::sscanf(str.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &cEnd) < 6)
        return std::string();
    if (y < 1980 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::string();
    char ac[80];
    std::snprintf(ac, sizeof ac, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, std::min(s, 59));
    return ac;
}
} // namespace

bool CPhotoTags::mfFromTiff(const unsigned char *p, int64_t i64Length, SPhotoTags *pTags)
{
    *pTags = SPhotoTags();
    if (!p || i64Length < 8 || !CArwContainer::mfIsTiffHeader(p))
        return false;
    const CTiffReader r(p, i64Length);
    std::string strMake, strModel, strFileTime, strOriginal;
    int64_t i64ExifIfd = -1;
    // IFD0's offset is in header bytes 4..7. The Exif pointer is taken only from an entry of type
    // LONG or IFD.
    r.mfEntries(r.mfU32(4), [&](uint16_t u16Tag, int64_t e) {
        if (u16Tag == TAG_MAKE)
            strMake = r.mfText(e);
        else if (u16Tag == TAG_MODEL)
            strModel = r.mfText(e);
        else if (u16Tag == TAG_DATE_TIME)
            strFileTime = r.mfText(e);
        else if (u16Tag == TAG_EXIF_IFD && (r.mfU16(e + 2) == TYPE_LONG || r.mfU16(e + 2) == TYPE_IFD))
            i64ExifIfd = r.mfU32(e + 8);
    });
    // A missing pointer leaves -1, which mfHas rejects, so this pass then does nothing. The name
    // below joins make and model unless the model already starts with the make: "AB" with "AB 1"
    // gives "AB 1", and with "C1" gives "AB C1".
    r.mfEntries(i64ExifIfd, [&](uint16_t u16Tag, int64_t e) {
        if (u16Tag == TAG_DATE_TIME_ORIGINAL)
            strOriginal = r.mfText(e);
    });
    // Most makers' models do not repeat the maker's name; some do.
    if (strModel.empty())
        pTags->strCamera = strMake;
    else if (strMake.empty() || strModel.compare(0, strMake.size(), strMake) == 0)
        pTags->strCamera = strModel;
    else
        pTags->strCamera = strMake + " " + strModel;
    // The IFD0 time is used only when the original time is missing or fails isoTime.
    pTags->strTaken = isoTime(strOriginal);
    if (pTags->strTaken.empty())
        pTags->strTaken = isoTime(strFileTime);
    return !pTags->strCamera.empty() || !pTags->strTaken.empty();
}

bool CPhotoTags::mfFromJpeg(const unsigned char *p, int64_t i64Length, SPhotoTags *pTags)
{
    *pTags = SPhotoTags();
    i64Length = std::min(i64Length, JPEG_REACH);
    if (!p || i64Length < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    int64_t i64At = 2;
    while (i64At + 4 <= i64Length && p[i64At] == 0xFF) {
        const unsigned char uMarker = p[i64At + 1];
        if (uMarker == 0xDA || uMarker == 0xD9) // the pictures' data: no tags past it
            break;
        // The length is big-endian and counts its own two bytes, so a value under 2 ends the
        // search.
        const int64_t i64Segment = p[i64At + 2] << 8 | p[i64At + 3];
        if (i64Segment < 2)
            break;
        // The body is clipped to the bytes held. The first Exif APP1 decides the result, and no
        // later segment is tried.
        const int64_t i64Body = i64At + 4, i64BodyLength = std::min(i64Segment - 2, i64Length - i64Body);
        if (uMarker == 0xE1 && i64BodyLength > 6 && std::equal(p + i64Body, p + i64Body + 6, "Exif\0\0"))
            return mfFromTiff(p + i64Body + 6, i64BodyLength - 6, pTags);
        i64At += 2 + i64Segment;
    }
    return false;
}

bool CPhotoTags::mfFromFile(const unsigned char *p, int64_t i64Length, SPhotoTags *pTags)
{
    // A leading 0xFF means JPEG; anything else goes to the TIFF path, which checks its own header.
    return i64Length >= 2 && p[0] == 0xFF ? mfFromJpeg(p, i64Length, pTags) : mfFromTiff(p, i64Length, pTags);
}
