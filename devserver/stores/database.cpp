#include "stores/database.h"

#include <QAtomicInteger>
#include <QDebug>
#include <QSqlError>
#include <QHash>
#include <QStringList>

#include <sqlite3.h>

#include <malloc.h>

namespace devserver {

namespace {

QAtomicInteger<quint64> g_connectionCounter;

// A thread's heap is made usable whole (64 MiB, the most the C library gives one) and never
// given back page by page; the main heap grows by that step. Only pages touched cost memory.
constexpr int kHeapStepBytes = 64 * 1024 * 1024;
constexpr int kHeapKeptBytes = 128 * 1024 * 1024;

// Numbered migrations: entry i brings the schema to version i + 1. Append only.
const QList<QStringList> &migrations()
{
    static const QList<QStringList> list = {
        {
            QStringLiteral("CREATE TABLE users ("
                           " id INTEGER PRIMARY KEY,"
                           " accid TEXT UNIQUE NOT NULL,"
                           " phone TEXT UNIQUE,"
                           " nickname TEXT,"
                           " avatar TEXT,"
                           " sign TEXT,"
                           " role INTEGER NOT NULL DEFAULT 0,"
                           " status INTEGER NOT NULL DEFAULT 1,"
                           " role_changed INTEGER NOT NULL DEFAULT 0,"
                           " vanity_number INTEGER UNIQUE,"
                           " name_initial TEXT,"
                           " password_hash TEXT,"
                           " created_at TEXT)"),
            QStringLiteral("CREATE TABLE sessions ("
                           " token_hash TEXT PRIMARY KEY,"
                           " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " created_at INTEGER NOT NULL,"
                           " expires_at INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX sessions_user ON sessions(user_id)"),
        },
        {
            QStringLiteral("CREATE TABLE sms_codes ("
                           " phone TEXT PRIMARY KEY,"
                           " code TEXT NOT NULL,"
                           " sent_at INTEGER NOT NULL)"),
        },
    };
    return list;
}

struct Kept {
    std::unique_ptr<QSqlQuery> query;
    bool busy = false;
};

// Per thread, as connections are: connection name -> SQL text -> prepared statement.
thread_local QHash<QString, QHash<QString, std::shared_ptr<Kept>>> t_kept;

} // namespace

CachedStatement::CachedStatement(const QSqlDatabase &db, const QString &sql, std::initializer_list<QVariant> binds)
{
    auto &kept = t_kept[db.connectionName()][sql];
    if (!kept) {
        auto fresh = std::make_shared<Kept>();
        fresh->query = std::make_unique<QSqlQuery>(db);
        // Rows are read once, front to back: no copy of them is kept.
        fresh->query->setForwardOnly(true);
        if (!fresh->query->prepare(sql)) {
            qWarning().noquote() << "[devserver] SQL prepare failed:" << fresh->query->lastError().text() << sql;
            t_kept[db.connectionName()].remove(sql);
            return;
        }
        kept = fresh;
    }
    if (kept->busy) {
        m_own = std::make_unique<QSqlQuery>(db);
        m_query = m_own.get();
        m_query->setForwardOnly(true);
        if (!m_query->prepare(sql)) {
            qWarning().noquote() << "[devserver] SQL prepare failed:" << m_query->lastError().text() << sql;
            return;
        }
    } else {
        m_query = kept->query.get();
        kept->busy = true;
        m_busy = &kept->busy;
        m_kept = kept;
    }
    int i = 0;
    for (const QVariant &v : binds)
        m_query->bindValue(i++, v);
    m_ok = m_query->exec();
    if (!m_ok)
        qWarning().noquote() << "[devserver] SQL failed:" << m_query->lastError().text() << sql;
}

CachedStatement::~CachedStatement()
{
    if (m_query)
        m_query->finish();
    if (m_busy)
        *m_busy = false;
}

QSqlQuery &keptStatement(const QSqlDatabase &db, const QString &sql)
{
    auto &kept = t_kept[db.connectionName()][QStringLiteral("loop:") + sql];
    if (!kept) {
        kept = std::make_shared<Kept>();
        kept->query = std::make_unique<QSqlQuery>(db);
        kept->query->setForwardOnly(true);
        if (!kept->query->prepare(sql))
            qWarning().noquote() << "[devserver] SQL prepare failed:" << kept->query->lastError().text() << sql;
    }
    return *kept->query;
}

void dropCachedStatements(const QString &connectionName)
{
    t_kept.remove(connectionName);
}

bool execSql(QSqlQuery &query, const QString &sql, std::initializer_list<QVariant> binds)
{
    if (!query.prepare(sql)) {
        qWarning().noquote() << "[devserver] SQL prepare failed:" << query.lastError().text() << sql;
        return false;
    }
    for (const QVariant &v : binds)
        query.addBindValue(v);
    if (!query.exec()) {
        qWarning().noquote() << "[devserver] SQL failed:" << query.lastError().text() << sql;
        return false;
    }
    return true;
}

Database::~Database()
{
    if (m_name.isEmpty())
        return;
    dropCachedStatements(m_name);
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

void configureServerProcess()
{
    // SQLite counts every allocation under one lock of the whole process, which the server's
    // thread and every other thread using SQLite then wait for; nothing here reads those
    // counts. SQLite takes it only before its first use in the process and refuses it after that.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Under a burst the heap grew by the few pages each allocation lacked and shrank again
    // (a trip into the allocator's slow path, often a system call, each time).
    mallopt(M_TOP_PAD, kHeapStepBytes);
    mallopt(M_TRIM_THRESHOLD, kHeapKeptBytes);
    // Without TZ, the C library looks at /etc/localtime again at each local time it works
    // out (a stat for every time written or read); named once, it reads the file once.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

bool Database::open(const QString &path, QString *error)
{
    m_name = QStringLiteral("pexo-devserver-%1").arg(++g_connectionCounter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path.isEmpty() ? QStringLiteral(":memory:") : path);
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    {
        // PRAGMA statements answer with a row; an unfinished one would keep later commits from happening.
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        q.finish();
        if (path != QLatin1String(":memory:")) {
            q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
            q.finish();
            // In WAL a commit then waits for no disk flush: a crash of the server still loses
            // nothing committed, only a power cut may lose the last commits.
            q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
            q.finish();
        }
    }
    return migrate(error);
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_name, false);
}

bool Database::migrate(QString *error)
{
    QSqlDatabase db = connection();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    int version = 0;
    if (q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) && q.next())
        version = q.value(0).toInt();
    q.finish();

    const auto &all = migrations();
    for (int i = version; i < all.size(); ++i) {
        db.transaction();
        bool ok = true;
        for (const QString &sql : all.at(i)) {
            if (!q.exec(sql)) {
                ok = false;
                if (error)
                    *error = QStringLiteral("migration %1: %2").arg(i + 1).arg(q.lastError().text());
                break;
            }
        }
        if (ok)
            ok = execSql(q, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), {i + 1});
        q.finish();
        if (!ok) {
            db.rollback();
            return false;
        }
        if (!db.commit()) {
            if (error)
                *error = QStringLiteral("migration %1: %2").arg(i + 1).arg(db.lastError().text());
            db.rollback();
            return false;
        }
    }
    return true;
}

} // namespace devserver
