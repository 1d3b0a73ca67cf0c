/*
 * Keeps one replaceable set of services for the profile dialogs, built from defaults on first use.
 * Account data and edits come from ports set separately, because this code does not reach the
 * sign-in service itself. The default lambdas look those ports up on every call and fall back to
 * no user, an empty stream or a "not signed in" error while a port is unset. Everything else goes
 * directly to the API classes and singletons.
 */
#include "dialog/profile_services.h"

#include "api/contact_api.h"
#include "api/group_api.h"
#include "api/nim/nim_service.h"
#include "api/user_api.h"
#include "api/wallet_api.h"
#include "dialog/image_cropper_dialog.h"
#include "service/biz/biz_data_provider.h"
#include "utils/money.h"
#include "utils/result.h"

#include <QDebug>
#include <QFileDialog>

// The conversation opener lands with the conversation screens; until then a jump is only logged.
#if __has_include("presentation/chat/jump_to_conversation.h")
#include "presentation/chat/jump_to_conversation.h"
#define PEXO_PROFILE_HAS_JUMP 1
#endif

namespace {

// Empty means that the next current() builds the defaults. Being a function-local static, it is
// created on first use, so no start-up order between source files matters.
std::optional<ProfileServices> &installed()
{
    static std::optional<ProfileServices> s;
    return s;
}

// Held apart from the installed set, so reset() drops the services but keeps the account ports.
ProfileServices::AccountPorts &account()
{
    static ProfileServices::AccountPorts s;
    return s;
}

QCoro::Task<> notSignedIn()
{
    throw AppException(QStringLiteral("未登录"));
    // Never reached, but it makes this function a coroutine: the exception is stored in the task
    // and surfaces where the task is awaited. Without it the throw would hit the caller at the
    // call itself.
    co_return;
}

std::optional<QString> pickAvatar(QWidget *parent)
{
    const QString file = QFileDialog::getOpenFileName(parent, QStringLiteral("选择头像"), QString(),
                                                      QStringLiteral("图片 (*.jpg *.jpeg *.png *.webp)"));
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

} // namespace

// The reference points into the static optional: install() replaces the contents behind it, while
// reset() and setAccountPorts() destroy them, so fetch it anew instead of keeping it.
ProfileServices &ProfileServices::current()
{
    auto &s = installed();
    if (!s)
        s = defaults();
    return *s;
}

void ProfileServices::install(ProfileServices services)
{
    installed() = std::move(services);
}

void ProfileServices::reset()
{
    installed().reset();
}

// Also discards the current set, including one given to install(), so a custom set has to be
// installed after the ports.
void ProfileServices::setAccountPorts(AccountPorts ports)
{
    account() = std::move(ports);
    installed().reset();
}

ProfileServices ProfileServices::defaults()
{
    ProfileServices s;
    s.biz = []() -> BizDataProvider & { return BizDataProvider::instance(); };
    s.nim = []() -> NimService & { return NimService::instance(); };
    s.currentUser = []() -> std::optional<User> {
        const auto &source = account().currentUser;
        // An unset port reads as signed out, so dialogs can ask for the user before the ports are
        // set.
        return source ? source() : std::nullopt;
    };
    s.userStream = [] {
        const auto &source = account().userStream;
        return source ? source() : utils::Stream<std::optional<User>>();
    };
    s.getUserProfile = [](QString accid) { return UserApi::getUserProfile(std::move(accid)); };
    s.getWalletInfo = [] { return WalletApi::getWalletInfo(); };
    s.sendFriendRequest = [](QString accid) { return ContactApi::sendFriendRequest(std::move(accid)); };
    s.banUser = [](QString accid) { return UserApi::adminBanUser(std::move(accid)); };
    s.unbanUser = [](QString accid) { return UserApi::adminUnbanUser(std::move(accid)); };
    s.muteMember = [](QString tid, QString accid, bool mute) {
        return GroupApi::muteMember(std::move(tid), std::move(accid), mute);
    };
    s.kickMember = [](QString tid, QString accid) { return GroupApi::kickMember(std::move(tid), std::move(accid)); };
    s.addAdmin = [](QString tid, QString accid) { return GroupApi::addAdmin(std::move(tid), std::move(accid)); };
    s.removeAdmin = [](QString tid, QString accid) { return GroupApi::removeAdmin(std::move(tid), std::move(accid)); };
    s.transferOwner = [](QString tid, QString accid) {
        return GroupApi::transferOwner(std::move(tid), std::move(accid));
    };
    // Whole cents: the JSON number reads as the typed "x.xx".
    s.adminRecharge = [](qint64 userId, qint64 cents) {
        return WalletApi::adminRecharge(userId, money::toDouble(cents));
    };
    s.updateVanityNumber = [](qint64 userId, qint64 number) {
        return UserApi::updateVanityNumberByAdmin(userId, number);
    };
    s.applyToJoin = [](QString tid) { return GroupApi::applyToJoin(std::move(tid)); };
    s.getTeamInviteStatus = [](qint64 inviteId) { return ContactApi::getTeamInviteStatus(inviteId); };
    s.handleTeamInvite = [](qint64 inviteId, bool accept) { return ContactApi::handleTeamInvite(inviteId, accept); };
    s.updateNickname = [](QString v) {
        const auto &port = account().updateNickname;
        // Both branches yield a task, so an unset port fails in the same place as a failed update:
        // at the caller's await.
        return port ? port(std::move(v)) : notSignedIn();
    };
    s.updateSign = [](QString v) {
        const auto &port = account().updateSign;
        return port ? port(std::move(v)) : notSignedIn();
    };
    s.uploadAndUpdateAvatar = [](QString path) {
        const auto &port = account().uploadAndUpdateAvatar;
        return port ? port(std::move(path)) : notSignedIn();
    };
    // Either branch contains a co_await or co_return, so the lambda stays a coroutine whether or
    // not the jump header exists.
    s.jumpToConversation = [](QWidget *context, QString conversationId) -> QCoro::Task<> {
#ifdef PEXO_PROFILE_HAS_JUMP
        co_await ::jumpToConversation(context, std::move(conversationId));
#else
        qDebug().noquote() << "jumpToConversation: " + conversationId;
        co_return;
#endif
    };
    s.pickAvatarFile = pickAvatar;
    s.cropAvatar = [](QWidget *parent, QString file) { return ImageCropperDialog::crop(parent, std::move(file)); };
    return s;
}
