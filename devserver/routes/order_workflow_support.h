#pragma once

// What every order action shares: its refusals, the reading of money, deadlines and remarks,
// the caller's role on the order, and the one transaction that stores a change.

#include "routes/order_workflow.h"
#include "stores/order_store.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <optional>

class QSqlDatabase;

namespace devserver::order_workflow::detail {

inline constexpr int kP2P = 1;
inline constexpr int kRolePlayer = 1;
inline constexpr int kRoleMerchant = 2;
inline constexpr int kRoleService = 3;
inline constexpr int kNormalGroup = 1;
inline constexpr int kOrderHall = 2;

extern const QString kTimeFormat;

ApiReply fail(int code, const QString &message);
ApiReply notFound();
ApiReply noRight();
ApiReply wrongStatus();
QString compact(const QJsonObject &o);
int roleOf(DevServer &server, const QString &accid);
QString nicknameOf(DevServer &server, const QString &accid);
QDateTime now(DevServer &server);
// A deadline as the client writes it (a blank or "T" between date and time), local time.
std::optional<QDateTime> parseTime(const QString &text);

enum class MoneyCheck { Ok, Absent, Malformed, Negative };

// A money member: a number or a numeric text, at most two decimals, finite and bounded.
MoneyCheck readMoney(const QJsonValue &body, const QString &key, qint64 *cents);
// Checks a deadline text: readable, at least five minutes and at most a year ahead; the time read
// goes to parsed when it passes.
std::optional<ApiReply> checkDeadline(DevServer &server, const QString &text, QDateTime *parsed = nullptr);
std::optional<ApiReply> checkRemark(const QString &remark);
QString yuan(qint64 cents);

struct WalletLine {
    QString accid;
    qint64 delta = 0;
    QString kind;
    QString text;   // "%1" becomes the balance after the movement
};

// Writes made with the order in its transaction (a review row); false undoes the whole action.
using ExtraWrites = std::function<bool(QSqlDatabase &db, const OrderRecord &stored)>;

// The order, its history row, its wallet movements and the IM cards that tell of them in one
// transaction: committed once, and nothing leaves before that.
ApiReply commit(DevServer &server, const OrderRecord &before, const OrderRecord &after, const QString &action,
                const QString &by, const QList<WalletLine> &wallet, bool isNew = false,
                const ExtraWrites &extra = {});

bool isMerchant(const OrderRecord &o, const QString &accid);
bool isPlayer(const OrderRecord &o, const QString &accid);
bool isService(DevServer &server, const OrderRecord &o, const QString &accid);
void clearPending(OrderRecord &o);
// The order named by the request, visible to the caller (a member of its team).
std::optional<OrderRecord> loadOrder(DevServer &server, const QString &orderNo, const QString &me, ApiReply *error);

} // namespace devserver::order_workflow::detail
