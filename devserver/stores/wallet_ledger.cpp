/*
 * Keeps a balance in cents per account, together with a history of what changed it. move is the
 * normal path: it reads the balance, applies the delta, refuses a negative result, stores the new
 * balance and then appends a movement row carrying it. setBalance alone changes the balance and
 * leaves no trace in the history. The recharge keys are a separate record which move does not
 * consult, so a recharge has to look its key up before moving money and remember it afterwards.
 */
#include "stores/wallet_ledger.h"

#include "stores/database.h"

#include <QSqlError>
#include <QSqlQuery>

namespace devserver::wallet_ledger {

bool migrate(const QSqlDatabase &db, QString *error)
{
    // The order matters for the index, which needs wallet_movements to exist. Each statement has
    // IF NOT EXISTS, so running them again changes nothing. The key table's primary key pairs
    // caller and key, so two callers can use the same key text independently.
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS wallets ("
                       " accid TEXT PRIMARY KEY,"
                       " balance_cents INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS wallet_movements ("
                       " id INTEGER PRIMARY KEY,"
                       " accid TEXT NOT NULL,"
                       " delta_cents INTEGER NOT NULL,"
                       " balance_cents INTEGER NOT NULL,"
                       " kind TEXT NOT NULL,"
                       " order_no TEXT NOT NULL DEFAULT '',"
                       " at TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS wallet_movements_accid ON wallet_movements(accid)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS wallet_recharge_keys ("
                       " caller_accid TEXT NOT NULL,"
                       " idempotency_key TEXT NOT NULL,"
                       " target_accid TEXT NOT NULL,"
                       " amount_cents INTEGER NOT NULL,"
                       " balance_cents INTEGER NOT NULL,"
                       " PRIMARY KEY (caller_accid, idempotency_key))"),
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

qint64 balanceCents(const QSqlDatabase &db, const QString &accid)
{
    // A missing row reads as 0, which lets move work on an account that has no wallet yet;
    // setBalance then creates the row.
    CachedStatement q(db, QStringLiteral("SELECT balance_cents FROM wallets WHERE accid = ?"), {accid});
    if (!q.ok() || !q->next())
        return 0;
    return q->value(0).toLongLong();
}

bool setBalance(const QSqlDatabase &db, const QString &accid, qint64 cents)
{
    // Replaces the balance instead of adding to it, so callers must pass the final amount.
    CachedStatement q(db,
                      QStringLiteral("INSERT INTO wallets (accid, balance_cents) VALUES (?, ?)"
                                     " ON CONFLICT(accid) DO UPDATE SET balance_cents = excluded.balance_cents"),
                      {accid, cents});
    return q.ok();
}

std::optional<qint64> move(const QSqlDatabase &db, const QString &accid, qint64 deltaCents, const QString &kind,
                           const QString &orderNo, const QString &at, bool *belowZero)
{
    // With 5000 stored, a delta of -3000 gives 2000, which is stored and recorded. A delta of
    // -6000 gives -1000, so the method returns before any write.
    const qint64 balance = balanceCents(db, accid) + deltaCents;
    // Set on every call, also to false. After an empty result it tells the caller whether the
    // money was short or storing failed.
    if (belowZero)
        *belowZero = balance < 0;
    // The floor holds whatever the caller checked before.
    if (balance < 0)
        return std::nullopt;
    if (!setBalance(db, accid, balance))
        return std::nullopt;
    // The row carries the delta and the balance after it, so the history shows each running
    // balance without adding up earlier rows.
    CachedStatement q(db,
                      QStringLiteral("INSERT INTO wallet_movements (accid, delta_cents, balance_cents, kind, order_no, at)"
                                     " VALUES (?, ?, ?, ?, ?, ?)"),
                      // A movement without an order (a recharge) stores "", never NULL.
                      {accid, deltaCents, balance, kind, orderNo.isNull() ? QStringLiteral("") : orderNo, at});
    if (!q.ok())
        return std::nullopt;
    return balance;
}

std::optional<KeyedRecharge> rechargeByKey(const QSqlDatabase &db, const QString &callerAccid, const QString &key)
{
    QSqlQuery q(db);
    if (!execSql(q,
                 QStringLiteral("SELECT target_accid, amount_cents, balance_cents FROM wallet_recharge_keys"
                                " WHERE caller_accid = ? AND idempotency_key = ?"),
                 {callerAccid, key})
        || !q.next())
        return std::nullopt;
    return KeyedRecharge{q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toLongLong()};
}

bool rememberRecharge(const QSqlDatabase &db, const QString &callerAccid, const QString &key,
                      const KeyedRecharge &recharge)
{
    QSqlQuery q(db);
    // A plain INSERT, so the primary key rejects a second row for the same caller and key, and the
    // amounts first remembered stay the answer for retries.
    return execSql(q,
                   QStringLiteral("INSERT INTO wallet_recharge_keys (caller_accid, idempotency_key, target_accid,"
                                  " amount_cents, balance_cents) VALUES (?, ?, ?, ?, ?)"),
                   {callerAccid, key, recharge.targetAccid, recharge.amountCents, recharge.balanceCents});
}

QList<WalletMovement> movements(const QSqlDatabase &db, const QString &accid)
{
    QList<WalletMovement> out;
    QSqlQuery q(db);
    // Sorted by id, not by the time text, so movements with the same `at` still come out in
    // reverse order of writing.
    if (!execSql(q,
                 QStringLiteral("SELECT id, accid, delta_cents, balance_cents, kind, order_no, at FROM wallet_movements"
                                " WHERE accid = ? ORDER BY id DESC"),
                 {accid}))
        return out;
    while (q.next()) {
        WalletMovement m;
        m.id = q.value(0).toLongLong();
        m.accid = q.value(1).toString();
        m.deltaCents = q.value(2).toLongLong();
        m.balanceCents = q.value(3).toLongLong();
        m.kind = q.value(4).toString();
        m.orderNo = q.value(5).toString();
        m.at = q.value(6).toString();
        out << m;
    }
    return out;
}

} // namespace devserver::wallet_ledger
