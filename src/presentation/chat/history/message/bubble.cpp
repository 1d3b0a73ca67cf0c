#include "presentation/chat/history/message/bubble.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/message_rows.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

Bubble::Bubble(bool own, bool highlighted, QWidget *content, QWidget *parent)
    : QWidget(parent), m_own(own), m_highlighted(highlighted)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(message_rows::kBubblePadX, message_rows::kBubblePadY, message_rows::kBubblePadX,
                          message_rows::kBubblePadY);
    content->setParent(this);
    l->addWidget(content);
    m_content = content;
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

void Bubble::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    delete m_content;
    content->setParent(this);
    layout()->addWidget(content);
    m_content = content;
}

void Bubble::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

// A rounded rectangle with a square top corner on the owner's side, drawn as one outline:
// uniting a rectangle with a rounded one costs more than painting it.
QPainterPath Bubble::outline(const QRectF &r, bool own)
{
    const qreal rad = std::min<qreal>(history_style::kBubbleRadius, std::min(r.width(), r.height()) / 2);
    const qreal d = 2 * rad;
    const qreal l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    QPainterPath path;
    if (own) {
        path.moveTo(l + rad, t);
        path.lineTo(rr, t);
    } else {
        path.moveTo(l, t);
        path.lineTo(rr - rad, t);
        path.arcTo(QRectF(rr - d, t, d, d), 90, -90);
    }
    path.lineTo(rr, b - rad);
    path.arcTo(QRectF(rr - d, b - d, d, d), 0, -90);
    path.lineTo(l + rad, b);
    path.arcTo(QRectF(l, b - d, d, d), 270, -90);
    if (own) {
        path.lineTo(l, t + rad);
        path.arcTo(QRectF(l, t, d, d), 180, -90);
    }
    path.closeSubpath();
    return path;
}

void Bubble::paintEvent(QPaintEvent *)
{
    // Rasterising the antialiased outline costs more than the text inside; while
    // scrolling, a bubble is painted many times at one size and look.
    const qreal dpr = devicePixelRatioF();
    const int look = (m_own ? 1 : 0) | (m_highlighted ? 2 : 0);
    if (m_shape.isNull() || m_shapeSize != size() || m_shapeLook != look || m_shape.devicePixelRatio() != dpr) {
        m_shape = QPixmap(size() * dpr);
        m_shape.setDevicePixelRatio(dpr);
        m_shape.fill(Qt::transparent);
        QPainter p(&m_shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::argb(history_style::kBubbleBorder), 1));
        p.setBrush(theme::argb(m_highlighted ? history_style::kHighlightBubble
                                             : (m_own ? history_style::kOwnBubble : history_style::kOtherBubble)));
        p.drawPath(outline(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_own));
        m_shapeSize = size();
        m_shapeLook = look;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_shape);
}

void BubbleColumn::contextMenuEvent(QContextMenuEvent *e)
{
    if (m_onMenu)
        m_onMenu(e->globalPos());
    e->accept();
}
