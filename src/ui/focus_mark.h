#pragma once

// Where the keyboard focus is, in one look across the client: a ring drawn just inside the
// control that holds it. And the painted controls the keyboard reaches: Tab stops on them
// (a click does not take the focus, so the ring shows only for the keyboard), and Space,
// Enter and Return press them.

#include "ui/theme.h"

#include <QMarginsF>
#include <QWidget>

class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace focus_mark {

constexpr qreal kWidth = 2;
constexpr quint32 kColor = theme::kAccent;
// On the dark rail.
constexpr quint32 kOnDarkColor = theme::kWhite80;
// On a filled button or a highlighted entry; on a button, that far inside its edge.
constexpr quint32 kOnFillColor = theme::kWhite;
constexpr qreal kOnFillInset = 3;

// The ring inside `box`, its corners rounded by `radius` (half the height: a pill).
void paint(QPainter &p, const QRectF &box, qreal radius, QColor color = theme::argb(kColor));
// Space, Enter or Return without a modifier, not repeated.
bool isPressKey(const QKeyEvent *ev);
// A left-button release that clicks w: the window sends a release to where its press was,
// so one that is still on w was pressed on w too. Pressed on w and released beside it, or
// pressed beside it and moved in, is no click.
bool isClick(const QWidget *w, const QMouseEvent *release);

// Held while a press made by a key runs, so what it opens goes on by the keyboard: a menu
// opened so starts on its first entry.
class PressByKey {
public:
    PressByKey();
    ~PressByKey();
    PressByKey(const PressByKey &) = delete;
    PressByKey &operator=(const PressByKey &) = delete;
    static bool active();
};

} // namespace focus_mark

class KeyControl : public QWidget {
    Q_OBJECT
public:
    explicit KeyControl(QWidget *parent = nullptr);

    // Half the height: a pill, or a circle on a square control.
    static constexpr qreal kPill = -1;
    // The kit's ring, drawn over what the control paints while it holds the focus: `inset`
    // inside its edges, its corners rounded by `radius`. Every control has one (square corners
    // by default) unless its parent draws it around the control.
    void setFocusRing(qreal radius, QColor color = theme::argb(focus_mark::kColor), QMarginsF inset = {});
    void setFocusRingDrawnOutside();

protected:
    bool event(QEvent *ev) override;
    // What a press of the control does, by the pointer or the keyboard.
    virtual void press() = 0;
    void keyPressEvent(QKeyEvent *ev) override;
    // A left-button release inside the control presses it.
    void mouseReleaseEvent(QMouseEvent *ev) override;
    void focusInEvent(QFocusEvent *ev) override;
    void focusOutEvent(QFocusEvent *ev) override;

private:
    bool m_ringInside = true;
    qreal m_ringRadius = 0;
    QColor m_ringColor = theme::argb(focus_mark::kColor);
    QMarginsF m_ringInset;
};
