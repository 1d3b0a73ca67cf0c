/*
 * Stores orders in SQLite and turns them into records and JSON, together with their status
 * history, reviews and expressions of interest. Rows are read through kColumns and fromQuery,
 * which must agree on the column order, and insert binds its values in that order too. Money is
 * held as whole cents: parseCents brings it in from JSON and centsText sends it out. migrate has
 * to run before migrateWorkflow, which puts an index on the orders table. Which status may follow
 * which is not checked here, and changing a status writes no history row, so callers do both.
 */
#include "stores/order_store.h"

#include "stores/database.h"

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

namespace devserver::order_store {

namespace {

// In whole currency units, not cents. parseCents accepts exactly this amount and refuses anything
// above it.
constexpr double kMaxMoney = 100000000.0;

// The order of these 30 names is a contract: fromQuery reads them by position and insert binds 29
// values after the id. A new column must go into the same place in all three, and into update if
// it may change.
const QString kColumns = QStringLiteral(
    "id, order_no, tid, merchant_accid, player_accid, customer_service_accid, account_owner_accid,"
    " amount_cents, deposit_cents, fee_cents, player_amount_cents, merchant_settlement_cents,"
    " deadline, remark, confirm_deadline, acceptance_deadline, payment_deadline, status,"
    " cancel_by, arbitration_by, arbitration_reason, created_at, completed_at,"
    " merchant_rating, player_rating, pending_amount_cents, pending_deposit_cents,"
    " pending_deadline, pending_remark, idempotency_key");

std::optional<QString> optText(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> optInt(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

// A null QString binds as SQL NULL; the required text columns want "".
QVariant textValue(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// An empty optional becomes an invalid QVariant, which binds as SQL NULL, and optText and optInt
// turn that NULL back into an empty optional. So "not set" survives a round trip and stays
// distinct from "" or 0.
QVariant nullable(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

QVariant nullable(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant();
}

QVariant nullable(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// The query must stand on a row selected with kColumns. Each value(i++) takes the next column, so
// moving or leaving out one line shifts all the fields after it without any error.
OrderRecord fromQuery(const QSqlQuery &q)
{
    OrderRecord o;
    int i = 0;
    o.id = q.value(i++).toLongLong();
    o.orderNo = q.value(i++).toString();
    o.tid = q.value(i++).toString();
    o.merchantAccid = q.value(i++).toString();
    o.playerAccid = q.value(i++).toString();
    o.customerServiceAccid = q.value(i++).toString();
    o.accountOwnerAccid = optText(q.value(i++));
    o.amountCents = q.value(i++).toLongLong();
    o.depositCents = q.value(i++).toLongLong();
    o.feeCents = q.value(i++).toLongLong();
    o.playerAmountCents = q.value(i++).toLongLong();
    o.merchantSettlementCents = q.value(i++).toLongLong();
    o.deadline = q.value(i++).toString();
    o.remark = q.value(i++).toString();
    o.confirmDeadline = optText(q.value(i++));
    o.acceptanceDeadline = optText(q.value(i++));
    o.paymentDeadline = optText(q.value(i++));
    // A number outside the list reads as voided: nothing may be done with such an order.
    o.status = orderStatusFrom(q.value(i++).toLongLong()).value_or(OrderStatus::Voided);
    o.cancelBy = optText(q.value(i++));
    o.arbitrationBy = optText(q.value(i++));
    o.arbitrationReason = optText(q.value(i++));
    o.createdAt = q.value(i++).toString();
    o.completedAt = optText(q.value(i++));
    // The ratings are optional ints while optInt gives 64 bits, so they are narrowed here; a NULL
    // leaves the field as the record's default.
    if (const auto r = optInt(q.value(i++)))
        o.merchantRating = int(*r);
    if (const auto r = optInt(q.value(i++)))
        o.playerRating = int(*r);
    o.pendingAmountCents = optInt(q.value(i++));
    o.pendingDepositCents = optInt(q.value(i++));
    o.pendingDeadline = optText(q.value(i++));
    o.pendingRemark = optText(q.value(i++));
    o.idempotencyKey = q.value(i++).toString();
    return o;
}

// `tail` is fixed SQL text with one placeholder, for which `value` is bound; data must not be put
// into the text itself. A failed statement and a missing row both come back as none, so callers
// cannot tell them apart.
std::optional<OrderRecord> selectOne(const QSqlDatabase &db, const QString &tail, const QVariant &value)
{
    CachedStatement q(db, QStringLiteral("SELECT %1 FROM orders %2").arg(kColumns, tail), {value});
    if (!q.ok() || !q->next())
        return std::nullopt;
    return fromQuery(q.query());
}

// Builds "PX", the 14 digits of the local time and six random digits: 2030-01-02 03:04:05 with 42
// gives "PX20300102030405000042". It tries again while the number is taken. A lookup that fails
// also ends the loop, and the UNIQUE constraint on order_no then decides at the insert.
QString freshOrderNo(const QSqlDatabase &db)
{
    for (;;) {
        const QString no = QStringLiteral("PX%1%2")
                               .arg(localTimeTextNow().remove(QLatin1Char('-')).remove(QLatin1Char(' ')).remove(QLatin1Char(':')))
                               .arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
        // Whether it is taken: reading the whole record cost more than finding the row.
        CachedStatement taken(db, QStringLiteral("SELECT 1 FROM orders WHERE order_no = ?"), {no});
        if (!taken.ok() || !taken->next())
            return no;
    }
}

// An absent value is sent as JSON null rather than left out, so the client finds the same keys in
// every order.
QJsonValue text(const std::optional<QString> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Money goes out as "x.xx" texts: exact, and the client reads numeric texts.
QJsonValue money(qint64 cents)
{
    return centsText(cents);
}

QJsonValue money(const std::optional<qint64> &cents)
{
    return cents ? money(*cents) : QJsonValue(QJsonValue::Null);
}

QJsonValue integer(const std::optional<int> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Formats seconds since the epoch as local time. The last four results are kept, since one request
// tends to ask for the same second repeatedly and formatting costs more than the lookup. The
// entries are per thread, so no lock is needed.
QString localTimeText(qint64 secs)
{
    struct Entry {
        qint64 secs = -1;
        QString text;
    };
    thread_local Entry kept[4];
    thread_local int next = 0;
    for (const Entry &e : kept) {
        if (e.secs == secs)
            return e.text;
    }
    // The slots are overwritten in turn, 0, 1, 2, 3 and then 0 again, so the oldest entry goes
    // first whether or not it was used since.
    Entry &e = kept[next];
    next = (next + 1) % 4;
    e.secs = secs;
    // With the fields from year down to second and padded with zeros, these texts sort as text in
    // time order.
    e.text = QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return e.text;
}

QString localTimeTextNow()
{
    return localTimeText(QDateTime::currentSecsSinceEpoch());
}

// Can run at each start, as existing tables and indexes are left alone. For the same reason a
// column added to the CREATE text does not reach a table that already exists; that takes an ALTER
// TABLE of its own.
bool migrate(const QSqlDatabase &db, QString *error)
{
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS orders ("
                       " id INTEGER PRIMARY KEY,"
                       " order_no TEXT UNIQUE NOT NULL,"
                       " tid TEXT NOT NULL,"
                       " merchant_accid TEXT NOT NULL,"
                       " player_accid TEXT NOT NULL DEFAULT '',"
                       " customer_service_accid TEXT NOT NULL DEFAULT '',"
                       " account_owner_accid TEXT,"
                       " amount_cents INTEGER NOT NULL DEFAULT 0,"
                       " deposit_cents INTEGER NOT NULL DEFAULT 0,"
                       " fee_cents INTEGER NOT NULL DEFAULT 0,"
                       " player_amount_cents INTEGER NOT NULL DEFAULT 0,"
                       " merchant_settlement_cents INTEGER NOT NULL DEFAULT 0,"
                       " deadline TEXT NOT NULL DEFAULT '',"
                       " remark TEXT NOT NULL DEFAULT '',"
                       " confirm_deadline TEXT,"
                       " acceptance_deadline TEXT,"
                       " payment_deadline TEXT,"
                       " status INTEGER NOT NULL DEFAULT 1,"
                       " cancel_by TEXT,"
                       " arbitration_by TEXT,"
                       " arbitration_reason TEXT,"
                       " created_at TEXT NOT NULL,"
                       " completed_at TEXT,"
                       " merchant_rating INTEGER,"
                       " player_rating INTEGER,"
                       " pending_amount_cents INTEGER,"
                       " pending_deposit_cents INTEGER,"
                       " pending_deadline TEXT,"
                       " pending_remark TEXT,"
                       " idempotency_key TEXT NOT NULL DEFAULT '',"
                       " updated_at TEXT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS orders_tid ON orders(tid)"),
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

std::optional<OrderRecord> byNo(const QSqlDatabase &db, const QString &orderNo)
{
    if (orderNo.isEmpty())
        return std::nullopt;
    return selectOne(db, QStringLiteral("WHERE order_no = ?"), orderNo);
}

// The highest id is the newest order, whatever its status, so a completed or voided one can be
// returned. An SQLite index carries the row id behind its key, so orders_tid gives the last order
// without sorting the team's orders.
std::optional<OrderRecord> latestForTeam(const QSqlDatabase &db, const QString &tid)
{
    if (tid.isEmpty())
        return std::nullopt;
    return selectOne(db, QStringLiteral("WHERE tid = ? ORDER BY id DESC LIMIT 1"), tid);
}

// Must pick the same row as latestForTeam and read its status in the same way; a change to one
// belongs in the other.
std::optional<OrderHeadline> latestHeadlineForTeam(const QSqlDatabase &db, const QString &tid)
{
    if (tid.isEmpty())
        return std::nullopt;
    // Two columns: building the record of all of them cost more than finding the row.
    CachedStatement q(db, QStringLiteral("SELECT order_no, status FROM orders WHERE tid = ? ORDER BY id DESC LIMIT 1"),
                      {tid});
    if (!q.ok() || !q->next())
        return std::nullopt;
    // As the whole record reads it.
    return OrderHeadline{q->value(0).toString(), orderStatusFrom(q->value(1).toLongLong()).value_or(OrderStatus::Voided)};
}

// Takes the record by value because it fills in a missing order number and creation time. The
// result is read back from the table, so it carries the new id. A repeated order number fails on
// the UNIQUE constraint, as does a merchant's repeated idempotency key once migrateWorkflow has
// made its index.
std::optional<OrderRecord> insert(const QSqlDatabase &db, OrderRecord o, QString *error)
{
    if (o.orderNo.isEmpty())
        o.orderNo = freshOrderNo(db);
    if (o.createdAt.isEmpty())
        o.createdAt = localTimeTextNow();
    // The leading NULL lets SQLite assign the id. Then come 29 placeholders for the rest of
    // kColumns and one for updated_at, which starts out equal to created_at: 31 values for 31
    // columns.
    CachedStatement q(db, QStringLiteral("INSERT INTO orders (%1, updated_at) VALUES (NULL%2, ?)")
                              .arg(kColumns, QStringLiteral(", ?").repeated(29)),
                      {textValue(o.orderNo), textValue(o.tid), textValue(o.merchantAccid), textValue(o.playerAccid),
                              textValue(o.customerServiceAccid), nullable(o.accountOwnerAccid), QVariant(o.amountCents),
                              QVariant(o.depositCents), QVariant(o.feeCents), QVariant(o.playerAmountCents),
                              QVariant(o.merchantSettlementCents), textValue(o.deadline), textValue(o.remark),
                              nullable(o.confirmDeadline), nullable(o.acceptanceDeadline), nullable(o.paymentDeadline),
                              QVariant(statusNumber(o.status)), nullable(o.cancelBy), nullable(o.arbitrationBy), nullable(o.arbitrationReason),
                              textValue(o.createdAt), nullable(o.completedAt), nullable(o.merchantRating),
                              nullable(o.playerRating), nullable(o.pendingAmountCents), nullable(o.pendingDepositCents),
                              nullable(o.pendingDeadline), nullable(o.pendingRemark), textValue(o.idempotencyKey),
                              textValue(o.createdAt)});
    if (!q.ok()) {
        if (error)
            *error = q->lastError().text();
        return std::nullopt;
    }
    return byNo(db, o.orderNo);
}

// Changes the status and its times and leaves the other columns alone. An unknown order number
// matches no row and gives false, the same as a failed statement.
bool setStatus(const QSqlDatabase &db, const QString &orderNo, OrderStatus status)
{
    const QString now = localTimeTextNow();
    QSqlQuery q(db);
    // The completion time is set once, when the order first completes.
    return execSql(q,
                   QStringLiteral("UPDATE orders SET status = ?, updated_at = ?,"
                                  " completed_at = CASE WHEN ? AND completed_at IS NULL THEN ? ELSE completed_at END"
                                  " WHERE order_no = ?"),
                   {statusNumber(status), now, int(status == OrderStatus::Completed), now, orderNo})
           && q.numRowsAffected() > 0;
}

// The teams this account belongs to that have an open order, in order of team id. A failed query
// gives an empty list, just as having no such team does.
QStringList activeTidsFor(const QSqlDatabase &db, const QString &accid)
{
    QStringList out;
    QSqlQuery q(db);
    // BETWEEN includes both ends, so this is statuses 1 to 5, the same range as isActive; the two
    // must change together. DISTINCT is needed because a team with two open orders would otherwise
    // appear twice. The group_members table must already exist, and migrate does not create it.
    if (!execSql(q,
                 QStringLiteral("SELECT DISTINCT m.tid FROM group_members m JOIN orders o ON o.tid = m.tid"
                                " WHERE m.accid = ? AND o.status BETWEEN %1 AND %2 ORDER BY m.tid")
                     .arg(statusNumber(OrderStatus::InProgress))
                     .arg(statusNumber(OrderStatus::PendingSettlement)),
                 {accid}))
        return out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// The keys are the column names, with "_cents" dropped from the money ones, as those go out as
// decimal texts. The row id and the idempotency key are left out of the reply.
QJsonObject detailJson(const OrderRecord &o)
{
    QJsonObject j;
    j.insert(QStringLiteral("order_no"), o.orderNo);
    j.insert(QStringLiteral("tid"), o.tid);
    j.insert(QStringLiteral("merchant_accid"), o.merchantAccid);
    j.insert(QStringLiteral("player_accid"), o.playerAccid);
    j.insert(QStringLiteral("customer_service_accid"), o.customerServiceAccid);
    j.insert(QStringLiteral("account_owner_accid"), text(o.accountOwnerAccid));
    j.insert(QStringLiteral("amount"), money(o.amountCents));
    j.insert(QStringLiteral("deposit"), money(o.depositCents));
    j.insert(QStringLiteral("fee"), money(o.feeCents));
    j.insert(QStringLiteral("player_amount"), money(o.playerAmountCents));
    j.insert(QStringLiteral("merchant_settlement"), money(o.merchantSettlementCents));
    j.insert(QStringLiteral("deadline"), o.deadline);
    j.insert(QStringLiteral("remark"), o.remark);
    j.insert(QStringLiteral("confirm_deadline"), text(o.confirmDeadline));
    j.insert(QStringLiteral("acceptance_deadline"), text(o.acceptanceDeadline));
    j.insert(QStringLiteral("payment_deadline"), text(o.paymentDeadline));
    j.insert(QStringLiteral("status"), statusNumber(o.status));
    j.insert(QStringLiteral("cancel_by"), text(o.cancelBy));
    j.insert(QStringLiteral("arbitration_by"), text(o.arbitrationBy));
    j.insert(QStringLiteral("arbitration_reason"), text(o.arbitrationReason));
    j.insert(QStringLiteral("created_at"), o.createdAt);
    j.insert(QStringLiteral("completed_at"), text(o.completedAt));
    j.insert(QStringLiteral("merchant_rating"), integer(o.merchantRating));
    j.insert(QStringLiteral("player_rating"), integer(o.playerRating));
    j.insert(QStringLiteral("pending_amount"), money(o.pendingAmountCents));
    j.insert(QStringLiteral("pending_deposit"), money(o.pendingDepositCents));
    j.insert(QStringLiteral("pending_deadline"), text(o.pendingDeadline));
    j.insert(QStringLiteral("pending_remark"), text(o.pendingRemark));
    return j;
}

// Accepts a JSON number or a text and returns cents, or none for anything else. 12.5 and " 12.50 "
// both give 1250; "-1", "1e3", ".5" and "1.234" are refused. Zero is accepted, so a caller that
// needs a positive amount must check for it.
std::optional<qint64> parseCents(const QJsonValue &value)
{
    QString s;
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return std::nullopt;
        // The shortest text that reads back as the number: 1.005 stays "1.005" and is refused
        // as that text is, rather than rounded to a cent nobody typed.
        s = QString::number(number, 'f', QLocale::FloatingPointShortest);
    } else if (value.isString()) {
        s = value.toString().trimmed();
    } else {
        return std::nullopt;
    }
    // Plain decimal text only: no exponent, no "inf"/"nan", at most two decimals.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,2})?$"));
    if (!re.match(s).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // The pattern already rules out a sign but lets nine digits through, so the upper limit is
    // what matters here: "100000000" passes and "100000000.01" does not.
    if (!std::isfinite(v) || v < 0 || v > kMaxMoney)
        return std::nullopt;
    // Rounding is needed because most decimal fractions are not exact in binary: 0.29 * 100 comes
    // out just below 29, and a plain cast would give 28.
    return qint64(std::llround(v * 100.0));
}

// The sign is taken off first, as -5 / 100 is 0 and would lose it: -5 gives "-0.05" and 123456
// gives "1234.56". The remainder is padded to two digits, or 1205 would read "12.5".
QString centsText(qint64 cents)
{
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const qint64 a = cents < 0 ? -cents : cents;
    return sign + QString::number(a / 100) + QLatin1Char('.') + QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
}

// Run it after migrate, as the last statement indexes the orders table. The UNIQUE constraints
// carry rules that the functions below rely on: one review per order and reviewer, and one
// interest per group, player, merchant and text. The idempotency index skips empty keys, so a
// merchant may have many orders without one, and it cannot be built while a merchant has two
// orders with the same key.
bool migrateWorkflow(const QSqlDatabase &db, QString *error)
{
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS order_history ("
                       " id INTEGER PRIMARY KEY,"
                       " order_no TEXT NOT NULL,"
                       " from_status INTEGER NOT NULL,"
                       " to_status INTEGER NOT NULL,"
                       " action TEXT NOT NULL,"
                       " by_accid TEXT NOT NULL,"
                       " at TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS order_history_no ON order_history(order_no)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS order_reviews ("
                       " id INTEGER PRIMARY KEY,"
                       " order_no TEXT NOT NULL,"
                       " reviewer_accid TEXT NOT NULL,"
                       " rating INTEGER NOT NULL,"
                       " at TEXT NOT NULL,"
                       " UNIQUE(order_no, reviewer_accid))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS order_interests ("
                       " id INTEGER PRIMARY KEY,"
                       " group_tid TEXT NOT NULL,"
                       " player_accid TEXT NOT NULL,"
                       " merchant_accid TEXT NOT NULL,"
                       " msg_text TEXT NOT NULL,"
                       " at TEXT NOT NULL,"
                       " UNIQUE(group_tid, player_accid, merchant_accid, msg_text))"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS orders_idempotency ON orders(merchant_accid, idempotency_key)"
                       " WHERE idempotency_key <> ''"),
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

// Writes the whole record over the row with its order number, so start from a freshly read record:
// a stale one puts old values back. The order number, creation time and idempotency key are not
// written, and a change to them in the record has no effect. Unlike setStatus, it stores
// completedAt as given, so the caller must set it on completion.
bool update(const QSqlDatabase &db, const OrderRecord &o, QString *error)
{
    const QString now = localTimeTextNow();
    CachedStatement q(db, QStringLiteral(
            "UPDATE orders SET tid = ?, merchant_accid = ?, player_accid = ?, customer_service_accid = ?,"
            " account_owner_accid = ?, amount_cents = ?, deposit_cents = ?, fee_cents = ?, player_amount_cents = ?,"
            " merchant_settlement_cents = ?, deadline = ?, remark = ?, confirm_deadline = ?, acceptance_deadline = ?,"
            " payment_deadline = ?, status = ?, cancel_by = ?, arbitration_by = ?, arbitration_reason = ?,"
            " completed_at = ?, merchant_rating = ?, player_rating = ?, pending_amount_cents = ?,"
            " pending_deposit_cents = ?, pending_deadline = ?, pending_remark = ?, updated_at = ?"
            " WHERE order_no = ?"),
                      {textValue(o.tid), textValue(o.merchantAccid), textValue(o.playerAccid),
                              textValue(o.customerServiceAccid), nullable(o.accountOwnerAccid), QVariant(o.amountCents),
                              QVariant(o.depositCents), QVariant(o.feeCents), QVariant(o.playerAmountCents),
                              QVariant(o.merchantSettlementCents), textValue(o.deadline), textValue(o.remark),
                              nullable(o.confirmDeadline), nullable(o.acceptanceDeadline), nullable(o.paymentDeadline),
                              QVariant(statusNumber(o.status)), nullable(o.cancelBy), nullable(o.arbitrationBy),
                              nullable(o.arbitrationReason), nullable(o.completedAt), nullable(o.merchantRating),
                              nullable(o.playerRating), nullable(o.pendingAmountCents), nullable(o.pendingDepositCents),
                              nullable(o.pendingDeadline), nullable(o.pendingRemark), QVariant(now),
                              textValue(o.orderNo)});
    // order_no is unique, so one row is the expected result. Zero rows means there is no such
    // order, and that counts as a failure too.
    if (!q.ok() || q->numRowsAffected() != 1) {
        if (error)
            *error = q->lastError().text();
        return false;
    }
    return true;
}

// Finds the order a merchant already created with this key, so a repeated request can be answered
// with it. Keys are separate for each merchant. An empty key means that none was given, and it
// matches nothing.
std::optional<OrderRecord> byIdempotencyKey(const QSqlDatabase &db, const QString &merchantAccid, const QString &key)
{
    if (key.isEmpty())
        return std::nullopt;
    // The last term repeats the partial index's condition, or SQLite scans the whole table. The
    // id first: nearly every key is new, and a miss read as the whole record cost as much as a hit.
    qint64 id = 0;
    {
        CachedStatement q(db,
                          QStringLiteral("SELECT id FROM orders WHERE merchant_accid = ? AND idempotency_key = ?"
                                         " AND idempotency_key <> '' LIMIT 1"),
                          {merchantAccid, key});
        if (!q.ok() || !q->next())
            return std::nullopt;
        // The id outlives the block, which ends the first statement before the second one reads
        // the full record.
        id = q->value(0).toLongLong();
    }
    return selectOne(db, QStringLiteral("WHERE id = ?"), id);
}

// The strings are bound as they are, without textValue, and their columns are NOT NULL, so a null
// QString makes the insert fail; pass an empty one instead. The statuses are plain numbers here
// and are not checked against OrderStatus.
bool addHistory(const QSqlDatabase &db, const OrderHistoryEntry &e)
{
    CachedStatement q(db,
                      QStringLiteral("INSERT INTO order_history (order_no, from_status, to_status, action, by_accid, at)"
                                     " VALUES (?, ?, ?, ?, ?, ?)"),
                      {e.orderNo, e.fromStatus, e.toStatus, e.action, e.byAccid, e.at});
    return q.ok();
}

// Ordered by id, which is the order of writing, so entries within the same second keep their
// sequence. An unknown order and a failed query both give an empty list.
QList<OrderHistoryEntry> history(const QSqlDatabase &db, const QString &orderNo)
{
    QList<OrderHistoryEntry> out;
    QSqlQuery q(db);
    if (!execSql(q,
                 QStringLiteral("SELECT order_no, from_status, to_status, action, by_accid, at FROM order_history"
                                " WHERE order_no = ? ORDER BY id"),
                 {orderNo}))
        return out;
    while (q.next()) {
        OrderHistoryEntry e;
        e.orderNo = q.value(0).toString();
        e.fromStatus = q.value(1).toInt();
        e.toStatus = q.value(2).toInt();
        e.action = q.value(3).toString();
        e.byAccid = q.value(4).toString();
        e.at = q.value(5).toString();
        out << e;
    }
    return out;
}

// A second review of the same order by the same account breaks the UNIQUE constraint and gives
// false; the first rating stays. Other failures look the same to the caller, and the range of
// `rating` is not checked here.
bool addReview(const QSqlDatabase &db, const QString &orderNo, const QString &reviewerAccid, int rating,
               const QString &at)
{
    CachedStatement q(db, QStringLiteral("INSERT INTO order_reviews (order_no, reviewer_accid, rating, at) VALUES (?, ?, ?, ?)"),
                      {orderNo, reviewerAccid, rating, at});
    return q.ok();
}

// True means that a new row was written. A repeat of the same group, player, merchant and text is
// ignored by the statement, which then succeeds with no row affected and gives false, so callers
// can count each interest once.
bool addInterest(const QSqlDatabase &db, const QString &groupTid, const QString &playerAccid,
                 const QString &merchantAccid, const QString &msgText, const QString &at)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT OR IGNORE INTO order_interests"
                                  " (group_tid, player_accid, merchant_accid, msg_text, at) VALUES (?, ?, ?, ?, ?)")))
        return false;
    // The text goes through textValue because OR IGNORE also skips rows that break NOT NULL: a
    // null text would be dropped without an error.
    for (const QVariant &v : {QVariant(groupTid), QVariant(playerAccid), QVariant(merchantAccid), textValue(msgText),
                              QVariant(at)})
        q.addBindValue(v);
    return q.exec() && q.numRowsAffected() == 1;
}

// Counts rows, not players: one player who answered two different texts of this merchant in the
// group counts as two. A failed query gives 0.
int interestCount(const QSqlDatabase &db, const QString &groupTid, const QString &merchantAccid)
{
    QSqlQuery q(db);
    if (!execSql(q, QStringLiteral("SELECT COUNT(*) FROM order_interests WHERE group_tid = ? AND merchant_accid = ?"),
                 {groupTid, merchantAccid})
        || !q.next())
        return 0;
    return q.value(0).toInt();
}

} // namespace devserver::order_store
