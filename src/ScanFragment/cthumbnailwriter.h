#pragma once
// Writes the thumbnails of finds as PNG files, one after another on one
// thread. The general image writer sets up a compressor and tries five row
// filters for every picture, which cost about as much as decoding the find
// itself; a thumbnail of 80 x 60 pixels needs neither. Here every row takes
// the Paeth filter, and a whole-buffer compressor (libdeflate's fastest
// level, kept from one thumbnail to the next) packs the rows at about twice
// zlib's speed: the same pixels in files a little smaller, for a quarter of
// the time.
//
// Used from one thread at a time.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

struct libdeflate_compressor;

class CThumbnailWriter
{
public:
    CThumbnailWriter();
    ~CThumbnailWriter();
    CThumbnailWriter(const CThumbnailWriter &) = delete;
    CThumbnailWriter &operator=(const CThumbnailWriter &) = delete;

    // Writes qImage to strPath as a PNG file, replacing what is there; false
    // when the file cannot be written (a missing folder is not made).
    // Pictures of 8-bit RGB (what the candidate decoder makes) are encoded
    // here, others by the general writer.
    bool mfWrite(const QImage &qImage, const QString &strPath);

    // The PNG file of an 8-bit RGB picture into *pOut; false for another
    // format, an empty picture, one of more than 64 MiB of pixels or a
    // compressor failure.
    bool mfEncode(const QImage &qImage, QByteArray *pOut);

private:
    libdeflate_compressor *m_pCompressor = nullptr;
    std::vector<unsigned char> m_vFiltered;
    QByteArray m_baFile;
};
