#include "presentation/profile/profile_glyphs.h"

#include "ui/glyph_canvas.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kStroke = 0.09; // of the box side

QPointF at(const QRectF &b, qreal x, qreal y)
{
    return QPointF(b.left() + x * b.width(), b.top() + y * b.height());
}

QRectF box(const QRectF &b, qreal x, qreal y, qreal w, qreal h)
{
    return QRectF(b.left() + x * b.width(), b.top() + y * b.height(), w * b.width(), h * b.height());
}

void person(QPainter &p, const QRectF &b)
{
    p.drawEllipse(box(b, 0.32, 0.1, 0.36, 0.36));
    QPainterPath body;
    body.moveTo(at(b, 0.14, 0.92));
    body.cubicTo(at(b, 0.14, 0.58), at(b, 0.86, 0.58), at(b, 0.86, 0.92));
    p.drawPath(body);
}

void rotate(QPainter &p, const QRectF &b, bool left)
{
    const QRectF arc = box(b, 0.18, 0.2, 0.64, 0.64);
    p.drawArc(arc, left ? 100 * 16 : 80 * 16, left ? -280 * 16 : 280 * 16);
    const QPointF tip = left ? at(b, 0.38, 0.21) : at(b, 0.62, 0.21);
    const qreal dx = (left ? 1 : -1) * 0.14 * b.width();
    p.drawLine(tip, tip + QPointF(dx, -0.1 * b.height()));
    p.drawLine(tip, tip + QPointF(dx, 0.12 * b.height()));
}

} // namespace

void paintProfileGlyph(QPainter &p, ProfileGlyph glyph, const QRectF &b, const QColor &color)
{
    const GlyphCanvas canvas(p, b, color, std::max<qreal>(1.2, b.width() * kStroke), GlyphCanvas::Fit::wholeBox);
    switch (glyph) {
    case ProfileGlyph::pencil: {
        QPainterPath path;
        path.moveTo(at(b, 0.18, 0.82));
        path.lineTo(at(b, 0.22, 0.62));
        path.lineTo(at(b, 0.66, 0.18));
        path.lineTo(at(b, 0.82, 0.34));
        path.lineTo(at(b, 0.38, 0.78));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(b, 0.56, 0.28), at(b, 0.72, 0.44));
        break;
    }
    case ProfileGlyph::camera: {
        p.drawRoundedRect(box(b, 0.1, 0.3, 0.8, 0.56), 0.1 * b.width(), 0.1 * b.width());
        p.drawLine(at(b, 0.36, 0.3), at(b, 0.42, 0.18));
        p.drawLine(at(b, 0.42, 0.18), at(b, 0.58, 0.18));
        p.drawLine(at(b, 0.58, 0.18), at(b, 0.64, 0.3));
        p.drawEllipse(box(b, 0.36, 0.42, 0.28, 0.28));
        break;
    }
    case ProfileGlyph::copy:
        p.drawRoundedRect(box(b, 0.34, 0.34, 0.52, 0.52), 0.08 * b.width(), 0.08 * b.width());
        p.drawPolyline(QList<QPointF>{at(b, 0.22, 0.66), at(b, 0.14, 0.66), at(b, 0.14, 0.14), at(b, 0.66, 0.14),
                                      at(b, 0.66, 0.22)});
        break;
    case ProfileGlyph::shieldCheck: {
        QPainterPath s;
        s.moveTo(at(b, 0.5, 0.08));
        s.lineTo(at(b, 0.86, 0.22));
        s.cubicTo(at(b, 0.86, 0.62), at(b, 0.7, 0.82), at(b, 0.5, 0.94));
        s.cubicTo(at(b, 0.3, 0.82), at(b, 0.14, 0.62), at(b, 0.14, 0.22));
        s.closeSubpath();
        p.drawPath(s);
        p.drawPolyline(QList<QPointF>{at(b, 0.34, 0.5), at(b, 0.46, 0.62), at(b, 0.68, 0.38)});
        break;
    }
    case ProfileGlyph::shop:
        p.drawPolyline(QList<QPointF>{at(b, 0.1, 0.38), at(b, 0.2, 0.14), at(b, 0.8, 0.14), at(b, 0.9, 0.38),
                                      at(b, 0.1, 0.38)});
        p.drawRect(box(b, 0.18, 0.38, 0.64, 0.5));
        p.drawRect(box(b, 0.42, 0.6, 0.16, 0.28));
        break;
    case ProfileGlyph::person:
        person(p, b);
        break;
    case ProfileGlyph::wallet:
        p.drawRoundedRect(box(b, 0.1, 0.22, 0.8, 0.62), 0.1 * b.width(), 0.1 * b.width());
        p.drawRoundedRect(box(b, 0.56, 0.42, 0.34, 0.22), 0.05 * b.width(), 0.05 * b.width());
        p.drawLine(at(b, 0.2, 0.22), at(b, 0.66, 0.1));
        break;
    case ProfileGlyph::dots: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal r = 0.09 * b.width();
        for (qreal x : {0.22, 0.5, 0.78})
            p.drawEllipse(at(b, x, 0.5), r, r);
        break;
    }
    case ProfileGlyph::group: {
        person(p, box(b, 0.0, 0.12, 0.66, 0.8));
        p.drawArc(box(b, 0.52, 0.14, 0.3, 0.3), 300 * 16, 260 * 16);
        p.drawArc(box(b, 0.56, 0.5, 0.4, 0.5), 0, 90 * 16);
        break;
    }
    case ProfileGlyph::people:
        person(p, box(b, -0.06, 0.1, 0.64, 0.8));
        person(p, box(b, 0.42, 0.1, 0.64, 0.8));
        break;
    case ProfileGlyph::rotateLeft:
        rotate(p, b, true);
        break;
    case ProfileGlyph::rotateRight:
        rotate(p, b, false);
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
