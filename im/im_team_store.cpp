#include "im_team_store.h"

#include "im_codec.h"
#include "im_store_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace im::detail {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace {

constexpr char kSyncedToKey[] = "teams_synced_to";

QString text(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// The record of that team as it was written; none when the text is not one.
std::optional<QJsonObject> readRecord(const QVariant &v, const QString &teamId)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QJsonObject o = doc.object();
    if (o.value("teamId").toString() != teamId)
        return std::nullopt;
    return o;
}

// The account is in it: a member of a team in effect.
bool kept(const QJsonObject &team)
{
    return team.value("isValidTeam").toBool() && team.value("isEffective").toBool(true);
}

} // namespace

TeamStore::TeamStore(StoreDatabase &database, std::function<qint64()> cursor, std::shared_ptr<Scheduler> scheduler)
    : m_database(database), m_cursor(std::move(cursor)), m_scheduler(std::move(scheduler))
{
    m_open = m_database.isOpen();
    if (!m_open)
        return;
    QSqlQuery q(m_database.db());
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(QString::fromLatin1(kSyncedToKey));
    if (m_database.read(q) && q.next())
        m_syncedTo = q.value(0).toLongLong();
    m_whole = m_syncedTo >= 0 && m_syncedTo == m_cursor();
}

TeamStore::~TeamStore() { flush(); }

TeamStore::Stored TeamStore::stored(const QString &teamId, bool team, bool member)
{
    if (!m_open || m_replaceAll)
        return {};
    if (!m_read) {
        m_read = std::make_unique<QSqlQuery>(m_database.db());
        m_read->setForwardOnly(true);
        if (!m_read->prepare(QStringLiteral("SELECT team, member FROM teams WHERE team_id = ?"))) {
            m_database.noteFailure("kept teams read", m_read->lastError());
            m_read.reset();
            return {};
        }
    }
    QSqlQuery &q = *m_read;
    q.bindValue(0, teamId);
    ++m_rowReads;
    Stored found;
    bool readable = true;
    if (m_database.read(q) && q.next()) {
        // Only the records asked for are parsed.
        const auto parse = [&](int column, std::optional<QJsonObject> &into) {
            const QVariant value = q.value(column);
            if (value.isNull())
                return;
            into = readRecord(value, teamId);
            readable = readable && into.has_value();
        };
        if (team)
            parse(0, found.team);
        if (member)
            parse(1, found.member);
    }
    q.finish(); // no read stays open over the next batch's transaction
    if (!readable) {
        // Asked of the service from now on, and read again whole by the next sync.
        qCWarning(lcStore) << "[im] a kept team does not read, asked of the service:" << teamId;
        m_whole = false;
        m_readAllAgain = true;
        put(teamId, Change{true, std::nullopt, std::nullopt});
        return Stored{std::nullopt, std::nullopt, false};
    }
    return found;
}

std::optional<Team> TeamStore::team(const QString &teamId)
{
    if (teamId.isEmpty())
        return std::nullopt;
    if (const auto it = m_waiting.constFind(teamId); it != m_waiting.constEnd()) {
        if (it->team)
            return codec::teamFromJson(*it->team);
        if (it->drop)
            return std::nullopt;
    }
    const auto team = stored(teamId, true, false).team;
    if (!team)
        return std::nullopt;
    return codec::teamFromJson(*team);
}

std::optional<TeamMember> TeamStore::ownMember(const QString &teamId)
{
    if (teamId.isEmpty())
        return std::nullopt;
    if (const auto it = m_waiting.constFind(teamId); it != m_waiting.constEnd()) {
        if (it->member)
            return codec::teamMemberFromJson(*it->member);
        if (it->drop)
            return std::nullopt;
    }
    const auto member = stored(teamId, false, true).member;
    if (!member)
        return std::nullopt;
    return codec::teamMemberFromJson(*member);
}

std::optional<KeptTeam> TeamStore::keptTeam(const QString &teamId)
{
    if (teamId.isEmpty())
        return std::nullopt;
    Stored records;
    bool dropped = false;
    if (const auto it = m_waiting.constFind(teamId); it != m_waiting.constEnd()) {
        records.team = it->team;
        records.member = it->member;
        dropped = it->drop;
    }
    if (!records.team && dropped)
        return std::nullopt;
    // What does not wait comes from the disk, both records in one read of the row.
    const bool team = !records.team, member = !records.member && !dropped;
    if (team || member) {
        Stored row = stored(teamId, team, member);
        if (!row.readable)
            return std::nullopt; // forgotten, its waiting change too
        if (team)
            records.team = std::move(row.team);
        if (member)
            records.member = std::move(row.member);
    }
    if (!records.team)
        return std::nullopt;
    KeptTeam out{codec::teamFromJson(*records.team), std::nullopt};
    if (records.member)
        out.ownMember = codec::teamMemberFromJson(*records.member);
    return out;
}

void TeamStore::put(const QString &teamId, Change change)
{
    if (!m_open || teamId.isEmpty())
        return;
    const bool first = m_waiting.isEmpty();
    auto it = m_waiting.find(teamId);
    if (it == m_waiting.end() || change.drop) {
        m_waiting.insert(teamId, std::move(change));
    } else {
        if (change.team)
            it->team = std::move(change.team);
        if (change.member)
            it->member = std::move(change.member);
    }
    if (first && !m_batchTimer)
        schedule(kWriteAfterMs);
}

void TeamStore::keep(const QJsonObject &team, const std::optional<QJsonObject> &ownMember)
{
    const Told told{Told::Kind::Team, team.value("teamId").toString(), team, ownMember};
    if (m_told)
        m_told->push_back(told);
    apply(told);
}

void TeamStore::keepOwnMember(const QJsonObject &member)
{
    const Told told{Told::Kind::OwnMember, member.value("teamId").toString(), member, std::nullopt};
    if (m_told)
        m_told->push_back(told);
    apply(told);
}

void TeamStore::forget(const QString &teamId)
{
    const Told told{Told::Kind::Forget, teamId, {}, std::nullopt};
    if (m_told)
        m_told->push_back(told);
    apply(told);
}

void TeamStore::apply(const Told &told)
{
    Change c;
    switch (told.kind) {
    case Told::Kind::Team:
        if (!kept(told.record)) {
            c.drop = true;
            break;
        }
        c.team = told.record;
        c.member = told.ownMember;
        break;
    case Told::Kind::OwnMember:
        if (!told.record.value("inTeam").toBool(true)) {
            c.drop = true;
            break;
        }
        // Of a team not kept: nothing to answer with it.
        if (!team(told.teamId))
            return;
        c.member = told.record;
        break;
    case Told::Kind::Forget:
        c.drop = true;
        break;
    }
    put(told.teamId, std::move(c));
}

void TeamStore::beginSync()
{
    if (!m_open)
        return;
    m_told.emplace();
    m_replacing = false;
}

void TeamStore::takeSync(const QJsonObject &teams)
{
    takePage(teams);
    endSync();
}

void TeamStore::takePage(const QJsonObject &page)
{
    if (!m_open)
        return;
    // The disk is whole again with the last page: a batch until then writes no cursor.
    m_whole = false;
    const bool full = page.value("full").toBool();
    const bool replacing = full && !m_replacing;
    if (replacing) {
        // The list replaces every row: the teams it does not name the account is no longer in.
        // Its later pages add to the first.
        m_waiting.clear();
        m_replaceAll = true;
        m_readAllAgain = false;
        m_replacing = true;
    }
    QSet<QString> listed;
    for (const auto &v : page.value("list").toArray()) {
        const QJsonObject entry = v.toObject();
        const QJsonObject team = entry.value("team").toObject();
        const QString id = team.value("teamId").toString();
        if (id.isEmpty())
            continue;
        listed.insert(id);
        std::optional<QJsonObject> member;
        if (entry.value("member").isObject())
            member = entry.value("member").toObject();
        if (!kept(team)) {
            put(id, Change{true, std::nullopt, std::nullopt});
            continue;
        }
        Change c;
        c.drop = full; // replaced whole: a member record from before is not this one
        c.team = team;
        c.member = std::move(member);
        put(id, std::move(c));
    }
    // What the events told since the sync began is newer than the page: told again, in their
    // order, over the teams it lists, and over all when it cleared the rows (a team joined
    // meanwhile stays).
    if (m_told) {
        for (const Told &t : *m_told) {
            if (replacing || listed.contains(t.teamId))
                apply(t);
        }
    }
}

void TeamStore::endSync()
{
    if (!m_open)
        return;
    m_told.reset();
    m_replacing = false;
    // A row that did not read is read again by this sync only when it brought every team.
    m_whole = !m_readAllAgain;
    // No team left to write, only rows to clear: one small transaction now.
    if (m_replaceAll && m_waiting.isEmpty())
        writeBatch(kTeamsPerBatch);
}

void TeamStore::schedule(int delayMs)
{
    if (!m_scheduler)
        return;
    m_batchTimer = std::make_unique<QObject>();
    m_scheduler->singleShot(delayMs, m_batchTimer.get(), [this] {
        m_batchTimer.release()->deleteLater();
        if (!writeBatch(kTeamsPerBatch))
            return; // it set the next try
        if (!m_waiting.isEmpty())
            schedule(0); // the rest in a later step of the loop
    });
}

void TeamStore::flush()
{
    m_batchTimer.reset();
    while ((!m_waiting.isEmpty() || m_replaceAll) && writeBatch(kTeamsPerBatch)) {
    }
    if (!m_open || !m_waiting.isEmpty() || m_replaceAll)
        return;
    if (m_readAllAgain)
        writeSyncedTo(-1);
    // Nothing changed since the last batch, but the cursor moved on: the next sync asks for less.
    else if (m_whole && m_syncedTo != m_cursor())
        writeSyncedTo(m_cursor());
}

bool TeamStore::writeBatch(qsizetype teams)
{
    if (!m_open || (m_waiting.isEmpty() && !m_replaceAll))
        return false;
    QSqlDatabase db = m_database.db();
    const auto failed = [&](const QSqlError &e) {
        // Kept as it is: answered from memory meanwhile, and written again a while later.
        m_database.noteFailure("kept teams write", e);
        db.rollback();
        schedule(StoreDatabase::kWriteAgainAfterMs);
        return false;
    };
    if (!db.transaction())
        return failed(db.lastError());
    QSqlQuery drop(db), both(db), teamOnly(db), memberOnly(db), meta(db);
    drop.prepare(QStringLiteral("DELETE FROM teams WHERE team_id = ?"));
    both.prepare(QStringLiteral("INSERT INTO teams (team_id, team, member) VALUES (?, ?, ?) ON CONFLICT(team_id)"
                                " DO UPDATE SET team = excluded.team, member = excluded.member"));
    teamOnly.prepare(QStringLiteral("INSERT INTO teams (team_id, team) VALUES (?, ?) ON CONFLICT(team_id)"
                                    " DO UPDATE SET team = excluded.team"));
    memberOnly.prepare(QStringLiteral("UPDATE teams SET member = ? WHERE team_id = ?"));
    meta.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    const auto run = [](QSqlQuery &q) { return q.exec(); };
    if (m_replaceAll) {
        // Not whole until the last batch of the list is in.
        QSqlQuery clear(db);
        meta.bindValue(0, QString::fromLatin1(kSyncedToKey));
        meta.bindValue(1, QStringLiteral("-1"));
        if (!clear.exec(QStringLiteral("DELETE FROM teams")))
            return failed(clear.lastError());
        if (!run(meta))
            return failed(meta.lastError());
    }
    QStringList written;
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend() && written.size() < teams; ++it) {
        const Change &c = *it;
        QSqlQuery *q = nullptr;
        // Both records written replace the row anyway.
        if (c.drop && !(c.team && c.member)) {
            drop.bindValue(0, it.key());
            if (!run(drop))
                return failed(drop.lastError());
        }
        if (c.team && c.member) {
            both.bindValue(0, it.key());
            both.bindValue(1, text(*c.team));
            both.bindValue(2, text(*c.member));
            q = &both;
        } else if (c.team) {
            teamOnly.bindValue(0, it.key());
            teamOnly.bindValue(1, text(*c.team));
            q = &teamOnly;
        } else if (c.member) {
            memberOnly.bindValue(0, text(*c.member));
            memberOnly.bindValue(1, it.key());
            q = &memberOnly;
        }
        if (q && !run(*q))
            return failed(q->lastError());
        written << it.key();
    }
    const bool last = written.size() == m_waiting.size();
    const qint64 cursor = m_cursor();
    const bool markWhole = last && m_whole;
    const bool markUnsynced = last && m_readAllAgain;
    if (markWhole || markUnsynced) {
        meta.bindValue(0, QString::fromLatin1(kSyncedToKey));
        meta.bindValue(1, QString::number(markWhole ? cursor : -1));
        if (!run(meta))
            return failed(meta.lastError());
    }
    if (!db.commit())
        return failed(db.lastError());
    m_database.noteSuccess();
    for (const QString &id : std::as_const(written))
        m_waiting.remove(id);
    if (m_replaceAll) {
        m_replaceAll = false;
        m_syncedTo = -1;
    }
    if (markWhole)
        m_syncedTo = cursor;
    else if (markUnsynced)
        m_syncedTo = -1;
    return true;
}

void TeamStore::writeSyncedTo(qint64 cursor)
{
    QSqlQuery q(m_database.db());
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(QString::fromLatin1(kSyncedToKey));
    q.addBindValue(QString::number(cursor));
    if (q.exec()) {
        m_database.noteSuccess();
        m_syncedTo = cursor;
    } else {
        m_database.noteFailure("kept teams write", q.lastError());
    }
}

} // namespace im::detail
