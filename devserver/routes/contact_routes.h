#pragma once

// The backend routes of the contacts tab and the dialogs around it: friends and friend
// requests, groups, the merchant team and complaints. Every right is checked here.

#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

class DevServer;

void registerFriendRoutes(DevServer &server);
void registerGroupRoutes(DevServer &server);
void registerMerchantTeamRoutes(DevServer &server);
void registerComplaintRoutes(DevServer &server);

// All of the above.
void registerContactRoutes(DevServer &server);

// The demo's contacts: pending requests to and from the merchant, and a merchant team of the
// merchant with one member. Nothing is added twice.
void seedContactDemo(DevServer &server, const QString &merchant, const QString &member,
                     const QStringList &requestsToMerchant, const QStringList &requestsFromMerchant);

struct DemoTeamInvite {
    qint64 id = 0;
    QString teamName;
};
// An open invitation of the merchant's team for the invitee, made unless one is there already.
std::optional<DemoTeamInvite> seedTeamInvite(DevServer &server, const QString &merchant, const QString &invitee);

} // namespace devserver
