#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace im {

namespace detail {
class Core;
}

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
    detail::Core &m_core;
};

} // namespace im
