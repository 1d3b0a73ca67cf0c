#include "ui/layer_stack.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>

#include <algorithm>

namespace ui {

QWidget *LayerStack::windowOf(QWidget *context)
{
    QWidget *w = context->window();
    // A menu or tooltip is a window of its own for a moment; what it opens belongs to its owner's window.
    while ((w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) && w->parentWidget())
        w = w->parentWidget()->window();
    return w;
}

LayerStack *LayerStack::existing(QWidget *context)
{
    if (!context)
        return nullptr;
    for (QObject *c : windowOf(context)->children())
        if (auto *stack = qobject_cast<LayerStack *>(c))
            return stack;
    return nullptr;
}

LayerStack *LayerStack::of(QWidget *context)
{
    if (!context)
        return nullptr;
    if (auto *stack = existing(context))
        return stack;
    return new LayerStack(windowOf(context));
}

LayerStack::LayerStack(QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("layerStack"));
    m_window->installEventFilter(this);
    for (QObject *c : m_window->children())
        watchChild(c);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { keepFocusOnTop(now); });
}

LayerStack::Entry *LayerStack::find(const QObject *layer)
{
    for (auto &e : m_layers)
        if (e.layer == layer)
            return &e;
    return nullptr;
}

const LayerStack::Entry *LayerStack::find(const QObject *layer) const
{
    for (const auto &e : m_layers)
        if (e.layer == layer)
            return &e;
    return nullptr;
}

bool LayerStack::holds(const QObject *layer) const
{
    return layer && find(layer);
}

QWidget *LayerStack::ownerOf(const QObject *layer) const
{
    const Entry *e = find(layer);
    return e ? e->owner.data() : nullptr;
}

void LayerStack::push(QWidget *layer, QWidget *owner)
{
    if (!layer)
        return;
    m_layers.erase(std::remove_if(m_layers.begin(), m_layers.end(), [](const Entry &e) { return !e.layer; }),
                   m_layers.end());
    if (!find(layer)) {
        if (layer->parentWidget() != m_window || layer->isWindow())
            layer->setParent(m_window, Qt::Widget);
        m_layers.push_back(Entry{layer, owner, {}});
        layer->installEventFilter(this);
        if (owner && owner != m_window && owner != layer)
            connect(owner, &QObject::destroyed, layer, [layer] { delete layer; });
    }
    layer->setGeometry(m_window->rect());
    restack();
}

QWidget *LayerStack::top(const QWidget *except) const
{
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it)
        if (it->layer && it->layer != m_hiding && it->layer != except && it->layer->isVisible())
            return it->layer;
    return nullptr;
}

void LayerStack::watchChild(QObject *child)
{
    auto *w = qobject_cast<QWidget *>(child);
    if (w && !w->isWindow() && !find(w))
        w->installEventFilter(this);
}

void LayerStack::restack()
{
    if (m_restacking)
        return;
    m_restacking = true;
    for (auto &e : m_layers)
        if (e.layer)
            e.layer->raise();
    m_restacking = false;
}

bool LayerStack::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
            for (auto &e : m_layers)
                if (e.layer)
                    e.layer->setGeometry(m_window->rect());
            break;
        case QEvent::ChildAdded:
        case QEvent::ChildPolished: {
            // A page added later would otherwise stack above the layers.
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (!find(child)) {
                watchChild(child);
                restack();
            }
            break;
        }
        default:
            break;
        }
        return false;
    }
    if (Entry *e = find(watched)) {
        // Only the layer's own show and hide: the window's minimising hides it too.
        if (event->type() == QEvent::Show)
            shown(e->layer);
        else if (event->type() == QEvent::Hide && e->layer->isHidden())
            hidden(e->layer);
        return false;
    }
    // Something in the window raised itself (the caption strip does on every resize).
    if (event->type() == QEvent::ZOrderChange && watched->parent() == m_window)
        restack();
    return false;
}

void LayerStack::shown(QWidget *layer)
{
    auto it = std::find_if(m_layers.begin(), m_layers.end(), [layer](const Entry &e) { return e.layer == layer; });
    if (it == m_layers.end())
        return;
    Entry entry = *it;
    m_layers.erase(it);
    QWidget *focus = m_window->focusWidget();
    if (focus && focus != layer && !layer->isAncestorOf(focus))
        entry.returnFocus = focus;
    m_layers.push_back(entry);
    layer->setGeometry(m_window->rect());
    restack();
    QWidget *now = m_window->focusWidget();
    if (!now || (now != layer && !layer->isAncestorOf(now)))
        focusInto(layer);
}

void LayerStack::hidden(QWidget *layer)
{
    Entry *e = find(layer);
    if (!e)
        return;
    const QPointer<QWidget> back = std::exchange(e->returnFocus, {});
    m_hiding = layer;
    QWidget *next = top();
    if (back && back->isVisible() && back->isEnabled() && back->window() == m_window
        && (!next || next == back || next->isAncestorOf(back)))
        back->setFocus(Qt::OtherFocusReason);
    else if (next)
        focusInto(next);
    else if (QWidget *f = m_window->focusWidget(); f && (f == layer || layer->isAncestorOf(f)))
        // Nothing to go back to: the focus leaves with the layer instead of moving on along the
        // window's focus chain into whatever field comes first (the list's search field).
        f->clearFocus();
    m_hiding = nullptr;
}

void LayerStack::keepFocusOnTop(QWidget *now)
{
    if (!now || now->window() != m_window)
        return;
    QWidget *t = top();
    if (!t || t == now || t->isAncestorOf(now))
        return;
    focusInto(t);
}

void LayerStack::focusInto(QWidget *layer)
{
    // Where the layer had its focus last, else its first control that takes focus by Tab.
    if (QWidget *f = layer->focusWidget(); f && f != layer && f->isVisible() && f->isEnabled()) {
        f->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget *w = layer->nextInFocusChain(); w && w != layer && layer->isAncestorOf(w); w = w->nextInFocusChain()) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    layer->setFocus(Qt::OtherFocusReason);
}

} // namespace ui

#include "moc_layer_stack.cpp"
