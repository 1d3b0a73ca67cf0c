#pragma once

// "申请接单" under a merchant's offer in an order-hall group: the player applies, the
// backend brings player and merchant together in a one-to-one conversation, and the
// client opens it as soon as the IM service reports it (watched for 10 s after the request).
// The request and the watch belong to OrderIntentApplications, so they survive a rebuilt row.

#include <im_types.h>
#include "presentation/orders/order_intent_applications.h"
#include "utils/stream.h"

#include <QString>
#include <QWidget>

#include <memory>

class QPushButton;
class UnifiedConversation;

class OrderIntentButton : public QWidget, public OrderIntentOffer {
    Q_OBJECT
public:
    using Applications = std::shared_ptr<OrderIntentApplications>;

    OrderIntentButton(im::Message message, bool teamConversation, QString conversationId, Applications applications,
                      QWidget *parent = nullptr);
    // The message's own conversation (what the message list's rows hand over).
    OrderIntentButton(im::Message message, Applications applications, QWidget *parent = nullptr);
    OrderIntentButton(im::Message message, const UnifiedConversation &conversation, Applications applications,
                      QWidget *parent = nullptr);
    ~OrderIntentButton() override;

    // The list hands the button the message again when it redraws it.
    void setMessage(im::Message message);
    // Re-evaluates whether the button is shown (the group's profile may have arrived).
    void refresh();

    // A local extension says "applied" only as a JSON object whose "clicked" is true.
    static bool isApplied(const QString &localExtension);

    bool isShown() const override { return m_shown; }
    bool isPlacing() const;
    bool isWatching() const;
    const QString &offer() const override { return m_offer; }
    const im::Message &message() const { return m_message; }
    const QString &conversationId() const { return m_conversationId; }
    void applicationChanged(const std::optional<QString> &localExtension) override;
    QWidget *context() override { return this; }
    QString label() const;
    QPushButton *button() const { return m_button; }

public slots:
    void press();

private:
    void redraw();

    im::Message m_message;
    bool m_team = false;
    QString m_conversationId;
    QString m_offer;
    Applications m_applications;
    bool m_shown = false;
    utils::Subscription m_groupWatch;
    QPushButton *m_button = nullptr;
    QWidget *m_spinner = nullptr;
};
