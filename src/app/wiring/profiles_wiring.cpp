/*
 * Fills ProfileServices with lambdas for the profile and invitation dialogs. Reading profiles,
 * moderation, wallet and group calls go to the API classes, while edits of the user's own
 * nickname, signature and avatar go through UserProfileService. Picking and cropping an avatar are
 * separate steps: the path from the first is the input of the second, and the upload takes a path
 * as well.
 */
#include "app/wiring/profiles_wiring.h"

#include "api/contact_api.h"
#include "api/group_api.h"
#include "api/nim/nim_service.h"
#include "api/user_api.h"
#include "api/wallet_api.h"
#include "presentation/profile/avatar_crop/image_cropper_dialog.h"
#include "presentation/conversations/jump_to_conversation.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/user_profile_service.h"
#include "utils/money.h"

#include <QFileDialog>

namespace wiring {

namespace {

// A cancelled dialog returns an empty path, which becomes nullopt so that callers need not test
// for an empty string. The filter goes by file extension only, so a chosen file may still fail to
// decode as an image.
std::optional<QString> pickAvatar(QWidget *parent)
{
    const QString file = QFileDialog::getOpenFileName(parent, QStringLiteral("选择头像"), QString(),
                                                      QStringLiteral("图片 (*.jpg *.jpeg *.png *.webp)"));
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

} // namespace

ProfileServices profileServices()
{
    ProfileServices s;
    // The spelled-out reference return type matters: a plain lambda would deduce a value and try
    // to copy the singleton.
    s.biz = []() -> BizDataProvider & { return BizDataProvider::instance(); };
    s.nim = []() -> NimService & { return NimService::instance(); };
    s.currentUser = [] { return AuthService::instance().currentUser(); };
    s.userStream = [] { return AuthService::instance().user(); };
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
    s.adminRecharge = [](qint64 userId, qint64 cents, QString key) {
        return WalletApi::adminRecharge(userId, money::toDouble(cents), std::move(key));
    };
    s.updateVanityNumber = [](qint64 userId, qint64 number) {
        return UserApi::updateVanityNumberByAdmin(userId, number);
    };
    s.applyToJoin = [](QString tid) { return GroupApi::applyToJoin(std::move(tid)); };
    s.getTeamInviteStatus = [](qint64 inviteId) { return ContactApi::getTeamInviteStatus(inviteId); };
    s.handleTeamInvite = [](qint64 inviteId, bool accept) { return ContactApi::handleTeamInvite(inviteId, accept); };
    s.updateNickname = [](QString v) { return UserProfileService::instance().updateNickname(std::move(v)); };
    s.updateSign = [](QString v) { return UserProfileService::instance().updateSign(std::move(v)); };
    s.uploadAndUpdateAvatar = [](QString p) { return UserProfileService::instance().uploadAndUpdateAvatar(std::move(p)); };
    // Returns a task the dialog can await, unlike the jump in orderIntentPorts, which runs
    // detached. The context pointer is not guarded here, so the widget has to stay alive until the
    // jump ends.
    s.jumpToConversation = [](QWidget *context, QString conversationId) -> QCoro::Task<> {
        co_await ::jumpToConversation(context, std::move(conversationId));
    };
    s.pickAvatarFile = pickAvatar;
    s.cropAvatar = [](QWidget *parent, QString file) { return ImageCropperDialog::crop(parent, std::move(file)); };
    return s;
}

} // namespace wiring
