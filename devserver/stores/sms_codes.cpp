/*
 * Holds one pending SMS code per phone and checks what a user types against it. A code's life
 * starts in record, which also clears the count of misses, and ends in consume on success, expiry
 * or too many misses. The count lives in its own table under the same phone, and ensureTries
 * creates that table before either function touches it. Times come from the caller in seconds; the
 * clock is not read here.
 */
#include "stores/sms_codes.h"

#include "stores/database.h"

#include <QSqlQuery>

namespace devserver::sms_codes {

namespace {

void ensureTries(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    execSql(q, QStringLiteral("CREATE TABLE IF NOT EXISTS sms_code_tries (phone TEXT PRIMARY KEY,"
                              " wrong INTEGER NOT NULL DEFAULT 0)"));
}

// Drops the code together with its count, so the next consume for this phone finds nothing sent
// and answers Wrong.
void forget(const QSqlDatabase &db, const QString &phone)
{
    QSqlQuery q(db);
    execSql(q, QStringLiteral("DELETE FROM sms_codes WHERE phone = ?"), {phone});
    execSql(q, QStringLiteral("DELETE FROM sms_code_tries WHERE phone = ?"), {phone});
}

} // namespace

void record(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now)
{
    ensureTries(db);
    QSqlQuery q(db);
    execSql(q, QStringLiteral("INSERT OR REPLACE INTO sms_codes (phone, code, sent_at) VALUES (?, ?, ?)"),
            {phone, code, now});
    execSql(q, QStringLiteral("DELETE FROM sms_code_tries WHERE phone = ?"), {phone});
}

std::optional<SentCode> last(const QSqlDatabase &db, const QString &phone)
{
    QSqlQuery q(db);
    if (!execSql(q, QStringLiteral("SELECT code, sent_at FROM sms_codes WHERE phone = ?"), {phone}) || !q.next())
        return std::nullopt;
    return SentCode{q.value(0).toString(), q.value(1).toLongLong()};
}

Check consume(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now)
{
    ensureTries(db);
    const auto sent = last(db, phone);
    if (!sent)
        return Check::Wrong;
    // Age is judged before the text, so a right but late code is Expired too. With 300 seconds of
    // validity, a code sent at 1000 still passes at 1300 and fails at 1301.
    if (now - sent->sentAt > kValiditySecs) {
        forget(db, phone);
        return Check::Expired;
    }
    if (!code.isEmpty() && sent->code == code) {
        forget(db, phone);
        return Check::Ok;
    }
    QSqlQuery q(db);
    // The first miss creates the row with 1, each later one adds 1. An empty input counts as a
    // miss as well.
    execSql(q, QStringLiteral("INSERT INTO sms_code_tries (phone, wrong) VALUES (?, 1)"
                              " ON CONFLICT (phone) DO UPDATE SET wrong = wrong + 1"),
            {phone});
    // Starting from the limit means that a count which cannot be read ends the code instead of
    // allowing more tries. With a limit of 5, the fourth miss answers Wrong and the fifth
    // Exhausted.
    int wrong = kMaxWrongTries;
    if (execSql(q, QStringLiteral("SELECT wrong FROM sms_code_tries WHERE phone = ?"), {phone}) && q.next())
        wrong = q.value(0).toInt();
    // Ends the read of the count before forget deletes from the same table.
    q.finish();
    if (wrong >= kMaxWrongTries) {
        forget(db, phone);
        return Check::Exhausted;
    }
    return Check::Wrong;
}

QString refusal(Check check)
{
    switch (check) {
    case Check::Expired:
        return QStringLiteral("验证码已过期，请重新获取");
    case Check::Exhausted:
        return QStringLiteral("验证码错误次数过多，请重新获取");
    case Check::Ok:
    case Check::Wrong:
        break;
    }
    return QStringLiteral("验证码错误或已过期");
}

} // namespace devserver::sms_codes
