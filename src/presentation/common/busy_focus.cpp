#include "presentation/common/busy_focus.h"

#include <QApplication>

namespace {

// A control that takes typing: line and text fields, not buttons.
bool takesTyping(const QWidget *w)
{
    return w && w->testAttribute(Qt::WA_InputMethodEnabled) && w->focusPolicy() != Qt::NoFocus;
}

} // namespace

void BusyFocus::hold(QWidget *scope)
{
    m_scope = scope;
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !scope || !scope->isAncestorOf(focused))
        focused = scope ? scope->focusWidget() : nullptr;
    m_held = focused;
}

void BusyFocus::restore(QWidget *fallback)
{
    if (!m_scope)
        return;
    QWidget *held = m_held;
    QWidget *target = takesTyping(held) || !fallback ? held : fallback;
    m_scope = nullptr;
    m_held = nullptr;
    // Focus the user gave to another window meanwhile stays there.
    QWidget *now = QApplication::focusWidget();
    if (now && target && now->window() != target->window())
        return;
    if (target && target->isEnabled() && target->isVisible())
        target->setFocus(Qt::OtherFocusReason);
}
