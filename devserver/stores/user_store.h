#pragma once

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace devserver {

struct NewUser;

// One row of the users table.
struct UserRecord {
    qint64 id = 0;
    QString accid;
    QString phone;
    QString nickname;
    std::optional<QString> avatar;
    QString sign;
    int role = 0;
    int status = 1;
    int roleChanged = 0;
    qint64 vanityNumber = 0;
    QString nameInitial;
    QString passwordHash;
    QString createdAt;
};

namespace user_store {

std::optional<UserRecord> byId(const QSqlDatabase &db, qint64 id);
// The account role alone (the order checks read no more of the row).
std::optional<int> roleByAccid(const QSqlDatabase &db, const QString &accid);
std::optional<UserRecord> byPhone(const QSqlDatabase &db, const QString &phone);
std::optional<UserRecord> byAccid(const QSqlDatabase &db, const QString &accid);

// Inserts the user; the password (when given) is stored only as a salted hash.
std::optional<qint64> insert(const QSqlDatabase &db, const NewUser &user, QString *error);

bool setPassword(const QSqlDatabase &db, qint64 id, const QString &password);
// Sets one column of the users table; `column` must be one of the editable ones.
bool setField(const QSqlDatabase &db, qint64 id, const QString &column, const QVariant &value);

// The signed-in account as the client decodes it (every key it requires).
QJsonObject userInfoJson(const UserRecord &user);

QString nameInitialFor(const QString &nickname);
bool isValidPhone(const QString &phone);

} // namespace user_store
} // namespace devserver
