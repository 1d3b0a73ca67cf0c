/*
 * Keeps friend requests in one table and derives friendships from it: an accepted row is the
 * friendship, so no second table has to be kept in step. A row starts unseen with status 0,
 * accept() moves it to 1 and endFriendship() to 3, where it stays stored but no longer counts.
 * migrate() has to run before the other functions.
 */
#include "stores/friend_request_store.h"

#include "stores/database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace devserver::friend_request_store {

bool migrate(const QSqlDatabase &db, QString *error)
{
    // IF NOT EXISTS lets this run again on an existing database; a column added to this text would
    // not reach a table already there.
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS friend_requests ("
                       " id INTEGER PRIMARY KEY,"
                       " from_accid TEXT NOT NULL,"
                       " to_accid TEXT NOT NULL,"
                       " message TEXT NOT NULL DEFAULT '',"
                       " status INTEGER NOT NULL DEFAULT 0,"
                       " seen INTEGER NOT NULL DEFAULT 0,"
                       " created_at TEXT NOT NULL,"
                       " handled_at TEXT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS friend_requests_to ON friend_requests(to_accid)"),
    };
    QSqlQuery q(db);
    for (const QString &sql : statements) {
        if (!q.exec(sql)) {
            if (error)
                *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

std::optional<qint64> insert(const QSqlDatabase &db, const QString &fromAccid, const QString &toAccid,
                             const QString &message)
{
    if (fromAccid.isEmpty() || toAccid.isEmpty() || fromAccid == toAccid)
        return std::nullopt;
    QSqlQuery q(db);
    // A null message would bind as NULL, which the column refuses: its default applies only when
    // the column is left out. A second request between the same accounts gets a row of its own.
    if (!execSql(q,
                 QStringLiteral("INSERT INTO friend_requests (from_accid, to_accid, message, created_at)"
                                " VALUES (?, ?, ?, ?)"),
                 {fromAccid, toAccid, message.isNull() ? QStringLiteral("") : message, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}))
        return std::nullopt;
    return q.lastInsertId().toLongLong();
}

int unreadCount(const QSqlDatabase &db, const QString &toAccid)
{
    // A failed query also gives 0, the same as nothing unread.
    QSqlQuery q(db);
    if (!execSql(q,
                 QStringLiteral("SELECT COUNT(*) FROM friend_requests WHERE to_accid = ? AND status = 0 AND seen = 0"),
                 {toAccid})
        || !q.next())
        return 0;
    return q.value(0).toInt();
}

void markSeen(const QSqlDatabase &db, const QString &toAccid)
{
    QSqlQuery q(db);
    // Only the flag changes, so a seen request is still pending and can be accepted.
    execSql(q, QStringLiteral("UPDATE friend_requests SET seen = 1 WHERE to_accid = ? AND seen = 0"), {toAccid});
}

bool accept(const QSqlDatabase &db, qint64 id)
{
    QSqlQuery q(db);
    // Testing the status inside the UPDATE makes check and change one step: accepting the same id
    // twice changes one row, then none, and the second call returns false.
    if (!execSql(q,
                 QStringLiteral("UPDATE friend_requests SET status = 1, seen = 1, handled_at = ? WHERE id = ? AND status = 0"),
                 {QDateTime::currentDateTimeUtc().toString(Qt::ISODate), id}))
        return false;
    return q.numRowsAffected() == 1;
}

QList<std::pair<QString, QString>> acceptedPairs(const QSqlDatabase &db)
{
    QList<std::pair<QString, QString>> out;
    QSqlQuery q(db);
    // A pair with two accepted requests appears twice, in the order of their ids.
    if (!execSql(q, QStringLiteral("SELECT from_accid, to_accid FROM friend_requests WHERE status = 1 ORDER BY id")))
        return out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString()});
    return out;
}

void endFriendship(const QSqlDatabase &db, const QString &a, const QString &b)
{
    QSqlQuery q(db);
    // Binding a, b, b, a matches requests sent either way. All accepted rows of the pair change
    // together, since a single one left would keep areFriends() true.
    execSql(q,
            QStringLiteral("UPDATE friend_requests SET status = 3 WHERE status = 1 AND"
                           " ((from_accid = ? AND to_accid = ?) OR (from_accid = ? AND to_accid = ?))"),
            {a, b, b, a});
}

bool areFriends(const QSqlDatabase &db, const QString &a, const QString &b)
{
    QSqlQuery q(db);
    // One matching row is enough; a failed query counts as not friends.
    return execSql(q,
                   QStringLiteral("SELECT 1 FROM friend_requests WHERE status = 1 AND"
                                  " ((from_accid = ? AND to_accid = ?) OR (from_accid = ? AND to_accid = ?))"),
                   {a, b, b, a})
           && q.next();
}

} // namespace devserver::friend_request_store
