#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace devserver::sms_codes {

// The development backend sends no real SMS: every code is this one.
inline const QString kDevelopmentCode = QStringLiteral("123456");
constexpr qint64 kValiditySecs = 300;

struct SentCode {
    QString code;
    qint64 sentAt = 0;
};

void record(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now);
std::optional<SentCode> last(const QSqlDatabase &db, const QString &phone);
// True when `code` is the phone's last code and still valid; a used code is gone.
bool consume(const QSqlDatabase &db, const QString &phone, const QString &code, qint64 now);

} // namespace devserver::sms_codes
