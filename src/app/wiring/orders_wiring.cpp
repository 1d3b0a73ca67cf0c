#include "app/wiring/orders_wiring.h"

#include "api/nim/nim_service.h"
#include "api/order_api.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "utils/bloc.h"
#include "presentation/chat/jump_to_conversation.h"
#include "utils/ordered_json.h"

#include <QPointer>
#include <QWidget>

namespace wiring {

namespace {
constexpr int kOrderHall = 2;
} // namespace

OrderIntentPorts orderIntentPorts()
{
    OrderIntentPorts p;
    p.viewer = []() -> std::optional<OrderViewer> {
        const auto &user = AuthService::instance().currentUser();
        if (!user)
            return std::nullopt;
        return OrderViewer{user->accid, user->role};
    };
    p.isOrderHall = [](QString teamId) {
        const auto group = BizDataProvider::instance().getGroup(teamId);
        return group && group->profile && group->profile->groupType == kOrderHall;
    };
    p.teamIdOf = [](QString conversationId) -> std::optional<QString> {
        const auto item = BizDataProvider::instance().getConvCacheItem(conversationId);
        if (!item || item->targetId.isEmpty())
            return std::nullopt;
        return item->targetId;
    };
    p.writeLocalExtension = [](im::Message message, QString extension) -> QCoro::Task<bool> {
        im::UpdateLocalMessageParams params;
        params.localExtension = extension;
        const im::Result<im::Message> r = co_await NimService::instance().updateLocalMessage(std::move(message), params);
        co_return r.isSuccess();
    };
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
        QPointer<QWidget> guard(context);
        utils::fireAndForget("OrderIntentButton", [guard, conversationId]() -> QCoro::Task<> {
            if (guard)
                co_await jumpToConversation(guard, conversationId);
        });
    };
    return p;
}

} // namespace wiring
