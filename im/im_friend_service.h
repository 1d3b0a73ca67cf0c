#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QJsonObject>
#include <QObject>

namespace im {

namespace detail {
class Core;
class EventSignals;
} // namespace detail

// Friendships, maintained by the backend.
class FriendService : public QObject {
    Q_OBJECT
public:
    explicit FriendService(detail::Core &core, QObject *parent = nullptr);

    QCoro::Task<Result<QMap<QString, bool>>> checkFriend(QStringList accountIds);
    QCoro::Task<Result<QList<Friend>>> getFriendList();

signals:
    void friendAdded(const im::Friend &friendInfo);
    void friendDeleted(const QString &accountId, im::FriendDeletionType deletionType);
    void friendAddApplication(const im::FriendAddApplication &application);
    void friendAddRejected(const im::FriendAddApplication &rejection);
    void friendInfoChanged(const im::Friend &friendInfo);

private:
    friend class detail::EventSignals;
    // A pushed event of this service's, reported (false: not one of them).
    bool takeEvent(const QString &event, const QJsonObject &data);

    detail::Core &m_core;
};

} // namespace im
