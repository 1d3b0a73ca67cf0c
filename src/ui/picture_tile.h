#pragma once

// A picked picture shown as a tile: cut to fill it, its corners rounded, on a fill while the
// picture is not there yet, with an optional hairline round it.

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <optional>

class PictureTile : public QWidget {
public:
    PictureTile(int side, qreal radius, QColor fill, QWidget *parent = nullptr);
    void setPicture(QPixmap picture);
    void setBorder(QColor color);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal m_radius;
    QColor m_fill;
    std::optional<QColor> m_border;
    QPixmap m_picture;
};
