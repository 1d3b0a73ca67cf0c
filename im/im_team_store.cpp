#include "im_team_store.h"

#include "im_codec.h"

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

QJsonObject object(const QVariant &v) { return QJsonDocument::fromJson(v.toString().toUtf8()).object(); }

bool run(QSqlQuery &q)
{
    if (q.exec())
        return true;
    qCWarning(lcStore) << "[im] kept teams query failed:" << q.lastError().text();
    return false;
}

// The account is in it: a member of a team in effect.
bool kept(const QJsonObject &team)
{
    return team.value("isValidTeam").toBool() && team.value("isEffective").toBool(true);
}

} // namespace

TeamStore::TeamStore(QString connection, std::function<qint64()> cursor, std::shared_ptr<Scheduler> scheduler)
    : m_connection(std::move(connection)), m_cursor(std::move(cursor)), m_scheduler(std::move(scheduler))
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    m_open = db.isOpen();
    if (!m_open)
        return;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(QString::fromLatin1(kSyncedToKey));
    if (run(q) && q.next())
        m_syncedTo = q.value(0).toLongLong();
    m_whole = m_syncedTo >= 0 && m_syncedTo == m_cursor();
}

TeamStore::~TeamStore() { flush(); }

std::optional<QJsonObject> TeamStore::stored(const QString &teamId, Record record) const
{
    if (!m_open)
        return std::nullopt;
    if (!m_read) {
        m_read = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        m_read->setForwardOnly(true);
        if (!m_read->prepare(QStringLiteral("SELECT team, member FROM teams WHERE team_id = ?"))) {
            qCWarning(lcStore) << "[im] kept teams query failed:" << m_read->lastError().text();
            m_read.reset();
            return std::nullopt;
        }
    }
    QSqlQuery &q = *m_read;
    q.bindValue(0, teamId);
    std::optional<QJsonObject> found;
    if (run(q) && q.next()) {
        // Only the record asked for is parsed.
        const QVariant value = q.value(record == Record::team ? 0 : 1);
        if (!value.isNull())
            found = object(value);
    }
    q.finish(); // no read stays open over the next batch's transaction
    return found;
}

std::optional<Team> TeamStore::team(const QString &teamId) const
{
    if (teamId.isEmpty())
        return std::nullopt;
    if (const auto it = m_waiting.constFind(teamId); it != m_waiting.constEnd()) {
        if (it->team)
            return codec::teamFromJson(*it->team);
        if (it->drop)
            return std::nullopt;
    }
    const auto team = stored(teamId, Record::team);
    if (!team)
        return std::nullopt;
    return codec::teamFromJson(*team);
}

std::optional<TeamMember> TeamStore::ownMember(const QString &teamId) const
{
    if (teamId.isEmpty())
        return std::nullopt;
    if (const auto it = m_waiting.constFind(teamId); it != m_waiting.constEnd()) {
        if (it->member)
            return codec::teamMemberFromJson(*it->member);
        if (it->drop)
            return std::nullopt;
    }
    const auto member = stored(teamId, Record::member);
    if (!member)
        return std::nullopt;
    return codec::teamMemberFromJson(*member);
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
    if (first)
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
    m_paged = {};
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
    m_paged.full = m_paged.full || full;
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
    // What the events told since the sync began is newer than the page: told again over the
    // teams it lists, in their order.
    if (m_told) {
        for (const Told &t : *m_told) {
            if (listed.contains(t.teamId))
                apply(t);
        }
    }
    m_paged.listed.unite(listed);
}

void TeamStore::endSync()
{
    if (!m_open)
        return;
    const std::optional<std::vector<Told>> told = std::exchange(m_told, std::nullopt);
    const Paged paged = std::exchange(m_paged, {});
    if (paged.full) {
        // The rest are teams the account is no longer in.
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT team_id FROM teams"));
        QStringList gone;
        if (run(q)) {
            while (q.next()) {
                const QString id = q.value(0).toString();
                if (!paged.listed.contains(id))
                    gone << id;
            }
        }
        for (const QString &id : std::as_const(gone))
            put(id, Change{true, std::nullopt, std::nullopt});
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (!paged.listed.contains(it.key()))
                *it = Change{true, std::nullopt, std::nullopt};
        }
    }
    // The teams no page listed: a full answer forgot them, so what the events told of them
    // since the sync began is told again (a team joined meanwhile stays).
    if (told && paged.full) {
        for (const Told &t : *told) {
            if (!paged.listed.contains(t.teamId))
                apply(t);
        }
    }
    m_whole = true;
}

void TeamStore::schedule(int delayMs)
{
    if (!m_scheduler)
        return;
    m_batchTimer = std::make_unique<QObject>();
    m_scheduler->singleShot(delayMs, m_batchTimer.get(), [this] {
        m_batchTimer.release()->deleteLater();
        writeBatch(kTeamsPerBatch);
        if (!m_waiting.isEmpty())
            schedule(0); // the rest in a later step of the loop
    });
}

void TeamStore::flush()
{
    m_batchTimer.reset();
    while (!m_waiting.isEmpty() && writeBatch(kTeamsPerBatch)) {
    }
    // Nothing changed since the last batch, but the cursor moved on: the next sync asks for less.
    if (m_open && m_whole && m_waiting.isEmpty() && m_syncedTo != m_cursor())
        writeSyncedTo(m_cursor());
}

bool TeamStore::writeBatch(qsizetype teams)
{
    if (!m_open || m_waiting.isEmpty())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        qCWarning(lcStore) << "[im] kept teams not written:" << db.lastError().text();
        m_waiting.clear();
        m_whole = false;
        writeSyncedTo(-1);
        return false;
    }
    QSqlQuery drop(db), both(db), teamOnly(db), memberOnly(db);
    drop.prepare(QStringLiteral("DELETE FROM teams WHERE team_id = ?"));
    both.prepare(QStringLiteral("INSERT INTO teams (team_id, team, member) VALUES (?, ?, ?) ON CONFLICT(team_id)"
                                " DO UPDATE SET team = excluded.team, member = excluded.member"));
    teamOnly.prepare(QStringLiteral("INSERT INTO teams (team_id, team) VALUES (?, ?) ON CONFLICT(team_id)"
                                    " DO UPDATE SET team = excluded.team"));
    memberOnly.prepare(QStringLiteral("UPDATE teams SET member = ? WHERE team_id = ?"));
    bool ok = true;
    QStringList written;
    for (auto it = m_waiting.cbegin(); ok && it != m_waiting.cend() && written.size() < teams; ++it) {
        const Change &c = *it;
        // Both records written replace the row anyway.
        if (c.drop && !(c.team && c.member)) {
            drop.bindValue(0, it.key());
            ok = run(drop);
        }
        if (ok && c.team && c.member) {
            both.bindValue(0, it.key());
            both.bindValue(1, text(*c.team));
            both.bindValue(2, text(*c.member));
            ok = run(both);
        } else if (ok && c.team) {
            teamOnly.bindValue(0, it.key());
            teamOnly.bindValue(1, text(*c.team));
            ok = run(teamOnly);
        } else if (ok && c.member) {
            memberOnly.bindValue(0, text(*c.member));
            memberOnly.bindValue(1, it.key());
            ok = run(memberOnly);
        }
        written << it.key();
    }
    const bool last = written.size() == m_waiting.size();
    const qint64 cursor = m_cursor();
    if (ok && last && m_whole) {
        QSqlQuery meta(db);
        meta.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
        meta.addBindValue(QString::fromLatin1(kSyncedToKey));
        meta.addBindValue(QString::number(cursor));
        ok = run(meta);
    }
    if (ok)
        ok = db.commit();
    for (const QString &id : std::as_const(written))
        m_waiting.remove(id);
    if (!ok) {
        // What the disk lacks now is asked for whole at the next sync.
        db.rollback();
        qCWarning(lcStore) << "[im] kept teams not written:" << db.lastError().text();
        m_whole = false;
        writeSyncedTo(-1);
        return false;
    }
    if (last && m_whole)
        m_syncedTo = cursor;
    return true;
}

void TeamStore::writeSyncedTo(qint64 cursor)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(QString::fromLatin1(kSyncedToKey));
    q.addBindValue(QString::number(cursor));
    if (run(q))
        m_syncedTo = cursor;
}

} // namespace im::detail
