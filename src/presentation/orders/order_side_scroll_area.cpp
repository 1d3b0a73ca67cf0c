/*
 * Scrolls an order header's middle part sideways and lays a fade over each edge that hides
 * content. Wheel turns move the horizontal bar; its value and range signals, like a resize, lead
 * to placeFades, which positions the two strips and shows or hides them. Changes in the content's
 * own size go to the outer layout through the event filter and sizeHint.
 */
#include "presentation/orders/order_side_scroll_area.h"

#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
constexpr int kEdgeFadeWidth = 24;
constexpr int kWheelPixelsPerNotch = 40;
} // namespace

// A strip over one edge that fades the content into the header's tint, so a figure or the
// remark link cut by the edge reads as "scroll for more".
class OrderEdgeFade : public QWidget {
public:
    OrderEdgeFade(Qt::Edge edge, QWidget *parent) : QWidget(parent), m_edge(edge)
    {
        // The strip lies over the content, so clicks have to pass through it to what is below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedWidth(kEdgeFadeWidth);
        hide();
    }
    void setColor(const QColor &c) { m_color = c; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const bool right = m_edge == Qt::RightEdge;
        // The gradient runs from the inner side to the outer edge and is solid from 80 percent on:
        // of 24 pixels, about 19 fade and the last 5 are plain tint.
        QLinearGradient g(right ? 0 : width(), 0, right ? width() : 0, 0);
        QColor clear = m_color;
        clear.setAlpha(0);
        g.setColorAt(0, clear);
        g.setColorAt(0.8, m_color);
        g.setColorAt(1, m_color);
        p.fillRect(rect(), g);
    }

private:
    Qt::Edge m_edge;
    QColor m_color;
};

OrderSideScrollArea::OrderSideScrollArea(QWidget *parent) : QScrollArea(parent)
{
    m_left = new OrderEdgeFade(Qt::LeftEdge, this);
    m_right = new OrderEdgeFade(Qt::RightEdge, this);
    QScrollBar *bar = horizontalScrollBar();
    // Scrolling changes the value, while growing content or a resize changes the range; either can
    // cut or uncover an edge.
    connect(bar, &QScrollBar::valueChanged, this, [this] { placeFades(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { placeFades(); });
}

void OrderSideScrollArea::setFadeColor(const QColor &c)
{
    m_left->setColor(c);
    m_right->setColor(c);
}

QSize OrderSideScrollArea::sizeHint() const
{
    const QSize base = QScrollArea::sizeHint();
    if (const QWidget *w = widget())
        return QSize(w->sizeHint().width() + 2 * frameWidth(), base.height());
    return base;
}

// QScrollArea installs itself as a filter on its widget, which is how the content's layout
// requests arrive here. updateGeometry makes the outer layout ask for sizeHint again.
bool OrderSideScrollArea::eventFilter(QObject *watched, QEvent *e)
{
    // The content grew or shrank (a countdown's text, a changed figure).
    if (watched == widget() && e->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, e);
}

void OrderSideScrollArea::resizeEvent(QResizeEvent *e)
{
    QScrollArea::resizeEvent(e);
    placeFades();
}

void OrderSideScrollArea::wheelEvent(QWheelEvent *e)
{
    const QPoint d = e->angleDelta();
    const int delta = d.x() != 0 ? d.x() : d.y();
    QScrollBar *bar = horizontalScrollBar();
    // With nothing to scroll the event is ignored, so a parent can use the wheel.
    if (delta == 0 || bar->maximum() == 0) {
        e->ignore();
        return;
    }
    // One notch is 120 units: a delta of -120 moves the content on by 40 pixels, and the bar
    // clamps the result to its range.
    bar->setValue(bar->value() - delta * kWheelPixelsPerNotch / 120);
    e->accept();
}

void OrderSideScrollArea::placeFades()
{
    const QRect vp = viewport()->geometry();
    const QScrollBar *bar = horizontalScrollBar();
    m_left->setGeometry(vp.left(), vp.top(), kEdgeFadeWidth, vp.height());
    // QRect::right is the last column inside, hence the 1: a viewport from 0 to 299 puts the strip
    // at 276.
    m_right->setGeometry(vp.right() + 1 - kEdgeFadeWidth, vp.top(), kEdgeFadeWidth, vp.height());
    m_left->setVisible(bar->value() > bar->minimum());
    m_right->setVisible(bar->value() < bar->maximum());
    m_left->raise();
    m_right->raise();
}
