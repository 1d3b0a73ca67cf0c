/*
 * Builds the JSON the client caches for users and groups: profiles as objects, the smaller
 * extensions as compact text. Nothing is stored here; what a record lacks, such as connections,
 * balance, member count or newest order, is looked up at the time of the call. userProfileJson()
 * checks no permission itself but follows withBalance, the question balanceVisible() answers.
 */
#include "stores/cache_records.h"

#include "dev_server.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "stores/order_store.h"
#include "stores/user_store.h"
#include "stores/wallet_ledger.h"

#include <QJsonDocument>

namespace devserver::cache_records {

namespace {

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

QJsonObject userProfileJson(DevServer &server, const UserRecord &user, bool withBalance)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), user.id);
    o.insert(QStringLiteral("accid"), user.accid);
    o.insert(QStringLiteral("nickname"), user.nickname);
    o.insert(QStringLiteral("sign"), user.sign);
    // A user without an avatar still gets the key, with an empty text rather than null.
    o.insert(QStringLiteral("avatar"), user.avatar.value_or(QString()));
    o.insert(QStringLiteral("role"), user.role);
    o.insert(QStringLiteral("vanity_number"), user.vanityNumber);
    o.insert(QStringLiteral("is_online"), server.im().onlineConnectionCount(user.accid) > 0);
    if (withBalance) {
        // Dividing as double keeps the fraction: 12345 cents become 123.45.
        o.insert(QStringLiteral("balance"), double(wallet_ledger::balanceCents(server.db(), user.accid)) / 100.0);
    }
    o.insert(QStringLiteral("status"), user.status);
    if (!user.createdAt.isEmpty())
        o.insert(QStringLiteral("created_at"), user.createdAt);
    return o;
}

bool balanceVisible(const UserRecord *caller, const UserRecord &user)
{
    constexpr int kRoleMerchant = 2;
    constexpr int kRoleService = 3;
    constexpr int kRoleAdmin = 4;
    if (!caller)
        return false;
    if (caller->id == user.id)
        return true;
    // Role 3 asking about a user of role 2 gets true, about another of role 3 false; a merchant
    // does not see another merchant's balance.
    return (caller->role == kRoleService || caller->role == kRoleAdmin) && user.role == kRoleMerchant;
}

QJsonObject groupProfileJson(DevServer &server, const GroupRecord &group)
{
    const auto order = order_store::latestForTeam(server.db(), group.tid);
    QJsonObject o;
    o.insert(QStringLiteral("id"), group.id);
    o.insert(QStringLiteral("tid"), group.tid);
    o.insert(QStringLiteral("name"), group.name);
    o.insert(QStringLiteral("avatar"), group.avatar);
    o.insert(QStringLiteral("announcement"), group.announcement);
    o.insert(QStringLiteral("member_count"), group_store::memberCount(server.db(), group.tid));
    o.insert(QStringLiteral("scrolling"), group.scrolling);
    o.insert(QStringLiteral("group_type"), group.groupType);
    // Without an order the key stays, holding null, whereas groupExtensionJson() leaves its order
    // keys out.
    o.insert(QStringLiteral("order_no"), order ? QJsonValue(order->orderNo) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("owner_accid"), group.ownerAccid);
    return o;
}

QString userExtensionJson(const UserRecord &user)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), user.id);
    // The key is always filled: users with no stored initial come under "#".
    o.insert(QStringLiteral("name_initial"), user.nameInitial.isEmpty() ? QStringLiteral("#") : user.nameInitial);
    o.insert(QStringLiteral("role"), user.role);
    o.insert(QStringLiteral("vanity_number"), user.vanityNumber);
    return compact(o);
}

QString groupExtensionJson(DevServer &server, const GroupRecord &group)
{
    QJsonObject o;
    o.insert(QStringLiteral("scrolling"), group.scrolling);
    o.insert(QStringLiteral("groupType"), group.groupType);
    // Number and status come from one lookup, so both describe the same order.
    if (const auto order = order_store::latestHeadlineForTeam(server.db(), group.tid)) {
        o.insert(QStringLiteral("orderNo"), order->orderNo);
        o.insert(QStringLiteral("orderStatus"), statusNumber(order->status));
    }
    return compact(o);
}

} // namespace devserver::cache_records
