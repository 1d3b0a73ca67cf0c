/*
 * Shows an offer as wrapped, selectable plain text and records what the user has selected in it.
 * The selections live in one store shared by all instances and keyed by client id, so other code
 * can read them without the widget.
 */
#include "intent_message_content.h"

#include "presentation/chat/detail/message/message_format.h"
#include "ui/theme.h"

#include <QEvent>

SelectionStore &IntentMessageContent::store()
{
    static SelectionStore s;
    return s;
}

IntentMessageContent::IntentMessageContent(bool own, QString clientId, QString text, QString content, QWidget *parent)
    : QLabel(parent), m_clientId(std::move(clientId))
{
    setTextFormat(Qt::PlainText);
    setText(content.isEmpty() ? text : text + QLatin1Char('\n') + content);
    setWordWrap(true);
    setFont(theme::font(14));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Leaves right clicks to the parent widget, which can then open its own menu.
    setContextMenuPolicy(Qt::NoContextMenu);
    setStyleSheet(message_format::labelStyle(own ? QColor(Qt::white) : QColor(Qt::black),
                                             theme::argb(own ? 0x3DFFFFFF : 0x440066FF)));
}

bool IntentMessageContent::event(QEvent *e)
{
    // The label handles the event first, so the selection read below is the finished one. A
    // message without a client id has no key and records nothing.
    const bool r = QLabel::event(e);
    if (!m_clientId.isEmpty()) {
        if (e->type() == QEvent::MouseButtonRelease)
            hasSelectedText() ? store().set(m_clientId, selectedText()) : store().clear(m_clientId);
        else if (e->type() == QEvent::FocusOut)
            store().clear(m_clientId);
    }
    return r;
}

#include "moc_intent_message_content.cpp"
