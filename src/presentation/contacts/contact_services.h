#pragma once

// What the contacts tab and its dialogs need of the layers below: the backend calls,
// the business data cache, the sign-in state, and the screens they hand over to.
// The application graph owns the real set and hands it to the pages; tests give their own.

#include "api/contact_api.h"
#include "domain/entities/upload_image.h"
#include "domain/entities/user.h"
#include "domain/entities/user_role.h"
#include "service/auth/auth_status.h"
#include "utils/ordered_json.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class BizDataProvider;
class QWidget;

// The backend calls; each answers with a Result and never throws, except updateGroup,
// which throws the server's message, and uploadImage, which gives none on any failure.
struct ContactBackend {
    template <class T>
    using Call = QCoro::Task<Result<T>>;

    std::function<Call<FriendListPage>(std::optional<QString> cursor)> getFriendList;
    std::function<Call<QList<FriendItem>>()> getAllFriends;
    std::function<Call<FriendRequestPage>(int page)> getFriendRequests;
    std::function<Call<Unit>(qint64 requestId)> handleFriendRequest;
    std::function<Call<Unit>(qint64 requestId)> deleteFriendRequest;
    std::function<Call<int>()> getUnreadRequestCount;
    std::function<Call<std::optional<QJsonObject>>(QString vanityNumber)> searchByVanityNumber;
    std::function<Call<QString>(QString accid)> sendFriendRequest;

    std::function<Call<QJsonArray>(int offset)> getGroupList;
    std::function<Call<QString>(QString name, int groupType, QStringList memberAccids)> createGroup;
    std::function<Call<std::optional<QJsonObject>>(QString tid, QString vanityNumber)> searchGroupUser;
    std::function<Call<Unit>(QString tid, QList<qint64> userIds)> inviteGroupMembers;
    std::function<QCoro::Task<void>(QString tid, OrderedJson fields)> updateGroup;

    std::function<Call<std::optional<TeamInfo>>()> getTeamInfo;
    std::function<Call<Unit>(QString accid)> inviteTeamMember;
    std::function<Call<Unit>(QString accid)> removeTeamMember;
    std::function<Call<Unit>()> leaveTeam;
    std::function<Call<QList<QJsonObject>>(QString vanityNumber)> searchMerchantByVanityNumber;

    std::function<QCoro::Task<std::optional<UploadImage>>(QString filePath)> uploadImage;
    std::function<Call<Unit>(OrderedJson complaint)> submitComplaint;
};

struct ContactServices {
    ContactBackend backend;
    BizDataProvider *biz = nullptr;

    std::function<std::optional<User>()> currentUser;
    // Both start with the current value.
    std::function<utils::Stream<AuthStatus>()> authStatus;
    std::function<utils::Stream<std::optional<UserRole>>()> role;

    // Switches to the chat tab and opens the conversation.
    std::function<QCoro::Task<>(QWidget *context, QString conversationId)> jumpToConversation;
    // The profile card of another user, opened from a one-to-one context.
    std::function<QCoro::Task<>(QWidget *context, QString accid)> openUserProfile;
    // A picture file chosen by the user, or none.
    std::function<std::optional<QString>(QWidget *parent)> pickImage;

    QString ownAccountId() const;
    UserRole currentRole() const;
};
