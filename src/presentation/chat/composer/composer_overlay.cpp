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
    QWidget *window = m_panel->window();
    // Only presses inside the panel's window count: another window never closes it.
    if (w->window() != window)
        return false;
    // Where the press lands, not which widget sees it: a press the panel's rows leave unaccepted
    // travels up to the window, and the window is outside the panel.
    const QPoint inWindow = w->mapTo(window, static_cast<QMouseEvent *>(event)->position().toPoint());
    if (m_panel->isVisible() && m_panel->rect().contains(m_panel->mapFrom(window, inWindow)))
        return false;
    auto cb = m_onOutside;
    const bool swallow = m_swallow;
    if (cb)
        cb();
    return swallow;
}

QWidget *overlayHostFor(QWidget *w) { return w ? w->window() : nullptr; }
