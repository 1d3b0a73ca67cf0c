#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>

namespace im {

namespace detail {
class Core;
class EventSignals;
} // namespace detail

// Online-status subscriptions. The status signal outlives logins.
class SubscriptionService : public QObject {
    Q_OBJECT
public:
    explicit SubscriptionService(detail::Core &core, QObject *parent = nullptr);

    // code::kSubscribeRepeated when every account was already subscribed; data: the
    // accounts that failed.
    QCoro::Task<Result<QStringList>> subscribeUserStatus(SubscribeUserStatusOption option);
    // code::kUnsubscribeNotSubscribed when none of the accounts was subscribed.
    QCoro::Task<Result<QStringList>> unsubscribeUserStatus(UnsubscribeUserStatusOption option);

signals:
    void userStatusChanged(const QList<im::UserStatus> &statuses);

private:
    friend class detail::EventSignals;
    // A pushed event of this service's, reported (false: not one of them).
    bool takeEvent(const QString &event, const QJsonObject &data);

    detail::Core &m_core;
};

} // namespace im
