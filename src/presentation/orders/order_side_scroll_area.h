#pragma once

// The middle part of an order header: scrolls sideways without a bar of its own (it would
// take the row's height); the wheel moves it, and a fade over a cut edge says there is more.

#include <QScrollArea>

class OrderEdgeFade;

class OrderSideScrollArea : public QScrollArea {
public:
    explicit OrderSideScrollArea(QWidget *parent);
    // The header's tint the content fades into.
    void setFadeColor(const QColor &c);
    // As wide as its content: where the row has room, what follows stays beside the figures.
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    void placeFades();

    OrderEdgeFade *m_left;
    OrderEdgeFade *m_right;
};
