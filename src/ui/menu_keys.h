#pragma once

// The keys of an open menu, as in any desktop menu: Up and Down (round from the last entry to
// the first), Home and End move the current entry, and Enter, Return and Space run it (Escape
// is the layer stack's). The current entry shows the focus ring. A menu opened by a key starts
// on its first entry; one opened by the pointer has none until a key is pressed, which starts
// from the entry under the pointer. Every menu of the client takes its keys from here.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QPainter;

namespace ui {

class MenuKeys : public QObject {
    Q_OBJECT
public:
    // Takes the keys that reach `keys`, the widget that holds the focus while the menu is open;
    // goes with it.
    explicit MenuKeys(QWidget *keys);

    // The next entry, in order from the top, and what choosing it does.
    void add(QWidget *entry, std::function<void()> run);
    QWidget *current() const;

    // Whether the keys are on `entry` now.
    static bool isCurrent(const QWidget *entry);
    // The ring of the current entry in `box`: white on the pointer's fill, else the accent.
    static void paintCurrent(QPainter &p, const QWidget *entry, const QRectF &box, qreal radius, bool onFill);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        std::function<void()> run;
    };

    void setCurrent(int index);
    int underPointer() const;
    bool takeKey(int key);

    QWidget *m_keys;
    std::vector<Entry> m_entries;
    int m_current = -1;
    bool m_startOnFirst = false;
};

} // namespace ui
