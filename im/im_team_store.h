#pragma once

// The teams the signed-in account is in, each with its own member record, kept on the device
// (a table of the account's store): team info and the own role are answered from here without
// a round trip. The sync's main data and the team events write it. Their changes wait in memory
// (reads see them at once) and go to the disk in batches, one transaction each, a short while
// after the first: a team event costs no commit of its own. A batch that fails stays waiting
// and goes again later; the store's end writes the rest. A row the device cannot read is
// answered by the service, and the next sync reads all the teams again.

#include "im_scheduler.h"
#include "im_types.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSqlQuery;

namespace im::detail {

class StoreDatabase;

class TeamStore {
public:
    // Changes wait at most this long before a batch takes them; a batch holds at most so many
    // teams (a first sync of thousands goes in several steps of the loop).
    static constexpr int kWriteAfterMs = 500;
    static constexpr int kTeamsPerBatch = 500;

    // database: the account's store, its table made with the store's others (none open:
    // nothing is kept); cursor: the store's event cursor; scheduler: when batches go (none: only
    // at flush() and the end).
    TeamStore(StoreDatabase &database, std::function<qint64()> cursor, std::shared_ptr<Scheduler> scheduler);
    ~TeamStore();
    TeamStore(const TeamStore &) = delete;
    TeamStore &operator=(const TeamStore &) = delete;

    // None for a team not kept, or whose row does not read (then forgotten).
    std::optional<Team> team(const QString &teamId);
    std::optional<TeamMember> ownMember(const QString &teamId);
    // Both at once, from one read of the row: what a row built from the kept team takes.
    std::optional<KeptTeam> keptTeam(const QString &teamId);
    // Reads of a team's row on the disk so far.
    qsizetype rowReads() const { return m_rowReads; }

    // The event cursor up to which the teams on the disk are whole (-1: never synced, or not to
    // be trusted): the sync asks for the teams changed after it.
    qint64 syncedTo() const { return m_syncedTo; }
    // A sync asks for the teams. Its answer is taken a loop step or more after it came, and
    // events behind it may be kept meanwhile: what the events tell from here on is told again
    // over the answer, in their order (the last word on a team is the newest).
    void beginSync();
    // The answer: {"full", "list": [{"team", "member"}]}, the teams changed after syncedTo()
    // (all of them when full); a team the account is no longer in is forgotten.
    void takeSync(const QJsonObject &teams);
    // The answer in pages (takeSync: one page and the end): each page's teams are kept, with
    // what the events told of them so far over them; the first page of a full answer replaces
    // every row, the later ones add to it. Until the end no batch writes the cursor.
    void takePage(const QJsonObject &page);
    void endSync();
    // No answer comes (refused, lost, or a service that sends no teams).
    void abandonSync()
    {
        m_told.reset();
        m_replacing = false;
    }
    // A team as an event tells it, with the own member record when the event has it; one the
    // account is not in (any more) is forgotten.
    void keep(const QJsonObject &team, const std::optional<QJsonObject> &ownMember = std::nullopt);
    // The own member record changed (role, mute); a record of one no longer in the team forgets it.
    void keepOwnMember(const QJsonObject &member);
    void forget(const QString &teamId);

    // Writes every waiting change now.
    void flush();
    qsizetype waiting() const { return m_waiting.size(); }

private:
    // What waits for the disk for one team: its row goes first (forgotten, or replaced whole),
    // then the records given are written.
    struct Change {
        bool drop = false;
        std::optional<QJsonObject> team;
        std::optional<QJsonObject> member;
    };
    // What an event told, kept while a sync's answer is awaited.
    struct Told {
        enum class Kind { Team, OwnMember, Forget };
        Kind kind;
        QString teamId;
        QJsonObject record; // the team, or the own member record
        std::optional<QJsonObject> ownMember;
    };
    // The records asked for of a team's row on the disk (none: no row, or no such record in it;
    // a row that does not read as the team's is forgotten, and none is answered).
    struct Stored {
        std::optional<QJsonObject> team;
        std::optional<QJsonObject> member;
        bool readable = true;
    };
    Stored stored(const QString &teamId, bool team, bool member);
    void put(const QString &teamId, Change change);
    void apply(const Told &told);
    void schedule(int delayMs);
    // One transaction of at most `teams` waiting changes, with the cursor when none is left.
    // Failed: everything stays waiting, and goes again a while later.
    bool writeBatch(qsizetype teams);
    void writeSyncedTo(qint64 cursor);

    StoreDatabase &m_database;
    std::function<qint64()> m_cursor;
    std::shared_ptr<Scheduler> m_scheduler;
    bool m_open = false;
    QHash<QString, Change> m_waiting;
    // A whole list waits to replace the rows: no other row counts, and the first batch clears them.
    bool m_replaceAll = false;
    qint64 m_syncedTo = -1;
    // The disk holds every change up to the cursor: it closed whole last time, or a sync of this
    // session brought what it lacked. Until then the cursor is not written with the teams (a
    // batch lost in a crash is asked for again).
    bool m_whole = false;
    // A row did not read: the next batch marks the disk as never synced, so the next sync reads
    // every team again.
    bool m_readAllAgain = false;
    // The read of one team's row, prepared once: a first touch of a team reads its info and
    // then its own member record, and preparing the statement cost more than running it.
    std::unique_ptr<QSqlQuery> m_read;
    qsizetype m_rowReads = 0;
    std::unique_ptr<QObject> m_batchTimer; // the next batch's context: gone, it is cancelled
    std::optional<std::vector<Told>> m_told; // set from beginSync() until the answer is taken
    // The first page of a full answer came: its later pages add to the rows it replaced.
    bool m_replacing = false;
};

} // namespace im::detail
