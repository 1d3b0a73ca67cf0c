/*
 * Fills a ConversationEnv with pointers to process-wide singletons and with lambdas that reach a
 * service or endpoint only when called. The sign-in state, status and user are therefore looked up
 * on each call, not frozen when the environment is built. Group flags go through TeamRepository,
 * the other contact and group actions straight to their API classes.
 */
#include "app/wiring/conversations_wiring.h"

#include "api/blacklist_api.h"
#include "api/contact_api.h"
#include "api/group_api.h"
#include "api/nim/nim_service.h"
#include "repository/team_repository.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/media/media_loader.h"

#include <QJsonObject>

namespace wiring {

ConversationEnv conversationEnv()
{
    ConversationEnv env;
    env.nim = &NimService::instance();
    env.biz = &BizDataProvider::instance();
    env.media = &MediaLoader::instance();
    env.imLoginState = [] { return AuthService::instance().imLoginStateStream(); };
    env.authStatus = [] { return AuthService::instance().authStatus(); };
    env.currentUser = []() -> std::optional<User> { return AuthService::instance().currentUser(); };
    // The lambda captures nothing: its arguments are copied into the coroutine frame and survive
    // the suspension. The body holds just the one changed field.
    env.updateGroupFlag = [](QString tid, QString key, bool value) -> QCoro::Task<> {
        const QJsonObject fields{{key, value}};
        co_await TeamRepository::instance().updateGroup(std::move(tid), RequestBody(fields));
    };
    env.blacklistAdd = [](QString accid) { return BlacklistApi::add(std::move(accid)); };
    env.blacklistRemove = [](QString accid) { return BlacklistApi::remove(std::move(accid)); };
    env.deleteFriend = [](QString accid) { return ContactApi::deleteFriend(std::move(accid)); };
    env.muteAll = [](QString tid, bool mute) { return GroupApi::muteAll(std::move(tid), mute); };
    env.leaveGroup = [](QString tid) { return GroupApi::leaveGroup(std::move(tid)); };
    env.dismissGroup = [](QString tid) { return GroupApi::dismissGroup(std::move(tid)); };
    return env;
}

} // namespace wiring
