#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>

namespace devserver {

// Opens this server's own SQLite connection and brings its schema up to date.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool open(const QString &path, QString *error);
    QSqlDatabase connection() const;
    QString connectionName() const { return m_name; }

private:
    bool migrate(QString *error);
    QString m_name;
};

// Runs one statement with positional bindings; logs and returns false on failure.
bool execSql(QSqlQuery &query, const QString &sql, std::initializer_list<QVariant> binds = {});

} // namespace devserver
