#include "presentation/chat/history/message/bubble.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/message_rows.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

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

QPixmap Bubble::paintedShape(QSize size, bool own, bool highlighted, qreal dpr)
{
    QPixmap shape(size * dpr);
    shape.setDevicePixelRatio(dpr);
    shape.fill(Qt::transparent);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::argb(history_style::kBubbleBorder), 1));
    p.setBrush(theme::argb(highlighted ? history_style::kHighlightBubble
                                       : (own ? history_style::kOwnBubble : history_style::kOtherBubble)));
    p.drawPath(outline(QRectF(QPoint(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), own));
    return shape;
}

void Bubble::paintShape(QPainter &p, QSize size, bool own, bool highlighted)
{
    // Away from the corners every column and every row of the outline is the same, so the
    // shape is a small one rasterised once and drawn in nine pieces, its middle column and row
    // stretched. The corners' radius follows from the smaller side, which the small one keeps.
    const int w = size.width(), h = size.height();
    const qreal rad = std::min<qreal>(history_style::kBubbleRadius, std::min(w - 1, h - 1) / 2.0);
    const int edge = int(std::ceil(std::max<qreal>(rad, 0))) + 2;
    const int small = 2 * edge + 1;
    const QSize templateSize(std::min(w, small), std::min(h, small));
    static QHash<quint64, QImage> templates;
    const quint64 key = (quint64(templateSize.width()) << 32) | (quint64(templateSize.height()) << 2) | (own ? 1 : 0) |
                        (highlighted ? 2 : 0);
    auto it = templates.constFind(key);
    if (it == templates.constEnd()) {
        if (templates.size() >= kShapeTemplateLimit)
            templates.clear();
        it = templates.insert(key, paintedShape(templateSize, own, highlighted, 1.0)
                                       .toImage()
                                       .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    const QImage t = *it;
    // The pieces along one side: (start, length) drawn from (start, length) of the small one.
    struct Piece {
        int at, length, from, fromLength;
    };
    const auto pieces = [edge](int n, int tn) {
        std::vector<Piece> v;
        if (tn == n)
            v.push_back({0, n, 0, n});
        else
            v = {{0, edge, 0, edge}, {edge, n - 2 * edge, edge, 1}, {n - edge, edge, tn - edge, edge}};
        return v;
    };
    for (const Piece &row : pieces(h, t.height()))
        for (const Piece &col : pieces(w, t.width()))
            p.drawImage(QRect(col.at, row.at, col.length, row.length), t, QRect(col.from, row.from, col.fromLength, row.fromLength));
}

void Bubble::paintEvent(QPaintEvent *)
{
    // Rasterising the antialiased outline costs more than the text inside; while
    // scrolling, a bubble is painted many times at one size and look.
    const qreal dpr = devicePixelRatioF();
    const int look = (m_own ? 1 : 0) | (m_highlighted ? 2 : 0);
    QPainter p(this);
    if (dpr == 1.0 && std::min(width(), height()) >= kStretchedShapeMin) {
        paintShape(p, size(), m_own, m_highlighted);
        return;
    }
    if (m_shape.isNull() || m_shapeSize != size() || m_shapeLook != look || m_shape.devicePixelRatio() != dpr) {
        m_shape = paintedShape(size(), m_own, m_highlighted, dpr);
        m_shapeSize = size();
        m_shapeLook = look;
    }
    p.drawPixmap(0, 0, m_shape);
}

void BubbleColumn::contextMenuEvent(QContextMenuEvent *e)
{
    if (m_onMenu)
        m_onMenu(mapToGlobal(e->pos())); // the window's own mapping, as the menu maps it back
    e->accept();
}
