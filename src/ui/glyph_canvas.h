#pragma once

// The kit every glyph painter draws with: it saves the painter, turns antialiasing on, sets a
// round-capped line pen and no brush, and restores the painter when it goes. Points and boxes
// are given in fractions of the canvas: a square of the box's shorter side centred in it, or
// the box itself.

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include <algorithm>

class GlyphCanvas {
public:
    enum class Fit { centredSquare, wholeBox };

    // The side the pen width is usually derived from.
    static qreal sideOf(const QRectF &box) { return std::min(box.width(), box.height()); }

    GlyphCanvas(QPainter &p, const QRectF &box, const QColor &color, qreal penWidth, Fit fit = Fit::centredSquare)
        : m_p(p), m_box(fit == Fit::wholeBox ? box : centred(box))
    {
        m_p.save();
        m_p.setRenderHint(QPainter::Antialiasing);
        m_p.setPen(QPen(color, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        m_p.setBrush(Qt::NoBrush);
    }
    ~GlyphCanvas() { m_p.restore(); }
    GlyphCanvas(const GlyphCanvas &) = delete;
    GlyphCanvas &operator=(const GlyphCanvas &) = delete;

    const QRectF &box() const { return m_box; }
    QPointF at(qreal x, qreal y) const { return QPointF(m_box.left() + x * m_box.width(), m_box.top() + y * m_box.height()); }
    QRectF rect(qreal x, qreal y, qreal w, qreal h) const
    {
        return QRectF(at(x, y), QSizeF(w * m_box.width(), h * m_box.height()));
    }

private:
    static QRectF centred(const QRectF &box)
    {
        const qreal s = sideOf(box);
        return QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    }

    QPainter &m_p;
    QRectF m_box;
};
