#pragma once

// "申请接单" under a merchant's offer in an order-hall group: the player applies, the
// backend brings player and merchant together in a one-to-one conversation, and the
// client opens it as soon as the IM service reports it (watched for 10 s after the request).

#include <im_types.h>
#include "presentation/chat/order/order_headers.h"
#include "utils/clock.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;
class UnifiedConversation;

struct OrderIntentPorts {
    std::function<std::optional<OrderViewer>()> viewer;
    // Whether the team's cached backend profile says order hall (group_type 2); false when not cached.
    std::function<bool(QString teamId)> isOrderHall;
    // The target id of a conversation id (the team id), none when it cannot be parsed.
    std::function<std::optional<QString>(QString conversationId)> teamIdOf;
    // Writes the message's whole local extension; false when the IM layer refused.
    std::function<QCoro::Task<bool>(im::Message message, QString localExtension)> writeLocalExtension;
    // Calls back with the ids of the conversations of every conversation change.
    std::function<utils::Subscription(std::function<void(QStringList)>)> watchConversations;
    // Calls back with a team id whenever a group's cached record changes.
    std::function<utils::Subscription(std::function<void(QString)>)> watchGroups;
    // msgServerId names the offer: the backend takes its text from the stored message.
    std::function<QCoro::Task<Result<Unit>>(QString groupTid, QString merchantAccid, QString msgText,
                                            QString msgServerId)>
        markInterested;
    std::function<void(QString conversationId)> jump;

    static OrderIntentPorts defaults();
};

class OrderIntentButton : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kWatchMs = 10'000;
    static constexpr qint64 kJumpDelayMs = 100;
    static inline const QString kApplied = QStringLiteral("{\"clicked\": true}");
    static inline const QString kNotApplied = QStringLiteral("{\"clicked\": false}");

    OrderIntentButton(im::Message message, bool teamConversation, QString conversationId,
                      OrderIntentPorts ports = OrderIntentPorts::defaults(), QWidget *parent = nullptr);
    // The message's own conversation (what the message list's rows hand over).
    explicit OrderIntentButton(im::Message message, OrderIntentPorts ports = OrderIntentPorts::defaults(),
                               QWidget *parent = nullptr);
    OrderIntentButton(im::Message message, const UnifiedConversation &conversation,
                      OrderIntentPorts ports = OrderIntentPorts::defaults(), QWidget *parent = nullptr);
    ~OrderIntentButton() override;

    // The list hands the button the message again when it redraws it.
    void setMessage(im::Message message);
    // Re-evaluates whether the button is shown (the group's profile may have arrived).
    void refresh();

    // A local extension says "applied" only as a JSON object whose "clicked" is true.
    static bool isApplied(const QString &localExtension);
    static bool placingAny() { return s_placingAny; }
    static void resetPlacingAny() { s_placingAny = false; }

    bool isShown() const { return m_shown; }
    bool isPlacing() const { return m_placing; }
    bool isWatching() const { return m_watch.has_value(); }
    QString label() const;
    QPushButton *button() const { return m_button; }

public slots:
    void press();

private:
    QCoro::Task<> run();
    void finish();
    void redraw();

    static bool s_placingAny;

    im::Message m_message;
    bool m_team = false;
    QString m_conversationId;
    OrderIntentPorts m_ports;
    bool m_shown = false;
    bool m_placing = false;
    QString m_target;
    std::optional<utils::Subscription> m_watch;
    utils::Subscription m_groupWatch;
    utils::Timer m_watchTimer;
    utils::Timer m_jumpTimer;
    QPushButton *m_button = nullptr;
    QWidget *m_spinner = nullptr;
};
