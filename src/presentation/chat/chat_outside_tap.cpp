/*
 * Watches mouse presses through an event filter on the whole application, installed only while
 * armed, and runs the callback for presses on the column or its descendants.
 */
#include "presentation/chat/chat_outside_tap.h"

#include <QApplication>
#include <QEvent>

OutsideTapWatcher::OutsideTapWatcher(QWidget *column, std::function<void()> onTap)
    : QObject(column), m_column(column), m_onTap(std::move(onTap))
{
}

OutsideTapWatcher::~OutsideTapWatcher()
{
    setArmed(false);
}

void OutsideTapWatcher::setArmed(bool armed)
{
    if (armed == m_armed || !qApp)
        return;
    m_armed = armed;
    if (armed)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool OutsideTapWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !m_column || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (w == m_column || m_column->isAncestorOf(w)) {
        // Runs on a copy, so the callback stays whole even if it destroys this watcher.
        auto cb = m_onTap;
        if (cb)
            cb();
    }
    return false;
}
