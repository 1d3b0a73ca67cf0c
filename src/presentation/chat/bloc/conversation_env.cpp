/*
 * Keeps the set of services and calls that conversation code works through, as plain members that
 * can be replaced. instance() hands out the installed environment if there is one, otherwise a
 * production one built on first use. The setters write into whichever of the two instance()
 * returns at that moment.
 */
#include "presentation/chat/bloc/conversation_env.h"

#include "api/blacklist_api.h"
#include "api/contact_api.h"
#include "api/group_api.h"
#include "api/nim/nim_service.h"
#include "repository/team_repository.h"
#include "service/biz/biz_data_provider.h"

#include <QJsonObject>

namespace {
// Not owned: whoever installs an environment keeps it alive while it is installed. Null means
// production.
ConversationEnv *g_installed = nullptr;
} // namespace

ConversationEnv ConversationEnv::production()
{
    ConversationEnv env;
    env.nim = &NimService::instance();
    env.biz = &BizDataProvider::instance();
    // A coroutine without captures: its arguments are taken by value and so live in its frame
    // across the co_await.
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

ConversationEnv &ConversationEnv::instance()
{
    if (g_installed)
        return *g_installed;
    static ConversationEnv env = production();
    return env;
}

void ConversationEnv::setSignIn(std::function<utils::Stream<bool>()> imLoginState,
                                std::function<utils::Stream<AuthStatus>()> authStatus,
                                std::function<std::optional<User>()> currentUser)
{
    // An environment installed after this call does not receive these functions.
    ConversationEnv &env = instance();
    env.imLoginState = std::move(imLoginState);
    env.authStatus = std::move(authStatus);
    env.currentUser = std::move(currentUser);
}

void ConversationEnv::setMedia(MediaLoader *media)
{
    instance().media = media;
}

void ConversationEnv::setInstance(ConversationEnv *env)
{
    // Passing null goes back to the production environment, with what was set on it earlier.
    g_installed = env;
}
