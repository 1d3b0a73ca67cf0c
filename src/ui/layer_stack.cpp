#include "ui/layer_stack.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QKeyEvent>

#include <algorithm>

namespace ui {

namespace {

const char *kFocusHomeName = "layerFocusHome";

// The focus home of an area, kept as a child of the area.
class FocusHomeMark : public QObject {
public:
    FocusHomeMark(QWidget *area, QWidget *home) : QObject(area), m_home(home) { setObjectName(kFocusHomeName); }
    QPointer<QWidget> m_home;
};

FocusHomeMark *markOf(const QWidget *area)
{
    return dynamic_cast<FocusHomeMark *>(area->findChild<QObject *>(kFocusHomeName, Qt::FindDirectChildrenOnly));
}

// Where a focus given to w lands: w itself or the end of its focus proxies, and of the focus
// homes of areas that are a focus home (the composer gives its field).
QWidget *focusTarget(QWidget *w)
{
    for (int hops = 0; w && hops < 8; ++hops) {
        if (w->focusProxy())
            w = w->focusProxy();
        else if (FocusHomeMark *mark = markOf(w); mark && mark->m_home && mark->m_home != w)
            w = mark->m_home;
        else
            break;
    }
    return w;
}

bool canTakeFocus(const QWidget *w, const QWidget *window)
{
    return w && w->isVisible() && w->isEnabled() && w->window() == window;
}

bool isEscape(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

// Escape for the window, wherever the focus is in it (a list above a field leaves the keys
// with the field). Installed on the application only while the window has a popup.
class LayerStack::EscapeFilter : public QObject {
public:
    explicit EscapeFilter(LayerStack *stack) : QObject(stack), m_stack(stack) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isEscape(event) || !watched->isWidgetType()
            || static_cast<QWidget *>(watched)->window() != m_stack->m_window)
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Claimed as a key of its own, so no shortcut takes it before the press comes.
            const Entry *top = m_stack->topEntry(false);
            if (!top || !top->popup || !top->options.closesOnEscape)
                return false;
            event->accept();
            return true;
        }
        return m_stack->closeTopPopupOnEscape();
    }

private:
    LayerStack *m_stack;
};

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
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) { keepFocusOnTop(old, now); });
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
    const Entry *e = layer ? find(layer) : nullptr;
    return e && !e->popup;
}

QWidget *LayerStack::ownerOf(const QObject *layer) const
{
    const Entry *e = find(layer);
    return e ? e->owner.data() : nullptr;
}

void LayerStack::purge()
{
    m_layers.erase(std::remove_if(m_layers.begin(), m_layers.end(), [](const Entry &e) { return !e.layer; }),
                   m_layers.end());
}

void LayerStack::push(QWidget *layer, QWidget *owner, QWidget *returnFocus)
{
    if (!layer)
        return;
    purge();
    if (!find(layer)) {
        if (layer->parentWidget() != m_window || layer->isWindow())
            layer->setParent(m_window, Qt::Widget);
        if (returnFocus && (returnFocus == layer || layer->isAncestorOf(returnFocus)))
            returnFocus = nullptr;
        m_layers.push_back(Entry{layer, owner, returnFocus, false, {}});
        layer->installEventFilter(this);
        if (owner && owner != m_window && owner != layer)
            connect(owner, &QObject::destroyed, layer, [layer] { delete layer; });
    }
    layer->setGeometry(m_window->rect());
    restack();
}

void LayerStack::pushPopup(QWidget *popup, QWidget *opener, PopupOptions options)
{
    if (!popup)
        return;
    purge();
    if (Entry *e = find(popup)) {
        e->owner = opener;
        e->options = std::move(options);
    } else {
        if (popup->parentWidget() != m_window || popup->isWindow())
            popup->setParent(m_window, Qt::Widget);
        m_layers.push_back(Entry{popup, opener, {}, true, std::move(options)});
        popup->installEventFilter(this);
        if (opener && opener != m_window)
            // Sent by ~QWidget, after the opener's own destructor has run.
            connect(opener, &QObject::destroyed, popup, [stack = QPointer<LayerStack>(this), popup] {
                if (stack)
                    stack->dismissOrphan(popup);
            });
    }
    updateEscapeFilter();
    if (popup->isVisible())
        shown(popup);
    else
        restack();
}

void LayerStack::dismissOrphan(QWidget *popup)
{
    // Once, and only while it is shown: a popup that is hidden was closed already (its opener
    // closes it as it goes, and the popup waits for its deleteLater), and its dismiss would run
    // on an opener whose destructor has ended.
    Entry *e = find(popup);
    const auto dismiss = e ? std::exchange(e->options.dismiss, nullptr) : nullptr;
    if (dismiss && !popup->isHidden())
        dismiss();
}

void LayerStack::joinPopup(QWidget *popup, QWidget *opener, PopupOptions options)
{
    if (LayerStack *stack = of(opener ? opener : popup))
        stack->pushPopup(popup, opener, std::move(options));
}

void LayerStack::keepAbove(QWidget *w)
{
    LayerStack *stack = w ? of(w) : nullptr;
    if (!stack)
        return;
    stack->m_above.push_back(w);
    stack->restack();
}

const LayerStack::Entry *LayerStack::topEntry(bool keysOnly, const QWidget *except) const
{
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it)
        if (it->layer && it->layer != m_hiding && it->layer != except && it->layer->isVisible()
            && (!keysOnly || it->takesKeys()))
            return &*it;
    return nullptr;
}

QWidget *LayerStack::top(const QWidget *except) const
{
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it)
        if (!it->popup && it->layer && it->layer != m_hiding && it->layer != except && it->layer->isVisible())
            return it->layer;
    return nullptr;
}

QWidget *LayerStack::topPopup() const
{
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it)
        if (it->popup && it->layer && it->layer != m_hiding && it->layer->isVisible())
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
    for (const QPointer<QWidget> &w : m_above)
        if (w)
            w->raise();
    m_restacking = false;
}

bool LayerStack::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
            for (auto &e : m_layers)
                if (e.layer && !e.popup)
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
    const bool takesKeys = entry.takesKeys();
    if (takesKeys) {
        QWidget *focus = m_window->focusWidget();
        if (focus && focus != layer && !layer->isAncestorOf(focus))
            entry.returnFocus = focus;
    }
    m_layers.push_back(entry);
    if (!entry.popup)
        layer->setGeometry(m_window->rect());
    restack();
    if (!takesKeys)
        return;
    QWidget *now = m_window->focusWidget();
    if (!now || (now != layer && !layer->isAncestorOf(now)))
        focusInto(layer);
}

void LayerStack::hidden(QWidget *layer)
{
    Entry *e = find(layer);
    if (!e)
        return;
    const bool takesKeys = e->takesKeys();
    const QPointer<QWidget> back = std::exchange(e->returnFocus, {});
    const QPointer<QWidget> owner = e->owner;
    dismissPopupsFrom(layer);
    if (!takesKeys)
        return;
    m_hiding = layer;
    const Entry *next = topEntry(true);
    QWidget *nextLayer = next ? next->layer.data() : nullptr;
    if (nextLayer) {
        if (canTakeFocus(back, m_window) && (nextLayer == back || nextLayer->isAncestorOf(back)))
            back->setFocus(Qt::OtherFocusReason);
        else
            focusInto(nextLayer);
    } else if (QWidget *home = focusHomeFor(owner); home && home->window() == m_window) {
        // Opened from an area where the user types (a chat): back to its field.
        home->setFocus(Qt::OtherFocusReason);
    } else if (canTakeFocus(back, m_window)) {
        back->setFocus(Qt::OtherFocusReason);
    } else if (QWidget *f = m_window->focusWidget(); f && (f == layer || layer->isAncestorOf(f))) {
        // Nothing to go back to: the focus leaves with the layer instead of moving on along the
        // window's focus chain into whatever field comes first (the list's search field).
        f->clearFocus();
    }
    m_hiding = nullptr;
}

void LayerStack::dismissPopupsFrom(QWidget *layer)
{
    // A popup opened from inside a layer goes with it, instead of staying on at its anchor.
    std::vector<std::function<void()>> dismiss;
    for (const auto &e : m_layers)
        if (e.popup && e.layer && e.layer != layer && e.layer->isVisible() && e.owner
            && (e.owner == layer || layer->isAncestorOf(e.owner)) && e.options.dismiss)
            dismiss.push_back(e.options.dismiss);
    for (auto &d : dismiss)
        d();
}

void LayerStack::keepFocusOnTop(QWidget *old, QWidget *now)
{
    if (!now || now->window() != m_window)
        return;
    const Entry *t = topEntry(true);
    QWidget *top = t ? t->layer.data() : nullptr;
    if (!top || top == now || top->isAncestorOf(now))
        return;
    // Tab past the layer's last stop, or Backtab past its first, comes round to its other end.
    if (old && top->isAncestorOf(old)) {
        const QList<QWidget *> stops = tabStopsOf(top);
        if (!stops.isEmpty() && old == stops.last()) {
            stops.first()->setFocus(Qt::TabFocusReason);
            return;
        }
        if (!stops.isEmpty() && old == stops.first()) {
            stops.last()->setFocus(Qt::BacktabFocusReason);
            return;
        }
    }
    focusInto(top);
}

QList<QWidget *> LayerStack::tabStopsOf(QWidget *layer)
{
    QList<QWidget *> stops;
    for (QWidget *w = layer->nextInFocusChain(); w && w != layer && layer->isAncestorOf(w); w = w->nextInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            stops << w;
    return stops;
}

bool LayerStack::closeTopPopupOnEscape()
{
    const Entry *t = topEntry(false);
    if (!t || !t->popup || !t->options.closesOnEscape || !t->options.dismiss)
        return false;
    const auto dismiss = t->options.dismiss;
    dismiss();
    return true;
}

void LayerStack::updateEscapeFilter()
{
    const bool wanted = std::any_of(m_layers.begin(), m_layers.end(), [](const Entry &e) {
        return e.popup && e.layer && e.options.closesOnEscape;
    });
    if (wanted && !m_escape) {
        m_escape = new EscapeFilter(this);
        qApp->installEventFilter(m_escape);
    } else if (!wanted && m_escape) {
        qApp->removeEventFilter(m_escape);
        m_escape->deleteLater();
        m_escape = nullptr;
    }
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

void LayerStack::setFocusHome(QWidget *area, QWidget *home)
{
    if (!area)
        return;
    auto *mark = markOf(area);
    if (!mark)
        mark = new FocusHomeMark(area, home);
    mark->m_home = home;
}

QWidget *LayerStack::focusHomeFor(const QWidget *w)
{
    for (const QWidget *area = w; area; area = area->parentWidget()) {
        auto *mark = markOf(area);
        if (!mark)
            continue;
        QWidget *target = focusTarget(mark->m_home);
        return canTakeFocus(target, target ? target->window() : nullptr) ? target : nullptr;
    }
    return nullptr;
}

void LayerStack::returnFocusHome(QWidget *leaving)
{
    if (!leaving)
        return;
    QWidget *window = windowOf(leaving);
    QWidget *focus = window->focusWidget();
    // Put elsewhere in the area by the user (the composer, the header), the keys stay; in
    // another part of the window (the list's search field) they were only left there.
    const QWidget *area = leaving->parentWidget();
    while (area && !markOf(area))
        area = area->parentWidget();
    if (focus && focus != leaving && !leaving->isAncestorOf(focus) && area && area->isAncestorOf(focus))
        return;
    if (const LayerStack *stack = existing(leaving); stack && stack->topEntry(true))
        return;
    if (QWidget *home = focusHomeFor(leaving); home && home->window() == window && !leaving->isAncestorOf(home))
        home->setFocus(Qt::OtherFocusReason);
}

} // namespace ui

#include "moc_layer_stack.cpp"
