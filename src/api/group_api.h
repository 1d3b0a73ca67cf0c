#pragma once

#include "api/request_options.h"
#include "utils/result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Groups are addressed by their IM team id, one path segment.
class GroupApi {
public:
    static constexpr int kOrderHallGroupType = 2;
    static constexpr int kGroupPageSize = 30;

    // The new team id; "" when the answer holds none.
    static QCoro::Task<Result<QString>> createGroup(QString name, int groupType, QStringList memberAccids);
    // Raw group objects as they came; empty when absent.
    static QCoro::Task<Result<QJsonArray>> getGroupList(int offset);
    static QCoro::Task<Result<QJsonObject>> getByTid(QString tid);
    static QCoro::Task<Result<Unit>> updateGroup(QString tid, RequestBody fields);
    // Backend user ids.
    static QCoro::Task<Result<Unit>> inviteMembers(QString tid, QList<qint64> userIds);
    static QCoro::Task<Result<std::optional<QJsonObject>>> searchUser(QString tid, QString vanityNumber);
    static QCoro::Task<Result<Unit>> applyToJoin(QString tid);
    static QCoro::Task<Result<Unit>> transferOwner(QString tid, QString newOwnerAccid);
    static QCoro::Task<Result<Unit>> addAdmin(QString tid, QString accid);
    static QCoro::Task<Result<Unit>> removeAdmin(QString tid, QString accid);
    static QCoro::Task<Result<Unit>> kickMember(QString tid, QString accid);
    static QCoro::Task<Result<Unit>> muteMember(QString tid, QString accid, bool mute);
    static QCoro::Task<Result<Unit>> muteAll(QString tid, bool mute);
    static QCoro::Task<Result<Unit>> leaveGroup(QString tid);
    static QCoro::Task<Result<Unit>> dismissGroup(QString tid);
    // `key` is one path segment (sender account id, conversation kind and team id joined by "|").
    static QCoro::Task<Result<Unit>> deleteMessageForAll(QString key, QString messageServerId);
};
