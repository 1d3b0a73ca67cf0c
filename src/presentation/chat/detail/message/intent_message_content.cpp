#include "intent_message_content.h"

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
    setContextMenuPolicy(Qt::NoContextMenu);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, own ? Qt::white : Qt::black);
    setPalette(pal);
}

bool IntentMessageContent::event(QEvent *e)
{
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
