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

// Profiles and the block list, both maintained by the backend.
class UserService : public QObject {
    Q_OBJECT
public:
    explicit UserService(detail::Core &core, QObject *parent = nullptr);

    QCoro::Task<Result<QList<User>>> getUserList(QStringList accountIds);
    QCoro::Task<Result<QStringList>> getBlockList();
    QCoro::Task<Result<QMap<QString, bool>>> checkBlock(QStringList accountIds);

signals:
    void userProfileChanged(const QList<im::User> &users);
    void blockListAdded(const im::User &user);
    void blockListRemoved(const QString &accountId);

private:
    friend class detail::EventSignals;
    // A pushed event of this service's, reported (false: not one of them).
    bool takeEvent(const QString &event, const QJsonObject &data);

    detail::Core &m_core;
};

} // namespace im
