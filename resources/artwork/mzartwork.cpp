// mzartwork: draws every picture the program compiles in and writes them as
// PNG files into OUT/images, with OUT/images.qrc naming them. It runs at build
// time; the pictures are our own plain glyphs, so nothing is taken from
// anywhere else. Names that mention a maker stay as keys only: their pictures
// are a neutral glyph with the format's text.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Draw = std::function<void(QPainter &, const QSizeF &)>;

// One output picture: its file name under images/, its canvas size in pixels, and the routine that
// paints it. main fills a transparent canvas of width × height and hands draw the painter and that
// size.
struct Picture {
    QString name;
    int width;
    int height;
    Draw draw;
};

// Every text asks for this one family. Where it is not installed Qt falls back to another, so
// measured widths and fitted sizes can differ between build machines.
const QString FontFamily = QStringLiteral("DejaVu Sans");

// Blends each channel, alpha included, linearly from a at t = 0 to b at t = 1. For example, a red
// channel of 0.2 mixed toward 1.0 at t = 0.25 gives 0.2 + 0.8 × 0.25 = 0.4. Every caller here
// passes t between 0 and 1.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Unlike QColor's member lighter() and darker(), which take a percentage factor, t here is the
// fraction of the way to white or black: 0.5 lands halfway.
QColor lighter(const QColor &c, qreal t) { return mix(c, Qt::white, t); }
QColor darker(const QColor &c, qreal t) { return mix(c, Qt::black, t); }

QFont font(qreal pixelSize, bool bold = true)
{
    QFont f(FontFamily);
    // setPixelSize takes whole pixels, so the size is rounded and held at 1 or more. For example,
    // 20.5 becomes 21, because lround rounds halves away from zero.
    f.setPixelSize(qMax(1, int(std::lround(pixelSize))));
    f.setBold(bold);
    // Hinting is switched off so glyph outlines keep their shape when drawn through the scaled
    // painters used here.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Draws text centred in rect at the largest size up to maxPixels that fits.
void fittedText(QPainter &p, const QRectF &rect, const QString &text, qreal maxPixels,
                const QColor &color, bool bold = true)
{
    // Sizes are tried from maxPixels down in half-pixel steps; because font() rounds, each whole
    // pixel size is tested twice. The test uses the painter's logical units, not device pixels, so
    // a rect fits the same text at any picture size.
    qreal size = maxPixels;
    QFont f = font(size, bold);
    while (size > 4) {
        f = font(size, bold);
        const QFontMetricsF m(f);
        // A size fits when the text's advance is within the rect's width and the line height is at
        // most 1.25 times the rect's height. For example, drawBand's 76 × 26 rect accepts a line
        // height up to 32.5.
        if (m.horizontalAdvance(text) <= rect.width() && m.height() <= rect.height() * 1.25)
            break;
        // The loop ends once size reaches 4. A text that never fits keeps the last font tried,
        // font(4.5), which rounds to 5 pixels, and is drawn at that size even when wider than
        // rect.
        size -= 0.5;
    }
    // Font and pen are set inside save/restore, so the caller's painter state is unchanged
    // afterwards.
    p.save();
    p.setFont(f);
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

// Every glyph is drawn in a 100 x 100 box; this maps it onto the picture,
// centred and as large as fits.
void unitBox(QPainter &p, const QSizeF &size)
{
    // For a 240 × 180 picture: side 180, shift (30, 0), scale 1.8, so unit point (50, 50) lands on
    // pixel (120, 90). The transform adds to whatever the painter already holds, so it comes first
    // in each picture; a nested call with a 100 × 100 size, as the disk-image source icon makes,
    // changes nothing.
    const qreal side = qMin(size.width(), size.height());
    p.translate((size.width() - side) / 2, (size.height() - side) / 2);
    p.scale(side / 100.0, side / 100.0);
}

QPen roundPen(const QColor &c, qreal width)
{
    // Round caps and joins make strokes end in half-discs and meet without spikes at sharp turns;
    // most strokes below use this pen.
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// ---- glyphs (white or coloured line art in a given rect of the unit box) ----

void glyphMagnifier(QPainter &p, const QPointF &c, qreal r, const QColor &color, qreal width)
{
    // The lens gets a faint translucent white fill, so whatever is under it still shows.
    p.save();
    p.setPen(roundPen(color, width));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(c, r, r);
    // The handle starts 0.72 r along each axis, about r along the diagonal (0.72 × √2 ≈ 1.02), so
    // it begins at the rim. It runs out to 1.75 r on each axis toward the lower right.
    const qreal d = r * 0.72;
    p.drawLine(QPointF(c.x() + d, c.y() + d), QPointF(c.x() + r * 1.75, c.y() + r * 1.75));
    p.restore();
}

void glyphFolder(QPainter &p, const QRectF &r, const QColor &fill, const QColor &line, qreal width)
{
    // The outline runs down the left edge, along the bottom and up the right side, with corners of
    // a fixed 3-unit radius at every size. It returns along the top by a 45-degree slope to a tab
    // 38% of the width; e.g. a 30 × 22 folder gets a tab 11.4 wide and 3.52 high.
    QPainterPath path;
    const qreal tabW = r.width() * 0.38, tabH = r.height() * 0.16;
    path.moveTo(r.left(), r.top() + tabH);
    path.lineTo(r.left(), r.bottom() - 3);
    path.quadTo(r.left(), r.bottom(), r.left() + 3, r.bottom());
    path.lineTo(r.right() - 3, r.bottom());
    path.quadTo(r.right(), r.bottom(), r.right(), r.bottom() - 3);
    // The right side stops two tab heights down and curves in to the body's top line, which lies
    // one tab height down.
    path.lineTo(r.right(), r.top() + tabH * 2);
    path.quadTo(r.right(), r.top() + tabH, r.right() - 3, r.top() + tabH);
    path.lineTo(r.left() + tabW + tabH, r.top() + tabH);
    path.lineTo(r.left() + tabW, r.top());
    path.lineTo(r.left() + 3, r.top());
    path.quadTo(r.left(), r.top(), r.left(), r.top() + 3);
    path.closeSubpath();
    p.save();
    p.setPen(roundPen(line, width));
    p.setBrush(fill);
    p.drawPath(path);
    p.restore();
}

void glyphNote(QPainter &p, const QRectF &r, const QColor &color)
{
    // Two beamed eighth notes.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal w = r.width(), h = r.height();
    // Heads are ellipses with half-width 0.17 w and half-height 0.12 h, the right one set higher.
    // Each stem stands on its head's right edge, inset by its own width.
    const QPointF h1(r.left() + w * 0.25, r.top() + h * 0.80);
    const QPointF h2(r.left() + w * 0.75, r.top() + h * 0.70);
    p.drawEllipse(h1, w * 0.17, h * 0.12);
    p.drawEllipse(h2, w * 0.17, h * 0.12);
    const qreal stem = w * 0.09;
    // The right stem rises to 8% of the height and the left only to 18%, so the beam slopes up to
    // the right.
    p.drawRect(QRectF(h1.x() + w * 0.17 - stem, r.top() + h * 0.18, stem, h1.y() - r.top() - h * 0.18));
    p.drawRect(QRectF(h2.x() + w * 0.17 - stem, r.top() + h * 0.08, stem, h2.y() - r.top() - h * 0.08));
    // The beam is a parallelogram 15% of the height thick on both ends, running from the left
    // stem's top to the right stem's outer edge.
    QPolygonF beam;
    beam << QPointF(h1.x() + w * 0.17 - stem, r.top() + h * 0.18)
         << QPointF(h2.x() + w * 0.17, r.top() + h * 0.05)
         << QPointF(h2.x() + w * 0.17, r.top() + h * 0.20)
         << QPointF(h1.x() + w * 0.17 - stem, r.top() + h * 0.33);
    p.drawPolygon(beam);
    p.restore();
}

void glyphPicture(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    // Pen width scales with the rect (7% of its width), so the frame looks alike at every size;
    // the sun and the hills below are filled, not stroked.
    p.setPen(roundPen(color, r.width() * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, r.width() * 0.08, r.width() * 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(r.left() + r.width() * 0.70, r.top() + r.height() * 0.30), r.width() * 0.10,
                  r.width() * 0.10);
    QPolygonF hills;
    hills << QPointF(r.left() + r.width() * 0.10, r.bottom() - r.height() * 0.10)
          << QPointF(r.left() + r.width() * 0.38, r.top() + r.height() * 0.42)
          << QPointF(r.left() + r.width() * 0.58, r.top() + r.height() * 0.68)
          << QPointF(r.left() + r.width() * 0.70, r.top() + r.height() * 0.56)
          << QPointF(r.right() - r.width() * 0.10, r.bottom() - r.height() * 0.10);
    p.drawPolygon(hills);
    p.restore();
}

void glyphAperture(QPainter &p, const QPointF &c, qreal radius, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, radius * 0.16));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, radius, radius);
    // Six blades drawn as chords around an open hexagon.
    const qreal inner = radius * 0.42;
    p.setPen(roundPen(color, radius * 0.11));
    for (int i = 0; i < 6; ++i) {
        // Blade i starts on a circle of 0.42 radius at 60i + 15 degrees and ends at 0.92 radius,
        // 60 degrees further on less 0.35 radians (about 20 degrees). Because y grows downward
        // these angles turn clockwise on screen; e.g. blade 0 runs from 15 to about 55 degrees.
        const qreal a = (i * 60.0 + 15.0) * M_PI / 180.0;
        const qreal b = a + 60.0 * M_PI / 180.0;
        const QPointF from(c.x() + inner * std::cos(a), c.y() + inner * std::sin(a));
        const QPointF to(c.x() + radius * 0.92 * std::cos(b - 0.35), c.y() + radius * 0.92 * std::sin(b - 0.35));
        p.drawLine(from, to);
    }
    p.restore();
}

void glyphFilm(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPainterPath frame;
    frame.addRoundedRect(r, r.width() * 0.08, r.width() * 0.08);
    // Four sprocket holes per side sit at 12, 34, 56 and 78% of the height. Each is a square 9% of
    // the width, half a hole in from the edge.
    const qreal hole = r.width() * 0.09;
    for (int i = 0; i < 4; ++i) {
        const qreal y = r.top() + r.height() * (0.12 + i * 0.22);
        frame.addRect(QRectF(r.left() + hole * 0.5, y, hole, hole));
        frame.addRect(QRectF(r.right() - hole * 1.5, y, hole, hole));
    }
    // Odd-even filling makes each hole, lying inside the frame's rectangle, an unpainted gap
    // rather than a filled square.
    frame.setFillRule(Qt::OddEvenFill);
    p.drawPath(frame);
    // The play mark, cut out of the frame's middle.
    p.setBrush(Qt::white);
    // The play mark is a triangle 2s tall centred on the frame, with s at 22% of the frame's
    // height, painted white on top.
    QPolygonF play;
    const QPointF c = r.center();
    const qreal s = r.height() * 0.22;
    play << QPointF(c.x() - s * 0.7, c.y() - s) << QPointF(c.x() + s, c.y()) << QPointF(c.x() - s * 0.7, c.y() + s);
    p.drawPolygon(play);
    p.restore();
}

void glyphLines(QPainter &p, const QRectF &r, const QColor &color, int lines)
{
    p.save();
    // Stroke width is height / (2.2 × lines), a bit under half of each line's slot. For example,
    // four lines in 30 units give strokes about 3.4 thick, centred at 3.75, 11.25, 18.75 and
    // 26.25.
    p.setPen(roundPen(color, r.height() / (lines * 2.2)));
    for (int i = 0; i < lines; ++i) {
        const qreal y = r.top() + r.height() * (i + 0.5) / lines;
        // The last line stops at 60% of the width, like the short end line of a paragraph.
        const qreal right = i == lines - 1 ? r.left() + r.width() * 0.6 : r.right();
        p.drawLine(QPointF(r.left(), y), QPointF(right, y));
    }
    p.restore();
}

void glyphSheet(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, r.width() * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    // Two interior lines each way, at one third and two thirds, split the outline into a
    // three-by-three grid.
    for (int i = 1; i < 3; ++i) {
        const qreal x = r.left() + r.width() * i / 3;
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        const qreal y = r.top() + r.height() * i / 3;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    p.restore();
}

void glyphSlides(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, r.width() * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Three bars, each 16% of the width wide, start at 16, 42 and 68% across. They stand 12% above
    // the bottom edge and are 35, 60 and 45% of the height tall.
    const qreal bw = r.width() * 0.16;
    const qreal heights[] = {0.35, 0.6, 0.45};
    for (int i = 0; i < 3; ++i) {
        const qreal h = r.height() * heights[i];
        p.drawRect(QRectF(r.left() + r.width() * (0.16 + i * 0.26), r.bottom() - r.height() * 0.12 - h, bw, h));
    }
    p.restore();
}

void glyphZipper(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal cx = r.center().x();
    // The height is split into seven steps. Teeth fill rows 0 to 5, alternating either side of the
    // centre line, and the pull starts at row 6 and is 1.4 steps tall, so it reaches 0.4 step past
    // the rect's bottom.
    const qreal step = r.height() / 7;
    for (int i = 0; i < 6; ++i) {
        const qreal y = r.top() + i * step;
        const qreal x = (i % 2) ? cx : cx - step * 1.2;
        p.drawRect(QRectF(x, y, step * 1.2, step * 0.7));
    }
    p.drawRoundedRect(QRectF(cx - step * 1.1, r.top() + 6 * step, step * 2.2, step * 1.4), step * 0.3, step * 0.3);
    p.restore();
}

void glyphCode(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, r.width() * 0.09));
    const qreal y = r.center().y();
    // Two chevrons open toward the middle, each 30% of the width deep, with a slash between them
    // from 58% across at the top to 42% at the bottom.
    p.drawPolyline(QPolygonF() << QPointF(r.left() + r.width() * 0.3, r.top())
                               << QPointF(r.left(), y) << QPointF(r.left() + r.width() * 0.3, r.bottom()));
    p.drawPolyline(QPolygonF() << QPointF(r.right() - r.width() * 0.3, r.top())
                               << QPointF(r.right(), y) << QPointF(r.right() - r.width() * 0.3, r.bottom()));
    p.drawLine(QPointF(r.left() + r.width() * 0.58, r.top()), QPointF(r.left() + r.width() * 0.42, r.bottom()));
    p.restore();
}

void glyphCalendar(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, r.width() * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, r.width() * 0.06, r.width() * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A filled header band covers the top quarter. Below it sits a two-row, three-column grid of
    // cells, each a square 14% of the width.
    p.drawRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.25));
    const qreal cell = r.width() * 0.14;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF(r.left() + r.width() * (0.15 + col * 0.27), r.top() + r.height() * (0.40 + row * 0.28),
                              cell, cell));
    p.restore();
}

void glyphCurve(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, r.width() * 0.08));
    // A cubic from the bottom-left to the top-right corner, whose controls pull it up and then
    // down, gives an S-curve. The white squares mark its two end anchors and are centred on those
    // corners, so half of each lies outside r.
    QPainterPath path(QPointF(r.left(), r.bottom()));
    path.cubicTo(QPointF(r.left() + r.width() * 0.2, r.top()), QPointF(r.left() + r.width() * 0.8, r.bottom()),
                 QPointF(r.right(), r.top()));
    p.drawPath(path);
    p.setPen(roundPen(color, r.width() * 0.05));
    p.setBrush(Qt::white);
    const qreal s = r.width() * 0.09;
    p.drawRect(QRectF(r.left() - s, r.bottom() - s, 2 * s, 2 * s));
    p.drawRect(QRectF(r.right() - s, r.top() - s, 2 * s, 2 * s));
    p.restore();
}

void glyphDatabase(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, r.width() * 0.07));
    p.setBrush(Qt::NoBrush);
    // eh is the height of the top ellipse and of the arcs; the sides run between their centres. Qt
    // arc angles count sixteenths of a degree counter-clockwise from three o'clock, so start 180 ×
    // 16 with span 180 × 16 draws a lower half: once for the bottom rim and once for a middle
    // band.
    const qreal eh = r.height() * 0.24;
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), eh));
    p.drawLine(QPointF(r.left(), r.top() + eh / 2), QPointF(r.left(), r.bottom() - eh / 2));
    p.drawLine(QPointF(r.right(), r.top() + eh / 2), QPointF(r.right(), r.bottom() - eh / 2));
    p.drawArc(QRectF(r.left(), r.bottom() - eh, r.width(), eh), 180 * 16, 180 * 16);
    p.drawArc(QRectF(r.left(), r.center().y() - eh / 2, r.width(), eh), 180 * 16, 180 * 16);
    p.restore();
}

void glyphDisc(QPainter &p, const QPointF &c, qreal radius, const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, radius * 0.14));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, radius, radius);
    p.drawEllipse(c, radius * 0.25, radius * 0.25);
    // A 70-degree arc from 100 to 170 degrees, at 0.65 of the radius, gives a shine stroke in the
    // upper left quarter.
    p.drawArc(QRectF(c.x() - radius * 0.65, c.y() - radius * 0.65, radius * 1.3, radius * 1.3), 100 * 16, 70 * 16);
    p.restore();
}


// A round arrow: an arc from startDeg (counter-clockwise from three o'clock)
// over spanDeg, with its head at the end, pointing on along the arc.
void circularArrow(QPainter &p, const QPointF &c, qreal r, qreal startDeg, qreal spanDeg, qreal width,
                   const QColor &color)
{
    p.save();
    p.setPen(roundPen(color, width));
    p.setBrush(Qt::NoBrush);
    // drawArc takes whole sixteenths of a degree, so the angles are truncated to int. The end
    // point's y uses minus sine because arc angles go counter-clockwise while y grows downward.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), int(startDeg * 16), int(spanDeg * 16));
    const qreal e = (startDeg + spanDeg) * M_PI / 180.0;
    const qreal sign = spanDeg >= 0 ? 1 : -1;
    const QPointF end(c.x() + r * std::cos(e), c.y() - r * std::sin(e));
    // dir is the unit tangent in the direction of travel. For example, with start 250 and span
    // 290, e is 540 degrees: the end is the nine o'clock point (c.x − r, c.y) and dir is (0, 1),
    // pointing down, which is counter-clockwise on screen there.
    const QPointF dir(-std::sin(e) * sign, -std::cos(e) * sign);
    const QPointF normal(std::cos(e), -std::sin(e));
    // The head is a triangle whose tip lies 1.2 × head ahead of the arc's end. Its base, 2 × head
    // wide, sits 0.3 × head behind the end, and head is 1.5 × the line width.
    const qreal head = width * 1.5;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF() << end + dir * head * 1.2 << end + normal * head - dir * head * 0.3
                              << end - normal * head - dir * head * 0.3);
    p.restore();
}

// ---- file-type icons: a page with a coloured band that carries the text ----

enum class Kind { Picture, Raw, Audio, Video, Document, Sheet, Slides, Archive, Code, Calendar, Design, Data, Plain,
                  Image };

// Plain falls through to the grey after the switch, as would any value outside the enum.
QColor kindColor(Kind kind)
{
    switch (kind) {
    case Kind::Picture: return QColor(0x3f, 0x9b, 0x5a);
    case Kind::Raw: return QColor(0x1c, 0x84, 0x8a);
    case Kind::Audio: return QColor(0xdc, 0x74, 0x1e);
    case Kind::Video: return QColor(0x7b, 0x4f, 0xb3);
    case Kind::Document: return QColor(0x35, 0x69, 0xa8);
    case Kind::Sheet: return QColor(0x2e, 0x7d, 0x32);
    case Kind::Slides: return QColor(0xc2, 0x50, 0x2f);
    case Kind::Archive: return QColor(0x8d, 0x6e, 0x43);
    case Kind::Code: return QColor(0x47, 0x58, 0x6b);
    case Kind::Calendar: return QColor(0xb8, 0x3b, 0x3b);
    case Kind::Design: return QColor(0xa0, 0x40, 0x7a);
    case Kind::Data: return QColor(0x55, 0x6e, 0x8a);
    case Kind::Image: return QColor(0x4a, 0x62, 0x7a);
    case Kind::Plain: break;
    }
    return QColor(0x7d, 0x86, 0x90);
}

// Outline of a page whose top-right corner is cut by a diagonal reaching fold units along each
// edge; the other three corners are rounded with radius 3.
QPainterPath pagePath(const QRectF &r, qreal fold)
{
    QPainterPath path;
    path.moveTo(r.left() + 3, r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom() - 3);
    path.quadTo(r.right(), r.bottom(), r.right() - 3, r.bottom());
    path.lineTo(r.left() + 3, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 3);
    path.lineTo(r.left(), r.top() + 3);
    path.quadTo(r.left(), r.top(), r.left() + 3, r.top());
    path.closeSubpath();
    return path;
}

void drawPage(QPainter &p, const QColor &accent)
{
    // The page is 66 × 90 units, centred across the 100-unit box (17 to 83), with an 18-unit fold.
    const QRectF page(17, 5, 66, 90);
    const qreal fold = 18;
    // A soft shadow, then the sheet and its folded corner.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    // The shadow is the same outline shifted by (1.5, 2) and drawn first, so the sheet covers all
    // of it except a rim on the right and bottom.
    p.drawPath(pagePath(page.translated(1.5, 2), fold));
    QLinearGradient sheet(page.topLeft(), page.bottomLeft());
    sheet.setColorAt(0, Qt::white);
    sheet.setColorAt(1, QColor(0xee, 0xf1, 0xf5));
    p.setBrush(sheet);
    // The outline is the accent mixed 60% toward a neutral grey, so each kind tints its page edge
    // only slightly.
    p.setPen(QPen(mix(accent, QColor(0x90, 0x98, 0xa4), 0.6), 2));
    p.drawPath(pagePath(page, fold));
    // The flap fills the cut-off corner as a triangle along the fold's left and bottom edges, with
    // a rounded inner corner, in the accent lightened 55%.
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold - 3);
    corner.quadTo(page.right() - fold, page.top() + fold, page.right() - fold + 3, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(lighter(accent, 0.55));
    p.drawPath(corner);
}

void drawBand(QPainter &p, const QColor &accent, const QString &text)
{
    // The band is 82 units wide against the page's 66, so it sticks out 8 units on each side. Its
    // shadow, 1.5 units lower, is painted first.
    const QRectF band(9, 58, 82, 26);
    QLinearGradient g(band.topLeft(), band.bottomLeft());
    g.setColorAt(0, lighter(accent, 0.12));
    g.setColorAt(1, darker(accent, 0.12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawRoundedRect(band.translated(0, 1.5), 5, 5);
    p.setBrush(g);
    p.drawRoundedRect(band, 5, 5);
    // The text gets the band less 3 units on each side (76 wide) and shrinks from 21 pixels only
    // when it does not fit, so longer labels can come out smaller than short ones.
    fittedText(p, band.adjusted(3, 0, -3, 0), text, 21, Qt::white);
}

void drawKindGlyph(QPainter &p, Kind kind, const QColor &c)
{
    // area is the part of the page above the band, which starts at 58, and is centred at (49, 34).
    // The two round glyphs use that centre; the others take insets of area suited to each shape.
    const QRectF area(29, 16, 40, 36);
    switch (kind) {
    case Kind::Picture: glyphPicture(p, area.adjusted(0, 2, 0, -2), c); break;
    case Kind::Raw: glyphAperture(p, QPointF(49, 34), 17, c); break;
    case Kind::Audio: glyphNote(p, area.adjusted(4, 0, -4, 0), c); break;
    case Kind::Video: glyphFilm(p, area.adjusted(2, 2, -2, -2), c); break;
    case Kind::Document: glyphLines(p, area.adjusted(0, 3, 0, -3), c, 4); break;
    case Kind::Sheet: glyphSheet(p, area.adjusted(3, 2, -3, -2), c); break;
    case Kind::Slides: glyphSlides(p, area.adjusted(1, 2, -1, -2), c); break;
    case Kind::Archive: glyphZipper(p, area.adjusted(8, 0, -8, -3), c); break;
    case Kind::Code: glyphCode(p, area.adjusted(3, 5, -3, -5), c); break;
    case Kind::Calendar: glyphCalendar(p, area.adjusted(4, 1, -4, -1), c); break;
    case Kind::Design: glyphCurve(p, area.adjusted(6, 6, -6, -6), c); break;
    case Kind::Data: glyphDatabase(p, area.adjusted(8, 1, -8, -1), c); break;
    case Kind::Image: glyphDisc(p, QPointF(49, 34), 16, c); break;
    case Kind::Plain: glyphLines(p, area.adjusted(0, 3, 0, -3), c, 5); break;
    }
}

Draw fileIcon(Kind kind, const QString &text)
{
    // kind and text are captured by value, so the returned Draw stays usable after this call;
    // nothing is painted until main runs it.
    return [kind, text](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        const QColor accent = kindColor(kind);
        drawPage(p, accent);
        // With no text there is no kind glyph and no band, just a page with six lines, as the
        // generic file icon uses.
        if (text.isEmpty()) {
            glyphLines(p, QRectF(28, 30, 44, 48), mix(accent, Qt::white, 0.25), 6);
            return;
        }
        drawKindGlyph(p, kind, accent);
        drawBand(p, accent, text);
    };
}

// ---- round and square buttons with a white glyph ----

void drawDisc(QPainter &p, const QColor &base)
{
    // A shadow disc 2.5 units lower goes first, then the body, whose radial gradient puts its
    // light spot up-left at (40, 30), then a translucent gloss ellipse over the upper half. Each
    // step paints over the one before.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawEllipse(QPointF(50, 52.5), 44, 44);
    QRadialGradient g(QPointF(40, 30), 70);
    g.setColorAt(0, lighter(base, 0.35));
    g.setColorAt(1, darker(base, 0.15));
    p.setBrush(g);
    p.setPen(QPen(darker(base, 0.25), 2));
    p.drawEllipse(QPointF(50, 50), 44, 44);
    // Gloss on the upper half.
    QLinearGradient gloss(QPointF(50, 8), QPointF(50, 50));
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(QRectF(16, 9, 68, 44));
}

void drawTile(QPainter &p, const QColor &base, qreal margin = 6, qreal radius = 20)
{
    // With the default margin of 6 the tile is 88 units square. Its shadow is the same rounded
    // rectangle 2.5 units lower, painted first.
    const QRectF r(margin, margin, 100 - 2 * margin, 100 - 2 * margin);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawRoundedRect(r.translated(0, 2.5), radius, radius);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, lighter(base, 0.30));
    g.setColorAt(1, darker(base, 0.12));
    p.setBrush(g);
    p.setPen(QPen(darker(base, 0.25), 1.5));
    p.drawRoundedRect(r, radius, radius);
    QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    // The gloss covers the upper half, inset by 3 units, with its corner radius shrunk by 3 so it
    // follows the tile's curve from inside. For example, an 88-unit tile gets a gloss 82 wide and
    // 41 high.
    p.drawRoundedRect(r.adjusted(3, 3, -3, -r.height() / 2), radius - 3, radius - 3);
}

// Shared colours: NavBlue for the navigation discs, and ToolSlate for most tool tiles and for the
// lines on the clear-log page.
const QColor NavBlue(0x2f, 0x6d, 0xb5);
const QColor ToolSlate(0x3d, 0x5a, 0x80);

void arrow(QPainter &p, bool right)
{
    p.setPen(roundPen(Qt::white, 10));
    // s mirrors the arrow about x = 50. Pointing right, the shaft runs from 30 to 68 and the
    // head's point is at 70; pointing left, the shaft runs from 70 to 32 with the point at 30.
    const qreal s = right ? 1 : -1;
    p.drawLine(QPointF(50 - s * 20, 50), QPointF(50 + s * 18, 50));
    p.drawPolyline(QPolygonF() << QPointF(50 + s * 2, 32) << QPointF(50 + s * 20, 50) << QPointF(50 + s * 2, 68));
}

Draw navButton(int which)
{
    // which selects 0 help, 1 back, 2 home and 3 next; any other value gets the bare disc.
    return [which](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        drawDisc(p, NavBlue);
        switch (which) {
        case 0: // help
            fittedText(p, QRectF(20, 18, 60, 64), QStringLiteral("?"), 62, Qt::white);
            break;
        case 1: arrow(p, false); break;
        case 2: { // home
            // The roof is an open stroke. The house body is a filled rectangle with the door cut
            // out of it by odd-even filling.
            p.setPen(roundPen(Qt::white, 7));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF() << QPointF(26, 50) << QPointF(50, 28) << QPointF(74, 50));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            QPainterPath house;
            house.addRect(QRectF(34, 48, 32, 26));
            house.addRect(QRectF(45, 58, 10, 16));
            house.setFillRule(Qt::OddEvenFill);
            p.drawPath(house);
            break;
        }
        case 3: arrow(p, true); break;
        }
    };
}

Draw toolButton(QColor base, std::function<void(QPainter &)> glyph)
{
    // The glyph callback runs in the same unit box after the tile, so it paints on top in unit
    // coordinates.
    return [base, glyph](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        drawTile(p, base);
        glyph(p);
    };
}

void glyphSave(QPainter &p)
{
    p.setPen(roundPen(Qt::white, 8));
    p.setBrush(Qt::NoBrush);
    // A shaft and head pointing down into a tray whose top is left open.
    p.drawLine(QPointF(50, 22), QPointF(50, 58));
    p.drawPolyline(QPolygonF() << QPointF(36, 45) << QPointF(50, 59) << QPointF(64, 45));
    p.drawPolyline(QPolygonF() << QPointF(26, 62) << QPointF(26, 76) << QPointF(74, 76) << QPointF(74, 62));
}

void glyphCheckBox(QPainter &p, bool checked)
{
    // The box gets a faint translucent fill; only the checked version adds the tick.
    p.setPen(roundPen(Qt::white, 6));
    p.setBrush(QColor(255, 255, 255, 45));
    p.drawRoundedRect(QRectF(26, 26, 48, 48), 8, 8);
    if (checked) {
        p.setPen(roundPen(Qt::white, 9));
        p.drawPolyline(QPolygonF() << QPointF(36, 51) << QPointF(47, 62) << QPointF(66, 38));
    }
}

void glyphFunnel(QPainter &p)
{
    // The funnel is one six-point polygon: a wide rim at y 28 narrowing to a spout from y 52 down,
    // with the spout's lower end slanted.
    p.setPen(roundPen(Qt::white, 5));
    p.setBrush(QColor(255, 255, 255, 220));
    QPolygonF f;
    f << QPointF(24, 28) << QPointF(76, 28) << QPointF(56, 52) << QPointF(56, 72) << QPointF(44, 78)
      << QPointF(44, 52);
    p.drawPolygon(f);
}

void glyphCross(QPainter &p, qreal from, qreal to, qreal width)
{
    p.setPen(roundPen(Qt::white, width));
    // Draws both diagonals of the square from (from, from) to (to, to); e.g. 32 to 68 gives an X
    // 36 units across.
    p.drawLine(QPointF(from, from), QPointF(to, to));
    p.drawLine(QPointF(to, from), QPointF(from, to));
}

void glyphClearLog(QPainter &p)
{
    p.setPen(roundPen(Qt::white, 4));
    p.setBrush(QColor(255, 255, 255, 220));
    // A white page with slate lines, then a red badge with a white cross overlapping its lower
    // right corner.
    p.drawRoundedRect(QRectF(28, 20, 38, 52), 4, 4);
    glyphLines(p, QRectF(34, 30, 26, 30), ToolSlate, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc8, 0x3a, 0x32));
    p.drawEllipse(QPointF(66, 68), 15, 15);
    p.setPen(roundPen(Qt::white, 4.5));
    p.drawLine(QPointF(60, 62), QPointF(72, 74));
    p.drawLine(QPointF(72, 62), QPointF(60, 74));
}

void glyphRecover(QPainter &p)
{
    // An open box with an arrow rising out of it.
    p.setPen(roundPen(Qt::white, 6));
    p.setBrush(QColor(255, 255, 255, 50));
    // The box is an open polyline, so its top stays open; the two short strokes at y 54 are flaps
    // folded outward.
    QPolygonF box;
    box << QPointF(24, 54) << QPointF(24, 78) << QPointF(76, 78) << QPointF(76, 54);
    p.drawPolyline(box);
    p.drawLine(QPointF(18, 54), QPointF(38, 54));
    p.drawLine(QPointF(62, 54), QPointF(82, 54));
    // The arrow uses a thicker pen than the box and rises from inside the box to above it.
    p.setPen(roundPen(Qt::white, 9));
    p.drawLine(QPointF(50, 68), QPointF(50, 26));
    p.drawPolyline(QPolygonF() << QPointF(35, 40) << QPointF(50, 24) << QPointF(65, 40));
}

// ---- large mode pictures ----

enum class Mode { Quick, Advance, Deleted };

QColor modeColor(Mode m)
{
    switch (m) {
    case Mode::Quick: return QColor(0x2f, 0x6d, 0xb5);
    case Mode::Advance: return QColor(0x1f, 0x85, 0x7e);
    case Mode::Deleted: return QColor(0xc9, 0x6a, 0x1c);
    }
    // Reached only for a value outside the enum, since the switch covers every Mode.
    return Qt::gray;
}

void modeGlyph(QPainter &p, Mode m)
{
    const QColor ink = Qt::white;
    switch (m) {
    case Mode::Quick: {
        // A folder tree with a magnifier over it.
        glyphFolder(p, QRectF(20, 24, 30, 22), QColor(255, 255, 255, 235), ink, 2);
        glyphFolder(p, QRectF(44, 52, 24, 18), QColor(255, 255, 255, 200), ink, 2);
        glyphFolder(p, QRectF(44, 74, 24, 18), QColor(255, 255, 255, 200), ink, 2);
        p.setPen(roundPen(ink, 3));
        p.drawPolyline(QPolygonF() << QPointF(30, 46) << QPointF(30, 83) << QPointF(44, 83));
        p.drawLine(QPointF(30, 61), QPointF(44, 61));
        glyphMagnifier(p, QPointF(66, 34), 12, ink, 5);
        break;
    }
    case Mode::Advance: {
        // Blocks of a disk, read one by one, under a magnifier.
        p.setPen(Qt::NoPen);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 5; ++col) {
                // A 5 × 5 grid of blocks at a 12.5-unit pitch spans 20 to 80. The first 13 in
                // row-major order are bright and the rest dim, so the third row is bright up to
                // its third block.
                const bool read = row * 5 + col < 13;
                p.setBrush(read ? QColor(255, 255, 255, 235) : QColor(255, 255, 255, 90));
                p.drawRoundedRect(QRectF(20 + col * 12.5, 20 + row * 12.5, 10, 10), 2, 2);
            }
        glyphMagnifier(p, QPointF(60, 58), 15, ink, 5.5);
        break;
    }
    case Mode::Deleted: {
        // A bin with an arrow rising out of it: the file comes back.
        p.setPen(roundPen(ink, 4));
        p.setBrush(QColor(255, 255, 255, 60));
        // A tapered bin body, a lid line at y 44 with a handle above it, and three slats inside.
        QPolygonF bin;
        bin << QPointF(22, 48) << QPointF(27, 86) << QPointF(57, 86) << QPointF(62, 48);
        p.drawPolygon(bin);
        p.drawLine(QPointF(18, 44), QPointF(66, 44));
        p.drawLine(QPointF(36, 39), QPointF(48, 39));
        p.setPen(roundPen(ink, 3));
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(34 + i * 8, 55), QPointF(35 + i * 7, 79));
        // The arrow, outlined in the tile's colour so it stands clear of the lid.
        const QColor edge = modeColor(m);
        // The arrow is drawn twice in the same place: first 12 units wide in the tile colour, then
        // 6 units wide in white, which leaves a 3-unit rim of tile colour on each side.
        for (int pass = 0; pass < 2; ++pass) {
            const QColor c = pass == 0 ? edge : ink;
            const qreal w = pass == 0 ? 12 : 6;
            p.setPen(roundPen(c, w));
            p.drawLine(QPointF(72, 70), QPointF(72, 20));
            p.drawPolyline(QPolygonF() << QPointF(61, 31) << QPointF(72, 19) << QPointF(83, 31));
        }
        break;
    }
    }
}

Draw modePicture(Mode m, bool hover)
{
    return [m, hover](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        QColor base = modeColor(m);
        // The radial gradient is transparent out to 80% of its 52-unit radius (41.6), peaks at 88%
        // (about 45.8) and fades out again by the edge. Only a ring round the tile shows.
        if (hover) {
            // The hover version: brighter, with a light ring round the tile.
            base = lighter(base, 0.18);
            p.setPen(Qt::NoPen);
            QRadialGradient glow(QPointF(50, 50), 52);
            glow.setColorAt(0.80, QColor(255, 255, 255, 0));
            glow.setColorAt(0.88, lighter(base, 0.5));
            glow.setColorAt(1.0, QColor(255, 255, 255, 0));
            p.setBrush(glow);
            p.drawRoundedRect(QRectF(1, 1, 98, 98), 24, 24);
            // The tile and the thin white outline at inset 4 go over the glow, which stays visible
            // only outside the tile's 7-unit margin.
            drawTile(p, base, 7, 20);
            p.setPen(QPen(QColor(255, 255, 255, 200), 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(4, 4, 92, 92), 22, 22);
        } else {
            drawTile(p, base, 7, 20);
        }
        modeGlyph(p, m);
    };
}

// ---- banners, placeholders and the rest ----

Draw banner()
{
    // The banner works in pixel coordinates, with no unit box, since its shape is wide rather than
    // square. A horizontal gradient runs from dark to light, and a vertical gloss lies over it.
    return [](QPainter &p, const QSizeF &size) {
        const QRectF r(QPointF(0, 0), size);
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, QColor(0x1f, 0x3a, 0x5f));
        g.setColorAt(0.6, QColor(0x2f, 0x6d, 0xb5));
        g.setColorAt(1, QColor(0x5d, 0x9c, 0xd8));
        p.fillRect(r, g);
        QLinearGradient gloss(r.topLeft(), r.bottomLeft());
        gloss.setColorAt(0, QColor(255, 255, 255, 60));
        gloss.setColorAt(0.5, QColor(255, 255, 255, 10));
        gloss.setColorAt(1, QColor(0, 0, 0, 30));
        p.fillRect(r, gloss);
        // A small product glyph, then the name.
        const qreal h = size.height();
        p.save();
        // The glyph is scaled to 72% of the height and moved down 14%, which centres it
        // vertically. At 47 pixels it is about 33.8 pixels square, with its left edge at 10.
        p.translate(10, h * 0.14);
        p.scale(h * 0.72 / 100.0, h * 0.72 / 100.0);
        drawDisc(p, QColor(0x5d, 0x9c, 0xd8));
        // The arc runs from 250 degrees round to nine o'clock, leaving a 70-degree gap in the
        // lower left; the head at nine o'clock points down into that gap.
        circularArrow(p, QPointF(50, 50), 24, 250, 290, 8, Qt::white);
        p.restore();
        // The text starts 20 pixels past the glyph's width, 10 past its right edge, in a font 42%
        // of the height (about 20 pixels at 47). It is not fitted, so a long name runs on past the
        // right edge.
        p.setFont(font(h * 0.42, true));
        p.setPen(Qt::white);
        p.drawText(QRectF(h * 0.72 + 20, 0, size.width(), h), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Morvane Zandrel iPod Recovery"));
    };
}

Draw placeholder(int which)
{
    // 0 no preview, 1 scan completed, 2 audio, 3 audio without preview, 4 scan stopped
    return [which](QPainter &p, const QSizeF &size) {
        // art is a 110-pixel square centred across the picture and 14 pixels from the top, so
        // inside it one unit is 1.1 pixels. For 240 × 180 it spans x 65 to 175 and y 14 to 124,
        // leaving a 44-pixel-high label strip from y 132.
        const QRectF r(QPointF(0, 0), size);
        const QRectF art(r.width() / 2 - 55, 14, 110, 110);
        p.save();
        p.translate(art.topLeft());
        p.scale(art.width() / 100.0, art.height() / 100.0);
        const QColor grey(0x9a, 0xa4, 0xb0);
        switch (which) {
        case 0:
            glyphPicture(p, QRectF(12, 20, 76, 60), grey);
            p.setPen(roundPen(QColor(0xc8, 0x3a, 0x32), 6));
            p.drawLine(QPointF(16, 84), QPointF(84, 16));
            break;
        case 1:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x3f, 0x9b, 0x5a));
            p.drawEllipse(QPointF(50, 50), 42, 42);
            p.setPen(roundPen(Qt::white, 11));
            p.drawPolyline(QPolygonF() << QPointF(30, 52) << QPointF(45, 67) << QPointF(71, 37));
            break;
        case 4:
            // The completed picture's disc, in the warning's amber, with a
            // stop square in place of the tick.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xd9, 0x82, 0x1e));
            p.drawEllipse(QPointF(50, 50), 42, 42);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(32, 32, 36, 36), 4, 4);
            break;
        case 2:
        case 3: {
            // Audio with a preview uses the same colour as kindColor(Kind::Audio). The version
            // without a preview uses the neutral grey and adds a red strike across.
            const QColor base = which == 2 ? QColor(0xdc, 0x74, 0x1e) : grey;
            p.setPen(Qt::NoPen);
            p.setBrush(base);
            p.drawEllipse(QPointF(50, 50), 42, 42);
            glyphNote(p, QRectF(28, 24, 44, 52), Qt::white);
            if (which == 3) {
                p.setPen(roundPen(QColor(0xc8, 0x3a, 0x32), 6));
                p.drawLine(QPointF(18, 82), QPointF(82, 18));
            }
            break;
        }
        }
        // The transform is restored before the label, so the text is fitted in picture pixels, at
        // most 20.
        p.restore();
        // which indexes texts directly, so it must be 0 to 4; 0 and 3 share the same label.
        static const char *const texts[] = {"No preview", "Scan completed", "Audio file", "No preview",
                                            "Scan stopped"};
        fittedText(p, QRectF(0, art.bottom() + 8, r.width(), r.height() - art.bottom() - 12),
                   QString::fromLatin1(texts[which]), 20, QColor(0x4a, 0x55, 0x62), true);
    };
}

Draw warning()
{
    return [](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        // The triangle spans 6 to 94 across and 8 to 88 down. The bar and the point, both drawn
        // with a round-capped pen 10 wide, make the exclamation mark; the cap turns the point into
        // a dot.
        QPainterPath tri;
        tri.moveTo(50, 8);
        tri.lineTo(94, 88);
        tri.lineTo(6, 88);
        tri.closeSubpath();
        p.setPen(QPen(QColor(0xb0, 0x7a, 0x00), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QLinearGradient g(QPointF(50, 8), QPointF(50, 88));
        g.setColorAt(0, QColor(0xff, 0xd8, 0x4d));
        g.setColorAt(1, QColor(0xf5, 0xb1, 0x00));
        p.setBrush(g);
        p.drawPath(tri);
        p.setPen(roundPen(QColor(0x33, 0x2a, 0x10), 10));
        p.drawLine(QPointF(50, 34), QPointF(50, 60));
        p.drawPoint(QPointF(50, 75));
    };
}

void driveBox(QPainter &p, const QRectF &r, const QColor &base)
{
    // A body with a vertical gradient, a light seam across the middle that stops 24 units short of
    // the right edge, and a green light in the lower right corner.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, lighter(base, 0.35));
    g.setColorAt(1, darker(base, 0.10));
    p.setPen(QPen(darker(base, 0.35), 2.5));
    p.setBrush(g);
    p.drawRoundedRect(r, 7, 7);
    p.setPen(QPen(QColor(255, 255, 255, 120), 2));
    p.drawLine(QPointF(r.left() + 8, r.center().y()), QPointF(r.right() - 24, r.center().y()));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6c, 0xe0, 0x6c));
    p.drawEllipse(QPointF(r.right() - 12, r.bottom() - 10), 4, 4);
}

Draw sourceIcon(int which)
{
    // 0 drive, 1 portable player, 2 removable medium, 3 disk image
    return [which](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        // Values outside 0 to 3 leave the picture empty.
        switch (which) {
        case 0:
            driveBox(p, QRectF(10, 30, 80, 44), QColor(0x70, 0x7c, 0x8a));
            break;
        case 1: {
            // A plain rounded player body with a screen that shows a note.
            const QRectF body(24, 6, 52, 88);
            QLinearGradient g(body.topLeft(), body.topRight());
            g.setColorAt(0, QColor(0xe9, 0xed, 0xf2));
            g.setColorAt(1, QColor(0xc3, 0xcb, 0xd5));
            p.setPen(QPen(QColor(0x6b, 0x76, 0x84), 2.5));
            p.setBrush(g);
            p.drawRoundedRect(body, 10, 10);
            const QRectF screen(31, 14, 38, 42);
            p.setBrush(QColor(0x2f, 0x6d, 0xb5));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(screen, 4, 4);
            glyphNote(p, screen.adjusted(8, 8, -8, -8), Qt::white);
            p.setBrush(QColor(0x8a, 0x94, 0xa1));
            // Three buttons in a row under the screen, and a wide bar below them.
            for (int i = 0; i < 3; ++i)
                p.drawRoundedRect(QRectF(33 + i * 12.5, 66, 9, 9), 2, 2);
            p.drawRoundedRect(QRectF(33, 80, 34, 6), 3, 3);
            break;
        }
        case 2: {
            // A memory stick with its plug.
            p.setPen(QPen(QColor(0x6b, 0x76, 0x84), 2.5));
            p.setBrush(QColor(0xc9, 0xd1, 0xdb));
            p.drawRect(QRectF(36, 8, 28, 22));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x6b, 0x76, 0x84));
            p.drawRect(QRectF(42, 14, 6, 6));
            p.drawRect(QRectF(52, 14, 6, 6));
            QLinearGradient g(QPointF(26, 30), QPointF(74, 30));
            g.setColorAt(0, QColor(0x3d, 0x5a, 0x80));
            g.setColorAt(1, QColor(0x2a, 0x40, 0x5e));
            p.setBrush(g);
            p.setPen(QPen(QColor(0x1f, 0x2f, 0x45), 2.5));
            p.drawRoundedRect(QRectF(28, 30, 44, 62), 8, 8);
            p.setPen(roundPen(Qt::white, 4));
            p.drawLine(QPointF(50, 44), QPointF(50, 78));
            p.drawPolyline(QPolygonF() << QPointF(40, 68) << QPointF(50, 78) << QPointF(60, 68));
            break;
        }
        case 3:
            // fileIcon's own unitBox, called with 100 × 100, leaves the transform set above
            // unchanged, so this is the ordinary type icon drawn into this picture.
            fileIcon(Kind::Image, QStringLiteral("DMG"))(p, QSizeF(100, 100));
            break;
        }
    };
}

Draw gridLegend()
{
    // Works in pixel coordinates with no unit box. Five swatches sit in two columns, three at x 6
    // and two at x 156, in rows 22 pixels apart starting at y 4.
    return [](QPainter &p, const QSizeF &size) {
        struct Row { QColor color; const char *text; };
        const Row rows[] = {
            {QColor(163, 194, 221), "Done"}, {QColor(89, 104, 131), "Current"},
            {QColor(255, 255, 255), "Pending"}, {QColor(171, 39, 9), "Bad sectors"},
            {QColor(38, 112, 34), "Found"},
        };
        const qreal rowH = 22, cell = 12;
        p.setFont(font(12, false));
        for (int i = 0; i < 5; ++i) {
            const qreal x = i < 3 ? 6 : 156;
            const qreal y = 4 + (i % 3) * rowH;
            p.setPen(QPen(QColor(43, 53, 78), 1));
            p.setBrush(rows[i].color);
            // The half-pixel offset puts the 1-pixel outline on whole pixels; each 12-pixel square
            // sits 5.5 pixels into its 22-pixel row.
            p.drawRect(QRectF(x + 0.5, y + 5.5, cell, cell));
            p.setPen(QColor(0x30, 0x38, 0x44));
            // Each label gets half the picture's width less the square and the gaps; in 300 pixels
            // that is 150 − 12 − 14 = 124.
            p.drawText(QRectF(x + cell + 8, y, size.width() / 2 - cell - 14, rowH), Qt::AlignVCenter | Qt::AlignLeft,
                       QString::fromLatin1(rows[i].text));
        }
    };
}

Draw productGlyph()
{
    return [](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        drawTile(p, QColor(0x2f, 0x6d, 0xb5), 6, 22);
        // A medium with a round arrow: recovery.
        circularArrow(p, QPointF(50, 50), 28, 250, 290, 6.5, Qt::white);
        // The note sits inside the arrow's ring, from 36 to 64 across.
        glyphNote(p, QRectF(36, 34, 28, 32), Qt::white);
    };
}

Draw mediumPicture()
{
    return [](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        // The drive sits lower left; the green badge with its round arrow is painted after it,
        // upper right, and overlaps its top.
        driveBox(p, QRectF(6, 46, 68, 38), QColor(0x70, 0x7c, 0x8a));
        // A resume arrow over the medium.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3f, 0x9b, 0x5a));
        p.drawEllipse(QPointF(72, 30), 22, 22);
        circularArrow(p, QPointF(72, 30), 11, 250, 290, 4.5, Qt::white);
    };
}

Draw plainFolder()
{
    return [](QPainter &p, const QSizeF &size) {
        unitBox(p, size);
        const QColor base(0x5d, 0x9c, 0xd8);
        // The folder shape gives the back and its tab. The lighter front panel, drawn over it from
        // y 32, covers all but the tab and a thin strip of the back above 32.
        glyphFolder(p, QRectF(6, 16, 88, 70), darker(base, 0.05), darker(base, 0.35), 3);
        QLinearGradient g(QPointF(0, 34), QPointF(0, 86));
        g.setColorAt(0, lighter(base, 0.35));
        g.setColorAt(1, base);
        p.setPen(QPen(darker(base, 0.35), 3));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(6, 32, 88, 54), 5, 5);
    };
}

// Builds every picture in output order; main writes them and lists them in images.qrc in this same
// order. Each entry's size is its canvas in pixels, and the drawing routines scale to it.
std::vector<Picture> pictures()
{
    std::vector<Picture> list;
    // add converts the name from Latin-1 and moves the routine into the list.
    auto add = [&list](const char *name, int w, int h, Draw draw) {
        list.push_back({QString::fromLatin1(name), w, h, std::move(draw)});
    };

    // Each mode has a plain picture and a hover picture of the same size; only the bool differs.
    add("btn_Standard.png", 444, 444, modePicture(Mode::Quick, false));
    add("img_CloneQuick.png", 444, 444, modePicture(Mode::Quick, true));
    add("btn_AdvanceScan.png", 550, 550, modePicture(Mode::Advance, false));
    add("img_AdvanceClone.png", 550, 550, modePicture(Mode::Advance, true));
    add("btn_DeletedFile.png", 475, 475, modePicture(Mode::Deleted, false));
    add("img_CloneDeleted.png", 475, 475, modePicture(Mode::Deleted, true));

    // The two banners share one routine and differ only in width; the text is not fitted to it.
    add("img_MainBanner.png", 627, 47, banner());
    add("img_LargeBanner.png", 792, 47, banner());
    add("img_CSHelp.png", 48, 48, navButton(0));
    add("img_Back.png", 48, 48, navButton(1));
    add("img_Home.png", 48, 48, navButton(2));
    add("img_Next.png", 48, 48, navButton(3));
    add("img_warning.png", 48, 48, warning());
    add("img_Medium.png", 128, 128, mediumPicture());

    add("img_Recover.png", 256, 256, toolButton(QColor(0x3f, 0x9b, 0x5a), glyphRecover));
    add("img_Save.png", 48, 48, toolButton(ToolSlate, glyphSave));
    add("img_SelectAll.png", 48, 48, toolButton(ToolSlate, [](QPainter &p) { glyphCheckBox(p, true); }));
    add("img_UnselectAll.png", 48, 48, toolButton(ToolSlate, [](QPainter &p) { glyphCheckBox(p, false); }));
    add("img_Filter.png", 48, 48, toolButton(ToolSlate, glyphFunnel));
    add("img_fileFind.png", 48, 48, toolButton(ToolSlate, [](QPainter &p) {
            glyphMagnifier(p, QPointF(44, 44), 16, Qt::white, 7);
        }));
    add("img_ClearLog.png", 48, 48, toolButton(ToolSlate, glyphClearLog));
    add("img_Cancel.png", 48, 48, toolButton(QColor(0xb8, 0x3b, 0x3b), [](QPainter &p) { glyphCross(p, 32, 68, 9); }));

    add("img_Folder.png", 48, 48, plainFolder());
    add("img_File.png", 48, 48, fileIcon(Kind::Plain, QString()));
    // Placeholders are laid out in pixels: a 110-pixel art square plus a label strip, which fit
    // the 240 × 180 canvas all five use.
    add("img_ScanCompleted.png", 240, 180, placeholder(1));
    add("img_ScanStopped.png", 240, 180, placeholder(4));
    add("img_NoPreview.png", 240, 180, placeholder(0));
    add("img_Audio.png", 240, 180, placeholder(2));
    add("img_AudioNoPreview.png", 240, 180, placeholder(3));

    // name is the output file name, text the label in the band, and kind picks the glyph and
    // colour.
    struct TypeIcon { const char *name; const char *text; Kind kind; };
    static const TypeIcon types[] = {
        {"AIFF.png", "AIFF", Kind::Audio}, {"AU.png", "AU", Kind::Audio}, {"AVI.png", "AVI", Kind::Video},
        {"Bmp.png", "BMP", Kind::Picture}, {"Canon_logo.png", "CR2", Kind::Raw}, {"Gif.png", "GIF", Kind::Picture},
        {"Jpg.png", "JPEG", Kind::Picture}, {"Kodak-Logo.png", "DCR", Kind::Raw}, {"M4A.png", "M4A", Kind::Audio},
        {"MIDI.png", "MIDI", Kind::Audio}, {"MOV.png", "MOV", Kind::Video}, {"MP3.png", "MP3", Kind::Audio},
        {"MP4.png", "MP4", Kind::Video}, {"Minolta_Logo.png", "MRW", Kind::Raw}, {"OGG.png", "OGG", Kind::Audio},
        {"Olympus_logo.png", "ORF", Kind::Raw}, {"Png_Logo.png", "PNG", Kind::Picture},
        {"RPS.png", "RPS", Kind::Audio}, {"Sigma.png", "X3F", Kind::Raw}, {"Tif.png", "TIFF", Kind::Picture},
        {"WAV.png", "WAV", Kind::Audio}, {"WMA.png", "WMA", Kind::Audio}, {"WMV.png", "WMV", Kind::Video},
        {"fuji_logo.png", "RAF", Kind::Raw}, {"nikon_logo.png", "NEF", Kind::Raw},
        {"pentax_logo.png", "PEF", Kind::Raw}, {"sony_logo.png", "SR2", Kind::Raw},
        {"img_ai.png", "AI", Kind::Design}, {"img_bz2.png", "BZ2", Kind::Archive}, {"img_c.png", "C", Kind::Code},
        {"img_doc.png", "DOC", Kind::Document}, {"img_eps.png", "EPS", Kind::Design},
        {"img_fla.png", "FLA", Kind::Video}, {"img_flv.png", "FLV", Kind::Video},
        {"img_hqx.png", "HQX", Kind::Archive}, {"img_html.png", "HTML", Kind::Code},
        {"img_ics.png", "ICS", Kind::Calendar}, {"img_iphoto.png", "PHOTO", Kind::Picture},
        {"img_nbp.png", "NBP", Kind::Document}, {"img_pdf.png", "PDF", Kind::Document},
        {"img_ppt.png", "PPT", Kind::Slides}, {"img_psd.png", "PSD", Kind::Design},
        {"img_qbb.png", "QBB", Kind::Data}, {"img_qxp.png", "QXP", Kind::Document},
        {"img_rar.png", "RAR", Kind::Archive}, {"img_rtf.png", "RTF", Kind::Document},
        {"img_scpt.png", "SCPT", Kind::Code}, {"img_sit.png", "SIT", Kind::Archive},
        {"img_sitx.png", "SITX", Kind::Archive}, {"img_swf.png", "SWF", Kind::Video},
        {"img_tax.png", "TAX", Kind::Data}, {"img_xls.png", "XLS", Kind::Sheet},
        {"img_zip.png", "ZIP", Kind::Archive},
    };
    // Every type icon is 48 × 48 and drawn by fileIcon; the label, not the file name, is what
    // appears in the picture.
    for (const TypeIcon &t : types)
        add(t.name, 48, 48, fileIcon(t.kind, QString::fromLatin1(t.text)));

    add("Drive.png", 48, 48, sourceIcon(0));
    add("IPOD.png", 48, 48, sourceIcon(1));
    add("img_Remove.png", 48, 48, sourceIcon(2));
    add("img_ImageFile.png", 48, 48, sourceIcon(3));
    add("img_Grid.png", 300, 75, gridLegend());
    // The same routine at two sizes. 51 × 64 is not square, so unitBox centres a 51-pixel square
    // vertically, with 6.5 pixels above and below.
    add("img_About.png", 72, 72, productGlyph());
    add("logoSmall.png", 51, 64, productGlyph());
    return list;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file, and commit() replaces path only when every write
    // succeeded, so a failed run leaves any earlier file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    // write()'s result is not checked here; a failed write makes commit() return false instead.
    return file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    // Pictures are drawn off screen; no display is needed at build time.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's start-up notes (no runtime folder and the like) are only noise in a build log.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        // Warnings, info and debug messages are dropped; only critical and fatal ones reach
        // stderr.
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    // The application object must exist before any font or painter work, and the platform variable
    // set above must already be in place, since the platform is chosen in this constructor. It is
    // built before the argument check.
    QGuiApplication app(argc, argv);
    // Exit code 2 means bad usage; 1 means a folder or file could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: mzartwork OUTPUT-FOLDER\n");
        return 2;
    }
    // The command-line path is decoded from the local 8-bit encoding.
    const QString out = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the folder already exists, so a rerun into the same output folder
    // goes ahead.
    if (!QDir().mkpath(out + QStringLiteral("/images"))) {
        std::fprintf(stderr, "mzartwork: cannot make %s/images\n", argv[1]);
        return 1;
    }

    // The resource list is built in memory and written only after every picture has been saved.
    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const Picture &pic : pictures()) {
        // Painting goes into premultiplied ARGB, the format QPainter renders into most directly.
        // The transparent fill leaves everything the routine does not paint clear.
        QImage image(pic.width, pic.height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            // Antialiasing smooths shape edges, TextAntialiasing the labels, and
            // SmoothPixmapTransform filters any scaled image drawing.
            p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
            pic.draw(p, QSizeF(pic.width, pic.height));
        }
        const QString path = out + QStringLiteral("/images/") + pic.name;
        // The old file is removed first, so if the save then fails no stale picture of that name
        // is left behind.
        QFile::remove(path);
        // The image is converted to plain, non-premultiplied ARGB32 before PNG encoding. The first
        // failure stops the run.
        if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            std::fprintf(stderr, "mzartwork: cannot write %s\n", qPrintable(path));
            return 1;
        }
        // Paths in the qrc are relative to its own folder, OUT, hence the images/ prefix; names
        // are written as UTF-8 bytes.
        qrc += "  <file>images/" + pic.name.toUtf8() + "</file>\n";
    }
    qrc += "</qresource>\n</RCC>\n";
    // This is written only after every picture has been saved, so an images.qrc from this run
    // never names a picture that failed.
    if (!writeFile(out + QStringLiteral("/images.qrc"), qrc)) {
        std::fprintf(stderr, "mzartwork: cannot write %s/images.qrc\n", argv[1]);
        return 1;
    }
    return 0;
}
