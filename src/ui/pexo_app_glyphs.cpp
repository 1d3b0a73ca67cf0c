/*
 * Draws the app's line icons from strokes and curves, so they stay sharp at any size. Shapes are
 * given in fractions of a square's side, and paintGlyph scales them to the box it is handed.
 * glyphIcon and GlyphView are two ways to that one function: the first renders into a pixmap once,
 * the second paints again whenever its glyph or colour changes.
 */
#include "ui/pexo_app_glyphs.h"

#include "ui/glyph_canvas.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color)
{
    const qreal s = GlyphCanvas::sideOf(box);
    // The line width follows the side, 0.08 * 20 = 1.6, but below a side of 15 it stays at 1.2 so
    // that small icons do not fade.
    const GlyphCanvas canvas(p, box, color, std::max<qreal>(1.2, s * 0.08));
    const auto P = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    const auto R = [&canvas](qreal x, qreal y, qreal w, qreal h) { return canvas.rect(x, y, w, h); };
    switch (glyph) {
    case Glyph::phone:
        p.drawRoundedRect(R(0.28, 0.1, 0.44, 0.8), s * 0.08, s * 0.08);
        p.drawLine(P(0.44, 0.78), P(0.56, 0.78));
        break;
    case Glyph::lock:
    case Glyph::lockedAccount:
        p.drawRoundedRect(R(0.2, 0.44, 0.6, 0.46), s * 0.07, s * 0.07);
        // The upper half of an ellipse whose middle lies at 0.12 + 0.5 / 2 = 0.37; the two lines
        // below carry its ends down to the body's top at 0.44.
        p.drawArc(R(0.32, 0.12, 0.36, 0.5), 0, 180 * 16);
        p.drawLine(P(0.32, 0.37), P(0.32, 0.44));
        p.drawLine(P(0.68, 0.37), P(0.68, 0.44));
        p.drawLine(P(0.5, 0.6), P(0.5, 0.72));
        break;
    case Glyph::shield: {
        QPainterPath path;
        path.moveTo(P(0.5, 0.1));
        path.lineTo(P(0.82, 0.22));
        path.cubicTo(P(0.82, 0.55), P(0.7, 0.78), P(0.5, 0.9));
        // Mirrors the right side about x = 0.5: 0.7 becomes 0.3 and 0.82 becomes 0.18.
        path.cubicTo(P(0.3, 0.78), P(0.18, 0.55), P(0.18, 0.22));
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({P(0.36, 0.5), P(0.47, 0.61), P(0.65, 0.42)}));
        break;
    }
    case Glyph::eye:
    case Glyph::eyeOff: {
        QPainterPath path;
        path.moveTo(P(0.08, 0.5));
        // The curve goes only halfway to its control point: the lid peaks at y = 0.3, and the
        // lower one reaches 0.7.
        path.quadTo(P(0.5, 0.1), P(0.92, 0.5));
        path.quadTo(P(0.5, 0.9), P(0.08, 0.5));
        p.drawPath(path);
        p.drawEllipse(P(0.5, 0.5), s * 0.12, s * 0.12);
        if (glyph == Glyph::eyeOff)
            p.drawLine(P(0.15, 0.15), P(0.85, 0.85));
        break;
    }
    case Glyph::arrowRight:
        p.drawLine(P(0.2, 0.5), P(0.8, 0.5));
        p.drawPolyline(QPolygonF({P(0.58, 0.28), P(0.8, 0.5), P(0.58, 0.72)}));
        break;
    case Glyph::gamepad:
        p.drawRoundedRect(R(0.08, 0.3, 0.84, 0.42), s * 0.2, s * 0.2);
        p.drawLine(P(0.22, 0.51), P(0.38, 0.51));
        p.drawLine(P(0.3, 0.43), P(0.3, 0.59));
        // Set after the outline is drawn, or the body would be filled along with the dots.
        p.setBrush(color);
        p.drawEllipse(P(0.66, 0.46), s * 0.03, s * 0.03);
        p.drawEllipse(P(0.75, 0.56), s * 0.03, s * 0.03);
        break;
    case Glyph::piggyBank:
        p.drawEllipse(R(0.14, 0.28, 0.68, 0.5));
        p.drawLine(P(0.3, 0.74), P(0.3, 0.88));
        p.drawLine(P(0.64, 0.74), P(0.64, 0.88));
        p.drawLine(P(0.82, 0.5), P(0.92, 0.46));
        p.drawLine(P(0.4, 0.36), P(0.56, 0.36));
        p.setBrush(color);
        p.drawEllipse(P(0.66, 0.46), s * 0.025, s * 0.025);
        break;
    case Glyph::info:
        p.drawEllipse(R(0.1, 0.1, 0.8, 0.8));
        p.drawLine(P(0.5, 0.45), P(0.5, 0.7));
        p.setBrush(color);
        p.drawEllipse(P(0.5, 0.32), s * 0.03, s * 0.03);
        break;
    case Glyph::blocked:
        p.drawEllipse(R(0.1, 0.1, 0.8, 0.8));
        p.drawLine(P(0.22, 0.78), P(0.78, 0.22));
        break;
    case Glyph::logout:
        p.drawPolyline(QPolygonF({P(0.45, 0.15), P(0.18, 0.15), P(0.18, 0.85), P(0.45, 0.85)}));
        p.drawLine(P(0.4, 0.5), P(0.88, 0.5));
        p.drawPolyline(QPolygonF({P(0.7, 0.32), P(0.88, 0.5), P(0.7, 0.68)}));
        break;
    case Glyph::check:
        p.drawPolyline(QPolygonF({P(0.2, 0.52), P(0.42, 0.72), P(0.8, 0.3)}));
        break;
    case Glyph::chatBubble: {
        QPainterPath path;
        path.addRoundedRect(R(0.1, 0.14, 0.8, 0.58), s * 0.14, s * 0.14);
        p.drawPath(path);
        // Starts and ends on the bubble's lower edge, 0.14 + 0.58 = 0.72.
        p.drawPolyline(QPolygonF({P(0.3, 0.72), P(0.26, 0.88), P(0.46, 0.72)}));
        p.setBrush(color);
        for (qreal x : {0.32, 0.5, 0.68})
            p.drawEllipse(P(x, 0.43), s * 0.035, s * 0.035);
        break;
    }
    case Glyph::people:
        p.drawEllipse(P(0.38, 0.32), s * 0.13, s * 0.13);
        p.drawArc(R(0.14, 0.52, 0.48, 0.5), 0, 180 * 16);
        // From six o'clock through three to twelve: only the right half of the second head shows,
        // as if it stood behind the first. The shoulder below is a quarter arc for the same
        // reason.
        p.drawArc(R(0.58, 0.16, 0.2, 0.26), -90 * 16, 180 * 16);
        p.drawArc(R(0.6, 0.54, 0.3, 0.44), 0, 90 * 16);
        break;
    case Glyph::clock:
        p.drawEllipse(R(0.1, 0.1, 0.8, 0.8));
        p.drawPolyline(QPolygonF({P(0.5, 0.26), P(0.5, 0.5), P(0.67, 0.6)}));
        break;
    case Glyph::speaker: {
        QPainterPath path;
        path.moveTo(P(0.14, 0.38));
        path.lineTo(P(0.3, 0.38));
        path.lineTo(P(0.5, 0.2));
        path.lineTo(P(0.5, 0.8));
        path.lineTo(P(0.3, 0.62));
        path.lineTo(P(0.14, 0.62));
        path.closeSubpath();
        p.drawPath(path);
        // Both waves span 60 degrees either side of three o'clock, centred on the speaker's middle
        // at y = 0.5.
        p.drawArc(R(0.5, 0.34, 0.2, 0.32), -60 * 16, 120 * 16);
        p.drawArc(R(0.5, 0.22, 0.36, 0.56), -60 * 16, 120 * 16);
        break;
    }
    case Glyph::gear: {
        const QPointF c = P(0.5, 0.5);
        for (int i = 0; i < 8; ++i) {
            // Eight teeth, 45 degrees apart, each from 0.3 to 0.42 of the side, just outside the
            // rim at 0.28.
            const qreal a = i * M_PI / 4;
            p.drawLine(QPointF(c.x() + std::cos(a) * s * 0.3, c.y() + std::sin(a) * s * 0.3),
                       QPointF(c.x() + std::cos(a) * s * 0.42, c.y() + std::sin(a) * s * 0.42));
        }
        p.drawEllipse(c, s * 0.28, s * 0.28);
        p.drawEllipse(c, s * 0.1, s * 0.1);
        break;
    }
    }
}

QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    // Twice the size for high-density screens: a 20 px icon is painted on 40 x 40 pixels.
    QPixmap pm(size * 2, size * 2);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and copied into the icon.
        QPainter p(&pm);
        paintGlyph(p, glyph, QRectF(0, 0, size * 2, size * 2), color);
    }
    // Set after painting: a painter opened on a pixmap with ratio 2 would scale the doubled box
    // once more and draw past the edges.
    pm.setDevicePixelRatio(2);
    return QIcon(pm);
}

GlyphView::GlyphView(Glyph glyph, QColor color, int size, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_color(color)
{
    setFixedSize(size, size);
    // Clicks go through to the widget beneath, so an icon inside a control does not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::setGlyph(Glyph glyph)
{
    m_glyph = glyph;
    update();
}

void GlyphView::setColor(QColor color)
{
    m_color = color;
    update();
}

void GlyphView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintGlyph(p, m_glyph, rect(), m_color);
}
