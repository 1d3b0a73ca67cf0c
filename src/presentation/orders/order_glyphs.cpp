#include "presentation/orders/order_glyphs.h"

#include "ui/glyph_canvas.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kStroke = 0.085; // of the box size

} // namespace

void paintOrderGlyph(QPainter &p, OrderGlyph glyph, const QRectF &box, const QColor &color)
{
    const qreal s = GlyphCanvas::sideOf(box);
    const GlyphCanvas canvas(p, box, color, std::max(1.0, s * kStroke));
    const auto at = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    switch (glyph) {
    case OrderGlyph::play: {
        QPainterPath path(at(0.32, 0.2));
        path.lineTo(at(0.8, 0.5));
        path.lineTo(at(0.32, 0.8));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case OrderGlyph::assignment:
        p.drawRoundedRect(QRectF(at(0.2, 0.18), at(0.8, 0.9)), s * 0.06, s * 0.06);
        p.drawRect(QRectF(at(0.38, 0.1), at(0.62, 0.24)));
        p.drawLine(at(0.33, 0.45), at(0.67, 0.45));
        p.drawLine(at(0.33, 0.62), at(0.67, 0.62));
        p.drawLine(at(0.33, 0.77), at(0.55, 0.77));
        break;
    case OrderGlyph::cached: {
        const QRectF ring(at(0.2, 0.2), at(0.8, 0.8));
        p.drawArc(ring, 30 * 16, 150 * 16);
        p.drawArc(ring, 210 * 16, 150 * 16);
        p.drawLine(at(0.76, 0.22), at(0.76, 0.38));
        p.drawLine(at(0.76, 0.38), at(0.6, 0.36));
        p.drawLine(at(0.24, 0.78), at(0.24, 0.62));
        p.drawLine(at(0.24, 0.62), at(0.4, 0.64));
        break;
    }
    case OrderGlyph::shield:
    case OrderGlyph::shieldCheck: {
        QPainterPath path(at(0.5, 0.1));
        path.lineTo(at(0.82, 0.22));
        path.cubicTo(at(0.82, 0.55), at(0.7, 0.78), at(0.5, 0.9));
        path.cubicTo(at(0.3, 0.78), at(0.18, 0.55), at(0.18, 0.22));
        path.closeSubpath();
        p.drawPath(path);
        if (glyph == OrderGlyph::shieldCheck) {
            p.drawLine(at(0.36, 0.5), at(0.47, 0.61));
            p.drawLine(at(0.47, 0.61), at(0.66, 0.41));
        }
        break;
    }
    case OrderGlyph::wallet:
        p.drawRoundedRect(QRectF(at(0.12, 0.26), at(0.88, 0.82)), s * 0.08, s * 0.08);
        p.drawRect(QRectF(at(0.58, 0.44), at(0.88, 0.64)));
        p.drawLine(at(0.2, 0.26), at(0.66, 0.14));
        break;
    case OrderGlyph::check:
        p.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        p.drawLine(at(0.32, 0.52), at(0.45, 0.65));
        p.drawLine(at(0.45, 0.65), at(0.7, 0.38));
        break;
    case OrderGlyph::warning: {
        QPainterPath path(at(0.5, 0.12));
        path.lineTo(at(0.9, 0.84));
        path.lineTo(at(0.1, 0.84));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(0.5, 0.4), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.72));
        break;
    }
    case OrderGlyph::yenCircle:
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        p.drawLine(at(0.36, 0.3), at(0.5, 0.48));
        p.drawLine(at(0.64, 0.3), at(0.5, 0.48));
        p.drawLine(at(0.5, 0.48), at(0.5, 0.74));
        p.drawLine(at(0.38, 0.52), at(0.62, 0.52));
        p.drawLine(at(0.38, 0.63), at(0.62, 0.63));
        break;
    case OrderGlyph::hourglass:
        p.drawLine(at(0.26, 0.12), at(0.74, 0.12));
        p.drawLine(at(0.26, 0.88), at(0.74, 0.88));
        p.drawLine(at(0.32, 0.12), at(0.68, 0.88));
        p.drawLine(at(0.68, 0.12), at(0.32, 0.88));
        break;
    case OrderGlyph::arrowDownCircle:
        p.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        p.drawLine(at(0.34, 0.44), at(0.5, 0.6));
        p.drawLine(at(0.5, 0.6), at(0.66, 0.44));
        break;
    case OrderGlyph::errorCircle:
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        p.drawLine(at(0.5, 0.28), at(0.5, 0.56));
        p.drawPoint(at(0.5, 0.72));
        break;
    }
}

OrderGlyphView::OrderGlyphView(OrderGlyph glyph, QColor color, int size, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_color(std::move(color))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OrderGlyphView::setColor(QColor color)
{
    m_color = std::move(color);
    update();
}

void OrderGlyphView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintOrderGlyph(p, m_glyph, QRectF(rect()), m_color);
}
