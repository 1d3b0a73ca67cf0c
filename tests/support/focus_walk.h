#pragma once

// The Tab order of a window as a keyboard user meets it: Tab pressed on the window, one stop
// after another, and for each stop whether it is on screen where a click would reach it and
// whether it shows that it holds the focus (it paints otherwise once the focus has gone on).

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace test_support {

struct TabStop {
    QPointer<QWidget> widget;
    QString name;
    bool shown = false;
    bool marked = false;
};

// The stop's name in failure messages and expected orders: its object name, or its class
// with its accessible name.
inline QString stopName(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString name = w->objectName();
    if (name.isEmpty() || name == QLatin1String("link"))
        name = QString::fromLatin1(w->metaObject()->className());
    if (!w->accessibleName().isEmpty())
        name += QLatin1Char(':') + w->accessibleName();
    return name;
}

// On screen: inside its window, not clipped away by an ancestor, and what the window's hit
// testing finds at its centre.
inline bool shownWhereClicked(const QWidget *w)
{
    if (!w || !w->isVisible() || w->width() < 2 || w->height() < 2)
        return false;
    const QWidget *win = w->window();
    const QPoint centre = w->rect().center();
    for (const QWidget *p = w->parentWidget(); p && p != win; p = p->parentWidget())
        if (!p->rect().contains(w->mapTo(p, centre)))
            return false;
    const QPoint at = w->mapTo(win, centre);
    if (!win->rect().contains(at))
        return false;
    const QWidget *hit = win->childAt(at);
    return hit == w || w->isAncestorOf(hit);
}

// What the window paints around w now (a ring may lie just outside it).
inline QImage paintedAround(const QWidget *w)
{
    QWidget *win = w->window();
    const QRect r = QRect(w->mapTo(win, QPoint(0, 0)), w->size()).adjusted(-6, -6, 6, 6) & win->rect();
    return win->grab(r).toImage();
}

// The focus shows: at least a caret's worth of pixels changed clearly (a repaint that shifts a
// colour by a shade does not count).
inline bool showsADifference(const QImage &focused, const QImage &unfocused)
{
    if (focused.size() != unfocused.size())
        return true;
    const QImage a = focused.convertToFormat(QImage::Format_RGB32);
    const QImage b = unfocused.convertToFormat(QImage::Format_RGB32);
    int clear = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            if (d >= 48)
                ++clear;
        }
    }
    return clear >= 12;
}

// Presses `key` (Tab or Backtab) up to `max` times, until a stop comes round again; the stops
// met, in order. Needs the window active (the keyboard goes to the active window).
inline QList<TabStop> walkTabOrder(QWidget *window, int max = 40, Qt::Key key = Qt::Key_Tab)
{
    QList<TabStop> stops;
    QImage focused;
    for (int i = 0; i < max; ++i) {
        QTest::keyClick(window->windowHandle(), key);
        QTest::qWait(0);
        QWidget *now = QApplication::focusWidget();
        if (!stops.isEmpty() && stops.last().widget) {
            // The stop before, now without the focus.
            stops.last().marked = showsADifference(focused, paintedAround(stops.last().widget));
        }
        const bool again = std::any_of(stops.begin(), stops.end(), [now](const TabStop &s) { return s.widget == now; });
        if (!now || again)
            break;
        stops << TabStop{now, stopName(now), shownWhereClicked(now), false};
        focused = paintedAround(now);
    }
    return stops;
}

inline QStringList namesOf(const QList<TabStop> &stops)
{
    QStringList out;
    for (const TabStop &s : stops)
        out << s.name;
    return out;
}

// The stops that are not on screen or do not show the focus, for failure messages.
inline QStringList badStops(const QList<TabStop> &stops)
{
    QStringList out;
    for (const TabStop &s : stops) {
        if (!s.shown)
            out << s.name + QStringLiteral(" is not on screen where a click reaches it");
        if (!s.marked)
            out << s.name + QStringLiteral(" does not show the focus");
    }
    return out;
}

} // namespace test_support
