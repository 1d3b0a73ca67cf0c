#pragma once

// Everything the composer reaches outside itself, as replaceable functions. The application
// graph fills them over the client's services (IM wrapper, business cache, sign-in,
// preferences, file dialog); tests replace single entries.

#include "domain/entities/order_detail.h"
#include "domain/entities/user.h"
#include "service/biz/biz_data_models.h"
#include "utils/stream.h"

#include <im_types.h>
#include <im_result.h>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class MediaLoader;
class QWidget;

struct ComposerServices {
    using SendResultTask = QCoro::Task<im::Result<im::SendResult>>;

    // IM: custom image and document messages (upload, then send); team members.
    std::function<SendResultTask(QString conversationId, QString filePath)> sendImage;
    std::function<SendResultTask(QString conversationId, QString filePath)> sendFile;
    std::function<QCoro::Task<im::Result<im::TeamMemberListResult>>(QString teamId, im::TeamMemberQueryOption)> teamMembers;
    std::function<QCoro::Task<im::Result<QList<im::TeamMember>>>(QString teamId, QStringList ids)> teamMembersByIds;

    // The business cache.
    std::function<std::shared_ptr<const MergedGroupInfo>(QString teamId)> group;
    std::function<std::shared_ptr<const MergedUserInfo>(QString accid)> user;
    std::function<QString(QString accid)> displayName;
    std::function<void(QStringList)> ensureUsers;
    std::function<utils::Stream<QString>()> userUpdated;
    // The loader of the mention picker's avatars (none: no pictures); the chat page hands it in.
    MediaLoader *media = nullptr;

    // The signed-in user.
    std::function<std::optional<User>()> currentUser;
    std::function<utils::Stream<std::optional<UserRole>>()> roleStream;

    // Preferences.
    std::function<QString(QString conversationId)> getDraft;
    std::function<void(QString conversationId, QString text)> setDraft;
    std::function<std::optional<QString>(QString key)> getString;
    std::function<QCoro::Task<>(QString key, QString value)> setString;
    std::function<std::optional<QString>(QString name)> environment;
    std::function<QString()> downloadsFolder;

    // Platform and neighbours.
    std::function<QStringList(QWidget *parent, QString title, QString filter, QString folder)> openFiles;
    std::function<QCoro::Task<std::optional<OrderDetail>>(QWidget *parent, QString teamId)> createOrder;
    std::function<bool(QString accid)> isSystemAccount;
};
