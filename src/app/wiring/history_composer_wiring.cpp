#include "app/wiring/history_composer_wiring.h"

#include "dialog/user_profile_dialog.h"
#include "presentation/chat/detail/order_intent_button.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "utils/bloc.h"
#include "dialog/profile_dialog_helper.h"

#include <QPointer>

namespace wiring {

ChatMessageListEnv messageListEnv(std::shared_ptr<OrderIntentApplications> intents)
{
    ChatMessageListEnv env;
    env.biz = &BizDataProvider::instance();
    env.currentUser = [] { return AuthService::instance().currentUser(); };
    env.userChanges = AuthService::instance().user();
    // The rows ask only for a player reading a merchant's message in an order hall.
    env.intentButton = [intents](const im::Message &m, QWidget *parent) -> QWidget * {
        return new OrderIntentButton(m, intents, parent);
    };
    env.openProfile = [](QWidget *context, QString accid, std::optional<QString> tid, std::optional<QString> myRole,
                         std::optional<QString> targetRole) {
        const ProfileContext kind = tid ? ProfileContext::group : ProfileContext::p2p;
        QPointer<QWidget> guard(context);
        utils::fireAndForget("ChatMessageList", [guard, kind, accid, tid, myRole, targetRole]() -> QCoro::Task<> {
            if (!guard)
                co_return;
            co_await openUserProfileWithAccurateStatus(guard, kind, accid, tid, myRole, targetRole);
        });
    };
    env.openOwnProfile = [](QWidget *context) { UserProfileDialog::openOwn(context); };
    return env;
}

} // namespace wiring
