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
    const QRectF ring = box.adjusted(half, half, -half, -half);
    const qreal r = std::max<qreal>(0, std::min({radius - half, ring.width() / 2, ring.height() / 2}));
    p.drawRoundedRect(ring, r, r);
    p.restore();
}

bool isPressKey(const QKeyEvent *ev)
{
    if (ev->isAutoRepeat())
        return false;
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
