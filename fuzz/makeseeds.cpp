// Writes the seed corpora under the folder given as the argument (normally
// fuzz/corpus): small real inputs for every target, so that the fuzzers start
// from valid pictures and histories instead of from nothing.

#include "historyfuzz.h"

#include "RawFile/crawreassembler.h"
#include "losslessjpegwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
            query.exec(
                "create table TaskProInfo(TaskProInfoID integer,FinishTaskNumber integer,ScanTaskFinishSize integer)");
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
    put("historysql", "long-path", "update PathInfo set Path = '" + QByteArray(1100, 'p') + "' where PathID = 1\n");
}
// TIFF fields written into bytes already long enough, in either byte order.
struct STiffWriter
{
    QByteArray &ba;
    bool bBig;
    void u16(int at, uint32_t v)
    {
        ba[at + (bBig ? 0 : 1)] = char(v >> 8);
        ba[at + (bBig ? 1 : 0)] = char(v & 0xFF);
    }
    void u32(int at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            ba[at + (bBig ? 3 - i : i)] = char((v >> (8 * i)) & 0xFF);
    }
    // Entries of {tag, type, count, value}, then the next IFD's offset.
    void ifd(int at, const QList<QList<uint32_t>> &entries, uint32_t next)
    {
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
    }
};

// The start of a raw file of the maker's kind in either byte order: IFD0
// (Make, a preview, a sub-IFD with one strip of raw data, the maker's private
// IFD with its block), IFD1 with a thumbnail; the data itself lies past the
// bytes, as it would past the header region a walk reads.
QByteArray arwHead(bool bBig)
{
    QByteArray ba(512, '\0');
    STiffWriter t{ba, bBig};
    ba.replace(0, 4, bBig ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4));
    t.u32(4, 8);
    t.ifd(8,
          {{0x010F, 2, 5, 400}, {0x014A, 4, 1, 200}, {0x0201, 4, 1, 4096}, {0x0202, 4, 1, 40000}, {0xC634, 4, 1, 300}},
          100);
    t.ifd(100, {{0x0103, 3, 1, 6}, {0x0201, 4, 1, 1024}, {0x0202, 4, 1, 3000}}, 0);
    t.ifd(200,
          {{0x0100, 4, 1, 1024},
           {0x0101, 4, 1, 512},
           {0x0103, 3, 1, 32767},
           {0x0111, 4, 1, 65536},
           {0x0117, 4, 1, 524288}},
          0);
    t.ifd(300, {{0x7200, 4, 1, 600000}, {0x7201, 4, 1, 64}}, 0);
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

// A whole raw file small enough for a seed: IFD0 (Make, a tiny preview, a
// sub-IFD) and one strip of i32Width x i32Height samples in the maker's
// 8-bit block coding, starting on a sector and ending the file. The samples
// form a smooth Bayer picture, so that rows near each other look alike and
// a join can be told by them.
struct SSmallRaw
{
    QByteArray baFile;
    int i32RawStart = 0;
};

SSmallRaw smallRaw(uint32_t u32Seed, int i32Width, int i32Height)
{
    const QByteArray baPreview = encoded(picture(16, 16), "jpeg");
    const int i32Ifd0 = 8, i32RawIfd = 64, i32Make = 160, i32Preview = 168;
    const int i32Raw = (i32Preview + baPreview.size() + 511) / 512 * 512;
    const int i32RawBytes = i32Width * i32Height;
    SSmallRaw s;
    s.i32RawStart = i32Raw;
    s.baFile = QByteArray(i32Raw + i32RawBytes, '\0');
    QByteArray &ba = s.baFile;
    STiffWriter t{ba, false};
    ba.replace(0, 4, QByteArray("II*\0", 4));
    t.u32(4, i32Ifd0);
    t.ifd(i32Ifd0,
          {{0x010F, 2, 5, uint32_t(i32Make)},
           {0x014A, 4, 1, uint32_t(i32RawIfd)},
           {0x0201, 4, 1, uint32_t(i32Preview)},
           {0x0202, 4, 1, uint32_t(baPreview.size())}},
          0);
    t.ifd(i32RawIfd,
          {{0x00FE, 4, 1, 0},
           {0x0100, 4, 1, uint32_t(i32Width)},
           {0x0101, 4, 1, uint32_t(i32Height)},
           {0x0103, 3, 1, 32767},
           {0x0106, 3, 1, 32803},
           {0x0111, 4, 1, uint32_t(i32Raw)},
           {0x0117, 4, 1, uint32_t(i32RawBytes)}},
          0);
    ba.replace(i32Make, 5, QByteArray("SONY\0", 5));
    ba.replace(i32Preview, baPreview.size(), baPreview);

    const double dPhaseX = (u32Seed % 97) * 0.13, dPhaseY = (u32Seed % 89) * 0.17;
    const double dFreqX = 0.02 + (u32Seed % 7) * 0.004, dFreqY = 0.015 + (u32Seed % 5) * 0.004;
    const auto sample = [&](int x, int y) {
        const int i32Colour = (y & 1) * 2 + (x & 1);
        const uint32_t u32Hash = (uint32_t(x) * 73856093U) ^ (uint32_t(y) * 19349663U) ^ (u32Seed * 83492791U);
        const double d = 520 + 80 * i32Colour + 260 * std::sin(x * dFreqX + dPhaseX) * std::cos(y * dFreqY + dPhaseY);
        return std::clamp(int(d) + int(u32Hash % 7) - 3, 300, 2000);
    };
    auto *p = reinterpret_cast<unsigned char *>(ba.data()) + i32Raw;
    for (int y = 0; y < i32Height; ++y)
        for (int b = 0; b < i32Width / 16; ++b, p += 16) {
            // 16 samples of one colour, every other column of 32: maximum,
            // minimum, their positions, then 14 seven-bit steps above the
            // minimum, scaled down as far as the spread needs.
            int a[16];
            const int i32First = (b / 2) * 32 + (b & 1);
            for (int i = 0; i < 16; ++i)
                a[i] = sample(i32First + 2 * i, y);
            const int i32IMax = int(std::max_element(a, a + 16) - a);
            int i32IMin = int(std::min_element(a, a + 16) - a);
            if (i32IMin == i32IMax)
                i32IMin = (i32IMax + 1) % 16;
            const int i32Max = a[i32IMax], i32Min = a[i32IMin];
            int i32Shift = 0;
            while (i32Shift < 4 && (0x80 << i32Shift) <= i32Max - i32Min)
                ++i32Shift;
            std::memset(p, 0, 16);
            int i32Bit = 0;
            const auto bits = [&](uint32_t v, int n) {
                for (int k = 0; k < n; ++k, ++i32Bit)
                    if ((v >> k) & 1)
                        p[i32Bit / 8] |= uint8_t(1 << (i32Bit % 8));
            };
            bits(uint32_t(i32Max), 11);
            bits(uint32_t(i32Min), 11);
            bits(uint32_t(i32IMax), 4);
            bits(uint32_t(i32IMin), 4);
            for (int i = 0; i < 16; ++i)
                if (i != i32IMax && i != i32IMin)
                    bits(uint32_t(std::min(0x7F, (a[i] - i32Min) >> i32Shift)), 7);
        }
    return s;
}

// Bytes that break the maker's coding in every sector, deterministic.
QByteArray noise(int i32Length, uint32_t u32Seed)
{
    QByteArray ba(i32Length, '\0');
    uint32_t x = u32Seed * 2654435761U + 1;
    for (int i = 0; i < i32Length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ba[i] = char(x >> 24);
    }
    return ba;
}

// A source image with the reassembler's parameters in front, laid out as
// fuzz_rawreassembler reads its input, and checked here to give the outcome
// the seed is meant to start from.
struct SReassemblySeed
{
    int i32Cluster = 0; // 0 unknown, else 4, 16 or 32 KiB
    int i32DataOffset = 0;
    int i32Header = 0;
    int i32ClaimAt = 0, i32ClaimLength = 0; // sector-aligned, whole KiB
    QByteArray baSource;

    void mfPlace(int i32At, const QByteArray &ba)
    {
        if (baSource.size() < i32At + ba.size())
            baSource.append(QByteArray(i32At + ba.size() - baSource.size(), '\0'));
        baSource.replace(i32At, ba.size(), ba);
    }
};

void putReassemblySeed(const char *pName, const SReassemblySeed &sSeed, EReassembly eExpected)
{
    const int i32Geometry = sSeed.i32Cluster == 0       ? 0
                            : sSeed.i32Cluster == 4096  ? 1
                            : sSeed.i32Cluster == 16384 ? 2
                                                        : 3;
    QByteArray ba;
    ba.append(char(i32Geometry)).append(char(sSeed.i32DataOffset / 512)).append(char(sSeed.i32Header / 512));
    ba.append(char(sSeed.i32ClaimLength / 1024));
    ba.append(char((sSeed.i32ClaimAt / 512) & 0xFF)).append(char((sSeed.i32ClaimAt / 512) >> 8));
    ba.append(char(0xC0)); // 256 runs
    ba.append(char(0x2B)); // 4 MiB read, reaching 1 MiB either way
    put("rawreassembler", QString::fromLatin1(pName), ba + sSeed.baSource);

    QTemporaryFile file;
    if (!file.open() || file.write(sSeed.baSource) != sSeed.baSource.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write a source for %s\n", pName);
        return;
    }
    std::vector<std::pair<int64_t, int64_t>> vClaimed;
    if (sSeed.i32ClaimLength)
        vClaimed.push_back({sSeed.i32ClaimAt, sSeed.i32ClaimAt + sSeed.i32ClaimLength});
    SReassemblyBudget sBudget;
    sBudget.i32MaxRuns = 64 + 0xC0;
    sBudget.i64MaxBytesRead = 4 << 20;
    sBudget.i64ReachAfter = sBudget.i64ReachBefore = 1 << 20;
    const SReassembly s = CRawReassembler::mfReassemble(QFile::encodeName(file.fileName()).constData(), sSeed.i32Header,
                                                        {sSeed.i32Cluster, sSeed.i32DataOffset}, vClaimed, sBudget);
    if (s.eResult != eExpected)
        std::fprintf(stderr, "seed %s: %s (%s), not %s\n", pName, CRawReassembler::mfResultName(s.eResult),
                     s.strWhy.c_str(), CRawReassembler::mfResultName(eExpected));
}

void reassemblySeeds()
{
    // 256 x 160 samples: raw data from about 1 KiB to 41 KiB of the file.
    const SSmallRaw a = smallRaw(1, 256, 160), b = smallRaw(2, 256, 160);
    const QByteArray &f = a.baFile;
    const int i32Cut4 = 20480, i32Cut16 = 16384, i32Cut32 = 32768;
    {
        // The rest three clusters on, past freed (zeroed) clusters.
        SReassemblySeed s;
        s.i32Cluster = 4096;
        s.mfPlace(0, f.left(i32Cut4));
        s.mfPlace(i32Cut4, QByteArray(3 * 4096, '\0'));
        s.mfPlace(i32Cut4 + 3 * 4096, f.mid(i32Cut4));
        s.mfPlace(s.baSource.size(), noise(4096, 1));
        putReassemblySeed("two-pieces-4k", s, EReassembly::Reassembled);
        // The same with the rest claimed by another file.
        s.i32ClaimAt = i32Cut4 + 4 * 4096;
        s.i32ClaimLength = 4096;
        putReassemblySeed("rest-claimed", s, EReassembly::NoCandidate);
    }
    {
        // Clusters unknown, the header off a cluster boundary, another
        // file's start in the gap.
        SReassemblySeed s;
        s.i32Header = 1024;
        s.mfPlace(0, noise(1024, 2));
        s.mfPlace(1024, f.left(i32Cut4));
        s.mfPlace(1024 + i32Cut4, b.baFile.left(2 * 4096));
        s.mfPlace(1024 + i32Cut4 + 2 * 4096, f.mid(i32Cut4));
        putReassemblySeed("two-pieces-unknown", s, EReassembly::Reassembled);
    }
    {
        // A whole raw file of the same coding in the gap: its runs compete.
        SReassemblySeed s;
        s.i32Cluster = 16384;
        s.mfPlace(0, f.left(i32Cut16));
        s.mfPlace(i32Cut16, b.baFile);
        const int i32Rest = i32Cut16 + (b.baFile.size() + 16383) / 16384 * 16384;
        s.mfPlace(i32Rest, f.mid(i32Cut16));
        putReassemblySeed("two-pieces-16k-same-coding", s, EReassembly::Reassembled);
    }
    {
        SReassemblySeed s;
        s.i32Cluster = 32768;
        s.mfPlace(0, f.left(i32Cut32));
        s.mfPlace(i32Cut32, noise(32768, 3));
        s.mfPlace(2 * i32Cut32, f.mid(i32Cut32));
        // Runs are looked for in whole clusters: the source ends on one.
        s.mfPlace(s.baSource.size(), noise(3 * i32Cut32 - s.baSource.size(), 9));
        putReassemblySeed("two-pieces-32k", s, EReassembly::Reassembled);
    }
    {
        // The rest before the file, the data area starting 1 KiB in.
        SReassemblySeed s;
        s.i32Cluster = 4096;
        s.i32DataOffset = 1024;
        s.i32Header = 1024 + 8 * 4096;
        s.mfPlace(0, noise(1024, 4));
        s.mfPlace(1024, f.mid(i32Cut4));
        s.mfPlace(s.baSource.size(), noise(s.i32Header - s.baSource.size(), 5));
        s.mfPlace(s.i32Header, f.left(i32Cut4));
        s.mfPlace(s.baSource.size(), noise(4096, 6));
        putReassemblySeed("rest-before-4k", s, EReassembly::Reassembled);
    }
    {
        // Three pieces: the middle one ends where zeros follow on a boundary.
        SReassemblySeed s;
        s.i32Cluster = 4096;
        const int i32Cut1 = 12288, i32Cut2 = 28672;
        s.mfPlace(0, f.left(i32Cut1));
        s.mfPlace(i32Cut1, noise(2 * 4096, 7));
        const int i32Second = i32Cut1 + 2 * 4096;
        s.mfPlace(i32Second, f.mid(i32Cut1, i32Cut2 - i32Cut1));
        s.mfPlace(i32Second + i32Cut2 - i32Cut1, QByteArray(2 * 4096, '\0'));
        s.mfPlace(s.baSource.size(), f.mid(i32Cut2));
        putReassemblySeed("three-pieces-4k", s, EReassembly::Reassembled);
    }
    {
        // Three pieces, the later two before the file: the stretch after
        // the middle piece and the one before the file overlap.
        SReassemblySeed s;
        s.i32Cluster = 4096;
        const int i32Cut1 = 12288, i32Cut2 = 28672;
        s.mfPlace(0, f.mid(i32Cut1, i32Cut2 - i32Cut1));
        s.mfPlace(i32Cut2 - i32Cut1, QByteArray(2 * 4096, '\0'));
        s.mfPlace(s.baSource.size(), f.mid(i32Cut2));
        s.i32Header = (s.baSource.size() + 4095) / 4096 * 4096 + 4096;
        s.mfPlace(s.baSource.size(), noise(s.i32Header - s.baSource.size(), 10));
        s.mfPlace(s.i32Header, f.left(i32Cut1));
        s.mfPlace(s.baSource.size(), noise(4096, 11));
        putReassemblySeed("three-pieces-before-4k", s, EReassembly::Reassembled);
    }
    {
        SReassemblySeed s;
        s.i32Cluster = 4096;
        s.mfPlace(0, f);
        s.mfPlace(f.size(), noise(4096, 8));
        putReassemblySeed("unbroken", s, EReassembly::NotBroken);
    }
}
// Small tiles of the kinds cameras write, and restarts, so that the fuzzer
// starts inside the entropy-coded data rather than at the headers.
void losslessSeeds()
{
    const auto samples = [](int n, int i32Bits) {
        std::vector<uint16_t> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            v[size_t(i)] = uint16_t((i * 37 + (i / 7) * 11) & ((1 << i32Bits) - 1));
        return v;
    };
    LosslessJpegWriter::SOptions o;
    put("losslessjpeg", "mosaic-tile", LosslessJpegWriter::encode(samples(16 * 16 * 4, 14), 16, 16, 4, o));
    o.i32Predictor = 6;
    o.i32RestartInterval = 10;
    put("losslessjpeg", "restarts-predictor6", LosslessJpegWriter::encode(samples(12 * 8 * 3, 14), 12, 8, 3, o));
    LosslessJpegWriter::SOptions oOne;
    oOne.i32Precision = 16;
    oOne.bTwoTables = false;
    put("losslessjpeg", "one-component-16bit", LosslessJpegWriter::encode(samples(40 * 4, 16), 40, 4, 1, oOne));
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
    reassemblySeeds();
    losslessSeeds();
    return 0;
}
