#pragma once

// Clicks and keys as a user gives them: to the top-level window at a position, so hit
// testing, stacking and focus decide which widget gets them.

#include <QByteArray>
#include <QCoreApplication>
#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QRegularExpression>
#include <QStringList>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace test_support {

// The widget the window's hit testing finds at w's centre.
inline QWidget *widgetAtCentreOf(QWidget *w)
{
    QWidget *top = w->window();
    return top->childAt(w->mapTo(top, w->rect().center()));
}

// True when the click reached w (or a child of it) through its window.
inline bool tapThroughWindow(QWidget *w)
{
    if (!w || !w->isVisible() || !w->window()->windowHandle())
        return false;
    QWidget *top = w->window();
    QWidget *hit = widgetAtCentreOf(w);
    if (hit != w && !w->isAncestorOf(hit))
        return false;
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
    return true;
}

// Moves the pointer through the window system, as a hand does: the window gets the move with
// the enters and leaves it brings. at is in w's coordinates (its centre when left out).
inline void pointAt(QWidget *w, QPoint at = QPoint(-1, -1))
{
    QCursor::setPos(w->mapToGlobal(at == QPoint(-1, -1) ? w->rect().center() : at));
    QCoreApplication::processEvents();
}

// ASCII keys to the window of w: they reach whatever holds the focus there, or nothing.
inline void typeThroughWindow(QWidget *w, const QByteArray &ascii)
{
    QWindow *window = w->window()->windowHandle();
    for (const char c : ascii)
        QTest::keyClick(window, c);
}

// The entries of a toolkit menu as the user reads them: no separators, no shortcut after the
// tab, no mnemonic ("撤销(&U)" reads "撤销", "&Copy" reads "Copy").
inline QStringList shownMenuEntries(const QMenu *menu)
{
    QStringList out;
    if (!menu)
        return out;
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)$"));
    for (const QAction *a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        QString t = a->text().section(QLatin1Char('\t'), 0, 0);
        t.remove(mnemonic);
        t.remove(QLatin1Char('&'));
        out << t.trimmed();
    }
    return out;
}

} // namespace test_support
