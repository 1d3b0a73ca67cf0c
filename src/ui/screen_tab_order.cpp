#include "ui/screen_tab_order.h"

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QEvent>

namespace ui {

namespace {

bool isStop(const QWidget *w)
{
    return !w->isWindow() && !w->focusProxy() && (w->focusPolicy() & Qt::TabFocus);
}

// What lies inside a field or a list (its viewport, its rows) is its own.
bool keepsItsInside(const QWidget *w, bool list)
{
    return qobject_cast<const QAbstractScrollArea *>(w) && (list || isStop(w));
}

void collect(QWidget *w, bool list, QList<QWidget *> &stops)
{
    if (isStop(w))
        stops << w;
    if (keepsItsInside(w, list))
        return;
    for (QObject *child : w->children())
        if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow())
            collect(cw, list, stops);
}

} // namespace

ScreenTabOrder::ScreenTabOrder(QWidget *pane) : QObject(pane)
{
    setObjectName(QStringLiteral("screenTabOrder"));
}

void ScreenTabOrder::setAreas(const QList<Area> &areas)
{
    m_areas.clear();
    for (const Area &a : areas) {
        if (!a.widget)
            continue;
        m_areas << a;
        if (!a.list)
            watch(a.widget, false);
    }
    apply();
}

void ScreenTabOrder::watch(QWidget *w, bool list)
{
    // A second install only moves the filter to the front.
    w->installEventFilter(this);
    if (keepsItsInside(w, list))
        return;
    for (QObject *child : w->children())
        if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow())
            watch(cw, list);
}

bool ScreenTabOrder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        // The child is still being made: its focus policy and its own children come after.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child());
            child && !keepsItsInside(static_cast<QWidget *>(watched), false)) {
            child->installEventFilter(this);
            applySoon();
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScreenTabOrder::applySoon()
{
    if (std::exchange(m_queued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queued = false;
            // A child made since has children of its own by now.
            for (const Area &a : std::as_const(m_areas))
                if (a.widget && !a.list)
                    watch(a.widget, false);
            apply();
        },
        Qt::QueuedConnection);
}

QList<QWidget *> ScreenTabOrder::stops() const
{
    QList<QWidget *> out;
    for (const Area &a : m_areas)
        if (a.widget)
            collect(a.widget, a.list, out);
    return out;
}

void ScreenTabOrder::apply()
{
    const QList<QWidget *> order = stops();
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace ui

#include "moc_screen_tab_order.cpp"
