#pragma once

// A plain-text label on a filled box with round corners, painted: a style sheet's radius of
// more than half the label's height is dropped by Qt, which leaves the box square.

#include <QColor>
#include <QLabel>

class RoundedBoxLabel : public QLabel {
    Q_OBJECT
public:
    // The radius is kept as given; a box lower than twice the radius gets round ends.
    RoundedBoxLabel(QColor fill, qreal radius, QWidget *parent = nullptr);

    QColor fill() const { return m_fill; }
    qreal radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    qreal m_radius;
};
