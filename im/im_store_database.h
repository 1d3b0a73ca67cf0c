#pragma once

// The SQLite file of an account's device store: opened at the schema version this build reads,
// migrated there step by step from an older one; a file that cannot be read (corrupt, not a
// database, or written by a newer version) is set aside and a new one made, to be filled again
// from the service; one that cannot be opened at all leaves the store in memory for the session.
// Writes that fail are kept, in their order, and made again; a failing read is logged once.

#include "im_scheduler.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <deque>
#include <memory>
#include <vector>

class QSqlError;
class QSqlQuery;

namespace im::detail {

class StoreDatabase {
public:
    // The schema this build reads and writes; the steps from each older one are in the source.
    static constexpr int kVersion = 2;
    // A write waiting for a busy file (another connection holds its write lock) gives up after
    // this long and is made again later: the GUI thread waits no longer than this.
    static constexpr int kBusyWaitMs = 100;
    static constexpr int kWriteAgainAfterMs = 1000;

    // path "": in memory. The scheduler times the next try of the writes that failed (none: at
    // the next write and the end).
    StoreDatabase(const QString &path, std::shared_ptr<Scheduler> scheduler);
    // Makes the writes that wait; a file found unreadable meanwhile is set aside.
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase &) = delete;
    StoreDatabase &operator=(const StoreDatabase &) = delete;

    bool isOpen() const { return m_open; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Runs a read; false when it failed (logged once until a read succeeds again).
    bool read(QSqlQuery &query) const;

    struct Write {
        QString sql;
        QVariantList values;
    };
    // Made now, after those still waiting, in one transaction; kept when it fails.
    void write(Write write);
    void write(std::vector<Write> writes);
    // Tries the waiting writes again; true when none is left.
    bool writeWaiting();

    // A failure that a user of the connection met: a file found unreadable is set aside at the
    // end, so the next session starts a new one. Logged once until noteSuccess().
    void noteFailure(const char *what, const QSqlError &error) const;
    void noteSuccess() const { m_failing = false; }

private:
    enum class Opened { Ready, Unreadable, Failed };
    Opened open(const QString &path);
    Opened prepare(QSqlDatabase &db);
    // The file and its journal moved aside; false when they could not be.
    bool setAside();
    void scheduleWriteAgain();

    QString m_name;
    QString m_path;
    std::shared_ptr<Scheduler> m_scheduler;
    bool m_open = false;
    bool m_inMemoryOnly = false; // a file was asked for
    mutable bool m_unreadable = false;
    mutable bool m_failing = false;
    std::deque<Write> m_waiting;
    std::unique_ptr<QObject> m_writeAgain; // the next try's context: gone, it is cancelled
};

} // namespace im::detail
