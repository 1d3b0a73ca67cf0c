/*
 * Keeps what one account needs on this device between sessions, and answers reads of it. Rows go
 * through StoreDatabase, while the event cursor and the conversation snapshot are files beside it.
 * Two lookups are filled from the tables at first use and then follow the writes: the newest
 * message of each conversation and the ids that have an extension. A change to the message table
 * therefore has to reach m_db first and the newest-message map second, since the map may be
 * reloaded from the table. The destructor saves the cursor, then ends the teams, the snapshot
 * write and the database in that order.
 */
#include "im_local_store.h"

#include "im_codec.h"
#include "im_store_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace im::detail {

Q_LOGGING_CATEGORY(lcStore, "pexo.im.store")

namespace {

// The account's folder below dataDir, made if missing ("" when there is none).
QString accountFolder(const QString &dataDir, const QString &account)
{
    // The empty result makes every path in the constructor empty too, so the store works in
    // memory. A folder that cannot be made ends the same way.
    if (dataDir.isEmpty())
        return {};
    // The account id goes through a hash so that no id can steer the path.
    const QString folder =
        QString::fromLatin1(QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha1).toHex().left(24));
    // The name is the first 24 of the 40 hex digits of the hash, so it has a fixed length and only
    // the characters 0-9 and a-f, whatever the id holds.
    QDir dir(dataDir);
    return dir.mkpath(QStringLiteral("im/") + folder) ? dir.filePath(QStringLiteral("im/") + folder) : QString();
}

// The snapshot's layout; a file of another is not read (the sync brings the list).
constexpr int kSnapshotVersion = 1;

} // namespace

LocalStore::LocalStore(const QString &dataDir, const QString &account, std::shared_ptr<Scheduler> scheduler)
    : LocalStore(accountFolder(dataDir, account), std::move(scheduler))
{
}

// The scheduler is copied into the database and moved only into the team store, its last user. The
// team store keeps a callback into cursor(), which reads m_cursorFile and m_db, so both must exist
// before it is made and outlive it.
LocalStore::LocalStore(const QString &folder, std::shared_ptr<Scheduler> scheduler)
    : m_folder(folder), m_cursorFile(folder.isEmpty() ? QString() : folder + QStringLiteral("/cursor")),
      m_snapshotPath(folder.isEmpty() ? QString() : folder + QStringLiteral("/conversations.json")),
      m_db(std::make_unique<StoreDatabase>(folder.isEmpty() ? QString() : folder + QStringLiteral("/local.sqlite"),
                                           scheduler))
{
    m_open = m_db->isOpen();
    m_teams = std::make_unique<TeamStore>(*m_db, [this] { return cursor(); }, std::move(scheduler));
}

// Reads the id back from its file, or makes one and stores it. An id that could not be written is
// still returned to this caller.
QString LocalStore::deviceId(const QString &dataDir)
{
    QDir().mkpath(dataDir + QString::fromUtf8("/im"));
    const QString idPath = dataDir + QString::fromUtf8("/im/device_id");
    QString id;
    QFile f(idPath);
    if (f.open(QIODevice::ReadOnly))
        id = QString::fromLatin1(f.readAll()).trimmed();
    // An empty or blank file counts as a missing one and gets a new id.
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The file appears under its name only at commit(), so an interrupted write leaves no half
        // id to be read later.
        QSaveFile out(idPath);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(id.toLatin1());
            out.commit();
        }
    }
    return id;
}

// Saving the cursor comes first because the team store asks cursor() for its last batch. The
// database goes last because that batch is written through it.
LocalStore::~LocalStore()
{
    saveCursor();
    m_cursorFile.flush();
    m_teams.reset(); // its last batch, with the cursor saved above
    m_snapshotWrite.waitForFinished();
    m_db.reset(); // the writes that wait, then closed
}

QSqlDatabase LocalStore::db() const { return m_db->db(); }

// The whole message is kept as JSON in body; the other columns repeat the fields that queries
// select and sort by. The write is handed over before noteStored, which may read the table again.
void LocalStore::putLocalMessage(const Message &m)
{
    if (!m_open)
        return;
    m_db->write({QStringLiteral("INSERT OR REPLACE INTO local_messages(client_id, conversation_id, create_time, body)"
                                " VALUES(?, ?, ?, ?)"),
                 {m.messageClientId, m.conversationId, m.createTime,
                  QString::fromUtf8(QJsonDocument(codec::toJson(m)).toJson(QJsonDocument::Compact))}});
    noteStored(m);
}

namespace {
// The order of newestLocal: the latest creation time, then the greatest client id.
bool newer(const Message &a, const Message &b)
{
    return a.createTime != b.createTime ? a.createTime > b.createTime : a.messageClientId > b.messageClientId;
}
} // namespace

// Brings the newest-message map in line with a message just written. While the map is not loaded
// only the revision rises, as the first read will find the row in the table.
void LocalStore::noteStored(const Message &m)
{
    ++m_revision;
    if (!m_newest)
        return;
    auto it = m_newest->find(m.conversationId);
    // Three cases: a newer message replaces the entry, an older one of another id changes nothing,
    // and a rewrite of the entry itself needs a look at the table. Say the newest is "a" at 200
    // with "b" at 150 behind it: if "a" is stored again at 120, "b" has to take its place. A
    // rewrite with an unchanged time also ends in the reload, which picks up its new body.
    if (it == m_newest->end() || newer(m, *it))
        m_newest->insert(m.conversationId, codec::messageFromJson(codec::toJson(m))); // as a read would give it
    else if (it->messageClientId == m.messageClientId)
        reloadNewest(m.conversationId); // overwritten with an older time: another may be newest now
}

// Fills the map once; later calls return at once. The inner query numbers the rows of each
// conversation from the newest down, so n = 1 keeps one row for each.
void LocalStore::loadNewest() const
{
    if (m_newest)
        return;
    // Made before the read, because the callers dereference the map afterwards even when the read
    // gives nothing.
    m_newest.emplace();
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT body FROM (SELECT body, ROW_NUMBER() OVER (PARTITION BY conversation_id"
                             " ORDER BY create_time DESC, client_id DESC) AS n FROM local_messages) WHERE n = 1"));
    if (!m_db->read(q))
        return;
    while (q.next()) {
        Message m = codec::messageFromJson(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
        m_newest->insert(m.conversationId, std::move(m));
    }
}

// Raises the revision itself, so one write can raise it twice: compare it for change, not as a
// count of writes.
void LocalStore::reloadNewest(const QString &conversationId)
{
    ++m_revision;
    if (!m_newest)
        return;
    // Removed first, so a conversation with no messages left has no entry. The query below then
    // takes one row in descending order over the times from 0 up.
    m_newest->remove(conversationId);
    const auto list = localMessages(conversationId, 0, std::numeric_limits<qint64>::max(), 1, false, std::nullopt);
    if (!list.isEmpty())
        m_newest->insert(conversationId, list.first());
}

std::optional<Message> LocalStore::localMessage(const QString &clientId) const
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT body FROM local_messages WHERE client_id = ?"));
    q.addBindValue(clientId);
    if (!m_db->read(q) || !q.next())
        return std::nullopt;
    return codec::messageFromJson(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
}

// Changes only the extension and stores the message again through putLocalMessage, so the map and
// the revision follow. Returns false for an unknown id and leaves *updated untouched.
bool LocalStore::updateLocalMessage(const QString &clientId, const QString &localExtension, Message *updated)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT body FROM local_messages WHERE client_id = ?"));
    q.addBindValue(clientId);
    if (!m_db->read(q) || !q.next())
        return false;
    Message m = codec::messageFromJson(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
    m.localExtension = localExtension;
    putLocalMessage(m);
    if (updated)
        *updated = m;
    return true;
}

// Both ends of the time range are included, while the anchor itself is left out. A failed read
// gives an empty list.
QList<Message> LocalStore::localMessages(const QString &conversationId, qint64 begin, qint64 end, int limit,
                                         bool asc, std::optional<std::pair<qint64, QString>> anchor) const
{
    QString sql = QStringLiteral("SELECT body FROM local_messages WHERE conversation_id = ? AND create_time >= ?"
                                 " AND create_time <= ?");
    // The client id decides between messages of the same time, so paging neither repeats nor skips
    // one. Descending from the anchor (100, "b"), the message (100, "a") still comes, then those
    // before 100.
    if (anchor)
        sql += asc ? QStringLiteral(" AND (create_time > ? OR (create_time = ? AND client_id > ?))")
                   : QStringLiteral(" AND (create_time < ? OR (create_time = ? AND client_id < ?))");
    sql += asc ? QStringLiteral(" ORDER BY create_time ASC, client_id ASC LIMIT ?")
               : QStringLiteral(" ORDER BY create_time DESC, client_id DESC LIMIT ?");
    QSqlQuery q(db());
    q.prepare(sql);
    q.addBindValue(conversationId);
    q.addBindValue(begin);
    q.addBindValue(end);
    // The values are bound by position, so this order must follow the question marks in the SQL;
    // the anchor's time fills two of them.
    if (anchor) {
        q.addBindValue(anchor->first);
        q.addBindValue(anchor->first);
        q.addBindValue(anchor->second);
    }
    q.addBindValue(limit);
    QList<Message> out;
    if (!m_db->read(q))
        return out;
    while (q.next())
        out.append(codec::messageFromJson(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object()));
    return out;
}

std::optional<Message> LocalStore::newestLocal(const QString &conversationId) const
{
    loadNewest();
    const auto it = m_newest->constFind(conversationId);
    if (it == m_newest->constEnd())
        return std::nullopt;
    return *it;
}

qint64 LocalStore::newestLocalTime(const QString &conversationId) const
{
    loadNewest();
    const auto it = m_newest->constFind(conversationId);
    return it == m_newest->constEnd() ? 0 : it->createTime;
}

// No reload is needed here: with all its messages gone, the conversation has no newest one.
void LocalStore::removeConversation(const QString &conversationId)
{
    if (m_open)
        m_db->write({QStringLiteral("DELETE FROM local_messages WHERE conversation_id = ?"), {conversationId}});
    ++m_revision;
    if (m_newest)
        m_newest->remove(conversationId);
}

void LocalStore::removeLocalMessage(const QString &clientId)
{
    if (m_open)
        m_db->write({QStringLiteral("DELETE FROM local_messages WHERE client_id = ?"), {clientId}});
    ++m_revision;
    if (!m_newest)
        return;
    // Only the client id is known, so the map is searched for it. When it is no conversation's
    // newest message, the map stays right as it is.
    QString conversationId;
    for (auto it = m_newest->cbegin(); it != m_newest->cend(); ++it)
        if (it->messageClientId == clientId) {
            conversationId = it.key();
            break;
        }
    if (!conversationId.isEmpty())
        reloadNewest(conversationId);
}

void LocalStore::setExtension(const QString &clientId, const QString &localExtension)
{
    if (!m_open)
        return;
    m_db->write({QStringLiteral("INSERT OR REPLACE INTO local_extensions(client_id, value) VALUES(?, ?)"),
                 {clientId, localExtension}});
    // An id set not loaded yet is left alone, since its first load reads this row from the table.
    if (m_extensionIds)
        m_extensionIds->insert(clientId);
}

const QSet<QString> &LocalStore::extensionIds() const
{
    if (!m_extensionIds) {
        m_extensionIds.emplace();
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT client_id FROM local_extensions"));
        if (m_db->read(q)) {
            while (q.next())
                m_extensionIds->insert(q.value(0).toString());
        }
    }
    return *m_extensionIds;
}

QString LocalStore::extension(const QString &clientId) const
{
    if (!extensionIds().contains(clientId))
        return {};
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT value FROM local_extensions WHERE client_id = ?"));
    q.addBindValue(clientId);
    if (m_db->read(q) && q.next())
        return q.value(0).toString();
    return {};
}

// Ids without a stored extension are missing from the result rather than mapped to an empty
// string.
QHash<QString, QString> LocalStore::extensions(const QStringList &clientIds) const
{
    QHash<QString, QString> out;
    QStringList stored;
    for (const QString &id : clientIds)
        if (extensionIds().contains(id))
            stored << id;
    // SQLite takes at most 999 bound values in a statement.
    constexpr int kChunk = 500;
    // 1200 stored ids go out as queries of 500, 500 and 200. One that fails is passed over and the
    // others still add their rows.
    for (int from = 0; from < stored.size(); from += kChunk) {
        const QStringList ids = stored.mid(from, kChunk);
        QStringList marks;
        marks.reserve(ids.size());
        for (int i = 0; i < ids.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT client_id, value FROM local_extensions WHERE client_id IN (%1)")
                      .arg(marks.join(QLatin1Char(','))));
        for (const QString &id : ids)
            q.addBindValue(id);
        if (!m_db->read(q))
            continue;
        while (q.next())
            out.insert(q.value(0).toString(), q.value(1).toString());
    }
    return out;
}

QHash<QString, qint64> LocalStore::unsentClears() const
{
    QHash<QString, qint64> out;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT conversation_id, seen_up_to FROM unread_clears"));
    if (!m_db->read(q))
        return out;
    while (q.next())
        out.insert(q.value(0).toString(), q.value(1).toLongLong());
    return out;
}

void LocalStore::keepUnsentClears(const QHash<QString, qint64> &clears)
{
    if (!m_open)
        return;
    // A clear already kept is merged with the new one, so the mark never moves back: 100 then 250
    // gives 250, and so does 250 then 100. A negative time on either side gives -1, which later
    // merges keep.
    const QString sql = QStringLiteral("INSERT INTO unread_clears (conversation_id, seen_up_to) VALUES (?, ?)"
                                       " ON CONFLICT(conversation_id) DO UPDATE SET seen_up_to ="
                                       " CASE WHEN seen_up_to < 0 OR excluded.seen_up_to < 0 THEN -1"
                                       " ELSE MAX(seen_up_to, excluded.seen_up_to) END");
    std::vector<StoreDatabase::Write> writes;
    for (auto it = clears.cbegin(); it != clears.cend(); ++it)
        writes.push_back({sql, {it.key(), it.value()}});
    m_db->write(std::move(writes));
}

void LocalStore::forgetUnsentClears(const QStringList &conversationIds)
{
    if (!m_open)
        return;
    std::vector<StoreDatabase::Write> writes;
    for (const QString &id : conversationIds)
        writes.push_back({QStringLiteral("DELETE FROM unread_clears WHERE conversation_id = ?"), {id}});
    m_db->write(std::move(writes));
}

// The sources are asked from the freshest down: the value noted in memory, the cursor file, then
// the old table. -1 means none of them has one.
qint64 LocalStore::cursor() const
{
    if (m_unsavedCursor)
        return *m_unsavedCursor;
    if (const auto saved = m_cursorFile.value())
        return *saved;
    if (!m_open)
        return -1;
    // A store of an earlier version kept the cursor in its meta table.
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = 'cursor'"));
    if (m_db->read(q) && q.next())
        return q.value(0).toLongLong();
    return -1;
}

void LocalStore::setCursor(qint64 cursor)
{
    // A noted value would otherwise hide the new one: after noteCursor(40) and setCursor(50),
    // cursor() would still say 40, and the destructor would save 40 over 50.
    m_unsavedCursor.reset();
    m_cursorFile.save(cursor);
}

void LocalStore::noteCursor(qint64 cursor)
{
    m_unsavedCursor = cursor;
}

void LocalStore::saveCursor()
{
    // Passed by value, so the reset inside setCursor does not touch the number being saved.
    if (m_unsavedCursor)
        setCursor(*m_unsavedCursor);
}

QList<Conversation> LocalStore::conversationSnapshot() const
{
    QList<Conversation> out;
    QFile f(m_snapshotPath);
    if (m_snapshotPath.isEmpty() || !f.open(QIODevice::ReadOnly))
        return out;
    // A file that does not read as a list of records shows nothing (the sync brings the list).
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    // A file without a version is taken as the current one. Unreadable JSON passes here as an
    // empty object and then gives an empty list.
    if (doc.value(QStringLiteral("version")).toInt(kSnapshotVersion) != kSnapshotVersion)
        return out;
    const QJsonArray list = doc.value(QStringLiteral("conversations")).toArray();
    out.reserve(list.size());
    for (const auto &v : list) {
        Conversation c = codec::conversationFromJson(v.toObject());
        // A record without a conversation id is dropped; the others keep their order.
        if (!c.conversationId.isEmpty())
            out.append(std::move(c));
    }
    return out;
}

// The JSON is built on the calling thread, and the caller also waits here if the save before is
// still running.
void LocalStore::saveConversationSnapshot(const QList<Conversation> &head)
{
    if (m_snapshotPath.isEmpty())
        return;
    QJsonArray list;
    for (const Conversation &c : head)
        list.append(codec::toJson(c));
    QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("version"), kSnapshotVersion}, {QStringLiteral("conversations"), list}}).toJson(QJsonDocument::Compact);
    // One write at a time, in the order asked: the last one asked is the one that stays.
    m_snapshotWrite.waitForFinished();
    // The worker owns copies of the path and the bytes and touches no member of the store.
    m_snapshotWrite = QtConcurrent::run([path = m_snapshotPath, bytes = std::move(bytes)] {
        QSaveFile f(path);
        // A short write skips commit(), so the snapshot saved before stays in place; a failure is
        // only logged.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
            qCWarning(lcStore) << "[im] cannot save the conversation snapshot:" << f.errorString();
    });
}

} // namespace im::detail
