#include "presentation/chat/composer/composer_overlay.h"

#include <QApplication>
#include <QMouseEvent>

OutsidePressWatcher::OutsidePressWatcher(QWidget *panel, std::function<void()> onOutside, bool swallow)
    : QObject(panel), m_panel(panel), m_onOutside(std::move(onOutside)), m_swallow(swallow)
{
    qApp->installEventFilter(this);
}

OutsidePressWatcher::~OutsidePressWatcher()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool OutsidePressWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !m_panel || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (w == m_panel || m_panel->isAncestorOf(w))
        return false;
    // Only presses inside the panel's window count: another window never closes it.
    if (w->window() != m_panel->window())
        return false;
    auto cb = m_onOutside;
    const bool swallow = m_swallow;
    if (cb)
        cb();
    return swallow;
}

QWidget *overlayHostFor(QWidget *w) { return w ? w->window() : nullptr; }
