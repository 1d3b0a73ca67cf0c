/*
 * A thin strip that draws a line across its middle and reports vertical drags through two
 * callbacks. The press stores the start position that later moves are measured from.
 */
#include "presentation/chat/composer/composer_resize_handle.h"

#include "presentation/chat/composer/composer_style.h"

#include <QMouseEvent>
#include <QPainter>

using namespace composer_style::bar;

ComposerResizeHandle::ComposerResizeHandle(std::function<void()> onPress, std::function<void(double)> onDrag, QWidget *parent)
    : QWidget(parent), m_onPress(std::move(onPress)), m_onDrag(std::move(onDrag))
{
    setFixedHeight(kHandleHeight);
    setCursor(Qt::SizeVerCursor);
}

void ComposerResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(0, height() / 2, width(), 1, QColor::fromRgba(kLine));
}

void ComposerResizeHandle::mousePressEvent(QMouseEvent *e)
{
    m_startY = e->globalPosition().y();
    if (m_onPress)
        m_onPress();
}

void ComposerResizeHandle::mouseMoveEvent(QMouseEvent *e)
{
    // The total since the press, not a step: pressed at 500 and now at 460 gives 40. Global
    // coordinates hold even when the handle itself moves.
    if ((e->buttons() & Qt::LeftButton) && m_onDrag)
        m_onDrag(m_startY - e->globalPosition().y());
}
