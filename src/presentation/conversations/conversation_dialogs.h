#pragma once

// The dialogs of other features that the conversation screens open. Each forwards to the
// feature's own dialog; this file is the one place that knows them. The contact dialogs work
// with the graph's contact services, which outlive them.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;
struct ContactServices;

namespace conversation_dialogs {

enum class ProfileKind { p2p, group };

QCoro::Task<bool> addFriend(ContactServices &contacts, QWidget *context);
// The new team's id, or none when the dialog was closed without a group.
QCoro::Task<std::optional<QString>> createGroup(ContactServices &contacts, QWidget *context, std::optional<QString> preselectedAccid);
QCoro::Task<> complaint(ContactServices &contacts, QWidget *context, QString targetType, QString targetId);
// True when a member was added.
QCoro::Task<bool> addGroupMember(ContactServices &contacts, QWidget *context, QString teamId);

struct GroupFieldEdit {
    QString title;
    QString value;
    int maxLength = 0;
    int maxLines = 1;
    QString fieldKey; // "name" or "announcement"
    QString teamId;
};
QCoro::Task<> editGroupField(ContactServices &contacts, QWidget *context, GroupFieldEdit edit);

struct ProfileRequest {
    ProfileKind kind = ProfileKind::p2p;
    QString accountId;
    QString groupTid;
    std::optional<QString> myGroupRole;     // "owner", "admin", "member"
    std::optional<QString> targetGroupRole;
};
QCoro::Task<> openProfile(QWidget *context, ProfileRequest request);

// Tests replace the dialogs; an empty member keeps the real one.
struct Overrides {
    std::function<QCoro::Task<bool>(QWidget *)> addFriend;
    std::function<QCoro::Task<std::optional<QString>>(QWidget *, std::optional<QString>)> createGroup;
    std::function<QCoro::Task<>(QWidget *, QString, QString)> complaint;
    std::function<QCoro::Task<bool>(QWidget *, QString)> addGroupMember;
    std::function<QCoro::Task<>(QWidget *, GroupFieldEdit)> editGroupField;
    std::function<QCoro::Task<>(QWidget *, ProfileRequest)> openProfile;
};
void setOverrides(Overrides overrides);

} // namespace conversation_dialogs
