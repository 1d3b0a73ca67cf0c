/*
 * Draws the focus ring and decides which keys and mouse releases count as a press. KeyControl
 * builds on both: a press key and a click end alike in the subclass's press(), and its event()
 * adds the ring once the subclass has painted. PressByKey marks the span of a key's press in a
 * count that active() reads.
 */
#include "ui/focus_mark.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace focus_mark {

void paint(QPainter &p, const QRectF &box, qreal radius, QColor color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, kWidth));
    p.setBrush(Qt::NoBrush);
    const qreal half = kWidth / 2;
    // The pen is centred on its path, so the path moves in by half the width to keep the ring
    // inside box. A 100 by 20 box with radius 10 gives a 98 by 18 path and r = min(9, 49, 9) = 9.
    const QRectF ring = box.adjusted(half, half, -half, -half);
    const qreal r = std::max<qreal>(0, std::min({radius - half, ring.width() / 2, ring.height() / 2}));
    p.drawRoundedRect(ring, r, r);
    p.restore();
}

bool isPressKey(const QKeyEvent *ev)
{
    if (ev->isAutoRepeat())
        return false;
    // Enter on the keypad carries KeypadModifier, which must not count as a held modifier.
    const Qt::KeyboardModifiers mods = ev->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier)
        return false;
    return ev->key() == Qt::Key_Space || ev->key() == Qt::Key_Return || ev->key() == Qt::Key_Enter;
}

bool isClick(const QWidget *w, const QMouseEvent *release)
{
    return release->button() == Qt::LeftButton && w->rect().contains(release->position().toPoint());
}

namespace {
// A count, not a flag: when a nested press ends, the outer one is still active.
int g_pressesByKey = 0;
} // namespace

PressByKey::PressByKey()
{
    ++g_pressesByKey;
}

PressByKey::~PressByKey()
{
    --g_pressesByKey;
}

bool PressByKey::active()
{
    return g_pressesByKey > 0;
}

} // namespace focus_mark

KeyControl::KeyControl(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void KeyControl::setFocusRing(qreal radius, QColor color, QMarginsF inset)
{
    m_ringInside = true;
    m_ringRadius = radius;
    m_ringColor = color;
    m_ringInset = inset;
    update();
}

void KeyControl::setFocusRingDrawnOutside()
{
    m_ringInside = false;
    update();
}

bool KeyControl::event(QEvent *ev)
{
    const bool handled = QWidget::event(ev);
    // After the control's own paint, inside the same paint event, so no control draws the ring
    // itself and none can draw it under its content.
    if (ev->type() == QEvent::Paint && m_ringInside && hasFocus()) {
        QPainter p(this);
        const QRectF box = QRectF(rect()).marginsRemoved(m_ringInset);
        // kPill is resolved at each paint from the inset box, so the ends stay round after a
        // resize.
        focus_mark::paint(p, box, m_ringRadius == kPill ? box.height() / 2 : m_ringRadius, m_ringColor);
    }
    return handled;
}

void KeyControl::keyPressEvent(QKeyEvent *ev)
{
    if (focus_mark::isPressKey(ev)) {
        ev->accept();
        const focus_mark::PressByKey byKey;
        press();
        return;
    }
    QWidget::keyPressEvent(ev);
}

void KeyControl::mouseReleaseEvent(QMouseEvent *ev)
{
    if (focus_mark::isClick(this, ev))
        press();
}

void KeyControl::focusInEvent(QFocusEvent *ev)
{
    QWidget::focusInEvent(ev);
    update();
}

void KeyControl::focusOutEvent(QFocusEvent *ev)
{
    QWidget::focusOutEvent(ev);
    update();
}

#include "moc_focus_mark.cpp"
