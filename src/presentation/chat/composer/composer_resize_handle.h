#pragma once

// The grip above the composer's toolbar: dragging it up gives the text box more height.

#include <QWidget>

#include <functional>

class ComposerResizeHandle : public QWidget {
public:
    // `onDrag` gets how far the pointer went up since the press; `onPress` starts a drag.
    ComposerResizeHandle(std::function<void()> onPress, std::function<void(double up)> onDrag, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    std::function<void()> m_onPress;
    std::function<void(double)> m_onDrag;
    double m_startY = 0;
};
