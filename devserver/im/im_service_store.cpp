// The IM service's durable store: every unit of work is committed to SQLite before the
// frames that tell of it (acknowledgements included) leave, and the world is read back at start.

#include "im/im_service.h"

#include "stores/database.h"
#include "im/im_state.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

namespace devserver {

Q_DECLARE_LOGGING_CATEGORY(lcIm)

namespace {

// IF NOT EXISTS leaves a table that is already there untouched, so a column added to this list
// does not reach an existing database by itself. Client ids are unique per sender, as in the
// clientIds map, and inbox rows are keyed by account and seq.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS im_meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS im_accounts (accid TEXT PRIMARY KEY, name TEXT, avatar TEXT, sign TEXT,"
    " server_extension TEXT, create_time INTEGER, update_time INTEGER, friends TEXT, blocked TEXT)",
    "CREATE TABLE IF NOT EXISTS im_tokens (token TEXT PRIMARY KEY, accid TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS im_messages (id INTEGER PRIMARY KEY, client_id TEXT NOT NULL, sender TEXT NOT NULL,"
    " conv_type INTEGER, target TEXT, conv_key TEXT, create_time INTEGER, message_type INTEGER, text TEXT,"
    " attachment TEXT, server_extension TEXT, origin_device TEXT, revoked INTEGER, hidden_for TEXT,"
    " UNIQUE (sender, client_id))",
    "CREATE TABLE IF NOT EXISTS im_conversations (accid TEXT NOT NULL, id TEXT NOT NULL, type INTEGER,"
    " target TEXT, key TEXT, mute INTEGER, stick_top INTEGER, unread INTEGER, clear_time INTEGER,"
    " deleted INTEGER, create_time INTEGER, update_time INTEGER, PRIMARY KEY (accid, id))",
    "CREATE TABLE IF NOT EXISTS im_teams (tid TEXT PRIMARY KEY, name TEXT, owner TEXT, intro TEXT,"
    " announcement TEXT, avatar TEXT, server_extension TEXT, chat_banned_mode INTEGER, create_time INTEGER,"
    " update_time INTEGER, dismissed INTEGER, member_order TEXT)",
    "CREATE TABLE IF NOT EXISTS im_team_members (tid TEXT NOT NULL, accid TEXT NOT NULL, role INTEGER,"
    " nick TEXT, chat_banned INTEGER, join_time INTEGER, update_time INTEGER, invitor TEXT,"
    " PRIMARY KEY (tid, accid))",
    "CREATE TABLE IF NOT EXISTS im_inbox (accid TEXT NOT NULL, seq INTEGER NOT NULL, event TEXT NOT NULL,"
    " data TEXT, msg_id INTEGER, origin_device TEXT, PRIMARY KEY (accid, seq))",
};

// An empty object is stored as a null string, which object() reads back as an empty object.
QString json(const QJsonObject &o)
{
    return o.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Unlike the object form, an empty list is written out, as "[]".
QString json(const QStringList &list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// Null, empty or malformed text gives an empty object, not an error.
QJsonObject object(const QVariant &v)
{
    return QJsonDocument::fromJson(v.toString().toUtf8()).object();
}

// Reads what json() wrote for a list. Null or malformed text gives an empty list.
QStringList strings(const QVariant &v)
{
    QStringList out;
    for (const auto &e : QJsonDocument::fromJson(v.toString().toUtf8()).array())
        out.append(e.toString());
    return out;
}

// A QSet has no fixed order; sorting makes the same set give the same stored text.
QStringList sorted(const QSet<QString> &set)
{
    QStringList out(set.begin(), set.end());
    out.sort();
    return out;
}

// Binds by position, so binds must follow the order of the placeholders and fill each of them: the
// statement is reused, and a value left out would remain from the row before. Failure is logged
// here, and callers only pass the false on.
bool run(QSqlQuery &q, const QVariantList &binds)
{
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
    if (q.exec())
        return true;
    qCWarning(lcIm).noquote() << "[ImService] store failed:" << q.lastError().text();
    return false;
}

constexpr int kRowsPerStatement = 8;

// "ON CONFLICT … DO UPDATE" for the columns after the key: a stored row is changed where it
// lies, where a REPLACE deleted it and its index entry and wrote both again.
QString updateOnConflict(const char *key, std::initializer_list<const char *> columns)
{
    // For the key "key" and the column "value" this gives " ON CONFLICT(key) DO UPDATE SET value =
    // excluded.value", where excluded is SQLite's name for the row that could not be inserted.
    QString out = QStringLiteral(" ON CONFLICT(%1) DO UPDATE SET ").arg(QLatin1String(key));
    bool first = true;
    for (const char *c : columns) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        out += QLatin1String(c) + QStringLiteral(" = excluded.") + QLatin1String(c);
    }
    return out;
}

// Rows of one table written with as few statements as there are chunks of kRowsPerStatement:
// each statement run had cost about as much as the row it wrote.
class RowWriter {
public:
    // head has to end in "VALUES " and tail follows the last row. columns must equal the number of
    // values in each added row, or the placeholders and bindings part ways. The database is held
    // by reference and has to outlive the writer.
    RowWriter(QSqlDatabase &db, QString head, int columns, QString tail = {})
        : m_db(db), m_head(std::move(head)), m_tail(std::move(tail)), m_columns(columns)
    {
    }

    // Buffers a row and writes when the eighth arrives, so a false may concern rows added earlier.
    // After the last add the caller must call flush(), or up to seven rows are never written.
    bool add(QVariantList row)
    {
        m_rows.push_back(std::move(row));
        return int(m_rows.size()) < kRowsPerStatement || flush();
    }

    bool flush()
    {
        // Nothing buffered counts as success, so callers can end with flush() without asking
        // whether rows remain.
        if (m_rows.empty())
            return true;
        const int n = int(m_rows.size());
        // Three columns give "(?, ?, ?)".
        const QString one = QLatin1Char('(') + QStringLiteral("?, ").repeated(m_columns - 1) + QStringLiteral("?)");
        QString sql = m_head;
        for (int i = 0; i < n; ++i)
            sql += (i ? QStringLiteral(", ") : QString()) + one;
        sql += m_tail;
        // For one writer the text varies only with n, so a table needs at most eight different
        // statements. Eleven rows go out as one statement of eight and one of three.
        QSqlQuery &q = keptStatement(m_db, sql);
        // The position runs on across the rows: with 14 columns the third row starts at
        // placeholder 28, counted from 0.
        int at = 0;
        for (const QVariantList &row : m_rows) {
            for (const QVariant &v : row)
                q.bindValue(at++, v);
        }
        m_rows.clear();
        if (q.exec())
            return true;
        qCWarning(lcIm).noquote() << "[ImService] store failed:" << q.lastError().text();
        return false;
    }

private:
    QSqlDatabase &m_db;
    QString m_head;
    QString m_tail;
    int m_columns;
    std::vector<QVariantList> m_rows;
};

} // namespace

// Creates the tables and reads the stored world. dbName is set only after the whole schema went
// through; while it is empty, flush() and finishOuterUnit() write nothing and the service works
// from memory.
void ImService::openStore(const QString &connectionName)
{
    // The false asks for the connection as it is, without opening it.
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isOpen()) {
        qCWarning(lcIm) << "[ImService] no database: the IM world lives in memory";
        return;
    }
    QSqlQuery q(db);
    for (const char *sql : kSchema) {
        if (!q.exec(QString::fromLatin1(sql))) {
            qCWarning(lcIm).noquote() << "[ImService] store not created:" << q.lastError().text();
            return;
        }
    }
    // Set before loadState(), which finds its connection by this name.
    s->dbName = connectionName;
    if (!loadState())
        qCWarning(lcIm) << "[ImService] the stored IM world could not be read";
}

// Throws away the world in memory and rebuilds it from the tables, at start and again after a
// failed commit. The order matters: accounts come before tokens, teams before members and messages
// before the inbox, since the later rows are attached to or checked against the earlier ones. Once
// ok is false the remaining queries are skipped.
bool ImService::loadState()
{
    QSqlDatabase db = QSqlDatabase::database(s->dbName, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // While this is set the touch methods mark nothing dirty, so reading rows cannot queue them
    // for writing.
    s->replaying = true;
    s->accounts.clear();
    s->tokenOwner.clear();
    s->messages.clear();
    s->convMessages.clear();
    s->clientIds.clear();
    s->convs.clear();
    s->convOrder.clear();
    s->teams.clear();
    s->storedMembers.clear();
    s->storedMeta.clear();
    s->inbox.clear();
    s->seq = 0;
    s->lastMessageTime = 0;
    // The first team id in an empty store. The saved counter can raise it but not lower it.
    s->nextTeamId = 10000001;
    s->nextBroadcastId = 1;
    bool ok = true;

    ok = ok && q.exec(QStringLiteral("SELECT key, value FROM im_meta"));
    while (ok && q.next()) {
        const QString key = q.value(0).toString();
        const qint64 v = q.value(1).toLongLong();
        // Remembers what is on disk, so that writeDirty() can skip counters that have not moved.
        s->storedMeta.insert(key, v);
        if (key == QLatin1String("seq"))
            s->seq = v;
        else if (key == QLatin1String("last_message_time"))
            s->lastMessageTime = v;
        else if (key == QLatin1String("next_team_id"))
            s->nextTeamId = std::max<qint64>(v, s->nextTeamId);
        else if (key == QLatin1String("next_broadcast_id"))
            s->nextBroadcastId = v;
    }
    ok = ok && q.exec(QStringLiteral("SELECT accid, name, avatar, sign, server_extension, create_time, update_time,"
                                     " friends, blocked FROM im_accounts"));
    while (ok && q.next()) {
        Account a;
        a.accid = q.value(0).toString();
        a.name = q.value(1).toString();
        a.avatar = q.value(2).toString();
        a.sign = q.value(3).toString();
        a.serverExtension = q.value(4).toString();
        a.createTime = q.value(5).toLongLong();
        a.updateTime = q.value(6).toLongLong();
        const QStringList friends = strings(q.value(7));
        const QStringList blocked = strings(q.value(8));
        a.friends = QSet<QString>(friends.begin(), friends.end());
        a.blocked = QSet<QString>(blocked.begin(), blocked.end());
        s->accounts.insert(a.accid, a);
    }
    ok = ok && q.exec(QStringLiteral("SELECT token, accid FROM im_tokens"));
    while (ok && q.next()) {
        const QString token = q.value(0).toString();
        const QString accid = q.value(1).toString();
        s->tokenOwner.insert(token, accid);
        // The token is known to tokenOwner even if its account was not loaded; only the account's
        // own set needs the account.
        if (auto it = s->accounts.find(accid); it != s->accounts.end())
            it->tokens.insert(token);
    }
    ok = ok && q.exec(QStringLiteral("SELECT tid, name, owner, intro, announcement, avatar, server_extension,"
                                     " chat_banned_mode, create_time, update_time, dismissed, member_order FROM im_teams"));
    while (ok && q.next()) {
        Team t;
        t.tid = q.value(0).toString();
        t.name = q.value(1).toString();
        t.owner = q.value(2).toString();
        t.intro = q.value(3).toString();
        t.announcement = q.value(4).toString();
        t.avatar = q.value(5).toString();
        t.serverExtension = q.value(6).toString();
        t.chatBannedMode = q.value(7).toInt();
        t.createTime = q.value(8).toLongLong();
        t.updateTime = q.value(9).toLongLong();
        t.dismissed = q.value(10).toBool();
        t.order = strings(q.value(11));
        s->teams.insert(t.tid, t);
    }
    ok = ok && q.exec(QStringLiteral("SELECT tid, accid, role, nick, chat_banned, join_time, update_time, invitor"
                                     " FROM im_team_members"));
    while (ok && q.next()) {
        auto it = s->teams.find(q.value(0).toString());
        // A member row whose team does not exist is passed over.
        if (it == s->teams.end())
            continue;
        Member m;
        m.accid = q.value(1).toString();
        m.role = q.value(2).toInt();
        m.nick = q.value(3).toString();
        m.chatBanned = q.value(4).toBool();
        m.joinTime = q.value(5).toLongLong();
        m.updateTime = q.value(6).toLongLong();
        m.invitor = q.value(7).toString();
        it->members.insert(m.accid, m);
    }
    for (auto &t : s->teams) {
        // The joining order names exactly the members.
        QStringList order;
        // Strangers and repeats are dropped, then members missing from the order are put at the
        // end: the order a, b, b, x with members a, b, c becomes a, b, c.
        for (const QString &accid : std::as_const(t.order)) {
            if (t.members.contains(accid) && !order.contains(accid))
                order.append(accid);
        }
        for (auto it = t.members.cbegin(); it != t.members.cend(); ++it) {
            if (!order.contains(it.key()))
                order.append(it.key());
        }
        t.order = order;
        // The membership as stored, which writeDirty() compares against to see whether the member
        // rows need rewriting.
        s->storedMembers.insert(t.tid, t.members);
    }
    ok = ok && q.exec(QStringLiteral("SELECT id, client_id, sender, conv_type, target, conv_key, create_time,"
                                     " message_type, text, attachment, server_extension, origin_device, revoked,"
                                     " hidden_for FROM im_messages ORDER BY id"));
    while (ok && q.next()) {
        Msg m;
        m.id = q.value(0).toLongLong();
        // A message is found at index id - 1, so ids must run 1, 2, 3 without holes. After five
        // loaded messages the next row must have id 6; anything else ends the load as failed.
        if (m.id != qint64(s->messages.size()) + 1) {
            qCWarning(lcIm) << "[ImService] stored message ids have a gap at" << m.id;
            ok = false;
            break;
        }
        m.clientId = q.value(1).toString();
        m.sender = q.value(2).toString();
        m.convType = q.value(3).toInt();
        m.target = q.value(4).toString();
        m.convKey = q.value(5).toString();
        m.createTime = q.value(6).toLongLong();
        m.messageType = q.value(7).toInt();
        m.text = q.value(8).toString();
        m.attachment = object(q.value(9));
        m.serverExtension = q.value(10).toString();
        m.originDevice = q.value(11).toString();
        m.revoked = q.value(12).toBool();
        const QStringList hidden = strings(q.value(13));
        m.hiddenFor = QSet<QString>(hidden.begin(), hidden.end());
        // The query is ordered by id, so each conversation's list comes out ascending.
        s->convMessages[m.convKey].push_back(m.id);
        s->clientIds[m.sender].insert(m.clientId, m.id);
        // Protects against a saved time that lies behind the newest message.
        s->lastMessageTime = std::max(s->lastMessageTime, m.createTime);
        // Moved last, because the lines above still read its fields.
        s->messages.push_back(std::move(m));
    }
    ok = ok && q.exec(QStringLiteral("SELECT accid, id, type, target, key, mute, stick_top, unread, clear_time,"
                                     " deleted, create_time, update_time FROM im_conversations"));
    while (ok && q.next()) {
        Conv cv;
        const QString accid = q.value(0).toString();
        cv.id = q.value(1).toString();
        cv.type = q.value(2).toInt();
        cv.target = q.value(3).toString();
        cv.key = q.value(4).toString();
        cv.mute = q.value(5).toBool();
        cv.stickTop = q.value(6).toBool();
        cv.unread = q.value(7).toInt();
        cv.clearTime = q.value(8).toLongLong();
        cv.deleted = q.value(9).toBool();
        cv.createTime = q.value(10).toLongLong();
        cv.updateTime = q.value(11).toLongLong();
        s->convs[accid].insert(cv.id, cv);
    }
    ok = ok && q.exec(QStringLiteral("SELECT accid, seq, event, data, msg_id, origin_device FROM im_inbox"
                                     " ORDER BY accid, seq"));
    while (ok && q.next()) {
        Entry e;
        e.seq = q.value(1).toLongLong();
        e.event = q.value(2).toString();
        e.data = object(q.value(3));
        // The stored text is kept beside the parsed object, so the entry need not be serialized
        // again. Text that parses to nothing leaves dataJson empty.
        if (!e.data.isEmpty())
            e.dataJson = q.value(3).toString().toUtf8();
        e.msgId = q.value(4).toLongLong();
        e.originDevice = q.value(5).toString();
        // An entry that points past the loaded messages is dropped. 0 passes: ids start at 1, so
        // it points at no message.
        if (e.msgId < 0 || e.msgId > qint64(s->messages.size()))
            continue;
        // As with the message time, the counter may not end up below a seq that is already in use.
        s->seq = std::max(s->seq, e.seq);
        s->inbox[q.value(0).toString()].push_back(std::move(e));
    }
    // A gap in the ids has been logged above and leaves no SQL error, hence the second test.
    if (!ok && q.lastError().isValid())
        qCWarning(lcIm).noquote() << "[ImService] store not read:" << q.lastError().text();
    for (const auto &t : std::as_const(s->teams)) {
        // Keeps a stored id from being handed out twice: with a team 10000005 the next id is at
        // least 10000006, whatever the saved counter says. Ids that are not numbers cannot collide
        // and are ignored.
        bool numeric = false;
        const qint64 n = t.tid.toLongLong(&numeric);
        if (numeric && n >= s->nextTeamId)
            s->nextTeamId = n + 1;
    }
    s->replaying = false;
    // Memory now equals the store, so marks left from failed work must not be written later.
    clearDirty();
    return ok;
}

// Forgets what waits to be written. It is called once the work is stored, given up, or replaced by
// a fresh load.
void ImService::clearDirty()
{
    s->dirtyAccounts.clear();
    s->newTokens.clear();
    s->dirtyMessages.clear();
    s->dirtyConvs.clear();
    s->dirtyTeams.clear();
    s->newEntries.clear();
    s->dirtyMeta = false;
}

// Called for a changed conversation. It records only the key; writeDirty() reads the values at
// commit, so several changes in one unit cost one row. The change counter rises even while
// replaying, as inOneGroup() compares it.
void ImService::touchConv(const QString &accid, const QString &conversationId)
{
    ++s->changes;
    if (!s->replaying)
        s->dirtyConvs.insert({accid, conversationId});
}

// One mark covers the team and its members; writeDirty() finds out by comparison whether the
// member rows changed.
void ImService::touchTeam(const QString &tid)
{
    ++s->changes;
    if (!s->replaying)
        s->dirtyTeams.insert(tid);
}

// Marks an account whose row, friends and blocked lists included, is to be rewritten at the next
// commit.
void ImService::touchAccount(const QString &accid)
{
    ++s->changes;
    if (!s->replaying)
        s->dirtyAccounts.insert(accid);
}

// The id has to be that of a message in s->messages; writeDirty() skips others.
void ImService::touchMessage(qint64 id)
{
    ++s->changes;
    if (!s->replaying)
        s->dirtyMessages.insert(id);
}

// Holds back an action, such as a frame, until the open unit is committed; outside a unit it runs
// at once. It counts as a change because a queued action, like a changed map, is not taken back by
// an SQL savepoint.
void ImService::later(std::function<void()> action)
{
    ++s->changes;
    if (s->txDepth > 0)
        s->outbox.push_back(std::move(action));
    else
        action();
}

void ImService::runOutbox()
{
    // Moved out before running, so an action that queues another one does not alter the list being
    // walked.
    auto outbox = std::move(s->outbox);
    s->outbox.clear();
    for (auto &action : outbox)
        action();
}

void ImService::closeLater(Conn *c)
{
    // Holds the socket and not the Conn: by the time the action runs the connection may be gone,
    // and a QPointer turns null when its socket is deleted.
    QPointer<QWebSocket> socket = c->socket;
    later([socket] {
        if (socket)
            socket->close();
    });
}

// Commits the marked changes in an SQL transaction of its own and then lets the queued actions go.
// Without a database, or with nothing marked, it skips the SQL, still runs the outbox and returns
// true.
bool ImService::flush()
{
    bool stored = true;
    const bool changed = !s->dirtyAccounts.isEmpty() || !s->newTokens.isEmpty() || !s->dirtyMessages.isEmpty()
        || !s->dirtyConvs.isEmpty() || !s->dirtyTeams.isEmpty() || !s->newEntries.empty() || s->dirtyMeta;
    if (!s->dbName.isEmpty() && changed) {
        QSqlDatabase db = QSqlDatabase::database(s->dbName, false);
        // Stops at the first step that fails, so a half-written unit is never committed.
        stored = db.transaction() && writeDirty(db) && db.commit();
        if (!stored) {
            qCWarning(lcIm).noquote() << "[ImService] commit failed:" << db.lastError().text();
            // Before loadState(), which reads over the same connection and would otherwise see the
            // uncommitted rows.
            db.rollback();
            // Back to what is stored; nothing of the failed work is told to anybody.
            s->outbox.clear();
            loadState();
        }
    }
    // Cleared before the outbox runs, so that changes made by its actions are marked afresh and
    // not wiped.
    clearDirty();
    runOutbox();
    return stored;
}

// Lets other code put its own SQL and the IM changes into one commit. If work returns false, both
// are undone. In a nested call the result goes back to the caller and nothing is undone here.
bool ImService::inOneTransaction(QSqlDatabase db, const std::function<bool()> &work)
{
    // Inside another unit the outer one commits; its SQL transaction is already open or absent.
    if (s->txDepth > 0)
        return work();
    // Raised while work runs, so that later() queues its actions and nested calls join this unit.
    ++s->txDepth;
    const bool ok = db.transaction() && work();
    --s->txDepth;
    return finishOuterUnit(db, ok, "transaction");
}

// Ends a transaction its caller has begun. Unlike flush() it commits even when no IM data changed,
// since the work may have written rows of its own through db.
bool ImService::finishOuterUnit(QSqlDatabase &db, bool ok, const char *what)
{
    const bool changed = !s->dirtyAccounts.isEmpty() || !s->newTokens.isEmpty() || !s->dirtyMessages.isEmpty()
        || !s->dirtyConvs.isEmpty() || !s->dirtyTeams.isEmpty() || !s->newEntries.empty() || s->dirtyMeta;
    bool stored = ok && (s->dbName.isEmpty() || !changed || writeDirty(db));
    stored = stored && db.commit();
    // Logged only if the work itself succeeded; a refusal by the work is not a commit failure.
    if (ok && !stored)
        qCWarning(lcIm).noquote() << "[ImService]" << what << "commit failed:" << db.lastError().text();
    if (!stored) {
        db.rollback();
        // Back to what is stored; nothing of the failed work is told to anybody.
        s->outbox.clear();
        // If the IM side was not touched, memory still matches the store and the full reload is
        // spared.
        if (changed && !s->dbName.isEmpty())
            loadState();
    }
    clearDirty();
    runOutbox();
    return stored;
}

// Runs count units under one commit, each in its own savepoint. A unit that returns false is
// undone alone and the group goes on: if the second of three refuses, the first and third are
// stored. A failed savepoint statement, or a refusing unit that had changed the IM side, fails the
// whole group.
bool ImService::inOneGroup(QSqlDatabase db, int count, const std::function<bool(int)> &unit)
{
    const bool outer = s->txDepth == 0;
    ++s->txDepth;
    // Inside another unit the transaction is already the outer one's, and the savepoints nest in
    // it.
    bool ok = !outer || db.transaction();
    QSqlQuery &save = keptStatement(db, QStringLiteral("SAVEPOINT grouped_unit"));
    QSqlQuery &undo = keptStatement(db, QStringLiteral("ROLLBACK TO grouped_unit"));
    QSqlQuery &release = keptStatement(db, QStringLiteral("RELEASE grouped_unit"));
    for (int i = 0; ok && i < count; ++i) {
        if (!save.exec()) {
            ok = false;
            break;
        }
        // A savepoint restores tables but not the maps in memory. The counter shows whether the
        // unit changed those, in which case only the reload after a full rollback can put them
        // right.
        const quint64 before = s->changes;
        if (!unit(i)) {
            // ROLLBACK TO undoes the rows but leaves the savepoint open, so the RELEASE below is
            // needed on this path as well.
            ok = undo.exec();
            if (s->changes != before) {
                qCWarning(lcIm).noquote() << "[ImService] a refused unit had changed the IM side; its group is undone";
                ok = false;
            }
        }
        // exec() stands first so that the savepoint is released even if ok is already false.
        ok = release.exec() && ok;
    }
    if (!ok)
        qCWarning(lcIm).noquote() << "[ImService] group failed:" << db.lastError().text();
    --s->txDepth;
    // Only the outermost call commits; a nested one hands its result to the unit around it.
    return outer ? finishOuterUnit(db, ok, "group") : ok;
}

// Writes the marked objects as they now stand in memory. It neither begins nor commits: the caller
// must have a transaction open. storedMembers and storedMeta are updated here ahead of the commit,
// so after a false, or a failed commit, the caller has to roll back and reload to bring them back
// in line.
bool ImService::writeDirty(QSqlDatabase &db)
{
    if (!s->dirtyAccounts.isEmpty()) {
        QSqlQuery &q = keptStatement(db, QStringLiteral("INSERT OR REPLACE INTO im_accounts (accid, name, avatar, sign, server_extension,"
                                 " create_time, update_time, friends, blocked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QString &accid : std::as_const(s->dirtyAccounts)) {
            auto it = s->accounts.constFind(accid);
            // A mark whose account is no longer in memory is skipped; no row is deleted for it.
            if (it == s->accounts.constEnd())
                continue;
            if (!run(q, {it->accid, it->name, it->avatar, it->sign, it->serverExtension, it->createTime,
                         it->updateTime, json(sorted(it->friends)), json(sorted(it->blocked))}))
                return false;
        }
    }
    if (!s->newTokens.isEmpty()) {
        QSqlQuery &q = keptStatement(db, QStringLiteral("INSERT OR REPLACE INTO im_tokens (token, accid) VALUES (?, ?)"));
        for (auto it = s->newTokens.cbegin(); it != s->newTokens.cend(); ++it) {
            if (!run(q, {it.key(), it.value()}))
                return false;
        }
    }
    if (!s->dirtyTeams.isEmpty()) {
        // Changed memberships are written whole, by deleting the team's rows and inserting the
        // present ones, which also removes members who left.
        QSqlQuery &del = keptStatement(db, QStringLiteral("DELETE FROM im_team_members WHERE tid = ?"));
        QSqlQuery &mem = keptStatement(db, QStringLiteral("INSERT INTO im_team_members (tid, accid, role, nick, chat_banned, join_time,"
                                   " update_time, invitor) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        static const QString upsert = updateOnConflict(
            "tid", {"name", "owner", "intro", "announcement", "avatar", "server_extension", "chat_banned_mode",
                    "create_time", "update_time", "dismissed", "member_order"});
        QSqlQuery &q = keptStatement(db, QStringLiteral("INSERT INTO im_teams (tid, name, owner, intro, announcement, avatar,"
                                 " server_extension, chat_banned_mode, create_time, update_time, dismissed,"
                                 " member_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") + upsert);
        for (const QString &tid : std::as_const(s->dirtyTeams)) {
            auto it = s->teams.constFind(tid);
            if (it == s->teams.constEnd())
                continue;
            const Team &t = *it;
            if (!run(q, {t.tid, t.name, t.owner, t.intro, t.announcement, t.avatar, t.serverExtension,
                         t.chatBannedMode, t.createTime, t.updateTime, int(t.dismissed), json(t.order)}))
                return false;
            // Most of the cost of a big team lies in its member rows. If only the name changed,
            // the one team row above is enough.
            auto stored = s->storedMembers.find(t.tid);
            if (stored != s->storedMembers.end() && *stored == t.members)
                continue;
            if (!run(del, {t.tid}))
                return false;
            s->storedMembers.insert(t.tid, t.members);
            for (const Member &m : t.members) {
                if (!run(mem, {t.tid, m.accid, m.role, m.nick, int(m.chatBanned), m.joinTime, m.updateTime,
                               m.invitor}))
                    return false;
            }
        }
    }
    if (!s->dirtyMessages.isEmpty()) {
        RowWriter rows(db, QStringLiteral("INSERT OR REPLACE INTO im_messages (id, client_id, sender, conv_type, target,"
                                          " conv_key, create_time, message_type, text, attachment, server_extension,"
                                          " origin_device, revoked, hidden_for) VALUES "),
                       14);
        // A set has no order; sorted, the rows go into the table in ascending id.
        QList<qint64> ids(s->dirtyMessages.begin(), s->dirtyMessages.end());
        std::sort(ids.begin(), ids.end());
        for (qint64 id : std::as_const(ids)) {
            // Guards the lookup below, where id 1 lies at index 0.
            if (id <= 0 || id > qint64(s->messages.size()))
                continue;
            const Msg &m = s->messages[id - 1];
            if (!rows.add({m.id, m.clientId, m.sender, m.convType, m.target, m.convKey, m.createTime, m.messageType,
                           m.text, json(m.attachment), m.serverExtension, m.originDevice, int(m.revoked),
                           json(sorted(m.hiddenFor))}))
                return false;
        }
        // Writes the last rows, fewer than a full chunk, which add() left in the buffer.
        if (!rows.flush())
            return false;
    }
    if (!s->dirtyConvs.isEmpty()) {
        static const QString upsert = updateOnConflict(
            "accid, id", {"type", "target", "key", "mute", "stick_top", "unread", "clear_time", "deleted", "create_time",
                          "update_time"});
        RowWriter rows(db, QStringLiteral("INSERT INTO im_conversations (accid, id, type, target, key, mute,"
                                          " stick_top, unread, clear_time, deleted, create_time, update_time) VALUES "),
                       12, upsert);
        // The marks are pairs of account and conversation id, so the same id under two accounts
        // gives two rows.
        for (const auto &[accid, id] : std::as_const(s->dirtyConvs)) {
            auto list = s->convs.constFind(accid);
            if (list == s->convs.constEnd())
                continue;
            auto it = list->constFind(id);
            if (it == list->constEnd())
                continue;
            const Conv &cv = *it;
            if (!rows.add({accid, cv.id, cv.type, cv.target, cv.key, int(cv.mute), int(cv.stickTop), cv.unread,
                           cv.clearTime, int(cv.deleted), cv.createTime, cv.updateTime}))
                return false;
        }
        if (!rows.flush())
            return false;
    }
    if (!s->newEntries.empty()) {
        RowWriter rows(db, QStringLiteral("INSERT OR REPLACE INTO im_inbox (accid, seq, event, data, msg_id, origin_device) VALUES "),
                       6);
        // New entries are written in the order they were made, from the text they already carry.
        // One without data is stored with a null string.
        for (const auto &[accid, e] : s->newEntries) {
            if (!rows.add({accid, e.seq, e.event, e.dataJson.isEmpty() ? QString() : QString::fromUtf8(e.dataJson),
                           e.msgId, e.originDevice}))
                return false;
        }
        if (!rows.flush())
            return false;
    }
    {
        // The counters are looked at whenever anything is written, in the same transaction as the
        // rows that used them, so a restart does not hand out a number again.
        QSqlQuery &q = keptStatement(db, QStringLiteral("INSERT INTO im_meta (key, value) VALUES (?, ?)")
                                             + updateOnConflict("key", {"value"}));
        const std::pair<const char *, qint64> meta[] = {{"seq", s->seq},
                                                         {"last_message_time", s->lastMessageTime},
                                                         {"next_team_id", s->nextTeamId},
                                                         {"next_broadcast_id", s->nextBroadcastId}};
        for (const auto &[key, value] : meta) {
            const QString name = QString::fromLatin1(key);
            // A counter not yet stored reads as -1, which differs from any count starting at 0 or
            // above, so it is written the first time. One that has not moved since costs no
            // statement.
            if (s->storedMeta.value(name, -1) == value)
                continue;
            if (!run(q, {name, value}))
                return false;
            s->storedMeta.insert(name, value);
        }
    }
    return true;
}

} // namespace devserver
