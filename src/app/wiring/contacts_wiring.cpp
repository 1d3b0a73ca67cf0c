/*
 * Fills the contact pages' table of callables, so that those pages reach repositories, API calls
 * and the signed-in account through one ContactServices value. The backend half is built first and
 * copied in; the other half adds account state, navigation and the image picker. Most entries only
 * forward their arguments and hand back what the callee returns.
 */
#include "app/wiring/contacts_wiring.h"

#include "api/complaint_api.h"
#include "api/group_api.h"
#include "presentation/contacts/contact_services.h"
#include "presentation/conversations/jump_to_conversation.h"
#include "presentation/profile/profile_dialog_helper.h"
#include "repository/contact_repository.h"
#include "repository/team_repository.h"
#include "repository/upload_repository.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"

#include <QDir>
#include <QFileDialog>

namespace wiring {

namespace {

ContactBackend realContactBackend()
{
    ContactBackend b;
    auto &repo = ContactRepository::instance();
    // The capture refers to the repository instance itself, not to the local name, so it stays
    // valid after this function returns.
    b.getFriendList = [&repo](std::optional<QString> cursor) { return repo.getFriendList(std::move(cursor)); };
    b.getAllFriends = [&repo] { return repo.getAllFriends(); };
    b.getFriendRequests = [&repo](int page) { return repo.getFriendRequests(page); };
    b.handleFriendRequest = [&repo](qint64 id) { return repo.handleFriendRequest(id); };
    b.deleteFriendRequest = [&repo](qint64 id) { return repo.deleteFriendRequest(id); };
    b.getUnreadRequestCount = [&repo] { return repo.getUnreadRequestCount(); };
    b.searchByVanityNumber = [&repo](QString n) { return repo.searchByVanityNumber(std::move(n)); };
    b.sendFriendRequest = [&repo](QString accid) { return repo.sendFriendRequest(std::move(accid)); };
    // Group listing, member search and invitations call GroupApi directly, while creating a group
    // goes through the contact repository.
    b.getGroupList = [](int offset) { return GroupApi::getGroupList(offset); };
    b.createGroup = [&repo](QString name, int type, QStringList accids) {
        return repo.createGroup(std::move(name), type, std::move(accids));
    };
    b.searchGroupUser = [](QString tid, QString n) { return GroupApi::searchUser(std::move(tid), std::move(n)); };
    b.inviteGroupMembers = [](QString tid, QList<qint64> ids) {
        return GroupApi::inviteMembers(std::move(tid), std::move(ids));
    };
    // The caller's fields are wrapped in a RequestBody here, so the pages deal only in ordered
    // JSON. Complaints are handled the same way.
    b.updateGroup = [](QString tid, OrderedJson fields) {
        return TeamRepository::instance().updateGroup(std::move(tid), RequestBody(fields));
    };
    b.getTeamInfo = [&repo] { return repo.getTeamInfo(); };
    b.inviteTeamMember = [&repo](QString accid) { return repo.inviteTeamMember(std::move(accid)); };
    b.removeTeamMember = [&repo](QString accid) { return repo.removeTeamMember(std::move(accid)); };
    b.leaveTeam = [&repo] { return repo.leaveTeam(); };
    b.searchMerchantByVanityNumber = [&repo](QString n) { return repo.searchMerchantByVanityNumber(std::move(n)); };
    b.uploadImage = [](QString path) { return UploadRepository::instance().uploadImage(std::move(path)); };
    b.submitComplaint = [](OrderedJson complaint) { return ComplaintApi::submit(RequestBody(complaint)); };
    return b;
}

} // namespace

ContactServices contactServices()
{
    ContactServices s;
    s.backend = realContactBackend();
    // A borrowed pointer to the shared instance; the receiver must not delete it.
    s.biz = &BizDataProvider::instance();
    // The account getters ask AuthService at each call, so a value read after a sign-in or
    // sign-out is not one frozen when the services were built.
    s.currentUser = [] { return AuthService::instance().currentUser(); };
    s.authStatus = [] { return AuthService::instance().authStatus(); };
    s.role = [] { return AuthService::instance().role(); };
    // A coroutine without captures: its arguments live in the coroutine frame, so it does not
    // depend on the lambda object while suspended.
    s.jumpToConversation = [](QWidget *context, QString conversationId) -> QCoro::Task<> {
        co_await ::jumpToConversation(context, std::move(conversationId));
    };
    s.openUserProfile = [](QWidget *context, QString accid) -> QCoro::Task<> {
        // Profiles opened from here use the p2p context, whichever contact page asks.
        co_await openUserProfileWithAccurateStatus(context, ProfileContext::p2p, std::move(accid));
    };
    // Blocks the caller until the dialog closes, while events are still processed. It starts in
    // the home folder.
    s.pickImage = [](QWidget *parent) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("选择图片"), QDir::homePath(),
                                                          QStringLiteral("图片 (*.jpg *.jpeg *.png *.webp)"));
        // A cancelled dialog returns an empty path, which becomes nullopt so that callers can tell
        // it from a chosen file.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    return s;
}

} // namespace wiring
