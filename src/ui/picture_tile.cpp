/*
 * Keeps a fill, an optional border and a picture, and repaints when the picture or border changes.
 * One rounded path serves as fill shape, clip and outline, so the three layers share an edge.
 */
#include "ui/picture_tile.h"

#include <QPainter>
#include <QPainterPath>

PictureTile::PictureTile(int side, qreal radius, QColor fill, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(fill)
{
    setFixedSize(side, side);
}

void PictureTile::setPicture(QPixmap picture)
{
    m_picture = std::move(picture);
    update();
}

void PictureTile::setBorder(QColor color)
{
    m_border = color;
    update();
}

void PictureTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // Half a pixel in, so a hairline round it falls on whole pixels.
    clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    p.fillPath(clip, m_fill);
    if (!m_picture.isNull()) {
        p.save();
        p.setClipPath(clip);
        // Scaled to cover the tile, then centred: a 200 by 100 picture on a 50 tile becomes 100 by
        // 50 at x = -25, and the clip cuts 25 off each side.
        const QSize scaled = m_picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        p.drawPixmap(target, m_picture);
        p.restore();
    }
    if (m_border) {
        p.setPen(QPen(*m_border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(clip);
    }
}
