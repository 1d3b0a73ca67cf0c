/*
 * Builds the port structs through which the order button, order bloc, status bar and dialogs reach
 * the backend, the cache and the IM service. Two helpers, for the signed-in viewer and for a
 * conversation's team, are shared by the button and the status bar. The status bar's modify and
 * settle calls build the create and settlement ports afresh for each dialog, so no port struct is
 * kept here. Reads come from the cache and changes go to OrderApi, except for the local message
 * extension and the cache updates of the order bloc.
 */
#include "app/wiring/orders_wiring.h"

#include "api/nim/nim_service.h"
#include "api/order_api.h"
#include "presentation/orders/dialogs/order_confirm_dialog.h"
#include "ui/notice.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "utils/bloc.h"
#include "presentation/conversations/jump_to_conversation.h"
#include "utils/ordered_json.h"

#include <QPointer>
#include <QWidget>

namespace wiring {

namespace {

// The groupType value that isOrderHall compares with; it has to match the number the backend sends
// as "group_type".
constexpr int kOrderHall = 2;

// Reduces the current user to the accid and role the order screens need. It is read on each call,
// so a later sign-in or role change is seen without rebuilding the ports.
std::optional<OrderViewer> signedInViewer()
{
    const auto &user = AuthService::instance().currentUser();
    if (!user)
        return std::nullopt;
    return OrderViewer{user->accid, user->role};
}

// Looks only in the conversation cache and fetches nothing: a conversation not cached yet gives
// nullopt, just like one with an empty target. The answer can therefore change once the cache
// fills.
std::optional<QString> teamIdOf(QString conversationId)
{
    const auto item = BizDataProvider::instance().getConvCacheItem(conversationId);
    if (!item || item->targetId.isEmpty())
        return std::nullopt;
    return item->targetId;
}

} // namespace

OrderIntentPorts orderIntentPorts()
{
    OrderIntentPorts p;
    p.viewer = signedInViewer;
    p.isOrderHall = [](QString teamId) {
        const auto group = BizDataProvider::instance().getGroup(teamId);
        // A group that is not cached, or is cached without its profile, counts as no order hall,
        // so the answer may turn true later; watchGroups reports group updates.
        return group && group->profile && group->profile->groupType == kOrderHall;
    };
    p.teamIdOf = teamIdOf;
    // Only success or failure is passed on: the updated message and the error details in the
    // result are dropped here.
    p.writeLocalExtension = [](im::Message message, QString extension) -> QCoro::Task<bool> {
        im::UpdateLocalMessageParams params;
        params.localExtension = extension;
        const im::Result<im::Message> r = co_await NimService::instance().updateLocalMessage(std::move(message), params);
        co_return r.isSuccess();
    };
    // Boils each update event down to its conversation ids and calls onChange once per event, not
    // once per conversation. What listen returns goes to the caller, who thereby controls the
    // subscription.
    p.watchConversations = [](std::function<void(QStringList)> onChange) {
        return NimService::instance().conversationUpdatesStream().listen(
            [onChange = std::move(onChange)](const ConversationListUpdatedEvent &e) {
                QStringList ids;
                for (const im::Conversation &c : e.conversations)
                    ids << c.conversationId;
                onChange(ids);
            });
    };
    p.watchGroups = [](std::function<void(QString)> onChange) {
        return BizDataProvider::instance().onGroupUpdated().listen(std::move(onChange));
    };
    p.markInterested = [](QString tid, QString merchant, QString text, QString serverId) {
        OrderedJson body;
        body.add(QStringLiteral("group_tid"), tid)
            .add(QStringLiteral("merchant_accid"), merchant)
            .add(QStringLiteral("msg_text"), text)
            .add(QStringLiteral("msg_server_id"), serverId);
        return OrderApi::markInterested(body);
    };
    p.jump = [](QWidget *context, QString conversationId) {
        // The jump is detached from the click, so the widget is checked again when the coroutine
        // starts; if it has been destroyed by then, nothing happens.
        QPointer<QWidget> guard(context);
        utils::fireAndForget("OrderIntentButton", [guard, conversationId]() -> QCoro::Task<> {
            if (guard)
                co_await jumpToConversation(guard, conversationId);
        });
    };
    return p;
}

// Endpoint calls return their tasks unchanged and do not touch the cache. The bloc has to store a
// fresh order itself through upsertOrder, or cachedOrder keeps answering with the old one.
OrderBlocPorts orderBlocPorts()
{
    OrderBlocPorts p;
    p.getOrderByNo = [](QString no) { return OrderApi::getOrderByNo(std::move(no)); };
    p.cancelOrder = [](QString no) { return OrderApi::cancelOrder(std::move(no)); };
    p.confirmModification = [](QString no, bool accept) { return OrderApi::confirmModification(std::move(no), accept); };
    p.requestAcceptance = [](QString no) { return OrderApi::requestAcceptance(std::move(no)); };
    p.handleAcceptance = [](QString no, bool accept) { return OrderApi::handleAcceptance(std::move(no), accept); };
    p.submitReview = [](QString no, int stars) { return OrderApi::submitReview(std::move(no), stars); };
    p.cachedOrder = [](QString no) { return BizDataProvider::instance().getOrderDetailByNo(no); };
    p.upsertOrder = [](OrderDetail o) { BizDataProvider::instance().upsertOrderDetail(o); };
    p.markGroupMembershipInvalid = [](QString tid) { BizDataProvider::instance().markGroupMembershipInvalid(tid); };
    p.watchOrderCards = [](std::function<void(QString)> onCard) {
        return BizDataProvider::instance().onOrderCard().listen(std::move(onCard));
    };
    return p;
}

OrderStatusBarPorts orderStatusBarPorts()
{
    OrderStatusBarPorts p;
    p.viewer = signedInViewer;
    p.teamIdOf = teamIdOf;
    p.confirm = [](QWidget *context, QString title, QString message, QString confirmText,
                   std::optional<QString> warning, std::optional<QColor> color) {
        return OrderConfirmDialog::show(context, std::move(title), std::move(message), std::move(confirmText),
                                        std::move(warning), std::move(color));
    };
    p.modify = [](QWidget *context, QString teamId, OrderDetail order) {
        // Passing the order opens the dialog on an existing one. The ports carry both create and
        // modify, so the same struct serves either use.
        return CreateOrderDialog::show(context, std::move(teamId), std::move(order), createOrderPorts());
    };
    p.settle = [](QWidget *context, OrderDetail order) {
        return SettlementDialog::show(context, std::move(order), {}, settlementPorts());
    };
    p.notice = [](QWidget *context, QString text, bool failure) {
        utils::showNotice(context, text, failure ? utils::NoticeKind::failure : utils::NoticeKind::normal);
    };
    return p;
}

CreateOrderPorts createOrderPorts()
{
    CreateOrderPorts p;
    p.create = [](QString tid, qint64 amount, qint64 deposit, QString deadline, QString remark, QString key) {
        return OrderApi::createOrder(std::move(tid), amount, deposit, std::move(deadline), std::move(remark),
                                     std::move(key));
    };
    // Absent optionals are forwarded as absent, not turned into zero or empty text, so the
    // endpoint can tell an untouched field from one set to 0.
    p.modify = [](QString no, std::optional<qint64> amount, std::optional<qint64> deposit,
                  std::optional<QString> deadline, std::optional<QString> remark) {
        return OrderApi::modifyOrder(std::move(no), amount, deposit, std::move(deadline), std::move(remark));
    };
    return p;
}

SettlementPorts settlementPorts()
{
    SettlementPorts p;
    p.settle = [](QString no, bool arbitration, qint64 fee, std::optional<qint64> player, std::optional<qint64> merchant) {
        // Both endpoints take the same arguments, so the flag alone decides the route: with
        // arbitration true the fee and shares go to arbitrate, with false to completePayment.
        return arbitration ? OrderApi::arbitrate(std::move(no), fee, player, merchant)
                           : OrderApi::completePayment(std::move(no), fee, player, merchant);
    };
    return p;
}

} // namespace wiring
