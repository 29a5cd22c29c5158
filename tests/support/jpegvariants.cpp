/*
 * Builds a corpus of JPEG test streams. encode() drives libjpeg's compressor directly over a
 * seeded synthetic picture, so sampling, quality, progression, arithmetic coding, restart
 * intervals and scan layout all come from SEncoding, and describe() turns those choices into the
 * variant's name. validStreams() runs a fixed list of encodings through both and adds two streams
 * from Qt's own writer. damaged() derives broken copies of one stream, and garbage() builds byte
 * runs that only begin like JPEG. Every random byte comes from a std::mt19937 with a given or
 * fixed seed, so the same inputs yield the same bytes on each run.
 */
#include "jpegvariants.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <random>
#include <vector>

namespace JpegVariants
{
QByteArray encode(const SEncoding &s)
{
    // The phase is drawn first, then one draw is taken per sample in row-major, component-inner
    // order. Changing the loop order or the picture size therefore changes every later value for
    // the same seed.
    std::mt19937 random(s.u32Seed);
    std::vector<JSAMPLE> pixels(size_t(s.i32Width) * size_t(s.i32Height) * size_t(s.i32Components));
    const int i32Phase = int(random() % 64);
    for (int y = 0; y < s.i32Height; ++y)
        for (int x = 0; x < s.i32Width; ++x)
            for (int c = 0; c < s.i32Components; ++c) {
                // Each sample is a diagonal ramp per component plus a 60-step 16x16 checkerboard,
                // folded below 200, plus 0..39 of noise, so values stay within 0..238 and fit in 8
                // bits. For example, phase 4, x 20, y 0, component 1 gives (24*2 + 0 + 60) % 200 =
                // 108, so the sample is 108..147.
                const int v =
                    ((x + i32Phase) * (c + 1) + y * 3 + ((x / 16 + y / 16) % 2) * 60) % 200 + int(random() % 40);
                pixels[(size_t(y) * s.i32Width + x) * s.i32Components + c] = JSAMPLE(v);
            }

    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // jpeg_mem_dest lets libjpeg allocate the output buffer and report its size here once
    // compression finishes. The buffer is released with free() after it has been copied into the
    // QByteArray.
    unsigned char *pOut = nullptr;
    unsigned long u32Size = 0;
    jpeg_mem_dest(&cinfo, &pOut, &u32Size);
    cinfo.image_width = JDIMENSION(s.i32Width);
    cinfo.image_height = JDIMENSION(s.i32Height);
    cinfo.input_components = s.i32Components;
    cinfo.in_color_space = s.i32Components == 1 ? JCS_GRAYSCALE : s.i32Components == 3 ? JCS_RGB : JCS_CMYK;
    // Defaults are taken only after the input colour space is set, because jpeg_set_defaults works
    // from it. Everything below overrides those defaults, so it must follow this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.i32Quality, TRUE);
    // Only the first component gets the requested factors, and the rest are forced to 1x1. For
    // example, 2x1 gives the 4:2:2 layout named in validStreams. Grey streams keep libjpeg's
    // defaults.
    if (s.i32Components >= 3) {
        cinfo.comp_info[0].h_samp_factor = s.i32HSample;
        cinfo.comp_info[0].v_samp_factor = s.i32VSample;
        for (int c = 1; c < s.i32Components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (s.bProgressive)
        jpeg_simple_progression(&cinfo);
    // One full-spectrum scan per component (Ss 0, Se 63, no successive approximation), used only
    // for sequential coding because jpeg_simple_progression installs its own scan script. vScans
    // must live until compression ends, since libjpeg reads the script through the pointer.
    std::vector<jpeg_scan_info> vScans;
    if (s.bSeparateScans && !s.bProgressive) {
        for (int c = 0; c < s.i32Components; ++c)
            vScans.push_back({1, {c, 0, 0, 0}, 0, DCTSIZE2 - 1, 0, 0});
        cinfo.scan_info = vScans.data();
        cinfo.num_scans = int(vScans.size());
    }
    cinfo.arith_code = s.bArithmetic ? TRUE : FALSE;
    // Zero means no restart markers; a positive value puts one every that many MCU rows.
    cinfo.restart_in_rows = s.i32RestartRows;
    jpeg_start_compress(&cinfo, TRUE);
    // Rows are fed one at a time from the packed buffer, in the order libjpeg asks for them
    // through next_scanline.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &pixels[size_t(cinfo.next_scanline) * s.i32Width * s.i32Components];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray ba(reinterpret_cast<const char *>(pOut), int(u32Size));
    std::free(pOut);
    return ba;
}

// Names a variant by its parameters and appends optional flags only when they are set. For
// example, 880x660, three components, 2x2, quality 85 and restart 2 gives "880x660 c3 2x2 q85
// rst2".
QString describe(const SEncoding &s)
{
    return QString("%1x%2 c%3 %4x%5 q%6%7%8%9%10")
        .arg(s.i32Width)
        .arg(s.i32Height)
        .arg(s.i32Components)
        .arg(s.i32HSample)
        .arg(s.i32VSample)
        .arg(s.i32Quality)
        .arg(s.bProgressive ? " progressive" : "")
        .arg(s.bArithmetic ? " arithmetic" : "")
        .arg(s.i32RestartRows ? QString(" rst%1").arg(s.i32RestartRows) : QString())
        .arg(s.bSeparateScans ? " separate scans" : "");
}

// Twenty-three encodings followed by two Qt-written streams, in a fixed order, with describe()
// supplying the labels.
QList<SVariant> validStreams()
{
    QList<SEncoding> ql;
    // Each entry's seed is its position plus one, so every picture differs. The returned pointer
    // points into ql and may be invalidated by a later append, so flags are set on it right away,
    // before the next add.
    auto add = [&ql](int w, int h, int c, int hs, int vs, int q) {
        SEncoding s;
        s.i32Width = w;
        s.i32Height = h;
        s.i32Components = c;
        s.i32HSample = hs;
        s.i32VSample = vs;
        s.i32Quality = q;
        s.u32Seed = unsigned(ql.size() + 1);
        ql.append(s);
        return &ql.last();
    };
    // Sizes around the thumbnail box, the 1/8 block and the 100-pixel rule.
    add(1, 1, 3, 2, 2, 85);
    add(7, 9, 3, 2, 2, 85);
    add(17, 13, 1, 1, 1, 75);
    add(101, 101, 3, 2, 2, 85);
    add(100, 2000, 3, 2, 2, 85);
    add(2000, 100, 3, 2, 1, 85);
    add(639, 479, 3, 2, 2, 90);
    add(640, 480, 3, 1, 1, 60);
    add(1616, 1080, 3, 2, 2, 85);
    add(1000, 667, 3, 2, 1, 95); // 4:2:2
    add(999, 601, 3, 1, 2, 50);  // 4:4:0
    add(800, 600, 3, 4, 1, 75);  // 4:1:1
    add(803, 397, 3, 3, 1, 75);  // an odd sampling that few decoders expect
    add(700, 500, 1, 1, 1, 100); // grey
    add(640, 400, 4, 1, 1, 80);  // CMYK
    add(512, 512, 3, 2, 2, 10);  // coarse quantisation
    add(300, 200, 3, 2, 2, 100);
    add(1200, 800, 3, 2, 2, 85)->bProgressive = true;
    add(333, 222, 1, 1, 1, 85)->bProgressive = true;
    add(900, 700, 3, 2, 2, 85)->bArithmetic = true;
    add(880, 660, 3, 2, 2, 85)->i32RestartRows = 2;
    add(760, 510, 3, 2, 2, 85)->bSeparateScans = true;
    SEncoding *p = add(720, 480, 3, 2, 1, 70);
    p->bProgressive = true;
    p->i32RestartRows = 1;

    QList<SVariant> qlOut;
    for (const SEncoding &s : ql)
        qlOut.append({describe(s), encode(s)});
    // The Qt writer's own baseline and progressive output.
    QImage image(700, 466, QImage::Format_RGB32);
    // A deterministic colour pattern keeps the Qt streams identical on every run. No quality is
    // set, so the writer's default applies.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
    for (bool bProgressive : {false, true}) {
        QByteArray ba;
        QBuffer buffer(&ba);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(bProgressive);
        writer.write(image);
        qlOut.append({bProgressive ? "qt progressive" : "qt baseline", ba});
    }
    return qlOut;
}

// Every variant is named after the source stream plus what was done to it, so a failing case
// points to the exact damage. Random draws are consumed in the order of the steps below, so
// reordering any step shifts all later positions for a given seed.
QList<SVariant> damaged(const SVariant &v, unsigned u32Seed)
{
    QList<SVariant> qlOut;
    const QByteArray &ba = v.baData;
    const int n = ba.size();
    std::mt19937 random(u32Seed);
    // Where the entropy-coded data begins: just past the SOS header.
    int i32Scan = ba.indexOf(QByteArray("\xFF\xDA", 2));
    // i32Scan is the offset of the first FF DA pair; when there is none, half the length is used.
    // The header cuts then step by 1 + i/24: one byte apart up to 24, two apart up to 48, and so
    // on.
    if (i32Scan < 0)
        i32Scan = n / 2;

    // Cut inside the header, every few bytes, then across the data.
    for (int i = 1; i < std::min(i32Scan + 16, n); i += 1 + i / 24)
        qlOut.append({QString("%1 cut at %2").arg(v.strName).arg(i), ba.left(i)});
    // Fifteen cuts at sixteenths of the data. For example, with n 10000 and scan 600, k 1 cuts at
    // 600 + 9400/16 = 1187. The 64-bit product keeps (n - scan) * k from overflowing.
    for (int k = 1; k < 16; ++k) {
        const int i = i32Scan + int(qint64(n - i32Scan) * k / 16);
        qlOut.append({QString("%1 cut at %2").arg(v.strName).arg(i), ba.left(i)});
    }
    for (int i : {n - 1, n - 2, n - 3})
        if (i > 0)
            qlOut.append({QString("%1 cut at %2").arg(v.strName).arg(i), ba.left(i)});

    // Single bit flips, in the header and in the data.
    for (int k = 0; k < 24; ++k) {
        // Twelve flips fall within the first scan+12 bytes and twelve anywhere in the stream; each
        // flips one random bit of the chosen byte.
        const int i = k < 12 ? int(random() % uint32_t(std::max(1, i32Scan + 12))) : int(random() % uint32_t(n));
        QByteArray flipped = ba;
        flipped[i] = char(flipped[i] ^ (1 << (random() % 8)));
        qlOut.append({QString("%1 bit flip at %2").arg(v.strName).arg(i), flipped});
    }
    // Markers planted in the entropy-coded data.
    for (uchar u8Marker : {0xD9, 0xD8, 0xC0, 0xC4, 0xDA, 0xDB, 0xD0, 0xFF, 0x01}) {
        QByteArray planted = ba;
        // For large enough streams, the position lies at least 20 bytes past i32Scan and at most
        // at n - 5, so the planted pair ends three bytes before the end. On short streams the pair
        // can run past the end, and the check below skips that marker.
        const int i = i32Scan + 20 + int(random() % uint32_t(std::max(1, n - i32Scan - 24)));
        if (i + 1 >= n)
            continue;
        planted[i] = char(0xFF);
        planted[i + 1] = char(u8Marker);
        // The marker appears in the name as two hex digits.
        qlOut.append({QString("%1 marker %2 planted at %3").arg(v.strName).arg(u8Marker, 2, 16).arg(i), planted});
    }
    // A run of bytes overwritten with garbage in the middle of the data.
    {
        QByteArray smeared = ba;
        // Up to 2048 bytes are overwritten, starting a third of the way into the data and stopping
        // two bytes short of the end, so the last two bytes survive.
        const int i = i32Scan + (n - i32Scan) / 3;
        for (int k = i; k < std::min(n - 2, i + 2048); ++k)
            smeared[k] = char(random());
        qlOut.append({QString("%1 smeared from %2").arg(v.strName).arg(i), smeared});
    }
    // Garbage after the end: random, with markers, or another stream.
    for (int i32Tail : {1, 100, 70000}) {
        // Tails of 1, 100 and 70000 random bytes are appended after the whole, intact stream.
        QByteArray tail(i32Tail, '\0');
        for (char &c : tail)
            c = char(random());
        qlOut.append({QString("%1 + %2 garbage bytes").arg(v.strName).arg(i32Tail), ba + tail});
    }
    qlOut.append({v.strName + " + SOI of another stream", ba + QByteArray("\xFF\xD8\xFF\xDB\x00\x43", 6)});
    qlOut.append({v.strName + " twice", ba + ba});
    // Cut and then followed by garbage, as when a fragment is overwritten.
    {
        QByteArray tail(50000, '\0');
        for (char &c : tail)
            c = char(random());
        // The stream is cut halfway into the data after i32Scan, then 50000 random bytes follow.
        qlOut.append({v.strName + " half + garbage", ba.left(i32Scan + (n - i32Scan) / 2) + tail});
    }
    return qlOut;
}

// A fixed seed keeps this corpus identical across runs. It holds five heads by five sizes, then a
// large random run, zeros, a lone byte and three non-JPEG pictures: 31 variants in all.
QList<SVariant> garbage()
{
    QList<SVariant> qlOut;
    std::mt19937 random(4242);
    const QList<QByteArray> qlHeads = {QByteArray("\xFF\xD8", 2), QByteArray("\xFF\xD8\xFF\xDB", 4),
                                       QByteArray("\xFF\xD8\xFF\xC0", 4), QByteArray("\xFF\xD8\xFF\xC4", 4),
                                       QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11)};
    for (const QByteArray &head : qlHeads)
        for (int i32Size : {2, 10, 200, 5000, 300000}) {
            QByteArray ba = head;
            // Heads are never shortened. A size smaller than the head leaves it as it is, so the
            // 11-byte head at size 10 stays 11 bytes. The name shows only the first four head
            // bytes in hex.
            while (ba.size() < i32Size)
                ba.append(char(random()));
            qlOut.append({QString("garbage %1 bytes after %2").arg(i32Size).arg(QString(head.left(4).toHex())), ba});
        }
    // 5 MiB of garbage with only an SOI before it, as from an age-out.
    QByteArray big("\xFF\xD8", 2);
    // resize keeps the two leading bytes, and the loop fills the rest from index 2.
    big.resize(5 * 1024 * 1024);
    for (int i = 2; i < big.size(); ++i)
        big[i] = char(random());
    qlOut.append({"5 MiB garbage after FF D8", big});
    qlOut.append({"zeros after FF D8", QByteArray("\xFF\xD8", 2) + QByteArray(100000, '\0')});
    qlOut.append({"single byte", QByteArray(1, char(0xFF))});
    // Other formats: the verdict follows what the data is.
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    for (const char *pFormat : {"PNG", "BMP", "PPM"}) {
        QByteArray ba;
        QBuffer buffer(&ba);
        buffer.open(QIODevice::WriteOnly);
        // Qt encodes the same flat picture in each format, and the name carries the format.
        image.save(&buffer, pFormat);
        qlOut.append({QString("a %1 picture").arg(pFormat), ba});
    }
    return qlOut;
}

// Walks the segments after the two-byte start marker; each length covers its own two bytes, so the
// next marker lies 2 + length further on. The first marker in 0xC0..0xCF other than the three
// excluded codes gets height, then width, written big-endian at offsets 5..8, after the marker,
// length and precision byte. A non-marker byte, or running out of bytes, returns an empty array.
QByteArray withFrameSize(const QByteArray &baJpeg, int i32Width, int i32Height)
{
    QByteArray ba = baJpeg;
    for (int i = 2; i + 9 < ba.size();) {
        if (uchar(ba[i]) != 0xFF)
            break;
        const uchar m = uchar(ba[i + 1]);
        const int i32Len = uchar(ba[i + 2]) << 8 | uchar(ba[i + 3]);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // For example, a height of 480 is written as 0x01, 0xE0.
            ba[i + 5] = char(i32Height >> 8);
            ba[i + 6] = char(i32Height & 0xFF);
            ba[i + 7] = char(i32Width >> 8);
            ba[i + 8] = char(i32Width & 0xFF);
            return ba;
        }
        i += 2 + i32Len;
    }
    return QByteArray();
}
} // namespace JpegVariants
