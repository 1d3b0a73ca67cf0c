/*
 * Asks currentUser on each call; with no such function or no user, answers an empty id or guest.
 */
#include "presentation/contacts/contact_services.h"

QString ContactServices::ownAccountId() const
{
    const auto user = currentUser ? currentUser() : std::nullopt;
    return user ? user->accid : QString();
}

UserRole ContactServices::currentRole() const
{
    const auto user = currentUser ? currentUser() : std::nullopt;
    return user ? user->role : UserRole::guest;
}
