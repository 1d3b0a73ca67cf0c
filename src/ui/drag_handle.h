#pragma once

// The strip along a pane's right edge that the user drags to widen or narrow the pane: a 1 px
// line at its right side on a fill (transparent lets what lies under it show), and the
// left-right resize cursor. It reports the pointer's global x at the start of a drag with the
// left button and at each move of it.

#include <QColor>
#include <QWidget>

#include <functional>

class DragHandle : public QWidget {
public:
    DragHandle(int width, QColor line, QColor fill, QWidget *parent = nullptr);

    std::function<void(int globalX)> onDragStart;
    std::function<void(int globalX)> onDragMove;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *ev) override;
    void mouseMoveEvent(QMouseEvent *ev) override;

private:
    QColor m_line;
    QColor m_fill;
};
