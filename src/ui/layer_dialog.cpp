#include "ui/layer_dialog.h"

#include "ui/layer_stack.h"

LayerDialog::LayerDialog(QWidget *context)
    : QDialog(context), m_context(context), m_focusBefore(context ? context->window()->focusWidget() : nullptr)
{
    if (context)
        setWindowFlags(Qt::Widget);
    else
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

void LayerDialog::setVisible(bool visible)
{
    // Joined at the moment it shows: the context may have moved to another window since.
    if (visible && m_context)
        if (auto *stack = ui::LayerStack::of(m_context))
            stack->push(this, m_context, m_focusBefore);
    QDialog::setVisible(visible);
}

#include "moc_layer_dialog.cpp"
