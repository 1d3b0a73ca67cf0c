#pragma once

// The players' applications for order-hall offers, one per offer message: the request in
// flight and the watch for the merchant's conversation. The application owns them, not the
// row: the button's own local-extension write comes back as a modified message and the
// message list rebuilds the row, button included, before the conversation arrives.

#include <im_types.h>
#include "presentation/orders/order_headers.h"
#include "utils/lifetime.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

// An offer as it is shown, seen from its application: what the application redraws and where
// the jump to the merchant's conversation starts. The offer's button is one.
class OrderIntentOffer {
public:
    virtual ~OrderIntentOffer() = default;
    virtual const QString &offer() const = 0;
    virtual bool isShown() const = 0;
    // The application of this offer changed; a written local extension comes with it.
    virtual void applicationChanged(const std::optional<QString> &localExtension) = 0;
    // What the jump finds the screens through.
    virtual QWidget *context() = 0;
};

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
    // Opens a conversation; context is the shown button, through which the screens are found.
    std::function<void(QWidget *context, QString conversationId)> jump;
};

class OrderIntentApplications {
public:
    static constexpr qint64 kWatchMs = 10'000;
    static constexpr qint64 kJumpDelayMs = 100;
    static inline const QString kApplied = QStringLiteral("{\"clicked\": true}");
    static inline const QString kNotApplied = QStringLiteral("{\"clicked\": false}");

    explicit OrderIntentApplications(OrderIntentPorts ports);
    ~OrderIntentApplications();
    OrderIntentApplications(const OrderIntentApplications &) = delete;
    OrderIntentApplications &operator=(const OrderIntentApplications &) = delete;

    const OrderIntentPorts &ports() const { return m_ports; }

    // The offer a message makes, the same for every row that shows it.
    static QString offerKey(const im::Message &message);

    // Starts the application of the offer message makes in its conversation; nothing when any
    // application runs.
    void apply(const im::Message &message, const QString &conversationId);

    bool placingAny() const { return m_placingAny; }
    bool isPlacing(const QString &offer) const;
    bool isWatching(const QString &offer) const;

    // The offers currently shown; a rebuilt row attaches a new one.
    void attach(OrderIntentOffer *shown);
    void detach(OrderIntentOffer *shown);

private:
    struct Offer;

    QCoro::Task<> run(QString offer, im::Message message, QString teamId, QString target);
    void finish(const QString &offer);
    Offer &offerOf(const QString &offer);
    void dropWhenIdle(const QString &offer);
    // Where the offer is shown now, or null.
    OrderIntentOffer *shownOffer(const QString &offer) const;
    void redraw(const QString &offer, const std::optional<QString> &localExtension = std::nullopt);

    OrderIntentPorts m_ports;
    bool m_placingAny = false;
    std::map<QString, std::unique_ptr<Offer>> m_offers;
    std::vector<OrderIntentOffer *> m_shown;
    utils::Lifetime m_lifetime;
};
