#pragma once

// The Tab order of a window as a keyboard user meets it: Tab pressed on the window, one stop
// after another, and for each stop whether it is on screen where a click would reach it and
// whether it shows that it holds the focus (it paints otherwise once the focus has gone on).

#include <QAbstractButton>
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
    // The mark is a ring all round the control.
    bool ringed = false;
};

// The stop's name in failure messages and expected orders: its object name, or its class
// with its accessible name.
inline QString stopName(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString name = w->objectName();
    const bool named = !name.isEmpty();
    if (name.isEmpty() || name == QLatin1String("link"))
        name = QString::fromLatin1(w->metaObject()->className());
    if (!w->accessibleName().isEmpty())
        name += QLatin1Char(':') + w->accessibleName();
    else if (auto *button = qobject_cast<const QAbstractButton *>(w); button && !named)
        name += QLatin1Char(':') + button->text();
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

// The part of the window paintedAround() looks at, in the window.
inline QRect aroundRect(const QWidget *w)
{
    const QWidget *win = w->window();
    return QRect(w->mapTo(win, QPoint(0, 0)), w->size()).adjusted(-6, -6, 6, 6) & win->rect();
}

// What the window paints around w now (a ring may lie just outside it).
inline QImage paintedAround(const QWidget *w)
{
    return w->window()->grab(aroundRect(w)).toImage();
}

inline bool clearlyDiffers(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) >= 48;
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
        for (int x = 0; x < a.width(); ++x)
            if (clearlyDiffers(pa[x], pb[x]))
                ++clear;
    }
    return clear >= 12;
}

// The focus shows as a ring all round w: along most of each of its sides (its rounded corners
// left out), a pixel changed clearly within a few pixels of the edge. A style's faint mark, or
// a label that changes colour, does not.
inline bool showsARing(const QWidget *w, const QImage &focused, const QImage &unfocused)
{
    if (!w || focused.size() != unfocused.size())
        return false;
    const QImage a = focused.convertToFormat(QImage::Format_RGB32);
    const QImage b = unfocused.convertToFormat(QImage::Format_RGB32);
    // In the image's own pixels (twice the logical ones at a scale of 2).
    const qreal scale = a.devicePixelRatio();
    const QRectF logical = QRectF(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()).translated(-aroundRect(w).topLeft()));
    const QRect box = QRectF(logical.topLeft() * scale, logical.size() * scale).toRect();
    const auto changed = [&](int x, int y) {
        return a.rect().contains(x, y) && clearlyDiffers(a.pixel(x, y), b.pixel(x, y));
    };
    const int kDepth = qRound(6 * scale);
    const int corner = std::min(box.width(), box.height()) / 2;
    const auto side = [&](bool horizontal, bool far) {
        const int from = (horizontal ? box.left() : box.top()) + corner;
        const int to = (horizontal ? box.right() : box.bottom()) - corner;
        if (to - from < 4)
            return true;
        int hits = 0;
        for (int t = from; t <= to; ++t) {
            bool hit = false;
            for (int d = -qRound(scale); d < kDepth && !hit; ++d) {
                const int across = far ? (horizontal ? box.bottom() : box.right()) - d
                                       : (horizontal ? box.top() : box.left()) + d;
                hit = horizontal ? changed(t, across) : changed(across, t);
            }
            hits += hit;
        }
        return hits * 10 >= (to - from + 1) * 8;
    };
    return side(true, false) && side(true, true) && side(false, false) && side(false, true);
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
            // The stop before, now without the focus; a lone stop keeps it, and gives it up
            // for the look.
            QWidget *last = stops.last().widget;
            const bool lone = now == last;
            if (lone)
                last->clearFocus();
            const QImage unfocused = paintedAround(last);
            if (lone)
                last->setFocus(Qt::TabFocusReason);
            stops.last().marked = showsADifference(focused, unfocused);
            stops.last().ringed = showsARing(stops.last().widget, focused, unfocused);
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

// The push buttons among the stops that show no ring of their own, for failure messages.
inline QStringList buttonsWithoutARing(const QList<TabStop> &stops)
{
    QStringList out;
    for (const TabStop &s : stops)
        if (qobject_cast<const QAbstractButton *>(s.widget.data()) && !s.ringed)
            out << s.name + QStringLiteral(" shows no ring");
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
