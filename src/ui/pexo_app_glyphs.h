#pragma once

// The client's line glyphs, drawn with QPainter so they scale and take any colour.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QWidget>

class QPainter;

enum class Glyph {
    phone, lock, shield, eye, eyeOff, arrowRight, gamepad, piggyBank, info, blocked, logout, check,
    chatBubble, people, clock, speaker, gear, lockedAccount
};

void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color);
QIcon glyphIcon(Glyph glyph, const QColor &color, int size);

// A fixed-size widget that shows one glyph.
class GlyphView : public QWidget {
public:
    GlyphView(Glyph glyph, QColor color, int size, QWidget *parent = nullptr);
    void setGlyph(Glyph glyph);
    void setColor(QColor color);
    Glyph glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Glyph m_glyph;
    QColor m_color;
};
