/*
 * Holds one SQLite connection and a queue of writes to it. The constructor opens and migrates the
 * file, falling back to a fresh file or to memory where that fails. Callers' writes go through
 * m_waiting: write() appends, writeWaiting() tries the whole queue as one batch, and a batch that
 * fails stays queued while a timed try is armed. SQLite's result codes steer both halves: an
 * unreadable file is moved aside at opening or at the end, and a write that cannot succeed is
 * dropped so the rest can go on.
 */
#include "im_store_database.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <unordered_map>

namespace im::detail {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace {

// The steps of the schema: each takes a store from its index to the next version.
const std::vector<std::vector<const char *>> &migrations()
{
    // The number of steps has to equal kVersion: prepare() runs to the end of this list but
    // records kVersion. A file past a step does not run it again, so a schema change needs a new
    // step at the end.
    static const std::vector<std::vector<const char *>> steps = {
        // 1: what the stores without a version held (the oldest of them had no teams yet).
        {"CREATE TABLE IF NOT EXISTS local_messages (client_id TEXT PRIMARY KEY,"
         " conversation_id TEXT NOT NULL, create_time INTEGER NOT NULL, body TEXT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS local_messages_conv ON local_messages(conversation_id, create_time)",
         "CREATE TABLE IF NOT EXISTS local_extensions (client_id TEXT PRIMARY KEY, value TEXT NOT NULL)",
         "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
         // The team and the own member record as the service wrote them (JSON).
         "CREATE TABLE IF NOT EXISTS teams (team_id TEXT PRIMARY KEY, team TEXT NOT NULL, member TEXT)"},
        // 2: unread clears the service did not take before their session ended.
        {"CREATE TABLE IF NOT EXISTS unread_clears (conversation_id TEXT PRIMARY KEY, seen_up_to INTEGER NOT NULL)"},
    };
    return steps;
}

// SQLite's primary result code of a failure (-1: none).
int primaryCode(const QSqlError &e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    // The low byte of an extended code is its primary one: 1555 (a primary key conflict) & 0xff
    // gives 19, SQLITE_CONSTRAINT.
    return ok && code > 0 ? code & 0xff : -1;
}

bool unreadable(const QSqlError &e)
{
    const int code = primaryCode(e);
    return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

// The write itself is at fault (a constraint, a wrong statement): made again it fails again.
bool refusedForGood(const QSqlError &e)
{
    // SQLITE_BUSY (5) and SQLITE_FULL (13) are not among these: the same write may succeed later,
    // so it stays queued.
    const int code = primaryCode(e);
    return code == 1 /* SQLITE_ERROR */ || code == 19 /* SQLITE_CONSTRAINT */ || code == 20 /* SQLITE_MISMATCH */
        || code == 25 /* SQLITE_RANGE */;
}

} // namespace

StoreDatabase::StoreDatabase(const QString &path, std::shared_ptr<Scheduler> scheduler)
    : m_name(QStringLiteral("im-local-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_path(path), m_scheduler(std::move(scheduler))
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    if (m_path.isEmpty()) {
        m_open = open(QStringLiteral(":memory:")) == Opened::Ready;
        return;
    }
    Opened opened = open(m_path);
    // Tried a second time only when the old file is out of the way; after Opened::Failed the file
    // may be sound, so it is not moved.
    if (opened == Opened::Unreadable && setAside())
        opened = open(m_path);
    if (opened != Opened::Ready) {
        // Filled from the service as a new device's would be; the file stays as it is.
        qCWarning(lcStore) << "[im] the device store cannot be opened: kept in memory for this session";
        m_inMemoryOnly = true;
        opened = open(QStringLiteral(":memory:"));
    }
    m_open = opened == Opened::Ready;
}

StoreDatabase::~StoreDatabase()
{
    m_writeAgain.reset();
    if (m_open && !writeWaiting())
        qCWarning(lcStore) << "[im] device store writes lost at its end:" << m_waiting.size();
    {
        // The handle has to be gone before removeDatabase(), which otherwise finds the connection
        // still in use; hence the block.
        QSqlDatabase d = db();
        d.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    if (m_unreadable && !m_inMemoryOnly && !m_path.isEmpty())
        setAside();
}

StoreDatabase::Opened StoreDatabase::open(const QString &path)
{
    QSqlDatabase d = db();
    d.close();
    d.setDatabaseName(path);
    d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyWaitMs));
    if (!d.open()) {
        qCWarning(lcStore) << "[im] cannot open the device store:" << d.lastError().text();
        return Opened::Failed;
    }
    const Opened prepared = prepare(d);
    if (prepared != Opened::Ready)
        d.close();
    return prepared;
}

StoreDatabase::Opened StoreDatabase::prepare(QSqlDatabase &d)
{
    QSqlQuery q(d);
    const auto failed = [&](const char *what, const QSqlError &e) {
        qCWarning(lcStore) << "[im] device store" << what << "failed:" << e.text();
        return unreadable(e) ? Opened::Unreadable : Opened::Failed;
    };
    // SQLite reads the file only at the first statement, so a file that is no database shows up
    // here and not at d.open().
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failed("read", q.lastError());
    const int version = q.value(0).toInt();
    q.finish();
    if (version > kVersion) {
        qCWarning(lcStore) << "[im] the device store is of a newer version (" << version << "): set aside";
        return Opened::Unreadable;
    }
    // WAL with NORMAL keeps every commit across a crash of the program; only a power cut may lose the last few.
    for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
        if (!q.exec(QString::fromLatin1(pragma)))
            return failed("set-up", q.lastError());
        q.finish();
    }
    if (version == kVersion)
        return Opened::Ready;
    // The steps and the new user_version commit together, so a failure midway leaves the old
    // schema under its old number.
    if (!d.transaction())
        return failed("migration", d.lastError());
    // A new file has version 0 and runs both steps; one at version 1 starts at index 1 and only
    // gets unread_clears.
    for (std::size_t step = std::size_t(version); step < migrations().size(); ++step) {
        for (const char *sql : migrations()[step]) {
            if (!q.exec(QString::fromLatin1(sql))) {
                const QSqlError e = q.lastError();
                d.rollback();
                return failed("migration", e);
            }
        }
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kVersion)) || !d.commit()) {
        // When the commit is what failed, q holds no error and the connection's is used; it is
        // copied before the rollback can replace it.
        const QSqlError e = q.lastError().isValid() ? q.lastError() : d.lastError();
        d.rollback();
        return failed("migration", e);
    }
    return Opened::Ready;
}

bool StoreDatabase::setAside()
{
    {
        QSqlDatabase d = db();
        d.close();
    }
    const QFileInfo info(m_path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString base = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-unreadable-") + stamp;
    // For abc.sqlite the name is abc-unreadable-<stamp>.sqlite; a second one within the same
    // second gets -2 before the extension.
    for (int n = 2; QFile::exists(base + QStringLiteral(".sqlite")); ++n)
        base = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-unreadable-") + stamp
             + QLatin1Char('-') + QString::number(n);
    bool moved = true;
    // SQLite finds the journal by appending to the database's name, so all three move under one
    // new base. The -wal file may hold commits the main file lacks, and left behind it would lie
    // beside the new database.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString from = m_path + QString::fromLatin1(suffix);
        if (QFile::exists(from) && !QFile::rename(from, base + QStringLiteral(".sqlite") + QString::fromLatin1(suffix)))
            moved = false;
    }
    if (moved)
        qCWarning(lcStore) << "[im] the device store could not be read: set aside as" << base + QStringLiteral(".sqlite");
    else
        qCWarning(lcStore) << "[im] the unreadable device store could not be set aside";
    return moved;
}

bool StoreDatabase::read(QSqlQuery &query) const
{
    if (query.exec()) {
        m_failing = false;
        return true;
    }
    noteFailure("read", query.lastError());
    return false;
}

void StoreDatabase::noteFailure(const char *what, const QSqlError &error) const
{
    // Not cleared by a later success, unlike m_failing: one such failure is enough for the
    // destructor to move the file.
    if (unreadable(error))
        m_unreadable = true;
    if (!m_failing)
        qCWarning(lcStore) << "[im] device store" << what << "failed:" << error.text();
    m_failing = true;
}

void StoreDatabase::write(Write w)
{
    m_waiting.push_back(std::move(w));
    writeWaiting();
}

void StoreDatabase::write(std::vector<Write> writes)
{
    for (Write &w : writes)
        m_waiting.push_back(std::move(w));
    writeWaiting();
}

bool StoreDatabase::writeWaiting()
{
    if (m_waiting.empty())
        return true;
    if (!m_open)
        return false;
    // This try replaces the timed one; if it fails, a new one is armed below.
    m_writeAgain.reset();
    QSqlDatabase d = db();
    const bool inOne = m_waiting.size() > 1;
    bool ok = !inOne || d.transaction();
    QSqlError error = ok ? QSqlError() : d.lastError();
    {
        // One prepared statement per SQL text, reused across the batch. The block destroys them
        // before the commit or rollback.
        std::unordered_map<QString, std::unique_ptr<QSqlQuery>> prepared;
        for (std::size_t i = 0; ok && i < m_waiting.size(); ++i) {
            const Write &w = m_waiting[i];
            auto &q = prepared[w.sql];
            if (!q) {
                q = std::make_unique<QSqlQuery>(d);
                q->prepare(w.sql);
            }
            for (int v = 0; v < w.values.size(); ++v)
                q->bindValue(v, w.values.at(v));
            if (q->exec())
                continue;
            // A refused statement undoes only itself and leaves the transaction open: of three
            // writes with the second refused, the first and third still commit.
            if (refusedForGood(q->lastError())) {
                // Dropped: it would block every write behind it for good.
                qCWarning(lcStore) << "[im] device store write refused:" << q->lastError().text();
                continue;
            }
            // Stops at the first write that may succeed later, so none behind it overtakes it. The
            // rollback undoes those before it, and the whole queue is made again.
            error = q->lastError();
            ok = false;
        }
    }
    if (ok && inOne && !d.commit()) {
        error = d.lastError();
        ok = false;
    }
    if (!ok) {
        if (inOne)
            d.rollback();
        noteFailure("write", error);
        scheduleWriteAgain();
        return false;
    }
    m_waiting.clear();
    m_failing = false;
    return true;
}

void StoreDatabase::scheduleWriteAgain()
{
    if (!m_scheduler)
        return;
    m_writeAgain = std::make_unique<QObject>();
    m_scheduler->singleShot(kWriteAgainAfterMs, m_writeAgain.get(), [this] {
        // Released first, so the reset() in writeWaiting() does not destroy the context while its
        // own callback runs.
        m_writeAgain.release()->deleteLater();
        writeWaiting();
    });
}

} // namespace im::detail
