/*
 * Keeps groups and their members in two tables linked by tid. Lookups by tid go through
 * CachedStatement, which reuses prepared SQL, while writes prepare theirs for each call. The owner
 * named in a group and the roles in its member rows are separate data: insert() adds no member row
 * and setField() on owner_accid changes no role, so callers update both sides. migrate() has to
 * run first.
 */
#include "stores/group_store.h"

#include "stores/database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

namespace devserver::group_store {

namespace {

// fromQuery() reads these columns by position, so a change of order here needs the same change
// there.
const QString kColumns = QStringLiteral(
    "id, tid, name, avatar, announcement, scrolling, group_type, owner_accid, created_at");

GroupRecord fromQuery(const QSqlQuery &q)
{
    // The query must already stand on a row.
    GroupRecord g;
    g.id = q.value(0).toLongLong();
    g.tid = q.value(1).toString();
    g.name = q.value(2).toString();
    g.avatar = q.value(3).toString();
    g.announcement = q.value(4).toString();
    g.scrolling = q.value(5).toInt() != 0;
    g.groupType = q.value(6).toInt();
    g.ownerAccid = q.value(7).toString();
    g.createdAt = q.value(8).toString();
    return g;
}

// A null QString binds as SQL NULL; the text columns want "".
QVariant textValue(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

} // namespace

bool migrate(const QSqlDatabase &db, QString *error)
{
    // groups comes first because group_members refers to it. The key (tid, accid) allows one row
    // per member and begins with tid, so finding an account's groups needs the separate index on
    // accid.
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS groups ("
                       " id INTEGER PRIMARY KEY,"
                       " tid TEXT UNIQUE NOT NULL,"
                       " name TEXT NOT NULL DEFAULT '',"
                       " avatar TEXT NOT NULL DEFAULT '',"
                       " announcement TEXT NOT NULL DEFAULT '',"
                       " scrolling INTEGER NOT NULL DEFAULT 0,"
                       " group_type INTEGER NOT NULL DEFAULT 1,"
                       " owner_accid TEXT NOT NULL,"
                       " created_at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS group_members ("
                       " tid TEXT NOT NULL REFERENCES groups(tid) ON DELETE CASCADE,"
                       " accid TEXT NOT NULL,"
                       " role INTEGER NOT NULL DEFAULT 0,"
                       " joined_at TEXT NOT NULL,"
                       " PRIMARY KEY (tid, accid))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS group_members_accid ON group_members(accid)"),
    };
    QSqlQuery q(db);
    for (const QString &sql : statements) {
        if (!q.exec(sql)) {
            if (error)
                *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

std::optional<GroupRecord> byTid(const QSqlDatabase &db, const QString &tid)
{
    if (tid.isEmpty())
        return std::nullopt;
    // %1 is filled with the same constant each time, so the text stays identical and its prepared
    // statement is found again; tid is bound as a value.
    CachedStatement q(db, QStringLiteral("SELECT %1 FROM groups WHERE tid = ?").arg(kColumns), {tid});
    if (!q.ok() || !q->next())
        return std::nullopt;
    return fromQuery(q.query());
}

bool insert(const QSqlDatabase &db, const GroupRecord &g, QString *error)
{
    const QString created =
        g.createdAt.isEmpty() ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate) : g.createdAt;
    QSqlQuery q(db);
    // The id in the record is ignored and the database assigns one. tid and ownerAccid are bound
    // without textValue(), so a null one is refused by NOT NULL instead of being stored as an
    // empty text. A tid already in use fails on UNIQUE.
    if (!execSql(q,
                 QStringLiteral("INSERT INTO groups (tid, name, avatar, announcement, scrolling, group_type,"
                                " owner_accid, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                 {g.tid, textValue(g.name), textValue(g.avatar), textValue(g.announcement), g.scrolling ? 1 : 0,
                  g.groupType, g.ownerAccid, created})) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

bool setField(const QSqlDatabase &db, const QString &tid, const QString &column, const QVariant &value)
{
    // A column name cannot be bound and goes into the SQL text itself, so only names from this
    // list get through. tid is left out because member rows refer to it.
    static const QStringList editable = {
        QStringLiteral("name"),      QStringLiteral("avatar"),     QStringLiteral("announcement"),
        QStringLiteral("scrolling"), QStringLiteral("group_type"), QStringLiteral("owner_accid"),
    };
    if (!editable.contains(column))
        return false;
    QSqlQuery q(db);
    // An unknown tid updates no row and gives false. The value is bound as it is, so a null text
    // fails on the NOT NULL columns.
    return execSql(q, QStringLiteral("UPDATE groups SET %1 = ? WHERE tid = ?").arg(column), {value, tid})
           && q.numRowsAffected() > 0;
}

bool addMember(const QSqlDatabase &db, const QString &tid, const QString &accid, int role)
{
    if (tid.isEmpty() || accid.isEmpty())
        return false;
    QSqlQuery q(db);
    // Adding an existing member succeeds but keeps the old role and joining time; setMemberRole()
    // changes the role. True therefore means that the account is a member, not that it was just
    // added.
    return execSql(q,
                   QStringLiteral("INSERT INTO group_members (tid, accid, role, joined_at) VALUES (?, ?, ?, ?)"
                                  " ON CONFLICT (tid, accid) DO NOTHING"),
                   {tid, accid, role, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
}

bool removeMember(const QSqlDatabase &db, const QString &tid, const QString &accid)
{
    QSqlQuery q(db);
    // False also when the account was not a member.
    return execSql(q, QStringLiteral("DELETE FROM group_members WHERE tid = ? AND accid = ?"), {tid, accid})
           && q.numRowsAffected() > 0;
}

bool remove(const QSqlDatabase &db, const QString &tid)
{
    QSqlQuery q(db);
    // Members go before the group they refer to, so this works whether or not the connection
    // enforces foreign keys and their cascade. The result depends on the group row alone: a group
    // without members still gives true.
    if (!execSql(q, QStringLiteral("DELETE FROM group_members WHERE tid = ?"), {tid}))
        return false;
    return execSql(q, QStringLiteral("DELETE FROM groups WHERE tid = ?"), {tid}) && q.numRowsAffected() > 0;
}

bool setMemberRole(const QSqlDatabase &db, const QString &tid, const QString &accid, int role)
{
    QSqlQuery q(db);
    return execSql(q, QStringLiteral("UPDATE group_members SET role = ? WHERE tid = ? AND accid = ?"),
                   {role, tid, accid})
           && q.numRowsAffected() > 0;
}

std::optional<int> memberRole(const QSqlDatabase &db, const QString &tid, const QString &accid)
{
    if (tid.isEmpty() || accid.isEmpty())
        return std::nullopt;
    // No value means not a member, while 0 is a real role, the column's default.
    CachedStatement q(db, QStringLiteral("SELECT role FROM group_members WHERE tid = ? AND accid = ?"), {tid, accid});
    if (!q.ok() || !q->next())
        return std::nullopt;
    return q->value(0).toInt();
}

bool isMember(const QSqlDatabase &db, const QString &tid, const QString &accid)
{
    // Tests for presence, not the role's value, or members with role 0 would be missed.
    return memberRole(db, tid, accid).has_value();
}

int memberCount(const QSqlDatabase &db, const QString &tid)
{
    CachedStatement q(db, QStringLiteral("SELECT COUNT(*) FROM group_members WHERE tid = ?"), {tid});
    // An unknown group and a failed query both give 0.
    if (!q.ok() || !q->next())
        return 0;
    return q->value(0).toInt();
}

QStringList members(const QSqlDatabase &db, const QString &tid)
{
    QStringList out;
    // Joining times are stored in whole seconds, so members added within the same second tie;
    // rowid then keeps them in the order they were inserted.
    CachedStatement q(db, QStringLiteral("SELECT accid FROM group_members WHERE tid = ? ORDER BY joined_at, rowid"), {tid});
    if (!q.ok())
        return out;
    while (q->next())
        out << q->value(0).toString();
    return out;
}

QStringList allTids(const QSqlDatabase &db)
{
    QStringList out;
    QSqlQuery q(db);
    // A failed query gives an empty list, just as a database without groups does.
    if (!execSql(q, QStringLiteral("SELECT tid FROM groups ORDER BY id")))
        return out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

} // namespace devserver::group_store
