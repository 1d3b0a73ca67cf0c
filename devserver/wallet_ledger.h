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

namespace wallet_ledger {

bool migrate(const QSqlDatabase &db, QString *error = nullptr);

// 0 for an account without wallet.
qint64 balanceCents(const QSqlDatabase &db, const QString &accid);
// Moves the balance by delta and records it; the new balance, none when storing failed.
// Callers check the balance first: this never refuses to go below zero.
std::optional<qint64> move(const QSqlDatabase &db, const QString &accid, qint64 deltaCents, const QString &kind,
                           const QString &orderNo, const QString &at);
// Sets the balance without a movement (demo and tests).
bool setBalance(const QSqlDatabase &db, const QString &accid, qint64 cents);
// Newest first.
QList<WalletMovement> movements(const QSqlDatabase &db, const QString &accid);

} // namespace wallet_ledger
} // namespace devserver
