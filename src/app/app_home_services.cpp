/*
 * Connects the home view's interfaces to the application's singleton services, holding no state of
 * its own. Streams and getters translate service types into plain ones, with a missing text
 * becoming an empty one, so callers cannot tell the two apart. Account calls are awaited, whereas
 * sound start-up and clearing unread counts are started and left to run. Conversation predicates
 * stay inside the notification service until they are replaced or cleared.
 */
#include "app/app_home_services.h"

#include "api/nim/nim_service.h"
#include "presentation/update/update_dialog.h"
#include "presentation/profile/user_profile_dialog.h"
#include "presentation/update/version_info_dialog.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/notification_service.h"
#include "service/storage_service.h"
#include "service/update/update_service.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"

utils::Stream<int> AppSignInState::authStatus()
{
    // Subscribers get the enumerator's number, so reordering AuthStatus changes what they receive
    // without a compile error.
    return AuthService::instance().authStatus().map([](const AuthStatus &s) { return int(s); });
}

utils::Stream<QString> AppSignInState::avatar()
{
    return AuthService::instance().avatar().map([](const std::optional<QString> &a) { return a.value_or(QString()); });
}

utils::Stream<QString> AppSignInState::nameInitial()
{
    return AuthService::instance().nameInitial().map(
        [](const std::optional<QString> &n) { return n.value_or(QString()); });
}

QString AppSignInState::currentAvatar()
{
    const auto &u = AuthService::instance().currentUser();
    // Two cases give an empty text: nobody is signed in, or the user has no avatar.
    return u ? u->avatar.value_or(QString()) : QString();
}

QString AppSignInState::currentNameInitial()
{
    const auto &u = AuthService::instance().currentUser();
    return u ? u->nameInitial : QString();
}

QString AppAccountActions::currentPhone()
{
    const auto &u = AuthService::instance().currentUser();
    return u ? u->phone : QString();
}

QString AppSignInState::fullUrl(const QString &path) { return AppConstants::fullUrl(path); }

QCoro::Task<> AppAccountActions::sendSmsCode(QString phone, bool check)
{
    // Awaiting keeps the caller's task open until the service is done and lets an exception from
    // it reach the caller.
    co_await AuthService::instance().sendSmsCode(phone, check);
}

QCoro::Task<> AppAccountActions::resetPassword(QString phone, QString code, QString password)
{
    co_await AuthService::instance().resetPassword(phone, code, password);
}

QCoro::Task<> AppAccountActions::logout() { co_await AuthService::instance().logout(); }

bool AppSoundPreference::isMute() { return StorageService::instance().isMute(); }

QCoro::Task<> AppSoundPreference::setMute(bool muted) { co_await StorageService::instance().setMute(muted); }

utils::Stream<bool> AppHomeDialogs::hasUpdate() { return UpdateService::instance().hasUpdate.stream(); }

QCoro::Task<bool> AppHomeDialogs::checkUpdateOnStartup()
{
    // Only whether something was found is passed on; the details for the dialog are read
    // separately, in showStoredUpdateDialog.
    const auto found = co_await UpdateService::instance().checkUpdateOnStartup();
    co_return found.has_value();
}

bool AppHomeDialogs::showStoredUpdateDialog(QWidget *parent)
{
    const auto &info = UpdateService::instance().updateInfo();
    // With no stored update nothing opens, and false tells the caller so.
    if (!info)
        return false;
    UpdateDialog::open(parent, *info);
    return true;
}

void AppHomeDialogs::showVersionInfoDialog(QWidget *parent) { VersionInfoDialog::open(parent); }

void AppHomeDialogs::showOwnProfileDialog(QWidget *parent)
{
    UserProfileDialog::openOwn(parent);
}

void AppTipSound::notificationInit(bool muted)
{
    // The flag is captured by value because the started task can outlive this call.
    utils::fireAndForget("NotificationService", [muted] { return NotificationService::instance().init(muted); });
}

void AppTipSound::setIsConversationOpen(std::function<bool(const QString &)> predicate)
{
    // Replaces the earlier predicate. Whatever the new one captures must stay alive until
    // clearConversationPredicates runs, since the service is a singleton and can outlast the view.
    NotificationService::instance().isConversationOpen = std::move(predicate);
}

void AppTipSound::setIsConversationMuted(std::function<bool(const QString &)> predicate)
{
    NotificationService::instance().isConversationMuted = std::move(predicate);
}

void AppTipSound::clearConversationPredicates()
{
    // Assigning an empty function destroys the stored predicate with its captures. Call this
    // before the objects they refer to go away.
    NotificationService::instance().isConversationOpen = {};
    NotificationService::instance().isConversationMuted = {};
}

void AppTipSound::notificationMute() { NotificationService::instance().mute(); }
void AppTipSound::notificationUnmute() { NotificationService::instance().unmute(); }
void AppTipSound::notificationDispose() { NotificationService::instance().dispose(); }

utils::Stream<int> AppConversations::totalUnreadCount() { return NimService::instance().totalUnreadCountStream(); }

utils::Stream<std::optional<QString>> AppConversations::currentConversationIdChanged()
{
    return NimService::instance().currentConversationIdChanged();
}

void AppConversations::setCurrentConversation(std::optional<QString> conversationId)
{
    NimService::instance().setCurrentConversation(std::move(conversationId));
}

void AppConversations::clearConversationUnreadCount(const QString &conversationId)
{
    // The capture copies the id, as the reference parameter may be gone while the task still runs.
    // The caller gets no result and does not wait.
    utils::fireAndForget("NimService",
                         [conversationId] { return NimService::instance().clearConversationUnreadCount(conversationId); });
}

utils::Stream<int> AppFriendRequests::friendRequestUnreadUpdated()
{
    return BizDataProvider::instance().onFriendRequestUnreadUpdated();
}

// Gives the count at this moment; friendRequestUnreadUpdated delivers later changes.
int AppFriendRequests::friendRequestUnreadCount() { return BizDataProvider::instance().friendRequestUnreadCount(); }
