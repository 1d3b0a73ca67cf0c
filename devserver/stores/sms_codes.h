#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace devserver::sms_codes {

// The development backend sends no real SMS: every code is this one.
inline const QString kDevelopmentCode = QStringLiteral("123456");
constexpr qint64 kValiditySecs = 300;
// A code dies after this many wrong tries, so guessing it is bounded.
constexpr int kMaxWrongTries = 5;

struct SentCode {
    QString code;
    qint64 sentAt = 0;
};

enum class Check {
    Ok,        // right and still valid; it is used up now
    Wrong,     // wrong, or none was sent
    Expired,   // older than kValiditySecs; it is gone
    Exhausted, // too many wrong tries; it is gone
};

// A new code replaces the old one and its count of wrong tries.
void record(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now);
std::optional<SentCode> last(const QSqlDatabase &db, const QString &phone);
Check consume(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now);
// The message the client shows for a refused code.
QString refusal(Check check);

} // namespace devserver::sms_codes
