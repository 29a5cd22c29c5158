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
    return 0;
}
