// Draws every image of the program's skin. Run through redraw.sh; the PNGs
// it writes are committed, so the build never needs this program.
//
// Palette: window background rgb(26, 33, 31), title strip rgb(13, 13, 13),
// text rgb(167, 193, 230), a blue accent for what can be pressed. Hover
// images are brighter and carry an accent outline so the change is obvious.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace
{
// Draws each image of the program's skin with QPainter, writes it under a folder given on the
// command line, and then writes two Qt resource collection files that list those images. Every
// drawX function builds its images from shared helpers. draw() makes a transparent canvas and runs
// a painting callback. roundedPanel and frame paint backgrounds. The glyph functions draw icons
// scaled into a given rect, and logo, titleButton, leftCard and the other builders combine these
// pieces. Each image goes through save(), which appends its relative path to g_qslWritten.
// writeResourceFiles reads that list, so it must run after the last save.
const QColor g_bg(26, 33, 31);
const QColor g_title(13, 13, 13);
const QColor g_text(167, 193, 230);
const QColor g_panel(33, 42, 40);
// g_line is the usual thin outline of dark panels and icon rings. g_cardTop and g_cardBottom are
// the light gradient shared by the left-column cards and the plain buttons.
const QColor g_line(58, 76, 84);
const QColor g_accent(52, 132, 204);
const QColor g_accentHover(84, 164, 236);
const QColor g_cardTop(214, 226, 240);
const QColor g_cardBottom(182, 199, 221);
const QColor g_ink(28, 58, 96);

// The output root, set once in main from argv[1]. save and writeText join every relative path
// under it, so it must be set before any draw function runs.
QString g_qsOut;
// Both this counter and the list below grow only in save, after a successful write. The counter
// feeds main's summary and the list feeds writeResourceFiles, so a path saved twice would appear
// twice in its bundle.
int g_i32Written = 0;
QStringList g_qslWritten;

// Sizes text in pixels rather than points, so text height follows the image's pixel grid and not
// the screen's DPI. If the family is missing, Qt substitutes another font, and text widths can
// then differ between machines.
QFont font(int i32Pixels, bool bBold = false)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(i32Pixels);
    f.setBold(bBold);
    return f;
}

// Creates any missing parent folders with mkpath. QImageWriter then picks the format from the file
// suffix, so the .ico file needs an image plugin that writes that format. Any failed write prints
// Qt's error and ends the program with status 1, so no later file or bundle is written after a
// failure.
void save(const QString &qsRelative, const QImage &image)
{
    const QString qsPath = g_qsOut + QLatin1Char('/') + qsRelative;
    QDir().mkpath(QFileInfo(qsPath).path());
    QImageWriter writer(qsPath);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(qsPath), qPrintable(writer.errorString()));
        std::exit(1);
    }
    // The path is recorded relative to the output root because prefixOf and writeResourceFiles
    // match on that relative form.
    ++g_i32Written;
    g_qslWritten.append(qsRelative);
}

// The resource prefix under which the program's style sheets look for an
// image, from the folder it is drawn into.
QString prefixOf(const QString &qsRelative)
{
    // MergeHead lives in the ScanUi folder but is served under /Templet. It is checked before the
    // loop because the ScanUi entry would otherwise match it first.
    if (qsRelative == QLatin1String("image/Templet/ScanUi/MergeHead.png"))
        return QStringLiteral("/Templet");
    // The first matching entry wins, so deeper folders come before their parents. For example,
    // "image/Templet/ScanUi/Stop.png" stops at the ScanUi entry and gives "/Templet/ScanUi".
    // "image/Close.png" passes every entry but the last and gives "/Image". Note that the SlectUi
    // folder maps to the SelectUi prefix.
    static const QList<QPair<QString, QString>> s_folders = {
        {"image/Title/", "/Title"},
        {"image/Templet/SlectUi/", "/Templet/SelectUi"},
        {"image/Templet/ScanUi/", "/Templet/ScanUi"},
        {"image/Templet/", "/Templet"},
        {"image/Progress/", "/Progress"},
        {"image/", "/Image"},
    };
    for (const auto &folder : s_folders)
        if (qsRelative.startsWith(folder.first))
            return folder.second;
    // Paths outside "image/", such as the linux/ icon and the company_contacts files, get an empty
    // prefix. writeResourceFiles then leaves them out of the main bundle.
    return QString();
}

// Writes the text as UTF-8 and replaces any older content. It creates no folders: both of its
// targets already exist by the time it runs, because earlier save calls made them with mkpath.
void writeText(const QString &qsRelative, const QString &qsText)
{
    QFile file(g_qsOut + QLatin1Char('/') + qsRelative);
    // Because of short-circuit evaluation, the write runs only if open succeeded. A negative
    // return from write means failure, and either failure exits with status 1.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(qsText.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// The two resource bundles: the program's images and the footer's.
void writeResourceFiles()
{
    // Files under company_contacts/ go to the second bundle with that folder stripped off. Every
    // other file with a prefix is grouped under it for the main bundle.
    QMap<QString, QStringList> mapByPrefix;
    QStringList qslContacts;
    for (const QString &qsFile : g_qslWritten) {
        // Contact paths are made relative to the contacts .qrc, which sits in company_contacts/.
        // For example, "company_contacts/images/phone.png" becomes "images/phone.png". Main-bundle
        // paths stay relative to the output root, where that bundle is written.
        if (qsFile.startsWith(QLatin1String("company_contacts/")))
            qslContacts.append(qsFile.mid(int(strlen("company_contacts/"))));
        else if (!prefixOf(qsFile).isEmpty())
            mapByPrefix[prefixOf(qsFile)].append(qsFile);
    }
    // Builds the RCC XML text. QMap walks its keys in sorted order and each file list is sorted on
    // a copy. The same set of images therefore always gives the same text, whatever order the draw
    // functions saved them in.
    auto bundle = [](const QMap<QString, QStringList> &map) {
        QString qs = QStringLiteral("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n");
        for (auto it = map.begin(); it != map.end(); ++it) {
            qs += QStringLiteral("  <qresource prefix=\"%1\">\n").arg(it.key());
            QStringList qslFiles = it.value();
            qslFiles.sort();
            for (const QString &qsFile : qslFiles)
                qs += QStringLiteral("    <file>%1</file>\n").arg(qsFile);
            qs += QStringLiteral("  </qresource>\n");
        }
        return qs + QStringLiteral("</RCC>\n");
    };
    // The main bundle lands at the output root. The contacts bundle uses one fixed prefix for all
    // of its images.
    writeText(QStringLiteral("tarnwick.qrc"), bundle(mapByPrefix));
    writeText(QStringLiteral("company_contacts/company_contacts.qrc"),
              bundle({{QStringLiteral("/company_contacts_images"), qslContacts}}));
}

// The pixels of a new QImage are not initialised, so the canvas is filled with transparency before
// the callback paints. The callback runs before draw returns, which is why callers' lambdas can
// capture locals by reference. p.end() releases the image before it is returned by value.
QImage draw(int w, int h, const std::function<void(QPainter &)> &fn)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Antialiasing is on by default. The strip and header callbacks turn it off so that their
    // fills land on whole pixels.
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    fn(p);
    p.end();
    return image;
}

// Fills r with a gradient running from top to bottom. An outline with alpha 0 means no pen. The
// rect is shrunk by half the pen width so the stroke's outer edge lies on r. For example, r =
// (3,5,254,90) with a width of 3 is stroked from (4.5,6.5) to (255.5,93.5), so the outline's outer
// edge stays at x 3 and x 257.
void roundedPanel(QPainter &p, const QRectF &r, qreal radius, const QColor &top, const QColor &bottom,
                  const QColor &outline, qreal outlineWidth = 1.0)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setBrush(g);
    p.setPen(outline.alpha() ? QPen(outline, outlineWidth) : Qt::NoPen);
    p.drawRoundedRect(r.adjusted(outlineWidth / 2, outlineWidth / 2, -outlineWidth / 2, -outlineWidth / 2), radius,
                      radius);
}

// A flat frame for nine-slice border images: fill plus a one-pixel edge.
QImage frame(int w, int h, const QColor &fillTop, const QColor &fillBottom, const QColor &edge, int radius = 0)
{
    return draw(w, h, [&](QPainter &p) {
        // Square frames are drawn without antialiasing so their one-pixel edge stays a hard line.
        // Only rounded frames get smooth corners.
        p.setRenderHint(QPainter::Antialiasing, radius > 0);
        roundedPanel(p, QRectF(0, 0, w, h), radius, fillTop, fillBottom, edge);
    });
}

// ---- glyphs -----------------------------------------------------------

void glyphDisk(QPainter &p, const QRectF &r, const QColor &ink)
{
    // A drive seen from the front: body, platter line and activity light.
    p.setPen(QPen(ink, r.width() / 18));
    p.setBrush(Qt::NoBrush);
    const QRectF body(r.left(), r.top() + r.height() * 0.22, r.width(), r.height() * 0.56);
    p.drawRoundedRect(body, r.width() * 0.08, r.width() * 0.08);
    p.drawLine(QPointF(body.left(), body.center().y()), QPointF(body.right(), body.center().y()));
    p.setBrush(ink);
    p.drawEllipse(QPointF(body.right() - r.width() * 0.14, body.top() + body.height() * 0.75), r.width() * 0.05,
                  r.width() * 0.05);
    // Three short vents sit at 12%, 22% and 32% of the width, in the lower part of the body.
    p.setPen(QPen(ink, r.width() / 22, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const qreal x = body.left() + r.width() * (0.12 + 0.1 * i);
        p.drawLine(QPointF(x, body.top() + body.height() * 0.64), QPointF(x, body.top() + body.height() * 0.86));
    }
}

void glyphPicture(QPainter &p, const QRectF &r, const QColor &ink)
{
    // The frame takes 70% of the height. The hills are a filled path with two peaks, and a small
    // sun sits top right. Every coordinate is a fraction of the box, so the glyph scales with r.
    p.setPen(QPen(ink, r.width() / 18));
    p.setBrush(Qt::NoBrush);
    const QRectF box(r.left(), r.top() + r.height() * 0.15, r.width(), r.height() * 0.7);
    p.drawRoundedRect(box, 4, 4);
    QPainterPath hills;
    hills.moveTo(box.left() + box.width() * 0.08, box.bottom() - box.height() * 0.12);
    hills.lineTo(box.left() + box.width() * 0.38, box.top() + box.height() * 0.45);
    hills.lineTo(box.left() + box.width() * 0.58, box.top() + box.height() * 0.68);
    hills.lineTo(box.left() + box.width() * 0.72, box.top() + box.height() * 0.55);
    hills.lineTo(box.right() - box.width() * 0.08, box.bottom() - box.height() * 0.12);
    hills.closeSubpath();
    p.setBrush(ink);
    p.drawPath(hills);
    p.drawEllipse(QPointF(box.left() + box.width() * 0.75, box.top() + box.height() * 0.28), box.width() * 0.08,
                  box.width() * 0.08);
}

void glyphFile(QPainter &p, const QRectF &r, const QColor &ink)
{
    // A disk-image file: a page with a folded corner and a small drive.
    const qreal w = r.width() * 0.72;
    // The page is 72% of r's width, centred, and full height. The folded corner cuts 30% of the
    // page width, so r = 40 gives w = 28.8 and fold = 8.64.
    const QRectF page(r.center().x() - w / 2, r.top(), w, r.height());
    const qreal fold = w * 0.3;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    p.setPen(QPen(ink, r.width() / 18, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    // These two lines draw the crease inside the clipped corner, closing the fold into a small
    // triangle.
    p.drawLine(QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold));
    p.drawLine(QPointF(page.right() - fold, page.top() + fold), QPointF(page.right(), page.top() + fold));
    // The drive occupies the lower page from 42% down. With r = 40 it is about 19.6 px wide and
    // 17.3 px tall.
    glyphDisk(p, QRectF(page.left() + w * 0.16, page.top() + page.height() * 0.42, w * 0.68, w * 0.6), ink);
}

void glyphHistory(QPainter &p, const QRectF &r, const QColor &ink)
{
    // A clock with a turning arrow: reopen the last scan.
    const QPointF c = r.center();
    // A radius of 42% of the width keeps the circle, and most of its stroke, inside r.
    const qreal radius = r.width() * 0.42;
    p.setPen(QPen(ink, r.width() / 16, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, counted counter-clockwise from three o'clock.
    // This arc starts at 110° and sweeps 300° to 50°, leaving a 60° gap at the top right.
    p.drawArc(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), 110 * 16, 300 * 16);
    QPainterPath head;
    // The tip sits at the arc's 110° start point, since cos 110° ≈ -0.34 and sin 110° ≈ 0.94 with
    // y pointing down. The arrowhead therefore caps that end of the arc.
    const QPointF tip(c.x() - radius * 0.34, c.y() - radius * 0.94);
    head.moveTo(tip + QPointF(-radius * 0.42, -radius * 0.2));
    head.lineTo(tip + QPointF(radius * 0.12, 0));
    head.lineTo(tip + QPointF(-radius * 0.3, radius * 0.36));
    head.closeSubpath();
    p.setBrush(ink);
    p.drawPath(head);
    p.setBrush(Qt::NoBrush);
    // The two hands are drawn with no brush: one points straight up at 60% of the radius, the
    // other down and to the right.
    p.drawLine(c, c + QPointF(0, -radius * 0.6));
    p.drawLine(c, c + QPointF(radius * 0.45, radius * 0.25));
}

void glyphQuestion(QPainter &p, const QRectF &r, const QColor &ink)
{
    p.setPen(QPen(ink, r.width() / 14));
    p.setBrush(Qt::NoBrush);
    // The ring is inset 6% on each side. The mark's font is 55% of the height, so a 70 px rect
    // gives 38 px text.
    p.drawEllipse(r.adjusted(r.width() * 0.06, r.width() * 0.06, -r.width() * 0.06, -r.width() * 0.06));
    p.setFont(font(int(r.height() * 0.55), true));
    p.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
}

void glyphPlay(QPainter &p, const QRectF &r, const QColor &ink)
{
    QPainterPath tri;
    // The triangle starts 20% in from the left and reaches the right edge at mid-height, using the
    // full height of r.
    tri.moveTo(r.left() + r.width() * 0.2, r.top());
    tri.lineTo(r.right(), r.center().y());
    tri.lineTo(r.left() + r.width() * 0.2, r.bottom());
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(tri);
}

// ---- composite pieces ------------------------------------------------

// The product mark: an aperture on a deep blue tile with "ARW" beneath.
QImage logo(int size, bool bWithText)
{
    // The rounded tile is inset 3% with 18% corners. Each pen width has a minimum of 1 px, so at
    // size 32, s/60 ≈ 0.53 is raised to 1.
    return draw(size, size, [&](QPainter &p) {
        const qreal s = size;
        QLinearGradient g(0, 0, 0, s);
        g.setColorAt(0, QColor(46, 118, 186));
        g.setColorAt(1, QColor(18, 52, 92));
        p.setBrush(g);
        p.setPen(QPen(QColor(120, 170, 220), qMax<qreal>(1, s / 60)));
        p.drawRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.18, s * 0.18);
        // With text, the aperture moves up and shrinks to leave a text band from 0.7s to 0.94s. At
        // size 105, the centre is at y 44.1, the outer radius is 28.35, and the 21 px text fills
        // the band from 73.5 to 98.7.
        const QPointF c(s / 2, bWithText ? s * 0.42 : s / 2);
        const qreal outer = bWithText ? s * 0.27 : s * 0.34;
        p.setBrush(QColor(12, 22, 36));
        p.setPen(QPen(g_text, qMax<qreal>(1, s / 40)));
        p.drawEllipse(c, outer, outer);
        // Six blades of the aperture.
        p.setPen(QPen(g_text, qMax<qreal>(1, s / 70)));
        // Each blade is drawn in coordinates translated to c and rotated by 60·i degrees. save and
        // restore keep these transforms from adding up across the loop.
        for (int i = 0; i < 6; ++i) {
            p.save();
            p.translate(c);
            p.rotate(60 * i);
            p.drawLine(QPointF(outer * 0.42, -outer * 0.2), QPointF(outer * 0.2, -outer * 0.95));
            p.restore();
        }
        // The lens disc (0.42 of the outer radius) sits just inside its gradient's radius (0.45).
        // A translucent white dot offset up and to the left adds a highlight.
        QRadialGradient lens(c, outer * 0.45);
        lens.setColorAt(0, QColor(110, 190, 255));
        lens.setColorAt(1, QColor(30, 80, 140));
        p.setBrush(lens);
        p.setPen(Qt::NoPen);
        p.drawEllipse(c, outer * 0.42, outer * 0.42);
        p.setBrush(QColor(255, 255, 255, 190));
        p.drawEllipse(c + QPointF(-outer * 0.14, -outer * 0.14), outer * 0.1, outer * 0.1);
        if (bWithText) {
            p.setPen(Qt::white);
            p.setFont(font(int(s * 0.2), true));
            p.drawText(QRectF(0, s * 0.7, s, s * 0.24), Qt::AlignCenter, QStringLiteral("ARW"));
        }
    });
}

// A window button of the title strip: glyph on nothing, or on a lit square.
QImage titleButton(const std::function<void(QPainter &, const QColor &)> &glyph, bool bHover, const QColor &hoverFill)
{
    // The glyph callbacks in drawTitle use fixed coordinates for this 30 × 30 canvas. On hover, a
    // filled square inset 2 px goes behind the glyph and the glyph turns white.
    return draw(30, 30, [&](QPainter &p) {
        if (bHover) {
            p.setPen(Qt::NoPen);
            p.setBrush(hoverFill);
            p.drawRoundedRect(QRectF(2, 2, 26, 26), 4, 4);
        }
        glyph(p, bHover ? Qt::white : QColor(190, 200, 212));
    });
}

// The big buttons of the selection page's left column: light cards so the
// page's black button text reads well, glyph on the left, text from 150 px.
QImage leftCard(const std::function<void(QPainter &, const QRectF &, const QColor &)> &glyph, bool bHover)
{
    // The 254 × 90 card leaves room for the 3 px hover outline. The badge at (78,50) with radius
    // 34 spans x 44 to 112, the glyph gets the 40 × 40 square from 58 to 98, and a faint divider
    // stands at x 132.
    return draw(260, 100, [&](QPainter &p) {
        const QRectF r(3, 5, 254, 90);
        roundedPanel(p, r, 8, bHover ? QColor(238, 245, 252) : g_cardTop, bHover ? QColor(205, 222, 242) : g_cardBottom,
                     bHover ? g_accentHover : QColor(120, 140, 165), bHover ? 3 : 1);
        // The glyph sits on a round badge centred in the first 150 pixels.
        const QPointF c(78, 50);
        p.setPen(Qt::NoPen);
        p.setBrush(bHover ? g_accent : QColor(62, 102, 150));
        p.drawEllipse(c, 34, 34);
        glyph(p, QRectF(c.x() - 20, c.y() - 20, 40, 40), Qt::white);
        p.setPen(QPen(QColor(120, 140, 165, 150), 1));
        p.drawLine(QPointF(132, 24), QPointF(132, 76));
    });
}

QImage accentButton(int w, int h, bool bHover, qreal radius)
{
    // Inset by 1 px for the outline. The hover state uses a brighter gradient and a light 2 px
    // outline in place of the dark 1 px one.
    return draw(w, h, [&](QPainter &p) {
        roundedPanel(p, QRectF(1, 1, w - 2, h - 2), radius, bHover ? QColor(110, 186, 250) : QColor(72, 150, 220),
                     bHover ? QColor(44, 120, 196) : QColor(30, 92, 160), bHover ? QColor(200, 230, 255) : QColor(22, 64, 110),
                     bHover ? 2 : 1);
    });
}

QImage roundIcon(int size, bool bHover, const std::function<void(QPainter &, const QRectF &, const QColor &)> &glyph)
{
    // The glyph gets the central 40% of the circle, so size 35 gives a 14 × 14 rect at 10.5.
    return draw(size, size, [&](QPainter &p) {
        const qreal s = size;
        p.setPen(QPen(bHover ? QColor(200, 230, 255) : g_line, 1.5));
        p.setBrush(bHover ? g_accentHover : QColor(44, 60, 70));
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        glyph(p, QRectF(s * 0.3, s * 0.3, s * 0.4, s * 0.4), bHover ? Qt::white : g_text);
    });
}

QImage textBadge(int w, int h, const QString &qsText, int i32Pixels)
{
    // A radius of half the height gives round, pill-shaped ends; with h = 26 the radius is 13.
    return draw(w, h, [&](QPainter &p) {
        roundedPanel(p, QRectF(0.5, 0.5, w - 1, h - 1), h / 2.0, QColor(56, 92, 72), QColor(36, 66, 50),
                     QColor(120, 190, 150));
        p.setPen(QColor(220, 245, 228));
        p.setFont(font(i32Pixels, true));
        p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, qsText);
    });
}

// ---- the sets ----------------------------------------------------------

void drawTitle()
{
    const QString d = QStringLiteral("image/Title/");
    // A 64 × 35 strip drawn without antialiasing, with a one-pixel separator in its last row (y
    // 34).
    save(d + "TitleBg.png", draw(64, 35, [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             QLinearGradient g(0, 0, 0, 35);
             g.setColorAt(0, QColor(24, 26, 26));
             g.setColorAt(1, g_title);
             p.fillRect(0, 0, 64, 35, g);
             p.fillRect(0, 34, 64, 1, QColor(44, 64, 72));
         }));
    // These glyphs use fixed coordinates for titleButton's 30 px canvas. restore draws a front
    // window plus the visible top-right outline of a second one behind it.
    auto minus = [](QPainter &p, const QColor &ink) {
        p.setPen(QPen(ink, 2));
        p.drawLine(QPointF(9, 16), QPointF(21, 16));
    };
    auto square = [](QPainter &p, const QColor &ink) {
        p.setPen(QPen(ink, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(9, 9, 12, 12));
    };
    auto restore = [](QPainter &p, const QColor &ink) {
        p.setPen(QPen(ink, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(8, 12, 10, 10));
        p.drawPolyline(QVector<QPointF>{QPointF(12, 12), QPointF(12, 8), QPointF(22, 8), QPointF(22, 18), QPointF(18, 18)});
    };
    auto cross = [](QPainter &p, const QColor &ink) {
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(20, 20));
        p.drawLine(QPointF(20, 10), QPointF(10, 20));
    };
    // All four buttons share one hover fill, except that the close button lights red.
    const QColor lit(70, 84, 98);
    save(d + "Min.png", titleButton(minus, false, lit));
    save(d + "MinHever.png", titleButton(minus, true, lit));
    save(d + "Normal.png", titleButton(restore, false, lit));
    save(d + "Normalhever.png", titleButton(restore, true, lit));
    save(d + "Max.png", titleButton(square, false, lit));
    save(d + "MaxHever.png", titleButton(square, true, lit));
    save(d + "Close.png", titleButton(cross, false, lit));
    save(d + "CloseHever.png", titleButton(cross, true, QColor(204, 54, 54)));
}

void drawImage()
{
    const QString d = QStringLiteral("image/");
    save(d + "ARWLog.png", logo(105, true));
    // The 32 px icon is drawn without the text band. Writing it depends on an image plugin that
    // handles the .ico suffix.
    save(d + "ARWLog.ico", logo(32, false));
    // On an 18 px tall canvas, the red hover square is 16 × 16 and shifted 1 px down so it sits
    // centred. The cross lines run corner to corner, centred at (8, 9).
    auto smallCross = [](bool bHover) {
        return draw(16, 18, [bHover](QPainter &p) {
            if (bHover) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(204, 54, 54));
                p.drawRoundedRect(QRectF(0, 1, 16, 16), 3, 3);
            }
            p.setPen(QPen(bHover ? Qt::white : g_text, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4.5, 5.5), QPointF(11.5, 12.5));
            p.drawLine(QPointF(11.5, 5.5), QPointF(4.5, 12.5));
        });
    };
    save(d + "Close.png", smallCross(false));
    save(d + "Closehever.png", smallCross(true));
    save(d + "ExportBg.png", frame(60, 60, QColor(38, 48, 50), QColor(26, 33, 31), QColor(84, 116, 140), 6));
    // A 40 × 16 pill: a radius of 8 is half its height.
    save(d + "ExportPro.png", draw(40, 16, [](QPainter &p) {
             QLinearGradient g(0, 0, 0, 16);
             g.setColorAt(0, QColor(120, 196, 255));
             g.setColorAt(1, QColor(40, 110, 190));
             p.setPen(Qt::NoPen);
             p.setBrush(g);
             p.drawRoundedRect(QRectF(0, 0, 40, 16), 8, 8);
         }));
    save(d + "MergerTableBg.png", frame(40, 40, QColor(33, 42, 40), QColor(29, 37, 35), g_line));
}

void drawTemplet()
{
    const QString d = QStringLiteral("image/Templet/");
    // Drawn without antialiasing; the 2 px accent line fills rows 38 and 39.
    save(d + "HeadBg.png", draw(40, 40, [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             QLinearGradient g(0, 0, 0, 40);
             g.setColorAt(0, QColor(36, 48, 50));
             g.setColorAt(1, QColor(27, 35, 34));
             p.fillRect(0, 0, 40, 40, g);
             p.fillRect(0, 38, 40, 2, QColor(52, 96, 132));
         }));
    save(d + "BodyBg.png", frame(20, 20, g_bg, g_bg, QColor(40, 52, 52)));
    save(d + "FootB.png", draw(40, 45, [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             p.fillRect(0, 0, 40, 45, QColor(17, 21, 21));
             p.fillRect(0, 0, 40, 1, QColor(52, 96, 132));
         }));
    // Saved in the ScanUi folder, but prefixOf serves it under /Templet.
    save(d + "ScanUi/MergeHead.png", draw(60, 31, [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             QLinearGradient g(0, 0, 0, 31);
             g.setColorAt(0, QColor(60, 100, 140));
             g.setColorAt(1, QColor(34, 62, 92));
             p.fillRect(0, 0, 60, 31, g);
             p.fillRect(0, 30, 60, 1, QColor(90, 140, 190));
         }));
}

void drawSelectUi()
{
    const QString d = QStringLiteral("image/Templet/SlectUi/");
    auto disk = [](QPainter &p, const QRectF &r, const QColor &ink) { glyphDisk(p, r, ink); };
    auto picture = [](QPainter &p, const QRectF &r, const QColor &ink) { glyphPicture(p, r, ink); };
    auto file = [](QPainter &p, const QRectF &r, const QColor &ink) { glyphFile(p, r, ink); };
    auto history = [](QPainter &p, const QRectF &r, const QColor &ink) { glyphHistory(p, r, ink); };
    save(d + "SelectDisk.png", leftCard(disk, false));
    save(d + "SelectDiskHover.png", leftCard(disk, true));
    save(d + "SelectImage.png", leftCard(picture, false));
    save(d + "SelectImageHover.png", leftCard(picture, true));
    save(d + "SelectFile.png", leftCard(file, false));
    save(d + "SelectFilehever.png", leftCard(file, true));
    // The history button shows OpenScheduleHever.png at rest and
    // OpenSchedule.png under the pointer, so those two are drawn that way.
    save(d + "OpenScheduleHever.png", leftCard(history, false));
    save(d + "OpenSchedule.png", leftCard(history, true));
    // The mark fills the 70 px square centred on the 102 px canvas (16 to 86). The hover version
    // adds an 86 px disc behind it and draws the mark in white.
    save(d + "Help.png", draw(102, 102, [](QPainter &p) { glyphQuestion(p, QRectF(16, 16, 70, 70), g_text); }));
    save(d + "Helphever.png", draw(102, 102, [](QPainter &p) {
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(52, 82, 110));
             p.drawEllipse(QRectF(8, 8, 86, 86));
             glyphQuestion(p, QRectF(16, 16, 70, 70), Qt::white);
         }));
    save(d + "BodyLeftBg.png", frame(40, 40, QColor(31, 40, 39), QColor(27, 35, 34), g_line, 4));
    // The first page's picture, its words in each interface language.
    auto rightImage = [](const QString &qsHeadline, const QString &qsHint) {
        // Left to right: the disk glyph spans x 110 to 220, the logo 235 to 325, and the picture
        // 340 to 450. Dashed lines at y 135 bridge the two gaps, and the glow is centred on the
        // logo's column.
        return draw(560, 344, [&](QPainter &p) {
            roundedPanel(p, QRectF(0, 0, 560, 344), 4, QColor(31, 40, 39), QColor(25, 32, 31), g_line);
            // A card and a drive hand their pictures to the scanner's lens.
            QRadialGradient glow(QPointF(280, 140), 150);
            glow.setColorAt(0, QColor(52, 132, 204, 70));
            glow.setColorAt(1, QColor(52, 132, 204, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(QPointF(280, 140), 150, 150);
            glyphDisk(p, QRectF(110, 80, 110, 110), QColor(120, 150, 180));
            glyphPicture(p, QRectF(340, 80, 110, 110), QColor(120, 150, 180));
            // The logo is rendered at 180 px and drawImage scales it into 90 px, so it is drawn at
            // twice the size it shows.
            p.drawImage(QRectF(235, 90, 90, 90), logo(180, false));
            p.setPen(QPen(QColor(120, 150, 180), 2, Qt::DashLine));
            p.drawLine(QPointF(222, 135), QPointF(236, 135));
            p.drawLine(QPointF(324, 135), QPointF(338, 135));
            p.setPen(g_text);
            p.setFont(font(18, true));
            // The headline has the band from y 220 to 250. The hint wraps within 520 px starting
            // at y 256, and its explicit newline forces the break between its two sentences.
            p.drawText(QRectF(0, 220, 560, 30), Qt::AlignCenter, qsHeadline);
            p.setPen(QColor(130, 150, 175));
            p.setFont(font(13));
            p.drawText(QRectF(20, 256, 520, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, qsHint);
        });
    };
    // One picture per interface language, with the English variant marked by the _en suffix.
    save(d + "BodyRightImage.png",
         rightImage(QStringLiteral("找回存储卡和硬盘上的 ARW 照片"),
                    QStringLiteral("在左侧选择磁盘，或者选择磁盘镜像文件，开始扫描。\n扫描只读取数据，不会改动源盘。")));
    save(d + "BodyRightImage_en.png",
         rightImage(QStringLiteral("Recover ARW photos from memory cards and disks"),
                    QStringLiteral("Choose a disk on the left, or a disk image file, and start the scan.\n"
                                   "The scan only reads: the source disk is never changed.")));
    auto startScan = [](bool bHover) {
        return draw(204, 57, [bHover](QPainter &p) {
            // The plain accent button is painted first. A translucent disc centred at y 28.5 (half
            // of 57) and the play mark are then laid over its left side.
            QImage base = accentButton(204, 57, bHover, 10);
            p.drawImage(0, 0, base);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, bHover ? 70 : 45));
            p.drawEllipse(QPointF(62, 28.5), 19, 19);
            glyphPlay(p, QRectF(54, 19, 18, 19), Qt::white);
        });
    };
    save(d + "BodyRightStartScan.png", startScan(false));
    save(d + "BodyRightStartScanHover.png", startScan(true));
    // Check boxes of the disk tree, drawn so they read on the dark tree.
    auto checkBox = [](bool bChecked, bool bHover) {
        // [=] copies both flags into the callback. The 13 px box at offset 1.5 keeps the 1.4 px
        // pen inside the 16 px canvas.
        return draw(16, 16, [=](QPainter &p) {
            p.setPen(QPen(bHover ? QColor(220, 236, 255) : g_text, 1.4));
            p.setBrush(bChecked ? g_accent : QColor(16, 21, 20));
            p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2.5, 2.5);
            if (bChecked) {
                p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QVector<QPointF>{QPointF(4.5, 8.2), QPointF(7, 10.8), QPointF(11.8, 5.2)});
            }
        });
    };
    save(d + "TreeCheckOff.png", checkBox(false, false));
    save(d + "TreeCheckOffHover.png", checkBox(false, true));
    save(d + "TreeCheckOn.png", checkBox(true, false));
    save(d + "TreeCheckOnHover.png", checkBox(true, true));
    // Each badge's size is chosen for its own text and font size.
    save(d + "WeAreBest(China).png", textBadge(83, 26, QStringLiteral("专业·只读"), 12));
    save(d + "WeAreBest.png", textBadge(121, 24, QStringLiteral("READ-ONLY SAFE"), 11));
}

void drawScanUi()
{
    const QString d = QStringLiteral("image/Templet/ScanUi/");
    auto play = [](QPainter &p, const QRectF &r, const QColor &ink) { glyphPlay(p, r, ink); };
    auto pause = [](QPainter &p, const QRectF &r, const QColor &ink) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRect(QRectF(r.left() + r.width() * 0.1, r.top(), r.width() * 0.28, r.height()));
        p.drawRect(QRectF(r.right() - r.width() * 0.38, r.top(), r.width() * 0.28, r.height()));
    };
    auto stop = [](QPainter &p, const QRectF &r, const QColor &ink) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // The inset uses the width for all four sides, so it assumes a square r; roundIcon always
        // passes one.
        p.drawRect(r.adjusted(r.width() * 0.08, r.width() * 0.08, -r.width() * 0.08, -r.width() * 0.08));
    };
    save(d + "Continue.png", roundIcon(35, false, play));
    save(d + "Continuehever.png", roundIcon(35, true, play));
    save(d + "Pause.png", roundIcon(35, false, pause));
    save(d + "Pausehever.png", roundIcon(35, true, pause));
    save(d + "Stop.png", roundIcon(35, false, stop));
    save(d + "Stophever.png", roundIcon(35, true, stop));
    // A magnifier: a 16 px ring with a thick round-capped handle from (18,17) to (26,25).
    save(d + "IsScan.png", draw(30, 29, [](QPainter &p) {
             p.setPen(QPen(g_accentHover, 2.5));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(4, 3, 16, 16));
             p.setPen(QPen(g_accentHover, 3.5, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(18, 17), QPointF(26, 25));
         }));
    auto home = [](bool bHover, const QString &qsCaption) {
        // The panel is 131 × 110 inside a 143 × 122 canvas, with a 6 px margin on each side. The
        // roof apex at x 71.5 is the canvas centre. The door is 15 × 18, and the caption gets the
        // band from y 82 to 108.
        return draw(143, 122, [&](QPainter &p) {
            roundedPanel(p, QRectF(6, 6, 131, 110), 10, bHover ? QColor(58, 88, 116) : QColor(40, 54, 60),
                         bHover ? QColor(40, 66, 94) : QColor(30, 40, 44), bHover ? g_accentHover : g_line, bHover ? 2 : 1);
            const QColor ink = bHover ? Qt::white : g_text;
            QPainterPath house;
            house.moveTo(71.5, 22);
            house.lineTo(104, 50);
            house.lineTo(95, 50);
            house.lineTo(95, 76);
            house.lineTo(48, 76);
            house.lineTo(48, 50);
            house.lineTo(39, 50);
            house.closeSubpath();
            p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(house);
            p.drawRect(QRectF(64, 58, 15, 18));
            p.setFont(font(15, true));
            p.drawText(QRectF(6, 82, 131, 26), Qt::AlignCenter, qsCaption);
        });
    };
    save(d + "backHome.png", home(false, QStringLiteral("返回首页")));
    save(d + "BackhomeHover.png", home(true, QStringLiteral("返回首页")));
    save(d + "backHome_en.png", home(false, QStringLiteral("Home")));
    save(d + "BackhomeHover_en.png", home(true, QStringLiteral("Home")));
    auto plainButton = [](int w, int h, bool bHover) {
        return draw(w, h, [=](QPainter &p) {
            // On hover, lighter(108) makes the top colour 8% brighter and the outline becomes a 2
            // px accent line.
            roundedPanel(p, QRectF(0, 0, w, h), 5, bHover ? g_cardTop.lighter(108) : g_cardTop,
                         bHover ? QColor(205, 222, 242) : g_cardBottom, bHover ? g_accentHover : QColor(120, 140, 165),
                         bHover ? 2 : 1);
        });
    };
    save(d + "AddSample.png", plainButton(69, 29, false));
    save(d + "AddSamplehever.png", plainButton(69, 29, true));
    auto exportButton = [](bool bHover) {
        // The accent button is drawn first. The tray and the upward arrow are stroked over its
        // left part, spanning x 24 to 48.
        return draw(116, 45, [bHover](QPainter &p) {
            p.drawImage(0, 0, accentButton(116, 45, bHover, 8));
            // An arrow leaving a tray, inside the 70 px before the text.
            p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QVector<QPointF>{QPointF(24, 24), QPointF(24, 33), QPointF(48, 33), QPointF(48, 24)});
            p.drawLine(QPointF(36, 28), QPointF(36, 11));
            p.drawPolyline(QVector<QPointF>{QPointF(30, 17), QPointF(36, 11), QPointF(42, 17)});
        });
    };
    save(d + "Export.png", exportButton(false));
    save(d + "ExportClick.png", exportButton(true));
    save(d + "StartMerge.png", accentButton(278, 60, false, 10));
    save(d + "StartMergeHever.png", accentButton(278, 60, true, 10));
    // A muted picture glyph with an 14 px margin on a 128 px canvas.
    save(d + "NothingPlay.png", draw(128, 128, [](QPainter &p) {
             glyphPicture(p, QRectF(14, 14, 100, 100), QColor(90, 112, 136));
         }));
    // A light header cell drawn without antialiasing. Its bottom row is a line, and a 1 px divider
    // runs down the last column from y 6 to 33.
    save(d + "TableHeaderBg.png", draw(40, 40, [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             QLinearGradient g(0, 0, 0, 40);
             g.setColorAt(0, QColor(226, 234, 244));
             g.setColorAt(1, QColor(190, 205, 224));
             p.fillRect(0, 0, 40, 40, g);
             p.fillRect(0, 39, 40, 1, QColor(130, 150, 175));
             p.fillRect(39, 6, 1, 28, QColor(150, 168, 190));
         }));
}

void drawProgress()
{
    const QString d = QStringLiteral("image/Progress/");
    // A dark rounded trough with a 12 px radius and a 1 px inset outline.
    save(d + "ProgerssBg.png", draw(60, 39, [](QPainter &p) {
             roundedPanel(p, QRectF(1, 1, 58, 37), 12, QColor(14, 18, 18), QColor(22, 28, 28), g_line);
         }));
    // The fill is a three-stop vertical gradient on a 40 × 24 rounded bar.
    save(d + "Progress.png", draw(40, 24, [](QPainter &p) {
             QLinearGradient g(0, 0, 0, 24);
             g.setColorAt(0, QColor(120, 196, 255));
             g.setColorAt(0.5, QColor(60, 140, 220));
             g.setColorAt(1, QColor(30, 96, 170));
             p.setPen(Qt::NoPen);
             p.setBrush(g);
             p.drawRoundedRect(QRectF(0, 0, 40, 24), 10, 10);
         }));
    // A white radial glow that fades to transparent. Ellipse radii of 10 and 12 make it fill the
    // 20 × 24 canvas.
    save(d + "ProgressHighLight.png", draw(20, 24, [](QPainter &p) {
             QRadialGradient g(QPointF(10, 12), 10);
             g.setColorAt(0, QColor(255, 255, 255, 220));
             g.setColorAt(1, QColor(255, 255, 255, 0));
             p.setPen(Qt::NoPen);
             p.setBrush(g);
             p.drawEllipse(QPointF(10, 12), 10, 12);
         }));
}

void drawContacts()
{
    const QString d = QStringLiteral("company_contacts/images/");
    // normal, hover and pressed ("active") states
    const QColor inks[3] = {g_text, Qt::white, g_accentHover};
    const char *const suffix[3] = {"", "_hover", "_active"};
    for (int i = 0; i < 3; ++i) {
        const QColor ink = inks[i];
        // Only the normal state (i = 0) is unlit; the hover and pressed states both get outlines
        // or underlines.
        const bool bLit = i > 0;
        // The 64 px logo is scaled into 32 px. Lit states add a 2 px rounded outline in their ink.
        save(d + QStringLiteral("logo%1.png").arg(suffix[i]), draw(32, 32, [&](QPainter &p) {
                 p.drawImage(QRectF(0, 0, 32, 32), logo(64, false));
                 if (bLit) {
                     p.setPen(QPen(ink, 2));
                     p.setBrush(Qt::NoBrush);
                     p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
                 }
             }));
        // The name, in each interface language; the English one is wider.
        auto name = [&](const QString &qsFile, int i32Width, const QString &qsName) {
            // The suffix fills %1, so "name%1.png" with "_hover" becomes "name_hover.png". The
            // underline's length is the text's advance width, so it covers the words and not the
            // whole canvas.
            save(d + qsFile.arg(suffix[i]), draw(i32Width, 28, [&](QPainter &p) {
                     p.setPen(ink);
                     p.setFont(font(15, true));
                     p.drawText(QRectF(0, 0, i32Width, 28), Qt::AlignVCenter | Qt::AlignLeft, qsName);
                     if (bLit)
                         p.fillRect(QRectF(0, 25, QFontMetricsF(p.font()).horizontalAdvance(qsName), 1.5), ink);
                 }));
        };
        name(QStringLiteral("name%1.png"), 132, QStringLiteral("Velmora 数据恢复"));
        name(QStringLiteral("name_en%1.png"), 190, QStringLiteral("Velmora Data Recovery"));
        auto icon = [&](const QString &qsName, const std::function<void(QPainter &)> &glyph) {
            // Unlike the names, the icon file names append the suffix directly: "phone" +
            // "_active" + ".png".
            save(d + qsName + suffix[i] + ".png", draw(28, 28, [&](QPainter &p) {
                     // The ring takes the state's ink when lit and g_line at rest. The 1.8 px
                     // round pen set below is each glyph's default, and a glyph may replace it, as
                     // the phone's 3.2 px stroke does.
                     p.setPen(QPen(bLit ? ink : g_line, 1.5));
                     p.setBrush(bLit ? QColor(52, 82, 110) : QColor(30, 40, 42));
                     p.drawEllipse(QRectF(1, 1, 26, 26));
                     p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                     p.setBrush(Qt::NoBrush);
                     glyph(p);
                 }));
        };
        icon(QStringLiteral("phone"), [&](QPainter &p) {
            QPainterPath handset;
            handset.moveTo(9, 8);
            // The handset is a single thick cubic curve.
            handset.cubicTo(8, 14, 13, 20, 20, 20);
            p.setPen(QPen(ink, 3.2, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(handset);
        });
        icon(QStringLiteral("email"), [&](QPainter &p) {
            p.drawRect(QRectF(7, 9, 14, 10));
            p.drawPolyline(QVector<QPointF>{QPointF(7, 9), QPointF(14, 15), QPointF(21, 9)});
        });
        icon(QStringLiteral("website"), [&](QPainter &p) {
            p.drawEllipse(QRectF(7, 7, 14, 14));
            // A globe: an outer circle, a narrow ellipse as the meridian, and a horizontal
            // equator.
            p.drawEllipse(QRectF(11, 7, 6, 14));
            p.drawLine(QPointF(7, 14), QPointF(21, 14));
        });
        icon(QStringLiteral("chat"), [&](QPainter &p) {
            QPainterPath bubble;
            // The tail is a second, open subpath starting below the bubble, so only its two sides
            // are stroked.
            bubble.addRoundedRect(QRectF(7, 8, 14, 10), 3, 3);
            bubble.moveTo(11, 18);
            bubble.lineTo(10, 22);
            bubble.lineTo(15, 18);
            p.drawPath(bubble);
        });
    }
    // A fully transparent 40 × 45 image.
    save(d + "background.png", draw(40, 45, [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             p.fillRect(0, 0, 40, 45, QColor(0, 0, 0, 0));
         }));
    // A light column next to a dark one, giving a 2 px etched line.
    save(d + "separator.png", draw(2, 24, [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             p.fillRect(0, 0, 1, 24, QColor(58, 76, 84));
             p.fillRect(1, 0, 1, 24, QColor(8, 10, 10));
         }));
}
} // namespace

int main(int argc, char **argv)
{
    // Uses the offscreen platform unless the caller chose one, so the program runs without a
    // display. This must happen before QGuiApplication is built, because the platform is chosen
    // there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication removes the options it recognises from argc and argv. The check below
    // therefore counts only the remaining arguments, and text drawing needs this application
    // object to exist.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCE-FOLDER\n", argv[0]);
        return 2;
    }
    // The path is decoded with the local 8-bit encoding.
    g_qsOut = QString::fromLocal8Bit(argv[1]);
    // The order of the draw calls does not change either bundle, because writeResourceFiles sorts
    // prefixes and files. writeResourceFiles itself must come last, since it reads the list that
    // these calls build.
    drawTitle();
    drawImage();
    drawTemplet();
    drawSelectUi();
    drawScanUi();
    drawProgress();
    drawContacts();
    // This icon's path gives prefixOf an empty result, so it goes into no bundle.
    save(QStringLiteral("linux/tarnwick.png"), logo(128, true));
    writeResourceFiles();
    // The count covers images only; the two .qrc files are written by writeText and not counted.
    std::printf("%d images written to %s\n", g_i32Written, qPrintable(g_qsOut));
    return 0;
}
