// Writes the seed corpora under the folder given as the argument (normally
// fuzz/corpus): small real inputs for every target, so that the fuzzers start
// from valid pictures and histories instead of from nothing.

#include "historyfuzz.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdio>

namespace
{
QString s_strRoot;

void put(const QString &strTarget, const QString &strName, const QByteArray &baData)
{
    const QString strFolder = s_strRoot + QLatin1Char('/') + strTarget;
    QDir().mkpath(strFolder);
    QFile file(strFolder + QLatin1Char('/') + strName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(baData) != baData.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
}

QImage picture(int i32Width, int i32Height)
{
    QImage image(i32Width, i32Height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(40, 90, 160));
    painter.setPen(QColor(240, 200, 40));
    for (int i = 0; i < i32Width; i += 7)
        painter.drawLine(i, 0, i32Width - i, i32Height);
    return image;
}

QByteArray encoded(const QImage &image, const char *pFormat, bool bProgressive = false, int i32Quality = 50)
{
    QByteArray ba;
    QBuffer buffer(&ba);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, pFormat);
    writer.setQuality(i32Quality);
    writer.setProgressiveScanWrite(bProgressive);
    writer.write(image);
    return ba;
}

// The SOF header of a JPEG stream rewritten to announce another size.
QByteArray announcing(QByteArray ba, int i32Width, int i32Height)
{
    for (int i = 2; i + 9 < ba.size();) {
        const uchar m = uchar(ba[i + 1]);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            ba[i + 5] = char(i32Height >> 8);
            ba[i + 6] = char(i32Height & 0xFF);
            ba[i + 7] = char(i32Width >> 8);
            ba[i + 8] = char(i32Width & 0xFF);
            return ba;
        }
        i += 2 + (uchar(ba[i + 2]) << 8 | uchar(ba[i + 3]));
    }
    return ba;
}

// The SOF header of a progressive JPEG stream replaced by one announcing
// another size and i32Components components, each at full resolution (1 x 1
// sampling): the largest coefficient buffers a header can ask for.
QByteArray fullResolutionFrame(const QByteArray &ba, int i32Width, int i32Height, int i32Components)
{
    for (int i = 2; i + 9 < ba.size();) {
        const uchar m = uchar(ba[i + 1]);
        const int i32Len = uchar(ba[i + 2]) << 8 | uchar(ba[i + 3]);
        if (m == 0xC2) {
            QByteArray baFrame("\xFF\xC2", 2);
            const int i32NewLen = 8 + 3 * i32Components;
            baFrame.append(char(i32NewLen >> 8)).append(char(i32NewLen & 0xFF)).append(char(8));
            baFrame.append(char(i32Height >> 8)).append(char(i32Height & 0xFF));
            baFrame.append(char(i32Width >> 8)).append(char(i32Width & 0xFF)).append(char(i32Components));
            for (int c = 1; c <= i32Components; ++c)
                baFrame.append(char(c)).append(char(0x11)).append(char(0));
            return ba.left(i) + baFrame + ba.mid(i + 2 + i32Len);
        }
        i += 2 + i32Len;
    }
    return ba;
}

QByteArray padded(QByteArray ba, int i32Size)
{
    while (ba.size() < i32Size)
        ba.append(char(0x5A));
    return ba;
}

void markerSeeds()
{
    const QByteArray baJpeg = encoded(picture(64, 48), "jpeg");
    put("findmarker", "stream", baJpeg);
    QByteArray baDqt("\xFF\xD8\xFF\xDB\x00\x43", 6);
    baDqt.append(QByteArray(65, '\x10'));
    baDqt.append("\xFF\xC0\x00\x11", 4);
    put("findmarker", "dqt-sof0", padded(baDqt, 160));
    put("findmarker", "app12", padded(QByteArray("\xFF\xD8\xFF\xEC\x00\x11\x68\xFF\xD8\xFF\xEC\x00\x11\x44", 14), 128));
    QByteArray baLong("\xFF\xD8\xFF\xE0\x0B\xFE", 6); // one APP0 segment carries the walk past 3072
    put("findmarker", "app0-long", padded(baLong, 200));
    put("findmarker", "exif-end", padded(QByteArray("\xFF\xD8\xFF\xE1\x00\x10\xFF\xD8\xFF\xD9", 10), 120));
    put("findmarker", "dht-progressive", padded(QByteArray("\xFF\xD8\xFF\xC4\x00\x10\xFF\xD8\xFF\xC2", 10), 110));
}

void pictureSeeds()
{
    const QImage image = picture(120, 90);
    put("decodecandidate", "baseline.jpg", encoded(image, "jpeg"));
    put("decodecandidate", "progressive.jpg", encoded(image, "jpeg", true));
    put("decodecandidate", "grey.jpg", encoded(image.convertToFormat(QImage::Format_Grayscale8), "jpeg"));
    put("decodecandidate", "tall.jpg", encoded(picture(8, 200), "jpeg"));
    put("decodecandidate", "picture.png", encoded(picture(40, 30), "png"));
    put("decodecandidate", "picture.bmp", encoded(picture(16, 12), "bmp"));
    // Headers that announce far more than the bytes carry.
    const QByteArray baSmall = encoded(picture(16, 16), "jpeg");
    put("decodecandidate", "huge-baseline.jpg", announcing(baSmall, 65535, 65535));
    put("decodecandidate", "near-limit-progressive.jpg",
        announcing(encoded(picture(16, 16), "jpeg", true), 10950, 10950));
    put("decodecandidate", "side-limit.jpg", announcing(baSmall, 16384, 7000));
    // The most memory a header within the size limits can make the decoder
    // take: four components at full resolution, progressive, 120 megapixels.
    put("decodecandidate", "worst-progressive-cmyk.jpg",
        fullResolutionFrame(encoded(picture(16, 16), "jpeg", true), 10950, 10950, 4));
}

void historySeeds()
{
    const QByteArray baHistory = HistoryFuzz::buildHistory();
    put("historyload", "history.db", baHistory);
    put("historyload", "history-cut.db", baHistory.left(1024));
    put("historyload", "empty.db", QByteArray());

    // The same schema in a plain, unencrypted file.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        db.setDatabaseName(QStringLiteral("plain.db"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec("create table TaskProInfo(TaskProInfoID integer,FinishTaskNumber integer,ScanTaskFinishSize integer)");
            query.exec("create table TaskInfo(TaskProInfoID integer,TaskNumber integer,PathID integer,"
                       "TaskFragmentID integer,TaskSize integer)");
            query.exec("create table PathInfo(PathID integer,Path text)");
            query.exec("create table ResultInfo(TaskProInfoID integer,StartPos integer,EndPos integer,PathID integer,"
                       "FragmentFileID integer,Width integer,Height integer)");
            query.exec("insert into TaskProInfo values(1,0,0)");
            query.exec("insert into PathInfo values(0,'/dev/sdz')");
            query.exec("insert into ResultInfo values(1,0,40000,0,1,640,480)");
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    QFile plain(QStringLiteral("plain.db"));
    if (plain.open(QIODevice::ReadOnly))
        put("historyload", "plain.db", plain.readAll());

    const char *const apEdits[][2] = {
        {"foreign-path", "update ResultInfo set PathID = 7 where FragmentFileID = 2\n"},
        {"wrong-types", "update ResultInfo set StartPos = 'abc', EndPos = NULL, Width = x'00ff'\n"
                        "update TaskInfo set PathID = 1e300, TaskSize = -1\n"},
        {"duplicate-path", "insert into PathInfo values(0, 'again')\ninsert into PathInfo values(-5, 'negative')\n"
                           "insert into PathInfo values(2, NULL)\n"},
        {"extremes", "insert into ResultInfo values(1, 9223372036854775807, -9223372036854775808, 0, 4, -1, 0)\n"
                     "update TaskProInfo set FinishTaskNumber = 99999999999, ScanTaskFinishSize = -7\n"},
        {"missing-tables", "drop table TaskFragmentInfo\ndrop table ResultFragmentInfo\n"},
        {"other-columns", "alter table ResultInfo rename to Elsewhere\ncreate table ResultInfo(Anything text)\n"
                          "insert into ResultInfo values('x')\n"},
        {"no-progress", "delete from TaskProInfo\n"},
        {"thumb-text", "insert into ResultFragmentInfo values(1, 0, 'many')\n"
                       "insert into ResultFragmentInfo values(1, 0, 5)\n"},
    };
    for (const auto &edit : apEdits)
        put("historysql", QString::fromLatin1(edit[0]), QByteArray(edit[1]));
    put("historysql", "long-path",
        "update PathInfo set Path = '" + QByteArray(1100, 'p') + "' where PathID = 1\n");
}
// The start of a raw file of the maker's kind in either byte order: IFD0
// (Make, a preview, a sub-IFD with one strip of raw data, the maker's private
// IFD with its block), IFD1 with a thumbnail; the data itself lies past the
// bytes, as it would past the header region a walk reads.
QByteArray arwHead(bool bBig)
{
    QByteArray ba(512, '\0');
    const auto u16 = [&](int at, uint32_t v) {
        ba[at + (bBig ? 0 : 1)] = char(v >> 8);
        ba[at + (bBig ? 1 : 0)] = char(v & 0xFF);
    };
    const auto u32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            ba[at + (bBig ? 3 - i : i)] = char((v >> (8 * i)) & 0xFF);
    };
    const auto ifd = [&](int at, const QList<QList<uint32_t>> &entries, uint32_t next) {
        u16(at, uint32_t(entries.size()));
        int o = at + 2;
        for (const QList<uint32_t> &e : entries) {
            u16(o, e[0]);
            u16(o + 2, e[1]);
            u32(o + 4, e[2]);
            if (e[1] == 3 && e[2] == 1)
                u16(o + 8, e[3]);
            else
                u32(o + 8, e[3]);
            o += 12;
        }
        u32(o, next);
    };
    ba.replace(0, 4, bBig ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4));
    u32(4, 8);
    ifd(8, {{0x010F, 2, 5, 400}, {0x014A, 4, 1, 200}, {0x0201, 4, 1, 4096}, {0x0202, 4, 1, 40000}, {0xC634, 4, 1, 300}},
        100);
    ifd(100, {{0x0103, 3, 1, 6}, {0x0201, 4, 1, 1024}, {0x0202, 4, 1, 3000}}, 0);
    ifd(200, {{0x0100, 4, 1, 1024}, {0x0101, 4, 1, 512}, {0x0103, 3, 1, 32767}, {0x0111, 4, 1, 65536},
              {0x0117, 4, 1, 524288}},
        0);
    ifd(300, {{0x7200, 4, 1, 600000}, {0x7201, 4, 1, 64}}, 0);
    ba.replace(400, 5, QByteArray("SONY\0", 5));
    return ba;
}

void arwSeeds()
{
    put("arwcontainer", "little-endian", arwHead(false));
    put("arwcontainer", "big-endian", arwHead(true));
    // Hostile shapes to start from: IFD1 leading back to IFD0, a sub-IFD
    // offset past the bytes, and a head cut inside IFD0's entries.
    QByteArray baCycle = arwHead(false);
    baCycle[100 + 2 + 3 * 12] = 8;
    put("arwcontainer", "cyclic-ifds", baCycle);
    QByteArray baPast = arwHead(true);
    baPast[8 + 2 + 12 + 8] = char(0x7F);
    put("arwcontainer", "subifd-past-end", baPast);
    put("arwcontainer", "cut-in-ifd0", arwHead(false).left(40));
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    s_strRoot = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    HistoryFuzz::setUp(&argc, &argv);
    markerSeeds();
    pictureSeeds();
    historySeeds();
    arwSeeds();
    return 0;
}
