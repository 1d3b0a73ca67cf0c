#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>

namespace im {

namespace detail {
class Core;
}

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
    detail::Core &m_core;
};

} // namespace im
