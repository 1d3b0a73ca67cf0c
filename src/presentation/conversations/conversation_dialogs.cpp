/*
 * Sends a call either to a replacement function, when one is set, or to the real dialog. The
 * replacements sit in one shared static object that the functions read at the moment of the call,
 * so setOverrides affects later calls only. The functions are coroutines whose parameters live in
 * their frames, while the widget and the services are held by pointer or reference and have to
 * stay alive.
 */
#include "presentation/conversations/conversation_dialogs.h"

#include "presentation/contacts/dialogs/add_friend_dialog.h"
#include "presentation/contacts/dialogs/add_group_member_dialog.h"
#include "presentation/contacts/dialogs/complaint_dialog.h"
#include "presentation/contacts/dialogs/create_group_dialog.h"
#include "presentation/contacts/dialogs/group_field_edit_dialog.h"
#include "presentation/profile/profile_dialog_helper.h"

#include <QPointer>
#include <QWidget>

namespace conversation_dialogs {

namespace {
// Built at the first call, so it is ready whatever the order in which other statics are set up.
Overrides &overrides()
{
    static Overrides o;
    return o;
}
} // namespace

void setOverrides(Overrides o)
{
    // Replaces the whole set: a member left empty in o drops an override set earlier.
    overrides() = std::move(o);
}

QCoro::Task<bool> addFriend(ContactServices &contacts, QWidget *context)
{
    if (overrides().addFriend)
        co_return co_await overrides().addFriend(context);
    co_return co_await AddFriendDialog::present(contacts, context);
}

QCoro::Task<std::optional<QString>> createGroup(ContactServices &contacts, QWidget *context, std::optional<QString> preselectedAccid)
{
    if (overrides().createGroup)
        co_return co_await overrides().createGroup(context, preselectedAccid);
    co_return co_await CreateGroupDialog::present(contacts, context, std::move(preselectedAccid));
}

QCoro::Task<> complaint(ContactServices &contacts, QWidget *context, QString targetType, QString targetId)
{
    if (overrides().complaint) {
        co_await overrides().complaint(context, targetType, targetId);
        co_return;
    }
    // Not awaited: the task ends as soon as present returns, while an override above is awaited to
    // its end.
    ComplaintDialog::present(contacts, context, std::move(targetType), std::move(targetId));
}

QCoro::Task<bool> addGroupMember(ContactServices &contacts, QWidget *context, QString teamId)
{
    if (overrides().addGroupMember)
        co_return co_await overrides().addGroupMember(context, teamId);
    co_return co_await AddGroupMemberDialog::present(contacts, context, std::move(teamId));
}

QCoro::Task<> editGroupField(ContactServices &contacts, QWidget *context, GroupFieldEdit edit)
{
    if (overrides().editGroupField) {
        co_await overrides().editGroupField(context, edit);
        co_return;
    }
    // Filled by position, so this order has to match the order of the members in Field.
    GroupFieldEditDialog::Field field{edit.title, edit.value, edit.maxLength, edit.maxLines, edit.fieldKey, edit.teamId};
    co_await GroupFieldEditDialog::present(contacts, context, std::move(field));
}

QCoro::Task<> openProfile(QWidget *context, ProfileRequest request)
{
    if (overrides().openProfile) {
        co_await overrides().openProfile(context, request);
        co_return;
    }
    // Tested after the override, which may therefore be called with a null context.
    if (!context)
        co_return;
    const bool group = request.kind == ProfileKind::group;
    const ProfileContext kind = group ? ProfileContext::group : ProfileContext::p2p;
    // Stays empty for a p2p request even if groupTid is set, and for a group request whose
    // groupTid is empty.
    std::optional<QString> tid;
    if (group && !request.groupTid.isEmpty())
        tid = request.groupTid;
    co_await openUserProfileWithAccurateStatus(context, kind, request.accountId, tid, request.myGroupRole,
                                               request.targetGroupRole);
}

} // namespace conversation_dialogs
