#pragma once

// Everything drawn above a window's pages lives in the window as a child widget: the layers
// (dialogs, dialogs over dialogs, the gallery, the loader), each covering the window and
// painting its own dim over what is below, so it needs no compositor and shows whatever
// changes behind it; and the popups (menus, popovers, pickers, lists) opened from a page or
// from a layer. What was shown last is on top, so a popup opened from a dialog stands above
// that dialog. The top layer, or the top popup that takes the keys, holds the keyboard focus,
// and Escape closes the top popup. When a layer or popup goes, the focus goes back to where
// the user was working: the focus home of the area it was opened from (the composer of a
// chat), else where the focus was before it opened.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace ui {

struct PopupOptions {
    // Closes the popup the way its owner does: on Escape, when its layer hides, and when what
    // it was opened from goes away while it is shown. That last call comes from ~QWidget, after
    // the opener's own destructor, while a QPointer to the opener still reads alive: a dismiss
    // that touches its opener guards it with a utils::Lifetime member of the opener.
    std::function<void()> dismiss;
    // The keys go to the popup while it is shown (a menu); otherwise they stay with the field
    // that has them (a list that the field's typing filters).
    bool takesKeys = true;
    bool closesOnEscape = true;
};

class LayerStack : public QObject {
    Q_OBJECT
public:
    // The stack of the window context is drawn in (the owning window of a menu or tooltip),
    // made on first use.
    static LayerStack *of(QWidget *context);
    // The same, without making one.
    static LayerStack *existing(QWidget *context);

    // Makes layer a child of the window, covering it, above everything else in it. It is
    // deleted along with owner, as when it was owner's child. When it closes the focus goes
    // back to where it was before the layer took it, or to returnFocus when the layer took it
    // before it showed (a dialog that focuses its field as it is made).
    void push(QWidget *layer, QWidget *owner, QWidget *returnFocus = nullptr);
    // Makes popup a child of the window, stacked above everything shown before it, for as
    // long as it lives; its own size and place stay as they are. Before it is deleted it hides.
    void pushPopup(QWidget *popup, QWidget *opener, PopupOptions options);
    // The same through the stack of opener's window.
    static void joinPopup(QWidget *popup, QWidget *opener, PopupOptions options);

    // Keeps w, a child of its window, above every layer and popup: the window's own frame (its
    // caption buttons), which stays within reach whatever is open.
    static void keepAbove(QWidget *w);

    // The visible layer on top, if any, leaving out one that is going (popups left out).
    QWidget *top(const QWidget *except = nullptr) const;
    // The visible popup on top, if any.
    QWidget *topPopup() const;
    // Whether layer is one of the layers (popups left out).
    bool holds(const QObject *layer) const;
    // The widget a layer or popup was opened for.
    QWidget *ownerOf(const QObject *layer) const;
    QWidget *window() const { return m_window; }

    // Where the typing of area goes back to when a layer or popup opened from inside area
    // closes: home, or the field it hands its focus to (its focus proxy, or its own focus home).
    static void setFocusHome(QWidget *area, QWidget *home);
    // The focus home of the nearest area around w, when it can take the focus now.
    static QWidget *focusHomeFor(const QWidget *w);
    // For a part of a page that closes (a side panel): when the focus is inside leaving, or
    // nowhere in its window, it goes to the focus home of leaving's area.
    static void returnFocusHome(QWidget *leaving);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit LayerStack(QWidget *window);

    struct Entry {
        QPointer<QWidget> layer;
        QPointer<QWidget> owner;
        QPointer<QWidget> returnFocus;
        bool popup = false;
        PopupOptions options;
        bool takesKeys() const { return !popup || options.takesKeys; }
    };
    class EscapeFilter;

    Entry *find(const QObject *layer);
    const Entry *find(const QObject *layer) const;
    const Entry *topEntry(bool keysOnly, const QWidget *except = nullptr) const;
    static QWidget *windowOf(QWidget *context);
    void watchChild(QObject *child);
    void purge();
    void restack();
    void shown(QWidget *layer);
    void hidden(QWidget *layer);
    void dismissPopupsFrom(QWidget *layer);
    void dismissOrphan(QWidget *popup);
    void keepFocusOnTop(QWidget *old, QWidget *now);
    // The layer's Tab stops that take the focus now, in the order Tab goes.
    static QList<QWidget *> tabStopsOf(QWidget *layer);
    bool closeTopPopupOnEscape();
    void updateEscapeFilter();
    static void focusInto(QWidget *layer);

    QWidget *m_window;
    std::vector<Entry> m_layers; // bottom first
    std::vector<QPointer<QWidget>> m_above;
    QPointer<QWidget> m_hiding;
    bool m_restacking = false;
    EscapeFilter *m_escape = nullptr;
};

} // namespace ui
