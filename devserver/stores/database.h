#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <memory>

namespace devserver {

// Settings of a server process (SQLite, the heap, the time zone); call before any database is
// opened and before other threads start (a process's first lines: SQLite takes them only then).
void configureServerProcess();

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

// One run of a statement prepared once per connection and text, for the paths every request
// takes: parsing the SQL again for each run cost more than running it. The rows are read
// through it; its end finishes the read (a pending read keeps commits from happening). A text
// already being read (a nested run) gets a statement of its own.
class CachedStatement {
public:
    CachedStatement(const QSqlDatabase &db, const QString &sql, std::initializer_list<QVariant> binds = {});
    ~CachedStatement();
    CachedStatement(const CachedStatement &) = delete;
    CachedStatement &operator=(const CachedStatement &) = delete;

    bool ok() const { return m_ok; }
    QSqlQuery &query() { return *m_query; }
    QSqlQuery *operator->() { return m_query; }

private:
    QSqlQuery *m_query = nullptr;
    std::unique_ptr<QSqlQuery> m_own;
    std::shared_ptr<void> m_kept;   // the kept statement, marked busy while this run reads it
    bool *m_busy = nullptr;
    bool m_ok = false;
};

// The kept prepared statement of that text, for loops that bind and run it again and again
// and read no rows; not for texts read through CachedStatement at the same time.
QSqlQuery &keptStatement(const QSqlDatabase &db, const QString &sql);

// Drops the statements kept for a connection (before it is closed).
void dropCachedStatements(const QString &connectionName);

} // namespace devserver
