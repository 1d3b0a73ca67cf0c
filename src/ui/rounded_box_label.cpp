/*
 * Paints the rounded box first, then lets QLabel draw its text over it.
 */
#include "ui/rounded_box_label.h"

#include <QPainter>

#include <algorithm>

RoundedBoxLabel::RoundedBoxLabel(QColor fill, qreal radius, QWidget *parent)
    : QLabel(parent), m_fill(std::move(fill)), m_radius(radius)
{
    setTextFormat(Qt::PlainText);
}

void RoundedBoxLabel::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QLabel::paintEvent() opens its own on the same
        // widget.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        const qreal r = std::min({m_radius, width() / 2.0, height() / 2.0});
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    QLabel::paintEvent(event);
}
