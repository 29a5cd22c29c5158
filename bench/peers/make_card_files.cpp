// make_card_files OUTDIR COUNT RAW_MIB [LATE_COUNT [PICTURES [CODINGS]]]
// Writes COUNT ARW-like files (OUTDIR/card/DSCnnnnn.ARW) with RAW_MIB MiB of
// raw data each, which LibRaw opens, a few JPEG decoys
// (OUTDIR/card/IMG_nnnn.JPG), LATE_COUNT larger ones to copy onto the card
// after some files were deleted, so that they fill the gaps and end up
// fragmented (OUTDIR/late/DSCLnnnn.ARW), and the exact bytes every tool
// should recover (OUTDIR/truth/preview-*.jpg, OUTDIR/truth/raw-*.ARW) or must
// not report (OUTDIR/truth/exif-nnnn.jpg). PICTURES 1 codes a picture into
// the raw data, whose rows continue one another as a photo's do, in place of
// noise, in rows of a real sensor's width. CODINGS 1 writes the files in
// turn in the three codings of today's bodies: the maker's 8-bit blocks,
// lossless compressed tiles and uncompressed 14-bit samples.

#include "arwfixture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

namespace
{
bool save(const QString &strPath, const QByteArray &baData)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(baData) == baData.size();
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4 || argc > 7) {
        std::fprintf(stderr, "usage: make_card_files OUTDIR COUNT RAW_MIB [LATE_COUNT [PICTURES [CODINGS]]]\n");
        return 2;
    }
    const int iLate = argc >= 5 ? atoi(argv[4]) : 0;
    const bool bPictures = argc >= 6 && atoi(argv[5]) != 0;
    const bool bCodings = argc == 7 && atoi(argv[6]) != 0;
    const QString strOut = QString::fromLocal8Bit(argv[1]);
    const int iCount = atoi(argv[2]);
    const int iRawMiB = atoi(argv[3]);
    QDir().mkpath(strOut + "/card");
    QDir().mkpath(strOut + "/late");
    QDir().mkpath(strOut + "/truth");

    // 4096 samples a row, one byte each in the maker's coding: 256 rows a MiB.
    const auto writeArw = [&](const QString &strFile, const QString &strKey, uint32_t u32Seed, int iMiB) {
        ArwFixture::SCodedArwOptions sOptions;
        sOptions.i32Width = 4096;
        sOptions.i32Height = 256 * iMiB;
        sOptions.bPicture = bPictures;
        // A picture gets the row of a 24-megapixel sensor (6048 samples), as
        // long as a camera writes it: no card's cluster holds whole rows.
        if (bPictures) {
            sOptions.i32Width = 6048;
            sOptions.i32Height = int(int64_t(iMiB) * 1024 * 1024 / 6048);
        }
        if (bCodings) {
            const ArwFixture::ERawCoding aCodings[] = {ArwFixture::ERawCoding::Classic,
                                                       ArwFixture::ERawCoding::Lossless,
                                                       ArwFixture::ERawCoding::Uncompressed};
            sOptions.eCoding = aCodings[u32Seed % 3];
            // About as many bytes as the maker's coding for the same MiB:
            // lossless takes some 7 bits a sample here, unpacked 16.
            if (sOptions.eCoding != ArwFixture::ERawCoding::Classic) {
                sOptions.i32Width = 6048;
                sOptions.i32Height = int(int64_t(iMiB) * 1024 * 1024 / 6048
                                         / (sOptions.eCoding == ArwFixture::ERawCoding::Uncompressed ? 2 : 1));
            }
        }
        const ArwFixture::SArwFile arw = ArwFixture::codedArw(u32Seed, sOptions);
        return save(strFile, arw.baData) && save(QString("%1/truth/raw-%2.ARW").arg(strOut, strKey), arw.baData)
               && save(QString("%1/truth/preview-%2.jpg").arg(strOut, strKey),
                       arw.baData.mid(int(arw.i64PreviewStart), int(arw.i64PreviewEnd - arw.i64PreviewStart)));
    };
    for (int i = 1; i <= iCount; ++i) {
        const QString strKey = QString("%1").arg(i, 5, 10, QChar('0'));
        if (!writeArw(QString("%1/card/DSC%2.ARW").arg(strOut, strKey), strKey, uint32_t(1000 + i), iRawMiB))
            return 1;
    }
    for (int i = 1; i <= iLate; ++i) {
        const QString strKey = QString("L%1").arg(i, 4, 10, QChar('0'));
        if (!writeArw(QString("%1/late/DSC%2.ARW").arg(strOut, strKey), strKey, uint32_t(9000 + i), iRawMiB * 3 / 2))
            return 1;
    }
    // Decoys: ordinary camera JPEGs (Exif), progressive and small pictures.
    const ArwFixture::DecoyKind kinds[] = {ArwFixture::DecoyKind::Exif, ArwFixture::DecoyKind::Progressive,
                                           ArwFixture::DecoyKind::Small};
    for (int i = 0; i < 12; ++i) {
        const ArwFixture::DecoyKind eKind = kinds[i % 3];
        const QByteArray baJpeg = ArwFixture::decoyJpeg(eKind, uint32_t(5000 + i));
        if (!save(QString("%1/card/IMG_%2.JPG").arg(strOut).arg(i, 4, 10, QChar('0')), baJpeg))
            return 1;
        if (eKind == ArwFixture::DecoyKind::Exif
            && !save(QString("%1/truth/exif-%2.jpg").arg(strOut).arg(i, 4, 10, QChar('0')), baJpeg))
            return 1;
    }
    return 0;
}
