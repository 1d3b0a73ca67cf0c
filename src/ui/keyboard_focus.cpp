/*
 * Tracks through an event filter whether a widget's focus is in use by keyboard or by mouse, and
 * shows the ring to match. Tab focus and key presses turn the state on, mouse presses turn it off.
 * The state is mirrored in a dynamic property, so shows() can ask any widget without finding its
 * follower. A change of state or focus ends in showChange(), which repaints an item view's current
 * row and shows or hides the ring. The follower is a child of its widget and is deleted with it.
 */
#include "ui/keyboard_focus.h"

#include "ui/focus_mark.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr char kProperty[] = "pexoKeyboardFocus";

// Paints the ring only; clicks go through it to what it lies over.
class EdgeRing : public QWidget {
public:
    qreal radius = 0;
    QColor color;
    qreal inset = 0;

    explicit EdgeRing(QWidget *parent) : QWidget(parent)
    {
        setObjectName("focusRing");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        focus_mark::paint(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius,
                          color.isValid() ? color : theme::argb(focus_mark::kColor));
    }
};
} // namespace

KeyboardFocus::KeyboardFocus(QWidget *w) : QObject(w), m_widget(w)
{
    setObjectName("keyboardFocus");
    w->installEventFilter(this);
    // A list's clicks land on its viewport.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
        area->viewport()->installEventFilter(this);
}

KeyboardFocus *KeyboardFocus::follow(QWidget *w)
{
    // Found by the object name the constructor sets, so a second call adds no second filter and
    // keeps the press action and ring already set.
    if (auto *kept = w->findChild<KeyboardFocus *>(QStringLiteral("keyboardFocus"), Qt::FindDirectChildrenOnly))
        return kept;
    return new KeyboardFocus(w);
}

bool KeyboardFocus::shows(const QWidget *w)
{
    return w && w->hasFocus() && w->property(kProperty).toBool();
}

void KeyboardFocus::ringEdges(qreal radius, QColor color, qreal inset)
{
    if (!m_ring)
        m_ring = new EdgeRing(m_widget);
    auto *ring = static_cast<EdgeRing *>(m_ring);
    ring->radius = radius;
    ring->color = color;
    ring->inset = inset;
    showChange();
}

void KeyboardFocus::ringButton(QAbstractButton *button, qreal radius, QColor color, qreal inset)
{
    KeyboardFocus *follower = follow(button);
    follower->ringEdges(radius, color, inset);
    follower->setOnPress([button] { button->click(); });
    button->setStyleSheet(button->styleSheet() + QStringLiteral(" * { outline: none; }"));
}

void KeyboardFocus::setByKeyboard(bool byKeyboard)
{
    if (m_byKeyboard == byKeyboard)
        return;
    m_byKeyboard = byKeyboard;
    m_widget->setProperty(kProperty, byKeyboard);
    showChange();
}

void KeyboardFocus::showChange()
{
    if (auto *view = qobject_cast<QAbstractItemView *>(m_widget))
        view->viewport()->update(view->visualRect(view->currentIndex()));
    if (m_ring) {
        const bool show = shows(m_widget);
        if (show) {
            m_ring->setGeometry(m_widget->rect());
            // Raised each time it shows, as children added to the widget since would otherwise
            // cover it.
            m_ring->raise();
        }
        m_ring->setVisible(show);
    }
}

bool KeyboardFocus::eventFilter(QObject *obj, QEvent *ev)
{
    switch (ev->type()) {
    case QEvent::FocusIn:
        if (obj == m_widget) {
            const auto reason = static_cast<QFocusEvent *>(ev)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                setByKeyboard(true);
            else if (reason == Qt::MouseFocusReason)
                setByKeyboard(false);
            // Other reasons, such as the window becoming active again, keep the last state.
            // setByKeyboard() then does nothing, or returns early when the state is unchanged, yet
            // hasFocus() has changed and the ring must follow.
            showChange();
        }
        break;
    case QEvent::FocusOut:
        if (obj == m_widget)
            showChange();
        break;
    case QEvent::KeyPress:
        if (obj == m_widget) {
            setByKeyboard(true);
            auto *key = static_cast<QKeyEvent *>(ev);
            if (m_onPress && focus_mark::isPressKey(key)) {
                const focus_mark::PressByKey byKey;
                m_onPress();
                // The key is consumed, so the widget does not act on it as well: a button would
                // otherwise be clicked a second time by Space.
                return true;
            }
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // obj is not compared with m_widget here, because a click in a list arrives with the
        // viewport as obj.
        setByKeyboard(false);
        break;
    case QEvent::Resize:
        // A hidden ring can wait: showChange() fits it to the widget before showing it.
        if (obj == m_widget && m_ring && m_ring->isVisible())
            m_ring->setGeometry(m_widget->rect());
        break;
    default:
        break;
    }
    return QObject::eventFilter(obj, ev);
}

#include "moc_keyboard_focus.cpp"
