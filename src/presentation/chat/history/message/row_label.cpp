/*
 * Draws short plain-text labels from a kept text layout, and falls back to QLabel's painting when
 * a label uses a feature the short path does not cover. The filled variant paints its rounded box
 * first and then lets the base class draw the text over it. Text colour travels through the
 * palette, which both drawing paths read.
 */
#include "presentation/chat/history/message/row_label.h"

#include "presentation/chat/history/history_style.h"

#include <QPainter>
#include <QStyle>

RowLabel::RowLabel(const QString &text, int pixelSize, quint32 colour, QWidget *parent, int weight) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(theme::font(pixelSize, weight));
    setTextColour(theme::argb(colour));
}

void RowLabel::setTextColour(QColor colour)
{
    // Both roles: a label draws with Text where its parent's background role is Base.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    setPalette(p);
}

void RowLabel::paintEvent(QPaintEvent *e)
{
    // What QLabel's paint does for such a label: its contents rect, its alignment, the
    // foreground role's brush; anything else (a frame, margins, wrapping, selection, a
    // disabled look, mnemonic marks, other text) takes QLabel's own paint.
    const QString &shown = text();
    if (textFormat() != Qt::PlainText || wordWrap() || margin() != 0 || indent() > 0 || frameWidth() != 0 || !isEnabled()
        || (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))
        || !ShapedText::drawsAsDrawText(shown)) {
        QLabel::paintEvent(e);
        return;
    }
    if (shown.isEmpty())
        return;
    QPainter p(this);
    p.setPen(QPen(palette().brush(foregroundRole()), p.pen().widthF()));
    // Resolved as left-to-right, so a left-aligned text stays left under a right-to-left layout
    // too.
    const auto align = Qt::Alignment(QStyle::visualAlignment(Qt::LeftToRight, alignment()));
    m_shaped.draw(p, contentsRect(), align, font(), shown);
}

FilledLabel::FilledLabel(const QString &text, const Look &look, QWidget *parent)
    : RowLabel(text, look.pixelSize, look.text, parent), m_fill(theme::argb(look.fill)),
      m_border(look.border ? theme::argb(look.border) : QColor()), m_radius(look.radius)
{
    const int line = m_border.isValid() ? 1 : 0;
    // Padding goes into the contents margins, not setMargin: a nonzero margin() would send
    // RowLabel::paintEvent to QLabel's paint. A border adds its own pixel, so padLeft 12 becomes
    // 13 with one and stays 12 without.
    setContentsMargins(look.padLeft + line, look.padY + line, look.padRight + line, look.padY + line);
}

FilledLabel *FilledLabel::badge(const QString &text, quint32 fill, QWidget *parent)
{
    using namespace history_style;
    return new FilledLabel(text,
                           {.pixelSize = kBadgeFont, .text = kBadgeText, .fill = fill, .border = kBadgeBorder,
                            .radius = kBadgeRadius, .padLeft = kBadgePadX, .padRight = kBadgePadX, .padY = kBadgePadY},
                           parent);
}

void FilledLabel::setFill(QColor fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

void FilledLabel::paintEvent(QPaintEvent *e)
{
    {
        // This painter lives in its own block because the base class opens another on the same
        // widget, and a widget can have just one active painter at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_border.isValid()) {
            p.setPen(QPen(m_border, 1));
            p.setBrush(m_fill);
            // A 1 pixel pen is centred on its path, so the path is moved in by half a pixel to
            // keep the outline inside the widget. The radius shrinks by the same half, which
            // leaves the outer edge with m_radius.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5, m_radius - 0.5);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(m_fill);
            p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        }
    }
    RowLabel::paintEvent(e);
}

#include "moc_row_label.cpp"
