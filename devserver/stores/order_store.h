#pragma once

// The backend's orders: one row per order, bound to the IM team it lives in.
// Money is kept as integer cents.

#include <QJsonObject>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QString>
#include <QList>
#include <QStringList>

#include "stores/order_status.h"

#include <optional>

namespace devserver {

struct OrderRecord {
    qint64 id = 0;
    QString orderNo;
    QString tid;
    QString merchantAccid;
    QString playerAccid;                 // "" while no player is assigned
    QString customerServiceAccid;        // "" while none is assigned
    std::optional<QString> accountOwnerAccid;
    qint64 amountCents = 0;
    qint64 depositCents = 0;
    qint64 feeCents = 0;
    qint64 playerAmountCents = 0;
    qint64 merchantSettlementCents = 0;
    QString deadline;
    QString remark;
    std::optional<QString> confirmDeadline;
    std::optional<QString> acceptanceDeadline;
    std::optional<QString> paymentDeadline;
    OrderStatus status = OrderStatus::InProgress;
    std::optional<QString> cancelBy;
    std::optional<QString> arbitrationBy;
    std::optional<QString> arbitrationReason;
    QString createdAt;
    std::optional<QString> completedAt;
    std::optional<int> merchantRating;
    std::optional<int> playerRating;
    std::optional<qint64> pendingAmountCents;
    std::optional<qint64> pendingDepositCents;
    std::optional<QString> pendingDeadline;
    std::optional<QString> pendingRemark;
    QString idempotencyKey;
};

namespace order_store {

bool migrate(const QSqlDatabase &db, QString *error = nullptr);

std::optional<OrderRecord> byNo(const QSqlDatabase &db, const QString &orderNo);
// The newest order of a team, the one its conversation shows.
std::optional<OrderRecord> latestForTeam(const QSqlDatabase &db, const QString &tid);
// Its number and status only: what every order change writes into the team's extension.
struct OrderHeadline {
    QString orderNo;
    OrderStatus status = OrderStatus::Voided;
};
std::optional<OrderHeadline> latestHeadlineForTeam(const QSqlDatabase &db, const QString &tid);
// Stores the order; an empty order number gets a fresh one. Answers the stored row.
std::optional<OrderRecord> insert(const QSqlDatabase &db, OrderRecord order, QString *error = nullptr);
bool setStatus(const QSqlDatabase &db, const QString &orderNo, OrderStatus status);
// Team ids where the account is a member and an order is active.
QStringList activeTidsFor(const QSqlDatabase &db, const QString &accid);

// The order as the client decodes it: every required key present, strings never null.
QJsonObject detailJson(const OrderRecord &order);

// Money from a request: a JSON number or a numeric text, finite, 0 to 100000000, at most
// two decimals (a number is judged by its shortest decimal text). None when it does not fit.
std::optional<qint64> parseCents(const QJsonValue &value);
QString centsText(qint64 cents);

// The local "yyyy-MM-dd HH:mm:ss" text of a moment (seconds since the epoch). The last few
// are kept: a local-time conversion reads the zone file again each time.
QString localTimeText(qint64 secs);
QString localTimeTextNow();

// ---- the order workflow's own records

struct OrderHistoryEntry {
    QString orderNo;
    int fromStatus = 0;           // -1 for the creation
    int toStatus = 0;
    QString action;               // the "order" card action
    QString byAccid;
    QString at;
};

// The workflow's tables (history, reviews, interests, key index); idempotent.
bool migrateWorkflow(const QSqlDatabase &db, QString *error = nullptr);
// Writes every column of the stored order with that order number.
bool update(const QSqlDatabase &db, const OrderRecord &order, QString *error = nullptr);
// The merchant's order created with that idempotency key.
std::optional<OrderRecord> byIdempotencyKey(const QSqlDatabase &db, const QString &merchantAccid, const QString &key);
bool addHistory(const QSqlDatabase &db, const OrderHistoryEntry &entry);
// Oldest first.
QList<OrderHistoryEntry> history(const QSqlDatabase &db, const QString &orderNo);
bool addReview(const QSqlDatabase &db, const QString &orderNo, const QString &reviewerAccid, int rating,
               const QString &at);
// False when the same player already showed interest in the same offer.
bool addInterest(const QSqlDatabase &db, const QString &groupTid, const QString &playerAccid,
                 const QString &merchantAccid, const QString &msgText, const QString &at);
int interestCount(const QSqlDatabase &db, const QString &groupTid, const QString &merchantAccid);

} // namespace order_store
} // namespace devserver
