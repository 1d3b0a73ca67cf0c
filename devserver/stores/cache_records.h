#pragma once

// The records the client's business data cache reads: backend profiles of users and
// groups, and the server extensions of IM user and team records.

#include <QJsonObject>
#include <QString>

namespace devserver {

class DevServer;
struct GroupRecord;
struct UserRecord;

namespace cache_records {

// A user's backend profile; the wallet balance only when withBalance.
QJsonObject userProfileJson(DevServer &server, const UserRecord &user, bool withBalance);
// A balance is shown to the account itself, and a merchant's to staff (who recharge it).
bool balanceVisible(const UserRecord *caller, const UserRecord &user);
// A group's backend profile, with its member count and the number of its newest order.
QJsonObject groupProfileJson(DevServer &server, const GroupRecord &group);

// {"id", "name_initial", "role", "vanity_number"} as compact JSON text.
QString userExtensionJson(const UserRecord &user);
// {"scrolling", "groupType"} and, once the team has an order, {"orderNo", "orderStatus"}.
QString groupExtensionJson(DevServer &server, const GroupRecord &group);

} // namespace cache_records
} // namespace devserver
