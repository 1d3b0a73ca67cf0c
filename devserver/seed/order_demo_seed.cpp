/*
 * Fills the merchant's demo wallet and creates order groups in different workflow states, ready to
 * be acted on. For each table row seedOrderWorkflowDemo builds an order, creates its group, books
 * its money and posts its card. That order matters, since the booking reads the stored order back
 * by its number. demo_seed.cpp calls the two money functions for its own first order as well.
 * Orders, the extra group and a used wallet are recognised when they exist and are not made again.
 */
#include "seed/order_demo_seed.h"

#include "im/cache_sync.h"
#include "dev_server.h"
#include "stores/order_store.h"
#include "routes/order_workflow.h"
#include "stores/user_store.h"
#include "stores/wallet_ledger.h"

#include "stores/database.h"

#include <QDateTime>
#include <QSqlQuery>

namespace devserver {

namespace {

const QString kMerchant = QStringLiteral("demo_merchant");
const QString kPlayer1 = QStringLiteral("demo_player1");
const QString kPlayer2 = QStringLiteral("demo_player2");
const QString kService = QStringLiteral("demo_service");
// In cents, so 10,000.00.
constexpr qint64 kDemoBalanceCents = 1'000'000;

struct DemoOrder {
    const char *orderNo;
    const char *groupName;
    OrderStatus status;
    const char *player;
    const char *action;   // the card posted after creation
    const char *label;
};

// The numbers continue after PXDEMO000001, which demo_seed.cpp uses, and are fixed so that a
// stored order is found and skipped. Only groupName is read as UTF-8; the other texts must stay
// ASCII.
const DemoOrder kOrders[] = {
    {"PXDEMO000002", "和平精英·修改待确认", OrderStatus::PendingConfirm, "demo_player2", "modified", "pending modification"},
    {"PXDEMO000003", "英雄联盟·验收中", OrderStatus::Acceptance, "demo_player1", "acceptance_requested", "acceptance"},
    {"PXDEMO000004", "原神·仲裁中", OrderStatus::Arbitration, "demo_player2", "acceptance_rejected", "arbitration"},
    {"PXDEMO000005", "永劫无间·待结算", OrderStatus::PendingSettlement, "demo_player1", "acceptance_accepted",
     "pending settlement"},
    {"PXDEMO000006", "王者荣耀·已完成", OrderStatus::Completed, "demo_player2", "completed", "completed"},
    {"PXDEMO000007", "金铲铲·进行中", OrderStatus::InProgress, "demo_player2", "created", "in progress"},
};

// Minutes count from now: -120 is two hours ago, 36 * 60 is a day and a half ahead.
QString at(DevServer &server, qint64 minutes)
{
    return order_workflow::timeText(server, minutes);
}

// cents is signed: negative takes money from the wallet, positive adds it. A false result lets the
// caller drop the bookings that build on this one.
bool moveMoney(DevServer &server, const QString &accid, qint64 cents, const QString &kind, const QString &orderNo,
               const QString &when, QStringList &lines)
{
    if (wallet_ledger::move(server.db(), accid, cents, kind, orderNo, when))
        return true;
    lines << QStringLiteral("  demo wallet: %1 of %2 for %3 not stored").arg(kind, order_store::centsText(cents), accid);
    return false;
}

} // namespace

void seedDemoWallet(DevServer &server, QStringList &lines)
{
    // Any movement, or a balance other than zero, means the wallet is in use and gets no second
    // recharge. The repeated call from seedOrderWorkflowDemo therefore adds nothing.
    if (!wallet_ledger::movements(server.db(), kMerchant).isEmpty() || wallet_ledger::balanceCents(server.db(), kMerchant) != 0)
        return;
    // Dated 10080 minutes back, seven days, so it comes before the order group of six days ago.
    moveMoney(server, kMerchant, kDemoBalanceCents, QStringLiteral("recharge"), QString(), at(server, -7 * 24 * 60),
              lines);
}

void seedOrderMoney(DevServer &server, const QString &orderNo, QStringList &lines)
{
    const auto o = order_store::byNo(server.db(), orderNo);
    if (!o)
        return;
    const QString created = o->createdAt.isEmpty() ? at(server, 0) : o->createdAt;
    // Every order took its amount from the merchant when it was made, as the workflow's creation
    // does; a pending raise is taken only once it is confirmed.
    if (!moveMoney(server, o->merchantAccid, -o->amountCents, QStringLiteral("deduct"), o->orderNo, created, lines))
        return;
    // Reached only once the deduction is stored, so money is not given back that was not taken.
    if (o->status == OrderStatus::Completed && o->merchantSettlementCents > 0)
        moveMoney(server, o->merchantAccid, o->merchantSettlementCents, QStringLiteral("settlement_return"), o->orderNo,
                  o->completedAt.value_or(created), lines);
    // A voided order gave it all back.
    if (o->status == OrderStatus::Voided)
        moveMoney(server, o->merchantAccid, o->amountCents, QStringLiteral("refund"), o->orderNo, created, lines);
}

void seedOrderWorkflowDemo(DevServer &server, QStringList &lines)
{
    // All four accounts are needed; if one is missing, no order and no group is made.
    for (const QString &accid : {kMerchant, kPlayer1, kPlayer2, kService}) {
        if (!user_store::byAccid(server.db(), accid))
            return;
    }
    seedDemoWallet(server, lines);
    for (const DemoOrder &d : kOrders) {
        const QString no = QString::fromLatin1(d.orderNo);
        if (order_store::byNo(server.db(), no))
            continue;
        OrderRecord o;
        o.orderNo = no;
        o.merchantAccid = kMerchant;
        o.playerAccid = QString::fromLatin1(d.player);
        o.customerServiceAccid = kService;
        // Each step of the status number adds 1000 cents, so a status numbered 3 would give 23000.
        o.amountCents = 20000 + statusNumber(d.status) * 1000;
        o.depositCents = 5000;
        o.deadline = at(server, 36 * 60);
        o.remark = QStringLiteral("演示订单：%1").arg(QString::fromUtf8(d.groupName));
        o.status = d.status;
        // Two hours back, the same distance to which demo_seed.cpp sets the clock before calling
        // this.
        o.createdAt = at(server, -120);
        // Fills only the fields that belong to the status. Open deadlines lie 20 to 23 hours
        // ahead, so the orders can still be acted on after the seed.
        switch (d.status) {
        case OrderStatus::PendingConfirm:
            // The raise is kept beside the amount, which stays unchanged, so the wallet is charged
            // the old amount.
            o.pendingAmountCents = o.amountCents + 5000;
            o.pendingRemark = o.remark + QStringLiteral("，加急");
            o.confirmDeadline = at(server, 20 * 60);
            break;
        case OrderStatus::Acceptance:
            o.acceptanceDeadline = at(server, 23 * 60);
            break;
        case OrderStatus::Arbitration:
            o.arbitrationBy = kMerchant;
            o.arbitrationReason = QStringLiteral("acceptance_rejected");
            break;
        case OrderStatus::PendingSettlement:
            // The acceptance deadline is already an hour past, while the payment still has 22
            // hours.
            o.acceptanceDeadline = at(server, -60);
            o.paymentDeadline = at(server, 22 * 60);
            break;
        case OrderStatus::Completed:
            o.feeCents = 1000;
            o.playerAmountCents = 18000;
            // What remains of amount and deposit after the fee and the player's share: an amount
            // of 20000 gives 20000 + 5000 - 1000 - 18000 = 6000. It must stay above zero, or
            // seedOrderMoney books no return.
            o.merchantSettlementCents = o.amountCents + o.depositCents - o.feeCents - o.playerAmountCents;
            o.completedAt = at(server, -30);
            o.playerRating = 5;
            break;
        default:
            break;
        }
        NewGroup g;
        g.owner = kMerchant;
        g.name = QString::fromUtf8(d.groupName);
        g.announcement = QStringLiteral("演示订单群，可在顶部订单栏操作订单。");
        g.order = o;
        // The card that fits the row's state is posted below instead.
        g.postCreatedCard = false;
        QString why;
        const auto created = createGroup(server, g, &why);
        if (!created) {
            lines << QStringLiteral("  demo order %1 not created (%2)").arg(no, why);
            continue;
        }
        seedOrderMoney(server, no, lines);
        postOrderCard(server, no, QString::fromLatin1(d.action));
        lines << QStringLiteral("demo order group %1 (order %2, %3)").arg(created->tid, no, QString::fromLatin1(d.label));
    }
    // A group without order, where the merchant creates one from the composer.
    const QString fresh = QStringLiteral("新订单沟通群");
    QSqlQuery q(server.db());
    // Owner and name identify this group, as there is no order number to look for; it is created
    // only when the count is 0.
    if (execSql(q, QStringLiteral("SELECT COUNT(*) FROM groups WHERE owner_accid = ? AND name = ?"), {kMerchant, fresh})
        && q.next() && q.value(0).toInt() == 0) {
        NewGroup g;
        g.owner = kMerchant;
        g.name = fresh;
        // Without an order to name them, the player and customer service are listed as members.
        g.members = {kPlayer1, kService};
        QString why;
        if (const auto created = createGroup(server, g, &why))
            lines << QStringLiteral("demo group %1 without order (create one from the composer)").arg(created->tid);
    }
}

} // namespace devserver
