#pragma once

// Minimal stand-in for the order intent message view until the order workflow provides it:
// the offer's text as selectable plain text, with its selection store.

#include "presentation/chat/detail/message/selection_store.h"

#include <QLabel>

class IntentMessageContent : public QLabel {
    Q_OBJECT
public:
    IntentMessageContent(bool own, QString clientId, QString text, QString content, QWidget *parent = nullptr);

    static std::optional<QString> getSelection(const QString &clientId) { return store().get(clientId); }
    static void setSelection(const QString &clientId, const QString &text) { store().set(clientId, text); }
    static void clearSelection(const QString &clientId) { store().clear(clientId); }
    static void clearAll() { store().clearAll(); }

protected:
    bool event(QEvent *e) override;

private:
    static SelectionStore &store();
    QString m_clientId;
};
