/*
 * Moves a current mark through a menu's entries by key and runs the marked one. A single event
 * filter sits on the widget that holds the focus, for key presses, and on each entry, for the
 * pointer entering it. Both routes end in setCurrent, which alone changes the index and the marks
 * on the entry widgets.
 */
#include "ui/menu_keys.h"

#include "ui/focus_mark.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

namespace ui {

namespace {
// Kept on the entry widget itself, so its paint code can ask isCurrent without having a MenuKeys
// at hand.
constexpr char kCurrentProperty[] = "pexoMenuCurrent";

bool canBeCurrent(const QWidget *w)
{
    return w && w->isVisible() && w->isEnabled();
}
} // namespace

MenuKeys::MenuKeys(QWidget *keys) : QObject(keys), m_keys(keys), m_startOnFirst(focus_mark::PressByKey::active())
{
    setObjectName(QStringLiteral("menuKeys"));
    keys->installEventFilter(this);
}

void MenuKeys::add(QWidget *entry, std::function<void()> run)
{
    if (!entry)
        return;
    m_entries.push_back(Entry{entry, std::move(run)});
    entry->installEventFilter(this);
    // Only the first entry added gets here with no current one. canBeCurrent is not asked, as it
    // refuses entries of a menu that is not shown yet.
    if (m_startOnFirst && m_current < 0)
        setCurrent(int(m_entries.size()) - 1);
}

// Also null when the current entry's widget has been deleted, though the index stays.
QWidget *MenuKeys::current() const
{
    return m_current >= 0 ? m_entries[std::size_t(m_current)].widget.data() : nullptr;
}

bool MenuKeys::isCurrent(const QWidget *entry)
{
    return entry && entry->property(kCurrentProperty).toBool();
}

void MenuKeys::paintCurrent(QPainter &p, const QWidget *entry, const QRectF &box, qreal radius, bool onFill)
{
    if (isCurrent(entry))
        focus_mark::paint(p, box, radius, theme::argb(onFill ? focus_mark::kOnFillColor : focus_mark::kColor));
}

void MenuKeys::setCurrent(int index)
{
    if (index == m_current)
        return;
    if (QWidget *old = current()) {
        old->setProperty(kCurrentProperty, false);
        old->update();
    }
    m_current = index;
    if (QWidget *now = current()) {
        now->setProperty(kCurrentProperty, true);
        now->update();
    }
}

int MenuKeys::underPointer() const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (canBeCurrent(m_entries[i].widget) && m_entries[i].widget->underMouse())
            return int(i);
    return -1;
}

bool MenuKeys::takeKey(int key)
{
    const int n = int(m_entries.size());
    if (n == 0)
        return false;
    // With the pointer over entry 2 and no current entry, Down goes to 3.
    int from = m_current >= 0 ? m_current : underPointer();
    int step = 1;
    switch (key) {
    case Qt::Key_Down:
        break;
    case Qt::Key_Up:
        step = -1;
        if (from < 0)
            from = 0; // one step up from the first is the last
        break;
    case Qt::Key_Home:
        from = -1; // the first step lands on the first entry
        break;
    case Qt::Key_End:
        from = n;
        step = -1;
        break;
    default:
        return false;
    }
    // Round from one end to the other, past entries that cannot be chosen now.
    int i = from;
    for (int tries = 0; tries < n; ++tries) {
        // Adding n again keeps the index in range, since % keeps the sign in C++: with n = 4, Up
        // from 0 gives (-1 + 4) % 4 = 3. End starts at 4 and lands on 3 too.
        i = ((i + step) % n + n) % n;
        if (canBeCurrent(m_entries[std::size_t(i)].widget)) {
            setCurrent(i);
            return true;
        }
    }
    // The key is used up even when no entry can be chosen.
    return true;
}

bool MenuKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_keys && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Keys with Ctrl, Shift or the like pass on; the keypad flag is ignored, so the keypad's
        // Enter and arrows count.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        if (takeKey(key->key()))
            return true;
        if (focus_mark::isPressKey(key)) {
            QWidget *entry = current();
            if (!canBeCurrent(entry))
                return false;
            // A copy: choosing closes the menu, and this with it.
            const auto run = m_entries[std::size_t(m_current)].run;
            const focus_mark::PressByKey byKey;
            if (run)
                run();
            // Touches no member, as this object may be gone by now.
            return true;
        }
        return false;
    }
    // Once the keys lead, the pointer's entry becomes theirs, as the pointer moves on.
    if (event->type() == QEvent::Enter && m_current >= 0) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].widget == watched)
                setCurrent(int(i));
    }
    return false;
}

} // namespace ui

#include "moc_menu_keys.cpp"
