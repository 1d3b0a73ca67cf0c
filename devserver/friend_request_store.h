#pragma once

// Friend requests between accounts, with the flag that the receiver has seen them.

#include <QSqlDatabase>
#include <QString>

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

} // namespace devserver::friend_request_store
