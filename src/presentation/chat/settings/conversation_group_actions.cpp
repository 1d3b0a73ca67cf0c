/*
 * Runs the group actions as coroutines along one path: read the shown conversation, refuse early
 * what is not allowed, ask the user or the server, then act on the answer. The selection or the
 * team id is copied before the first wait, because the panel may show another conversation by the
 * time an answer comes. Where the panel is used after a wait, a lifetime guard is checked first.
 * Leaving and dismissing share hasActiveOrder() as their gate and end alike, by deleting the
 * conversation and clearing the tab's selection.
 */
#include "presentation/chat/settings/conversation_group_actions.h"

#include "api/nim/nim_service.h"
#include "domain/entities/order_status.h"
#include "presentation/chat/settings/conversation_settings.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/conversation_dialogs.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "ui/base_dialog.h"
#include "ui/notice.h"
#include "utils/lifetime.h"

namespace {

// Manager becomes "admin", the same word openMember() uses for the user's own role. A role that is
// neither owner nor manager falls through to "member".
QString roleText(im::TeamMemberRole role)
{
    switch (role) {
    case im::TeamMemberRole::Owner:
        return QStringLiteral("owner");
    case im::TeamMemberRole::Manager:
        return QStringLiteral("admin");
    default:
        return QStringLiteral("member");
    }
}

} // namespace

bool ConversationGroupActions::hasActiveOrder(const ConversationModel &selection)
{
    // This must come before the cast below, which is valid only for a team. A null or non-team
    // selection therefore counts as having no active order.
    if (!selection || !selection->isTeam())
        return false;
    const auto &team = static_cast<const TeamConversation &>(*selection);
    if (team.orderNo().isEmpty())
        return false;
    // Only an order still being worked on keeps members in; a finished or voided one does not.
    const std::optional<int> status = team.order && team.order->status ? team.order->status : team.orderStatus;
    // The status of the loaded order wins over the one kept on the conversation: with 3 on the
    // order and 1 on the conversation, 3 is judged. Both may be absent, and fromInt() then gets an
    // empty optional.
    return order_status::isActive(order_status::fromInt(status));
}

// The account id is taken by value so that it lives in the coroutine across the waits.
QCoro::Task<> ConversationGroupActions::openMember(QString accountId)
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(&m_panel);
    const auto sel = m_panel.blocs().conversation().selectionFor(m_panel.tab());
    conversation_dialogs::ProfileRequest req;
    req.kind = conversation_dialogs::ProfileKind::group;
    req.accountId = accountId;
    if (sel && sel->isTeam()) {
        const auto &team = static_cast<const TeamConversation &>(*sel);
        req.groupTid = team.targetId;
        req.myGroupRole = team.isOwner() ? QStringLiteral("owner") : team.isAdmin() ? QStringLiteral("admin") : QStringLiteral("member");
        const QStringList ids{accountId};
        // The member's role is asked for by id, so it does not depend on which member pages are
        // loaded. If the request fails or finds nobody, targetGroupRole stays unset and the
        // profile still opens.
        const auto r = co_await env.nim->getTeamMemberListByIds(team.targetId, ids);
        if (!alive)
            co_return;
        if (im::isSuccessCode(r.code) && r.data && !r.data->isEmpty())
            req.targetGroupRole = roleText(r.data->first().memberRole);
    }
    co_await conversation_dialogs::openProfile(&m_panel, req);
}

QCoro::Task<> ConversationGroupActions::addGroupMembers()
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    if (!m_panel.shown() || !m_panel.shown()->isTeam())
        co_return;
    const QString tid = m_panel.shown()->targetId;
    const bool added = co_await conversation_dialogs::addGroupMember(m_panel.blocs().contactServices(), &m_panel, tid);
    if (!added)
        co_return;
    // The members have been added by now, so a failed reload is swallowed instead of being
    // reported as a failed action.
    try {
        co_await env.biz->loadGroup(tid, true);
    } catch (...) {
    }
}

QCoro::Task<> ConversationGroupActions::changeMuteAll(bool value)
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(&m_panel);
    if (!m_panel.shown() || !m_panel.shown()->isTeam())
        co_return;
    const QString tid = m_panel.shown()->targetId;
    BizDataProvider *biz = env.biz;
    const auto on = im::TeamChatBannedMode::BannedNormal;
    const auto off = im::TeamChatBannedMode::None;
    // The new mode is set before the server answers; the failure path below has to take it back.
    biz->updateGroupChatBannedMode(tid, value ? on : off);
    const auto result = co_await env.muteAll(tid, value);
    if (result.isSuccess())
        co_return;
    // The rollback sets the opposite of the requested value: for true, BannedNormal was set above
    // and None is set here. It goes to the provider and not to the panel, so it runs before the
    // guard is checked.
    biz->updateGroupChatBannedMode(tid, value ? off : on);
    if (alive)
        utils::showFailureNotice(&m_panel, result.failure().message.isEmpty()
                                           ? QStringLiteral("操作失败")
                                           : QStringLiteral("操作失败: ") + result.failure().message);
}

QCoro::Task<> ConversationGroupActions::leaveGroup()
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(&m_panel);
    const auto sel = m_panel.shown();
    if (!sel || !sel->isTeam())
        co_return;
    const auto &team = static_cast<const TeamConversation &>(*sel);
    // An owner is turned away before the order check and the confirmation, as ownership has to be
    // handed over first.
    if (team.isOwner()) {
        utils::showNotice(&m_panel, QStringLiteral("群主需先转让群主身份后才能退出"));
        co_return;
    }
    if (hasActiveOrder(sel)) {
        utils::showNotice(&m_panel, QStringLiteral("该群有进行中的订单，无法退出"));
        co_return;
    }
    const bool ok = co_await BaseDialog::showConfirm(&m_panel, QStringLiteral("确定要退出该群聊吗？退出后将不再接收此群消息。"),
                                                     QStringLiteral("删除并退出群聊"));
    // The panel can go away while the dialog is open, so a confirmed answer alone is not enough to
    // go on.
    if (!ok || !alive)
        co_return;
    const auto result = co_await env.leaveGroup(team.targetId);
    if (!alive)
        co_return;
    if (!result.isSuccess()) {
        utils::showFailureNotice(&m_panel, result.failure().message.isEmpty() ? QStringLiteral("操作失败") : result.failure().message);
        co_return;
    }
    // Deleted only after leaving has succeeded, so a refused request keeps the conversation in
    // place.
    co_await env.nim->deleteConversation(sel->conversationId());
    if (!alive)
        co_return;
    // The window is fetched before the selection is cleared, so the notice does not depend on the
    // panel still being there.
    QWidget *noticeContext = m_panel.window();
    m_panel.blocs().conversation().add(ConversationSelect{m_panel.tab(), nullptr});
    utils::showNotice(noticeContext, QStringLiteral("已退出群聊"), utils::NoticeKind::normal, utils::kNoticeMinorMs);
}

QCoro::Task<> ConversationGroupActions::dismissGroup()
{
    ConversationEnv &env = m_panel.blocs().conversationEnv();
    const utils::LifetimeGuard alive = utils::guard(&m_panel);
    const auto sel = m_panel.shown();
    if (!sel || !sel->isTeam())
        co_return;
    if (hasActiveOrder(sel)) {
        utils::showNotice(&m_panel, QStringLiteral("该群有进行中的订单，无法退出"));
        co_return;
    }
    const bool ok = co_await BaseDialog::showConfirm(
        &m_panel, QStringLiteral("确定要解散该群聊吗？解散后所有成员将被移除，且无法恢复。"), QStringLiteral("解散群聊"));
    if (!ok || !alive)
        co_return;
    // The local sel keeps the conversation it names, so the id stays that of the confirmed group
    // even if the panel has moved on.
    const auto result = co_await env.dismissGroup(sel->targetId);
    if (!alive)
        co_return;
    if (!result.isSuccess()) {
        const QString message = result.failure().message;
        utils::showFailureNotice(&m_panel, message.isEmpty() ? QStringLiteral("操作失败") : QStringLiteral("解散失败: ") + message);
        co_return;
    }
    // As in leaveGroup(), the conversation goes only once the server has accepted the request.
    co_await env.nim->deleteConversation(sel->conversationId());
    if (!alive)
        co_return;
    QWidget *noticeContext = m_panel.window();
    m_panel.blocs().conversation().add(ConversationSelect{m_panel.tab(), nullptr});
    utils::showNotice(noticeContext, QStringLiteral("群聊已解散"), utils::NoticeKind::normal, utils::kNoticeMinorMs);
}
