#pragma once

// Keeps the IM side in step with the backend's records: user and team server
// extensions, the "order" cards and the notifications the backend sends to one user.
// Cards and notifications always come from the system account.

#include "im/im_service.h"
#include "order_store.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

class DevServer;

// Pushes a user's name, avatar, signature and server extension to the IM service.
// Call after every change of a users row. False when the account is unknown.
// A new account is stored quietly: nobody can have seen it yet.
bool syncUserToIm(DevServer &server, const QString &accid, bool announce = true);

// Pushes a group's server extension (scrolling, group type, newest order) to its IM team.
bool syncGroupToIm(DevServer &server, const QString &tid);

// After an order changed: brings the team's extension up to date, then posts the
// "order" card into the team conversation. An empty text takes the action's own line.
ImSendOutcome postOrderCard(DevServer &server, const QString &orderNo, const QString &action,
                            const QString &text = {});
// The same for an order the caller has just read or written.
ImSendOutcome postOrderCard(DevServer &server, const OrderRecord &order, const QString &action,
                            const QString &text = {});
// The actions an "order" card may carry, and the line each shows by default.
bool isOrderCardAction(const QString &action);
QString defaultOrderCardText(const QString &action);

// Notifications to one account.
void notifyFriendRequest(DevServer &server, const QString &toAccid);
void notifyUserBanned(DevServer &server, const QString &accid);
// role: the account's new role; none leaves the client's role as it is.
void notifyUserVerified(DevServer &server, const QString &accid, std::optional<int> role);
// Tells `recipient` that `subjectAccid` has the role `role` now.
void notifyUserRoleChanged(DevServer &server, const QString &recipient, const QString &subjectAccid, int role);

// At start, re-creates the IM team of every backend group the IM service has not stored
// (same id, members, managers, extension) and the IM friendship of every accepted friend
// request. Returns the number of teams restored.
int restoreImFromBackend(DevServer &server);

// A group backed by an IM team, optionally with its first order.
struct NewGroup {
    QString owner;
    QString name;
    QStringList members;              // besides the owner; the order's people are added
    QStringList admins;               // made managers (and members)
    int groupType = 1;
    QString avatar;
    QString announcement;
    bool scrolling = false;
    std::optional<OrderRecord> order; // its tid is filled in
    bool postCreatedCard = true;      // post the order's "created" card
};

struct CreatedGroup {
    QString tid;
    std::optional<OrderRecord> order;
};

// Creates the IM team, the group and member rows and the order, then brings the team's
// extension up to date. None, with a reason, when an account is unknown or storing fails.
std::optional<CreatedGroup> createGroup(DevServer &server, NewGroup group, QString *error = nullptr);

} // namespace devserver
