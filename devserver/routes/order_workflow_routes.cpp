/*
 * Connects the order workflow to its HTTP paths and, when the dev API is switched on, adds hooks
 * for inspecting and adjusting orders and wallets. The public routes go straight to the workflow's
 * functions, bound to the server. The hooks work directly on order_store and wallet_ledger: they
 * use neither the workflow's role and status checks nor its commit step. Registration runs the
 * workflow's migration first.
 */
#include "routes/order_workflow_routes.h"

#include "dev_server.h"
#include "stores/order_store.h"
#include "routes/order_workflow.h"
#include "routes/request_helpers.h"
#include "stores/wallet_ledger.h"

#include <QJsonArray>
#include <QJsonObject>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;
namespace wf = order_workflow;

// The hooks pass HTTP status 400 along with the code, whereas the workflow's own fail leaves that
// argument at its default.
ApiReply badRequest(const QString &message)
{
    return ApiReply::error(wf::kBadRequest, message, 400);
}

// POST /_dev/orders/deadlines {order_no, deadline?, confirm_deadline?, acceptance_deadline?,
// payment_deadline?, shift_minutes?}: texts set a deadline (null clears an optional one);
// shift_minutes moves every deadline the order has.
ApiReply moveDeadlines(DevServer &server, const ApiRequest &req)
{
    // Changes gather in a local copy of the order. A bad member returns before the update, so a
    // request takes effect as a whole or not at all.
    const QJsonObject b = body::object(req.body);
    auto order = order_store::byNo(server.db(), b.value(QStringLiteral("order_no")).toString());
    if (!order)
        return ApiReply::error(404, QStringLiteral("订单不存在"), 404);
    // An absent member leaves the field alone, null empties it and a text replaces it as given.
    // False means the member had another type.
    const auto setOptional = [&b](const char *key, std::optional<QString> &field) -> bool {
        const QJsonValue v = b.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (v.isNull()) {
            field.reset();
            return true;
        }
        if (!v.isString())
            return false;
        field = v.toString();
        return true;
    };
    // An order's main deadline is not optional, so null is refused here instead of clearing it.
    if (b.contains(QStringLiteral("deadline"))) {
        if (!b.value(QStringLiteral("deadline")).isString())
            return badRequest(QStringLiteral("deadline 必须是文本"));
        order->deadline = b.value(QStringLiteral("deadline")).toString();
    }
    // Evaluation stops at the first bad member. Fields already changed by then exist only in the
    // local copy and are dropped with it.
    if (!setOptional("confirm_deadline", order->confirmDeadline) || !setOptional("acceptance_deadline", order->acceptanceDeadline)
        || !setOptional("payment_deadline", order->paymentDeadline))
        return badRequest(QStringLiteral("截止时间必须是文本或 null"));
    if (b.contains(QStringLiteral("shift_minutes"))) {
        const auto minutes = body::integer(req.body, QStringLiteral("shift_minutes"));
        if (!minutes)
            return badRequest(QStringLiteral("shift_minutes 必须是整数"));
        // Edits the text in place: with 90 minutes, "2030-01-01 12:00:00" becomes "2030-01-01
        // 13:30:00". A text that does not parse in this format stays as it is.
        const auto shift = [&](QString &text) {
            const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (t.isValid())
                text = t.addSecs(*minutes * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        };
        // Comes after the explicit texts, so a request with both has its new deadline shifted too.
        shift(order->deadline);
        // Pointers to the fields let the shift write into the order itself. An unset deadline
        // stays unset.
        for (std::optional<QString> *f : {&order->confirmDeadline, &order->acceptanceDeadline, &order->paymentDeadline}) {
            if (*f)
                shift(**f);
        }
    }
    if (!order_store::update(server.db(), *order))
        return ApiReply::error(500, QStringLiteral("订单保存失败"), 500);
    // Reads the order again so that the reply shows what was stored, not the local copy.
    return ApiReply::ok(order_store::detailJson(*order_store::byNo(server.db(), order->orderNo)));
}

// POST /_dev/wallet/set {accid, balance}: balance in yuan (number or text).
ApiReply setWallet(DevServer &server, const ApiRequest &req)
{
    // A missing accid becomes an empty text and is refused together with a bad balance below.
    const QString accid = body::text(req.body, QStringLiteral("accid")).value_or(QString());
    const auto cents = order_store::parseCents(body::object(req.body).value(QStringLiteral("balance")));
    if (accid.isEmpty() || !cents)
        return badRequest(QStringLiteral("需要 accid 和不小于 0 的 balance"));
    // Replaces the balance with an absolute value instead of applying a difference, as the
    // workflow's wallet lines do. A balance of 12.5 is set as 1250 cents and answered as "12.50".
    wallet_ledger::setBalance(server.db(), accid, *cents);
    return ApiReply::ok(QJsonObject{{QStringLiteral("balance"), order_store::centsText(*cents)}});
}

// GET /_dev/wallet/{accid}: the balance and the movements, newest first.
ApiReply walletOf(DevServer &server, const ApiRequest &req)
{
    const QString accid = req.pathArgs.value(0);
    // Amounts leave as "x.xx" texts like elsewhere in the API, and "delta" keeps its sign:
    // deductions are negative, refunds positive.
    QJsonArray moves;
    for (const WalletMovement &m : wallet_ledger::movements(server.db(), accid))
        moves.append(QJsonObject{{QStringLiteral("delta"), order_store::centsText(m.deltaCents)},
                                 {QStringLiteral("balance"), order_store::centsText(m.balanceCents)},
                                 {QStringLiteral("kind"), m.kind},
                                 {QStringLiteral("order_no"), m.orderNo},
                                 {QStringLiteral("at"), m.at}});
    return ApiReply::ok(QJsonObject{{QStringLiteral("balance"),
                                     order_store::centsText(wallet_ledger::balanceCents(server.db(), accid))},
                                    {QStringLiteral("movements"), moves}});
}

// GET /_dev/orders/{no}/history: every transition, oldest first.
ApiReply historyOf(DevServer &server, const ApiRequest &req)
{
    // Looking the order up first lets an unknown number answer 404 instead of an empty history.
    const auto order = order_store::byNo(server.db(), req.pathArgs.value(0));
    if (!order)
        return ApiReply::error(404, QStringLiteral("订单不存在"), 404);
    // A "from" of -1 marks the order's creation. Equal "from" and "to" values are possible, since
    // a review is recorded without a status change.
    QJsonArray out;
    for (const order_store::OrderHistoryEntry &e : order_store::history(server.db(), order->orderNo))
        out.append(QJsonObject{{QStringLiteral("from"), e.fromStatus},
                               {QStringLiteral("to"), e.toStatus},
                               {QStringLiteral("action"), e.action},
                               {QStringLiteral("by"), e.byAccid},
                               {QStringLiteral("at"), e.at}});
    return ApiReply::ok(QJsonObject{{QStringLiteral("order"), order_store::detailJson(*order)},
                                    {QStringLiteral("history"), out}});
}

} // namespace

void registerOrderWorkflowRoutes(DevServer &server)
{
    wf::migrate(server);
    DevServer *s = &server;
    // Adapts a workflow function to the one-argument handler form. The handler outlives this call,
    // so it copies the server pointer and the function pointer; a reference to the local variable
    // would dangle. The server must live as long as its routes.
    const auto bind = [s](ApiReply (*fn)(DevServer &, const ApiRequest &)) {
        return [s, fn](const ApiRequest &req) { return fn(*s, req); };
    };
    // The workflow function behind each path does the role and status checks; the registration
    // only asks for a signed-in caller.
    s->registerApi(M::Post, QStringLiteral("/orders/create"), Auth::Required, bind(wf::create), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/orders/mark_interested"), Auth::Required, bind(wf::markInterested));
    // The {no} part reaches the handler through the request's path arguments, as historyOf shows
    // with its first argument.
    s->registerApi(M::Get, QStringLiteral("/orders/by-no/{no}"), Auth::Required, bind(wf::byNo));
    s->registerApi(M::Put, QStringLiteral("/orders/{no}"), Auth::Required, bind(wf::modify), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/orders/{no}/cancel"), Auth::Required, bind(wf::cancel), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/orders/{no}/request-acceptance"), Auth::Required,
                   bind(wf::requestAcceptance), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/orders/{no}/confirm"), Auth::Required, bind(wf::confirm), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/orders/{no}/handle-acceptance"), Auth::Required,
                   bind(wf::handleAcceptance), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/orders/{no}/complete-payment"), Auth::Required,
                   bind(wf::completePayment), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/orders/{no}/arbitrate"), Auth::Required, bind(wf::arbitrate), Grouping::Grouped);
    s->registerApi(M::Post, QStringLiteral("/reviews"), Auth::Required, bind(wf::review), Grouping::Grouped);

    // With the dev API off, the hooks are not registered at all, so their handlers cannot be
    // reached; the public routes above are unaffected.
    if (!s->config().devApi)
        return;
    // Paths are given without the /_dev prefix under which the hooks are served.
    s->registerDev(M::Post, QStringLiteral("/orders/deadlines"), bind(moveDeadlines));
    s->registerDev(M::Get, QStringLiteral("/orders/{no}/history"), bind(historyOf));
    s->registerDev(M::Post, QStringLiteral("/wallet/set"), bind(setWallet));
    s->registerDev(M::Get, QStringLiteral("/wallet/{accid}"), bind(walletOf));
}

} // namespace devserver
