#pragma once

// Merchants' wallets: a balance in integer cents per account and every movement of it.

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace devserver {

struct WalletMovement {
    qint64 id = 0;
    QString accid;
    qint64 deltaCents = 0;
    qint64 balanceCents = 0;     // after the movement
    QString kind;                // "deduct", "refund", "settlement_return", "arbitration_return", "recharge"
    QString orderNo;
    QString at;
};

// A recharge done under an idempotency key: what a retry with that key is answered.
struct KeyedRecharge {
    QString targetAccid;
    qint64 amountCents = 0;
    qint64 balanceCents = 0;     // after that recharge
};

namespace wallet_ledger {

bool migrate(const QSqlDatabase &db, QString *error = nullptr);

// 0 for an account without wallet.
qint64 balanceCents(const QSqlDatabase &db, const QString &accid);
// Moves the balance by delta and records it; the new balance. None when storing failed or
// when the balance would go below zero (then *belowZero is set); nothing is written then.
std::optional<qint64> move(const QSqlDatabase &db, const QString &accid, qint64 deltaCents, const QString &kind,
                           const QString &orderNo, const QString &at, bool *belowZero = nullptr);
// Sets the balance without a movement (demo and tests).
bool setBalance(const QSqlDatabase &db, const QString &accid, qint64 cents);
std::optional<KeyedRecharge> rechargeByKey(const QSqlDatabase &db, const QString &callerAccid, const QString &key);
bool rememberRecharge(const QSqlDatabase &db, const QString &callerAccid, const QString &key,
                      const KeyedRecharge &recharge);
// Newest first.
QList<WalletMovement> movements(const QSqlDatabase &db, const QString &accid);

} // namespace wallet_ledger
} // namespace devserver
