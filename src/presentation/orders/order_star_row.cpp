/*
 * Paints five stars and turns a click's position into a star number. A click passes through
 * clickStar, which stores the value and reports it, while setValue stores and repaints without
 * reporting.
 */
#include "presentation/orders/order_star_row.h"

#include "presentation/orders/order_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

OrderStarRow::OrderStarRow(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

QSize OrderStarRow::sizeHint() const
{
    // Five stars of 20 and four gaps of 2 make 108 by 20.
    return {kStarSize * 5 + 2 * 4, kStarSize};
}

void OrderStarRow::setValue(int value)
{
    m_value = value;
    update();
}

void OrderStarRow::setInteractive(bool interactive)
{
    m_interactive = interactive;
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void OrderStarRow::clickStar(int k)
{
    if (!m_interactive || k < 1 || k > 5)
        return;
    // The value is stored before the report, so the callback already reads the new one from
    // value().
    setValue(k);
    if (m_onPick)
        m_onPick(k);
}

void OrderStarRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int k = 1; k <= 5; ++k) {
        const QPointF c((k - 1) * (kStarSize + 2) + kStarSize / 2.0, kStarSize / 2.0);
        QPainterPath star;
        // Ten points, 36 degrees apart from the top, alternate between radius 9.6 and 4, which
        // gives five tips and five notches.
        for (int i = 0; i < 10; ++i) {
            const qreal radius = (i % 2 == 0) ? kStarSize * 0.48 : kStarSize * 0.2;
            const qreal angle = qDegreesToRadians(-90.0 + i * 36.0);
            const QPointF pt(c.x() + radius * qCos(angle), c.y() + radius * qSin(angle));
            if (i == 0)
                star.moveTo(pt);
            else
                star.lineTo(pt);
        }
        star.closeSubpath();
        p.setBrush(theme::argb(k <= m_value ? order_style::kStarGold : order_style::kStarGrey));
        p.drawPath(star);
    }
}

void OrderStarRow::mouseReleaseEvent(QMouseEvent *e)
{
    // A star and the gap after it take 22 pixels: x 45 gives 45 / 22 = 2, so star 3. Positions
    // past the fifth star yield 6 or more, which clickStar drops.
    const int k = int(e->position().x()) / (kStarSize + 2) + 1;
    clickStar(k);
}
