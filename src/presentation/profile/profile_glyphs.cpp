/*
 * Draws each glyph from strokes placed as fractions of its box, so one set of coordinates serves
 * every size. The paint function derives the pen width from the box, sets up a canvas and switches
 * on the glyph. Shapes used more than once, the human figure and the rotation arrow, have their
 * own helpers. The widget at the end repaints its glyph over its whole fixed square.
 */
#include "presentation/profile/profile_glyphs.h"

#include "ui/glyph_canvas.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kStroke = 0.09; // of the box side

// A figure in its own part of the glyph, drawn with the glyph's pen.
void person(QPainter &p, const QRectF &b, const QColor &color, qreal pen)
{
    // The pen width is passed in, not derived from b: a figure in a smaller part of the glyph
    // would otherwise get thinner lines than its neighbours.
    const GlyphCanvas c(p, b, color, pen, GlyphCanvas::Fit::wholeBox);
    p.drawEllipse(c.rect(0.32, 0.1, 0.36, 0.36));
    QPainterPath body;
    body.moveTo(c.at(0.14, 0.92));
    // The shoulder curve peaks at 0.665 of the height, which leaves a gap below the head, whose
    // lower edge is at 0.46.
    body.cubicTo(c.at(0.14, 0.58), c.at(0.86, 0.58), c.at(0.86, 0.92));
    p.drawPath(body);
}

void rotate(QPainter &p, const GlyphCanvas &c, bool left)
{
    const QRectF arc = c.rect(0.18, 0.2, 0.64, 0.64);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. Left
    // runs from 100 degrees clockwise to 180, leaving the upper left open; right is its mirror
    // image, from 80 to 360.
    p.drawArc(arc, left ? 100 * 16 : 80 * 16, left ? -280 * 16 : 280 * 16);
    const QPointF tip = left ? c.at(0.38, 0.21) : c.at(0.62, 0.21);
    // The tip is already in painter coordinates, so the arrowhead's offsets must be scaled by the
    // box here. Both strokes run back from the tip towards the arc.
    const qreal dx = (left ? 1 : -1) * 0.14 * c.box().width();
    p.drawLine(tip, tip + QPointF(dx, -0.1 * c.box().height()));
    p.drawLine(tip, tip + QPointF(dx, 0.12 * c.box().height()));
}

} // namespace

void paintProfileGlyph(QPainter &p, ProfileGlyph glyph, const QRectF &b, const QColor &color)
{
    // The floor keeps small glyphs visible: a 20 px box gives 1.8, while a 12 px box would give
    // 1.08 and is raised to 1.2.
    const qreal pen = std::max<qreal>(1.2, b.width() * kStroke);
    const GlyphCanvas c(p, b, color, pen, GlyphCanvas::Fit::wholeBox);
    switch (glyph) {
    case ProfileGlyph::pencil: {
        QPainterPath path;
        path.moveTo(c.at(0.18, 0.82));
        path.lineTo(c.at(0.22, 0.62));
        path.lineTo(c.at(0.66, 0.18));
        path.lineTo(c.at(0.82, 0.34));
        path.lineTo(c.at(0.38, 0.78));
        path.closeSubpath();
        p.drawPath(path);
        // Both ends lie on the long edges of the shaft, where x + y is 0.84 and 1.16; move them
        // together with the outline.
        p.drawLine(c.at(0.56, 0.28), c.at(0.72, 0.44));
        break;
    }
    case ProfileGlyph::camera: {
        p.drawRoundedRect(c.rect(0.1, 0.3, 0.8, 0.56), 0.1 * b.width(), 0.1 * b.width());
        p.drawLine(c.at(0.36, 0.3), c.at(0.42, 0.18));
        p.drawLine(c.at(0.42, 0.18), c.at(0.58, 0.18));
        p.drawLine(c.at(0.58, 0.18), c.at(0.64, 0.3));
        p.drawEllipse(c.rect(0.36, 0.42, 0.28, 0.28));
        break;
    }
    case ProfileGlyph::copy:
        p.drawRoundedRect(c.rect(0.34, 0.34, 0.52, 0.52), 0.08 * b.width(), 0.08 * b.width());
        // The rear sheet is left open and stops at 0.22, short of the front sheet's edge at 0.34,
        // so the two don't touch.
        p.drawPolyline(QList<QPointF>{c.at(0.22, 0.66), c.at(0.14, 0.66), c.at(0.14, 0.14), c.at(0.66, 0.14),
                                      c.at(0.66, 0.22)});
        break;
    case ProfileGlyph::shieldCheck: {
        QPainterPath s;
        s.moveTo(c.at(0.5, 0.08));
        s.lineTo(c.at(0.86, 0.22));
        s.cubicTo(c.at(0.86, 0.62), c.at(0.7, 0.82), c.at(0.5, 0.94));
        s.cubicTo(c.at(0.3, 0.82), c.at(0.14, 0.62), c.at(0.14, 0.22));
        s.closeSubpath();
        p.drawPath(s);
        p.drawPolyline(QList<QPointF>{c.at(0.34, 0.5), c.at(0.46, 0.62), c.at(0.68, 0.38)});
        break;
    }
    case ProfileGlyph::shop:
        p.drawPolyline(QList<QPointF>{c.at(0.1, 0.38), c.at(0.2, 0.14), c.at(0.8, 0.14), c.at(0.9, 0.38),
                                      c.at(0.1, 0.38)});
        p.drawRect(c.rect(0.18, 0.38, 0.64, 0.5));
        p.drawRect(c.rect(0.42, 0.6, 0.16, 0.28));
        break;
    case ProfileGlyph::person:
        person(p, b, color, pen);
        break;
    case ProfileGlyph::wallet:
        p.drawRoundedRect(c.rect(0.1, 0.22, 0.8, 0.62), 0.1 * b.width(), 0.1 * b.width());
        p.drawRoundedRect(c.rect(0.56, 0.42, 0.34, 0.22), 0.05 * b.width(), 0.05 * b.width());
        p.drawLine(c.at(0.2, 0.22), c.at(0.66, 0.1));
        break;
    case ProfileGlyph::dots: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal r = 0.09 * b.width();
        for (qreal x : {0.22, 0.5, 0.78})
            p.drawEllipse(c.at(x, 0.5), r, r);
        break;
    }
    case ProfileGlyph::group: {
        person(p, c.rect(0.0, 0.12, 0.66, 0.8), color, pen);
        // This arc spans 260 degrees from 300 to 200, open at the lower left, where the front
        // figure stands.
        p.drawArc(c.rect(0.52, 0.14, 0.3, 0.3), 300 * 16, 260 * 16);
        p.drawArc(c.rect(0.56, 0.5, 0.4, 0.5), 0, 90 * 16);
        break;
    }
    case ProfileGlyph::people:
        // The two boxes overlap and reach 0.06 past the glyph, but each figure is inset by 0.14 of
        // its box: the bodies span about 0.03 to 0.49 and 0.51 to 0.97.
        person(p, c.rect(-0.06, 0.1, 0.64, 0.8), color, pen);
        person(p, c.rect(0.42, 0.1, 0.64, 0.8), color, pen);
        break;
    case ProfileGlyph::rotateLeft:
        rotate(p, c, true);
        break;
    case ProfileGlyph::rotateRight:
        rotate(p, c, false);
        break;
    }
}

ProfileGlyphView::ProfileGlyphView(ProfileGlyph glyph, QColor color, int size, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_color(color)
{
    setFixedSize(size, size);
}

void ProfileGlyphView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintProfileGlyph(p, m_glyph, QRectF(rect()), m_color);
}
