#include "presentation/chat/composer/composer_tool_button.h"

#include "presentation/chat/composer/composer_style.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace composer_style::bar;

ComposerToolButton::ComposerToolButton(ComposerGlyph glyph, std::function<void()> onClick, QWidget *parent)
    : KeyControl(parent), m_glyph(glyph), m_onClick(std::move(onClick))
{
    setFixedSize(kToolButton, kToolButton);
    setCursor(Qt::PointingHandCursor);
    setFocusRing(kToolRingRadius);
}

bool ComposerToolButton::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Enter:
        // From here on the pointer's own moves decide: a list shown over a resting pointer
        // and closed by a click there leaves the toolkit believing the pointer is still on
        // this button, and no leave ever comes.
        watch(true);
        setHovered(true);
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        watch(false);
        setHovered(false);
        break;
    default:
        break;
    }
    return KeyControl::event(e);
}

bool ComposerToolButton::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == window())
            follow(static_cast<QMouseEvent *>(e)->globalPosition().toPoint());
        break;
    case QEvent::Leave:
        if (watched == window()) {
            watch(false);
            setHovered(false);
        }
        break;
    case QEvent::Show:
    case QEvent::Hide:
        // A panel shown over the resting pointer, or gone from above it, changes what is
        // under it without a move; looked at once the panel is in place.
        if (watched != this && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == window() &&
            !m_recheckQueued) {
            m_recheckQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_recheckQueued = false;
                    if (m_watching)
                        follow(QCursor::pos());
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return false;
}

void ComposerToolButton::follow(const QPoint &global)
{
    if (!rect().contains(mapFromGlobal(global))) {
        watch(false);
        setHovered(false);
        return;
    }
    // Over the button but maybe under a panel drawn above it.
    QWidget *top = window()->childAt(window()->mapFromGlobal(global));
    setHovered(top == this || isAncestorOf(top));
}

void ComposerToolButton::watch(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void ComposerToolButton::setHovered(bool on)
{
    if (on == m_hovered)
        return;
    m_hovered = on;
    update();
}

void ComposerToolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF icon((width() - kToolIcon) / 2.0, (height() - kToolIcon) / 2.0, kToolIcon, kToolIcon);
    paintComposerGlyph(p, m_glyph, icon, m_hovered ? QColor::fromRgba(kAccent) : QColor::fromRgba(kIconColor));
}

void ComposerToolButton::press()
{
    // A copy: the press may delete this button.
    if (auto cb = m_onClick)
        cb();
}

