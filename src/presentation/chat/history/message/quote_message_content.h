/*
 * Declares a widget whose selection is kept outside it: the static calls reach one store shared by
 * all instances, so a message's selected text can be read or dropped by client id alone. The width
 * comes from fitTo, to be called after construction and again when the available width changes.
 */
#pragma once

// The content of a quote reply: the reply as selectable plain text and, under it, a box
// with the quoted sender's name and the quoted text.

#include "presentation/chat/history/message/selection_store.h"
#include "presentation/chat/history/history_style.h"

#include <QLabel>
#include <QWidget>

class QuoteMessageContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kReplySize = 14;
    static constexpr int kQuoteSize = 12;
    static constexpr int kQuoteLines = 5;
    static constexpr int kGap = 8;
    static constexpr quint32 kOwnBox = history_style::kOwnTint;
    static constexpr quint32 kOtherBox = history_style::kQuoteBox;
    static constexpr quint32 kOwnBar = history_style::kOwnBar;
    static constexpr quint32 kOtherBar = theme::kAccent;
    static constexpr quint32 kOwnQuoteText = history_style::kOwnQuoteText;
    static constexpr quint32 kOtherQuoteText = theme::kTextSecondary;

    QuoteMessageContent(bool own, QString clientId, QString quotedName, QString quotedText, QString replyText,
                        QWidget *parent = nullptr);

    // Gives nullopt when nothing is stored for the id; a stored empty string comes back as an
    // empty string.
    static std::optional<QString> getSelection(const QString &clientId) { return store().get(clientId); }
    static void setSelection(const QString &clientId, const QString &text) { store().set(clientId, text); }
    static void clearSelection(const QString &clientId) { store().clear(clientId); }
    static void clearAll() { store().clearAll(); }

    // Owned by this widget as its child, so callers must not delete it.
    QLabel *replyLabel() const { return m_reply; }
    void fitTo(int maxWidth);
    // The whole line, before any eliding.
    QString quoteLine() const { return m_quoteLine; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    static SelectionStore &store();

    QString m_clientId;
    QString m_quoteLine;
    QLabel *m_reply = nullptr;
};
