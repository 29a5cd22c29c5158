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
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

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

struct SJpegShape
{
    bool bGrey = false;
    bool bCmyk = false;
    bool bProgressive = false;
    bool bSeparateScans = false; // sequential, one scan per component
    bool bArithmetic = false;
    int i32RestartRows = 0;
};

// Encodes with the JPEG library directly: the image writer offers neither
// restart markers nor arithmetic coding nor a choice of scans.
QByteArray jpegEncoded(const QImage &image, const SJpegShape &s)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int i32Components = s.bGrey ? 1 : s.bCmyk ? 4 : 3;
    jpeg_compress_struct sInfo;
    jpeg_error_mgr sErr;
    sInfo.err = jpeg_std_error(&sErr);
    jpeg_create_compress(&sInfo);
    unsigned char *pOut = nullptr;
    unsigned long ulSize = 0;
    jpeg_mem_dest(&sInfo, &pOut, &ulSize);
    sInfo.image_width = JDIMENSION(rgb.width());
    sInfo.image_height = JDIMENSION(rgb.height());
    sInfo.input_components = i32Components;
    sInfo.in_color_space = s.bGrey ? JCS_GRAYSCALE : s.bCmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&sInfo);
    jpeg_set_quality(&sInfo, 50, TRUE);
    if (s.bProgressive)
        jpeg_simple_progression(&sInfo);
    std::vector<jpeg_scan_info> vScans;
    if (s.bSeparateScans) {
        for (int c = 0; c < i32Components; ++c)
            vScans.push_back({1, {c, 0, 0, 0}, 0, DCTSIZE2 - 1, 0, 0});
        sInfo.scan_info = vScans.data();
        sInfo.num_scans = int(vScans.size());
    }
    sInfo.arith_code = s.bArithmetic ? TRUE : FALSE;
    sInfo.restart_in_rows = s.i32RestartRows;
    jpeg_start_compress(&sInfo, TRUE);
    std::vector<JSAMPLE> vRow(size_t(rgb.width()) * i32Components);
    while (sInfo.next_scanline < sInfo.image_height) {
        const uchar *pIn = rgb.constScanLine(int(sInfo.next_scanline));
        for (int x = 0; x < rgb.width(); ++x) {
            const uchar *p = pIn + 3 * x;
            if (s.bGrey)
                vRow[size_t(x)] = JSAMPLE((p[0] * 30 + p[1] * 59 + p[2] * 11) / 100);
            else if (s.bCmyk)
                for (int c = 0; c < 4; ++c)
                    vRow[size_t(x) * 4 + c] = JSAMPLE(c < 3 ? p[c] : 200); // stored inverted, as common encoders do
            else
                for (int c = 0; c < 3; ++c)
                    vRow[size_t(x) * 3 + c] = p[c];
        }
        JSAMPROW pRow = vRow.data();
        jpeg_write_scanlines(&sInfo, &pRow, 1);
    }
    jpeg_finish_compress(&sInfo);
    jpeg_destroy_compress(&sInfo);
    const QByteArray ba(reinterpret_cast<const char *>(pOut), int(ulSize));
    std::free(pOut);
    return ba;
}

// The stream cut halfway through the coded data of the scan that runs at
// two thirds of its length: what a fragment that ends early hands the
// decoder (a cut inside a table segment would only give a refusal).
QByteArray truncatedInScan(const QByteArray &ba)
{
    const int i32Scan = ba.lastIndexOf(QByteArray("\xFF\xDA", 2), ba.size() * 2 / 3);
    if (i32Scan < 0 || i32Scan + 4 > ba.size())
        return ba;
    const int i32Data = i32Scan + 2 + (uchar(ba[i32Scan + 2]) << 8 | uchar(ba[i32Scan + 3]));
    int i32End = i32Data;
    while (i32End + 1 < ba.size()
           && !(uchar(ba[i32End]) == 0xFF && uchar(ba[i32End + 1]) != 0 && (uchar(ba[i32End + 1]) & 0xF8) != 0xD0))
        ++i32End;
    return ba.left(i32Data + (i32End - i32Data) / 2);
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
    // Small real streams, one for each way the decoder walks a stream.
    const QImage image = picture(64, 48);
    put("decodecandidate", "baseline.jpg", jpegEncoded(image, {}));
    SJpegShape sShape;
    sShape.bProgressive = true;
    const QByteArray baProgressive = jpegEncoded(image, sShape);
    put("decodecandidate", "progressive.jpg", baProgressive);
    put("decodecandidate", "truncated-progressive.jpg", truncatedInScan(baProgressive));
    sShape.i32RestartRows = 1;
    put("decodecandidate", "progressive-restart.jpg", jpegEncoded(image, sShape));
    sShape = {};
    sShape.i32RestartRows = 1;
    const QByteArray baRestart = jpegEncoded(image, sShape);
    put("decodecandidate", "restart.jpg", baRestart);
    put("decodecandidate", "truncated-restart.jpg", truncatedInScan(baRestart));
    sShape = {};
    sShape.bSeparateScans = true;
    put("decodecandidate", "separate-scans.jpg", jpegEncoded(image, sShape));
    sShape = {};
    sShape.bArithmetic = true;
    put("decodecandidate", "arithmetic.jpg", jpegEncoded(image, sShape));
    sShape = {};
    sShape.bGrey = true;
    put("decodecandidate", "grey.jpg", jpegEncoded(image, sShape));
    sShape = {};
    sShape.bCmyk = true;
    put("decodecandidate", "cmyk.jpg", jpegEncoded(picture(16, 16), sShape));
    put("decodecandidate", "tall.jpg", jpegEncoded(picture(8, 200), {}));
    // Headers that announce far more than the bytes carry.
    const QByteArray baSmall = jpegEncoded(picture(16, 16), {});
    put("decodecandidate", "huge-baseline.jpg", announcing(baSmall, 65535, 65535));
    sShape = {};
    sShape.bProgressive = true;
    const QByteArray baSmallProgressive = jpegEncoded(picture(16, 16), sShape);
    put("decodecandidate", "near-limit-progressive.jpg", announcing(baSmallProgressive, 10950, 10950));
    put("decodecandidate", "side-limit.jpg", announcing(baSmall, 16384, 7000));
    // The most memory a header within the size limits could ask for: four
    // components at full resolution, progressive, 120 megapixels.
    put("decodecandidate", "worst-progressive-cmyk.jpg", fullResolutionFrame(baSmallProgressive, 10950, 10950, 4));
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
