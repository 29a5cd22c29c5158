// make_card_files OUTDIR COUNT RAW_MIB
// Writes COUNT ARW-like files (OUTDIR/card/DSCnnnnn.ARW) with RAW_MIB MiB of
// raw data each, a few JPEG decoys (OUTDIR/card/IMG_nnnn.JPG), and the exact
// bytes every tool should recover (OUTDIR/truth/preview-nnnnn.jpg) or must
// not report (OUTDIR/truth/exif-nnnn.jpg).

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
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_card_files OUTDIR COUNT RAW_MIB\n");
        return 2;
    }
    const QString strOut = QString::fromLocal8Bit(argv[1]);
    const int iCount = atoi(argv[2]);
    const qint64 i64Raw = qint64(atoi(argv[3])) * ArwFixture::kMiB;
    QDir().mkpath(strOut + "/card");
    QDir().mkpath(strOut + "/truth");

    for (int i = 1; i <= iCount; ++i) {
        const ArwFixture::SArwFile arw = ArwFixture::arwFile(uint32_t(1000 + i), i64Raw);
        if (!save(QString("%1/card/DSC%2.ARW").arg(strOut).arg(i, 5, 10, QChar('0')), arw.baData)
            || !save(QString("%1/truth/preview-%2.jpg").arg(strOut).arg(i, 5, 10, QChar('0')),
                     arw.baData.mid(int(arw.i64PreviewStart), int(arw.i64PreviewEnd - arw.i64PreviewStart))))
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
