#pragma once

// The outlined line icons of the order headers, drawn with QPainter in any colour.

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

enum class OrderGlyph {
    play, assignment, cached, shield, wallet, check, warning, yenCircle, shieldCheck, hourglass, arrowDownCircle,
    errorCircle
};

void paintOrderGlyph(QPainter &p, OrderGlyph glyph, const QRectF &box, const QColor &color);

class OrderGlyphView : public QWidget {
public:
    OrderGlyphView(OrderGlyph glyph, QColor color, int size, QWidget *parent = nullptr);
    void setColor(QColor color);
    OrderGlyph glyph() const { return m_glyph; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    OrderGlyph m_glyph;
    QColor m_color;
};
