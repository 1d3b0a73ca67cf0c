/*
 * Keeps friend requests as rows of one table, over a connection the caller passes in, so no state
 * is held here between calls. The table has to exist, as migrate leaves it, before the other
 * functions can work. A new row takes status 0 and seen 0 from the column defaults, so unreadCount
 * includes it until markSeen sets its flag.
 */
#include "friend_request_store.h"

#include "database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace devserver::friend_request_store {

bool migrate(const QSqlDatabase &db, QString *error)
{
    // The table comes before its index, which needs it; IF NOT EXISTS lets both run again on a
    // migrated database.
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
    // A null QString would be bound as SQL NULL and break NOT NULL, as the default applies only to
    // omitted columns. Repeated requests between the same pair each add a row.
    if (!execSql(q,
                 QStringLiteral("INSERT INTO friend_requests (from_accid, to_accid, message, created_at)"
                                " VALUES (?, ?, ?, ?)"),
                 {fromAccid, toAccid, message.isNull() ? QStringLiteral("") : message, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}))
        return std::nullopt;
    return q.lastInsertId().toLongLong();
}

int unreadCount(const QSqlDatabase &db, const QString &toAccid)
{
    QSqlQuery q(db);
    // A failed query also gives 0, so callers cannot tell it from no requests.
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
    execSql(q, QStringLiteral("UPDATE friend_requests SET seen = 1 WHERE to_accid = ? AND seen = 0"), {toAccid});
}

} // namespace devserver::friend_request_store
