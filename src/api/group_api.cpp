/*
 * Maps each group action to one request on the shared ApiClient. Most actions post to a path made
 * by groupPath, with a small body or none, while getByTid and updateGroup put theirs together
 * directly. No state is kept between calls, and each function returns the task from ApiClient
 * instead of awaiting it, so the outcome is left to the caller.
 */
#include "api/group_api.h"

#include "api/contact_api.h"
#include "api/http_client.h"
#include "utils/json_reader.h"
#include "utils/ordered_json.h"

namespace {

// The action is a Latin-1 literal with its leading slash: tid 123 and "/kick" give
// /groups/123/kick. The tid goes through ApiClient::segment so that it stays one path segment.
QString groupPath(const QString &tid, const char *action)
{
    return QStringLiteral("/groups/") + ApiClient::segment(tid) + QLatin1String(action);
}

// Common body for the admin and kick calls, which differ only in the path.
QCoro::Task<Result<Unit>> postAccid(QString path, QString accid)
{
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid);
    return HttpClient::instance().api().post<Unit>(std::move(path), body);
}

} // namespace

QCoro::Task<Result<QString>> GroupApi::createGroup(QString name, int groupType, QStringList memberAccids)
{
    OrderedJson body;
    body.add(QStringLiteral("name"), name)
        .add(QStringLiteral("group_type"), groupType)
        .add(QStringLiteral("member_accids"), QJsonArray::fromStringList(memberAccids));
    return HttpClient::instance().api().post<QString>(QStringLiteral("/groups/create"), body, [](const QJsonValue &v) {
        // An answer without a tid still counts as a success, so callers have to check for an empty
        // id before they use it in a path.
        if (json::JsonReader::isAbsent(v))
            return QString();
        return json::JsonReader(v, QStringLiteral("data")).stringOr(QStringLiteral("tid"), QString());
    });
}

QCoro::Task<Result<QJsonArray>> GroupApi::getGroupList(int offset)
{
    // Pages by offset, not by cursor: with 30 groups a page, offset 0 asks for the first page and
    // 30 for the second. The group type is fixed, so groups of other types are not asked for.
    return HttpClient::instance().api().get<QJsonArray>(
        QStringLiteral("/groups/list"),
        [](const QJsonValue &v) {
            if (json::JsonReader::isAbsent(v))
                return QJsonArray();
            return json::JsonReader(v, QStringLiteral("data")).arrayOr(QStringLiteral("groups"));
        },
        {{QStringLiteral("group_type"), kOrderHallGroupType},
         {QStringLiteral("offset"), offset},
         {QStringLiteral("limit"), kGroupPageSize}});
}

QCoro::Task<Result<QJsonObject>> GroupApi::getByTid(QString tid)
{
    // No decoder is given, so ApiClient's own handling of QJsonObject applies.
    return HttpClient::instance().api().get<QJsonObject>(QStringLiteral("/groups/tid/") + ApiClient::segment(tid));
}

QCoro::Task<Result<Unit>> GroupApi::updateGroup(QString tid, RequestBody fields)
{
    return HttpClient::instance().api().put<Unit>(QStringLiteral("/groups/") + ApiClient::segment(tid),
                                                  std::move(fields));
}

QCoro::Task<Result<Unit>> GroupApi::inviteMembers(QString tid, QList<qint64> userIds)
{
    // The ids go out as JSON numbers, unlike accids, which are sent as text.
    QJsonArray ids;
    for (qint64 id : userIds)
        ids.append(id);
    OrderedJson body;
    body.add(QStringLiteral("member_ids"), ids);
    return HttpClient::instance().api().post<Unit>(groupPath(tid, "/invite"), body);
}

QCoro::Task<Result<std::optional<QJsonObject>>> GroupApi::searchUser(QString tid, QString vanityNumber)
{
    return HttpClient::instance().api().get<std::optional<QJsonObject>>(
        groupPath(tid, "/search-user"), &ContactApi::objectOrNone, {{QStringLiteral("vanity_number"), vanityNumber}});
}

QCoro::Task<Result<Unit>> GroupApi::applyToJoin(QString tid)
{
    OrderedJson body;
    // The reason is fixed, so an application sent from here says it came through a group invite
    // card.
    body.add(QStringLiteral("reason"), QStringLiteral("通过群邀请卡片申请加入"));
    return HttpClient::instance().api().post<Unit>(groupPath(tid, "/apply"), body);
}

QCoro::Task<Result<Unit>> GroupApi::transferOwner(QString tid, QString newOwnerAccid)
{
    OrderedJson body;
    body.add(QStringLiteral("new_owner_accid"), newOwnerAccid);
    return HttpClient::instance().api().post<Unit>(groupPath(tid, "/transfer-owner"), body);
}

QCoro::Task<Result<Unit>> GroupApi::addAdmin(QString tid, QString accid)
{
    return postAccid(groupPath(tid, "/admin/add"), std::move(accid));
}

QCoro::Task<Result<Unit>> GroupApi::removeAdmin(QString tid, QString accid)
{
    return postAccid(groupPath(tid, "/admin/remove"), std::move(accid));
}

QCoro::Task<Result<Unit>> GroupApi::kickMember(QString tid, QString accid)
{
    return postAccid(groupPath(tid, "/kick"), std::move(accid));
}

QCoro::Task<Result<Unit>> GroupApi::muteMember(QString tid, QString accid, bool mute)
{
    // The same call mutes and unmutes: false lifts the mute.
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid).add(QStringLiteral("mute"), mute);
    return HttpClient::instance().api().post<Unit>(groupPath(tid, "/mute-member"), body);
}

QCoro::Task<Result<Unit>> GroupApi::muteAll(QString tid, bool mute)
{
    OrderedJson body;
    body.add(QStringLiteral("mute"), mute);
    return HttpClient::instance().api().post<Unit>(groupPath(tid, "/mute-all"), body);
}

QCoro::Task<Result<Unit>> GroupApi::leaveGroup(QString tid)
{
    return HttpClient::instance().api().post<Unit>(groupPath(tid, "/leave"));
}

QCoro::Task<Result<Unit>> GroupApi::dismissGroup(QString tid)
{
    return HttpClient::instance().api().post<Unit>(groupPath(tid, "/dismiss"));
}

QCoro::Task<Result<Unit>> GroupApi::deleteMessageForAll(QString key, QString messageServerId)
{
    OrderedJson body;
    body.add(QStringLiteral("message_server_id"), messageServerId);
    // The key stands where the other calls put the tid and goes through the same segment step.
    return HttpClient::instance().api().post<Unit>(groupPath(key, "/delete-message"), body);
}
