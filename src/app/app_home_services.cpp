#include "app/app_home_services.h"

#include "api/nim/nim_service.h"
#include "dialog/update_dialog.h"
#include "dialog/user_profile_dialog.h"
#include "dialog/version_info_dialog.h"
#include "presentation/placeholders/contact_placeholders.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/notification_service.h"
#include "service/storage_service.h"
#include "service/update/update_service.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"

utils::Stream<int> AppHomeServices::authStatus()
{
    return AuthService::instance().authStatus().map([](const AuthStatus &s) { return int(s); });
}

utils::Stream<QString> AppHomeServices::avatar()
{
    return AuthService::instance().avatar().map([](const std::optional<QString> &a) { return a.value_or(QString()); });
}

utils::Stream<QString> AppHomeServices::nameInitial()
{
    return AuthService::instance().nameInitial().map(
        [](const std::optional<QString> &n) { return n.value_or(QString()); });
}

QString AppHomeServices::currentAvatar()
{
    const auto &u = AuthService::instance().currentUser();
    return u ? u->avatar.value_or(QString()) : QString();
}

QString AppHomeServices::currentNameInitial()
{
    const auto &u = AuthService::instance().currentUser();
    return u ? u->nameInitial : QString();
}

QString AppHomeServices::currentPhone()
{
    const auto &u = AuthService::instance().currentUser();
    return u ? u->phone : QString();
}

QString AppHomeServices::fullUrl(const QString &path) { return AppConstants::fullUrl(path); }

QCoro::Task<> AppHomeServices::sendSmsCode(QString phone, bool check)
{
    co_await AuthService::instance().sendSmsCode(phone, check);
}

QCoro::Task<> AppHomeServices::resetPassword(QString phone, QString code, QString password)
{
    co_await AuthService::instance().resetPassword(phone, code, password);
}

QCoro::Task<> AppHomeServices::logout() { co_await AuthService::instance().logout(); }

bool AppHomeServices::isMute() { return StorageService::instance().isMute(); }

QCoro::Task<> AppHomeServices::setMute(bool muted) { co_await StorageService::instance().setMute(muted); }

utils::Stream<bool> AppHomeServices::hasUpdate() { return UpdateService::instance().hasUpdate.stream(); }

QCoro::Task<bool> AppHomeServices::checkUpdateOnStartup()
{
    const auto found = co_await UpdateService::instance().checkUpdateOnStartup();
    co_return found.has_value();
}

bool AppHomeServices::showStoredUpdateDialog(QWidget *parent)
{
    const auto &info = UpdateService::instance().updateInfo();
    if (!info)
        return false;
    UpdateDialog::open(parent, *info);
    return true;
}

void AppHomeServices::showVersionInfoDialog(QWidget *parent) { VersionInfoDialog::open(parent); }

void AppHomeServices::showOwnProfileDialog(QWidget *parent)
{
    UserProfileDialog::openOwn(parent);
}

void AppHomeServices::notificationInit(bool muted)
{
    utils::fireAndForget("NotificationService", [muted] { return NotificationService::instance().init(muted); });
}

void AppHomeServices::setIsConversationOpen(std::function<bool(const QString &)> predicate)
{
    NotificationService::instance().isConversationOpen = std::move(predicate);
}

void AppHomeServices::setIsConversationMuted(std::function<bool(const QString &)> predicate)
{
    NotificationService::instance().isConversationMuted = std::move(predicate);
}

void AppHomeServices::clearConversationPredicates()
{
    NotificationService::instance().isConversationOpen = {};
    NotificationService::instance().isConversationMuted = {};
}

void AppHomeServices::notificationMute() { NotificationService::instance().mute(); }
void AppHomeServices::notificationUnmute() { NotificationService::instance().unmute(); }
void AppHomeServices::notificationDispose() { NotificationService::instance().dispose(); }

utils::Stream<int> AppHomeServices::totalUnreadCount() { return NimService::instance().totalUnreadCountStream(); }

utils::Stream<std::optional<QString>> AppHomeServices::currentConversationIdChanged()
{
    return NimService::instance().currentConversationIdChanged();
}

void AppHomeServices::setCurrentConversation(std::optional<QString> conversationId)
{
    NimService::instance().setCurrentConversation(std::move(conversationId));
}

void AppHomeServices::clearConversationUnreadCount(const QString &conversationId)
{
    utils::fireAndForget("NimService",
                         [conversationId] { return NimService::instance().clearConversationUnreadCount(conversationId); });
}

utils::Stream<int> AppHomeServices::friendRequestUnreadUpdated()
{
    return BizDataProvider::instance().onFriendRequestUnreadUpdated();
}

int AppHomeServices::friendRequestUnreadCount() { return BizDataProvider::instance().friendRequestUnreadCount(); }
