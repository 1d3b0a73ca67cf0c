#pragma once

// Everything drawn above a window's pages (dialogs, dialogs over dialogs, the gallery, the
// loader) lives in the window as a child widget covering it. Each layer paints its own dim
// over what is below, so it needs no compositor and shows whatever changes behind it. The
// layer shown last is on top; it holds the keyboard focus while it is shown, and the focus
// goes back where it was when it hides.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace ui {

class LayerStack : public QObject {
    Q_OBJECT
public:
    // The stack of the window context is drawn in (the owning window of a menu or tooltip),
    // made on first use.
    static LayerStack *of(QWidget *context);
    // The same, without making one.
    static LayerStack *existing(QWidget *context);

    // Makes layer a child of the window, covering it, above everything else in it. It is
    // deleted along with owner, as when it was owner's child.
    void push(QWidget *layer, QWidget *owner);

    // The visible layer on top, if any, leaving out one that is going.
    QWidget *top(const QWidget *except = nullptr) const;
    bool holds(const QObject *layer) const;
    // The widget a layer was opened for.
    QWidget *ownerOf(const QObject *layer) const;
    QWidget *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit LayerStack(QWidget *window);

    struct Entry {
        QPointer<QWidget> layer;
        QPointer<QWidget> owner;
        QPointer<QWidget> returnFocus;
    };

    Entry *find(const QObject *layer);
    const Entry *find(const QObject *layer) const;
    static QWidget *windowOf(QWidget *context);
    void watchChild(QObject *child);
    void restack();
    void shown(QWidget *layer);
    void hidden(QWidget *layer);
    void keepFocusOnTop(QWidget *now);
    static void focusInto(QWidget *layer);

    QWidget *m_window;
    std::vector<Entry> m_layers; // bottom first
    QPointer<QWidget> m_hiding;
    bool m_restacking = false;
};

} // namespace ui
