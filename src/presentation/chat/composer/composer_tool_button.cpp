#include "presentation/chat/composer/composer_tool_button.h"

#include "presentation/chat/composer/composer_style.h"

#include <QMouseEvent>
#include <QPainter>

using namespace composer_style::bar;

ComposerToolButton::ComposerToolButton(ComposerGlyph glyph, std::function<void()> onClick, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_onClick(std::move(onClick))
{
    setFixedSize(kToolButton, kToolButton);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ComposerToolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF icon((width() - kToolIcon) / 2.0, (height() - kToolIcon) / 2.0, kToolIcon, kToolIcon);
    paintComposerGlyph(p, m_glyph, icon, underMouse() ? QColor::fromRgba(kAccent) : QColor::fromRgba(kIconColor));
}

void ComposerToolButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->pos()) && m_onClick) {
        // A copy: the click may delete this button.
        auto cb = m_onClick;
        cb();
    }
}
