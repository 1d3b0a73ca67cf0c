#pragma once

// Clicks and keys as a user gives them: to the top-level window at a position, so hit
// testing, stacking and focus decide which widget gets them.

#include <QByteArray>
#include <QCoreApplication>
#include <QCursor>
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

} // namespace test_support
