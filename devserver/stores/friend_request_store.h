#pragma once

// Friend requests between accounts, with the flag that the receiver has seen them.

#include <QSqlDatabase>
#include <QList>
#include <QString>

#include <utility>

#include <optional>

namespace devserver::friend_request_store {

inline constexpr int kPending = 0;
inline constexpr int kAccepted = 1;

bool migrate(const QSqlDatabase &db, QString *error = nullptr);

// A new pending request; none when either account is empty or both are the same.
std::optional<qint64> insert(const QSqlDatabase &db, const QString &fromAccid, const QString &toAccid,
                             const QString &message = {});
// Pending requests to the account that it has not seen yet.
int unreadCount(const QSqlDatabase &db, const QString &toAccid);
void markSeen(const QSqlDatabase &db, const QString &toAccid);
// Marks a pending request accepted (and seen). False when it is not pending.
bool accept(const QSqlDatabase &db, qint64 id);
// The two accounts of every accepted request: the backend's friendships.
QList<std::pair<QString, QString>> acceptedPairs(const QSqlDatabase &db);
// Ends the friendship of a and b: their accepted requests no longer count.
void endFriendship(const QSqlDatabase &db, const QString &a, const QString &b);
bool areFriends(const QSqlDatabase &db, const QString &a, const QString &b);

} // namespace devserver::friend_request_store
