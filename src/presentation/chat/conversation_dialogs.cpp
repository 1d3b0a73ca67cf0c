/*
 * Gives the chat screens one entry point for each dialog they open, as coroutines that first look
 * for a replacement in a shared set of overrides. With no override installed, the calls give a
 * neutral answer (false or no value) or do nothing, except openProfile, which opens the real
 * profile dialog.
 */
#include "presentation/chat/conversation_dialogs.h"

#include "utils/profile_dialog_helper.h"

#include <QPointer>
#include <QWidget>

namespace conversation_dialogs {

namespace {
// A function-local static is built at first use, so setOverrides works even during the start-up of
// other static objects.
Overrides &overrides()
{
    static Overrides o;
    return o;
}
} // namespace

void setOverrides(Overrides o)
{
    // The whole set is replaced, so an entry left empty in o goes back to its default behaviour.
    overrides() = std::move(o);
}

QCoro::Task<bool> addFriend(QWidget *context)
{
    if (overrides().addFriend)
        co_return co_await overrides().addFriend(context);
    co_return false;
}

QCoro::Task<std::optional<QString>> createGroup(QWidget *context, std::optional<QString> preselectedAccid)
{
    if (overrides().createGroup)
        co_return co_await overrides().createGroup(context, preselectedAccid);
    co_return std::nullopt;
}

QCoro::Task<> complaint(QWidget *context, QString targetType, QString targetId)
{
    if (overrides().complaint)
        co_await overrides().complaint(context, targetType, targetId);
}

QCoro::Task<bool> addGroupMember(QWidget *context, QString teamId)
{
    if (overrides().addGroupMember)
        co_return co_await overrides().addGroupMember(context, teamId);
    co_return false;
}

QCoro::Task<> editGroupField(QWidget *context, GroupFieldEdit edit)
{
    if (overrides().editGroupField)
        co_await overrides().editGroupField(context, edit);
}

QCoro::Task<> openProfile(QWidget *context, ProfileRequest request)
{
    if (overrides().openProfile) {
        co_await overrides().openProfile(context, request);
        co_return;
    }
    // Checked after the override, which is therefore called even with a null context.
    if (!context)
        co_return;
    const bool group = request.kind == ProfileKind::group;
    const ProfileContext kind = group ? ProfileContext::group : ProfileContext::p2p;
    std::optional<QString> tid;
    // The team id goes along only for a group request that has one; a one-to-one request leaves
    // tid unset even if groupTid is filled.
    if (group && !request.groupTid.isEmpty())
        tid = request.groupTid;
    co_await openUserProfileWithAccurateStatus(context, kind, request.accountId, tid, request.myGroupRole,
                                               request.targetGroupRole);
}

} // namespace conversation_dialogs
