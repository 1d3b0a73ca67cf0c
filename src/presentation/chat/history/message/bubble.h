#pragma once

// The bubble behind a content view (one square top corner on the owner's side) and the column
// of a bubble row, in which a right click anywhere opens the message menu.

#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <functional>

class Bubble : public QWidget {
public:
    Bubble(bool own, bool highlighted, QWidget *content, QWidget *parent);
    QWidget *content() const { return m_content; }
    void setContent(QWidget *content);
    void setHighlighted(bool highlighted);
    static QPainterPath outline(const QRectF &r, bool own);
    // The bubble's shape painted at a size (device-independent pixels at the ratio).
    static QPixmap paintedShape(QSize size, bool own, bool highlighted, qreal dpr);
    // The same shape at a ratio of 1, drawn from a small painted one.
    static void paintShape(QPainter &p, QSize size, bool own, bool highlighted);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    static constexpr int kShapeTemplateLimit = 64;
    // Thinner shapes are painted whole: there the rasteriser's outline is not the same along a side.
    static constexpr int kStretchedShapeMin = 8;
    bool m_own, m_highlighted;
    QPixmap m_shape;
    QSize m_shapeSize;
    int m_shapeLook = -1;
    QWidget *m_content = nullptr;
};

class BubbleColumn : public QWidget {
public:
    BubbleColumn(std::function<void(QPoint)> onMenu, QWidget *parent) : QWidget(parent), m_onMenu(std::move(onMenu)) {}

protected:
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    std::function<void(QPoint)> m_onMenu;
};
