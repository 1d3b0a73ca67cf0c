/*
 * Keeps one row per phone: record() replaces an earlier code and restarts its time, and consume()
 * removes the row once the code matches.
 */
#include "sms_codes.h"

#include "database.h"

#include <QSqlQuery>

namespace devserver::sms_codes {

void record(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now)
{
    QSqlQuery q(db);
    execSql(q, QStringLiteral("INSERT OR REPLACE INTO sms_codes (phone, code, sent_at) VALUES (?, ?, ?)"),
            {phone, code, now});
}

std::optional<SentCode> last(const QSqlDatabase &db, const QString &phone)
{
    QSqlQuery q(db);
    if (!execSql(q, QStringLiteral("SELECT code, sent_at FROM sms_codes WHERE phone = ?"), {phone}) || !q.next())
        return std::nullopt;
    return SentCode{q.value(0).toString(), q.value(1).toLongLong()};
}

bool consume(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now)
{
    const auto sent = last(db, phone);
    // A wrong code leaves the row in place, so the right one can still be entered. A code sent at
    // 1000 holds up to and including 1300.
    if (!sent || code.isEmpty() || sent->code != code || now - sent->sentAt > kValiditySecs)
        return false;
    QSqlQuery q(db);
    execSql(q, QStringLiteral("DELETE FROM sms_codes WHERE phone = ?"), {phone});
    return true;
}

} // namespace devserver::sms_codes
