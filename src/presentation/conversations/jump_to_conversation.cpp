/*
 * Opens a conversation by id through a chain of awaited steps: look it up in the loaded list,
 * create it on the IM side if needed, move it up with a local placeholder message, then select it
 * and scroll the list to the top. If the list has no row yet, one is built from the next update
 * event that names the conversation. The view that asked may vanish during a wait, so the jump
 * checks its guard and finds the state holders again before touching them. A separate helper waits
 * for a team to show up in the business data with the user as a member.
 */
#include "presentation/conversations/jump_to_conversation.h"

#include "api/nim/nim_service.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "presentation/chat/chat_history_port.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "utils/clock.h"

#include <QDebug>
#include "utils/lifetime.h"
#include <QWidget>

namespace {

void log(const QString &line)
{
    qDebug().noquote() << line;
}

ConversationRowPtr findLoadedConversation(PexoAppBlocs &blocs, const QString &conversationId)
{
    log(QStringLiteral("findLoadedConversation"));
    return blocs.conversationList().state().find(conversationId);
}

// Whether the row already leads the rows of its kind (pinned or not). A placeholder would move
// it nowhere and only put an empty last message in front of its own (a group just made would
// preview "" to its creator and "[群通知]" to everyone else).
bool leadsItsRows(PexoAppBlocs &blocs, const ConversationRowPtr &row)
{
    if (!row)
        return false;
    // The loop answers at the first row with the same pinned state. With pinned A and B followed
    // by unpinned C and D, A and C lead their kind, while B and D do not.
    for (const auto &r : blocs.conversationList().state().conversations())
        if (r->conversation->stickTop == row->conversation->stickTop)
            return r->conversationId() == row->conversationId();
    return false;
}

// Gives false only when the conversation can be neither found nor created, or when something
// throws. The strings are taken by value because the coroutine outlives the caller's temporaries.
QCoro::Task<bool> ensureConversationAtTop(NimService &nim, QString conversationId, bool loaded, bool leads)
{
    try {
        if (!loaded) {
            const auto got = co_await nim.getConversation(conversationId);
            // A success code without data also counts as missing and leads to the creation below.
            if (!im::isSuccessCode(got.code) || !got.data) {
                log(QStringLiteral("会话不存在，创建本地空会话: ") + conversationId);
                const auto created = co_await nim.createConversation(conversationId);
                if (!im::isSuccessCode(created.code) || !created.data) {
                    log(QStringLiteral("创建会话失败: ") + QString::number(created.code));
                    co_return false;
                }
            }
        }
        if (leads)
            co_return true;
        const QString raw = QString::fromLatin1(kJumpPlaceholderAttachment);
        const auto message = co_await nim.createCustomMessage(QString(), raw);
        if (im::isSuccessCode(message.code) && message.data) {
            const qint64 now = utils::Clock::instance().nowMs();
            const auto inserted = co_await nim.insertMessageToLocal(conversationId, now, *message.data);
            if (!im::isSuccessCode(inserted.code))
                log(QStringLiteral("插入本地消息失败: ") + QString::number(inserted.code));
        }
        // The placeholder only affects the position in the list, so failing to create or insert it
        // does not stop the jump.
        co_return true;
    } catch (const std::exception &e) {
        log(QStringLiteral("ensureConversationAtTop 异常: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log(QStringLiteral("ensureConversationAtTop 异常: unknown"));
    }
    co_return false;
}

} // namespace

QCoro::Task<> jumpToConversation(QWidget *context, QString conversationId)
{
    log(QStringLiteral("jumpToConversation: ") + conversationId);
    // Taken before the first wait, while context is certainly still there; later it is the only
    // way to tell whether context may be used.
    const auto alive = utils::guard(context);
    PexoAppBlocs *blocs = PexoAppBlocs::of(context);
    if (!blocs || !blocs->conversationList().state().inited)
        co_return;
    // The graph's, for the whole run: usable after the awaits below.
    ConversationEnv &env = blocs->conversationEnv();
    ConversationRowPtr row = findLoadedConversation(*blocs, conversationId);
    const bool loaded = bool(row);
    // Both flags describe the list before the wait. For a conversation that is not loaded, row is
    // null and leads is false, so a fresh conversation gets the placeholder.
    const bool ok = co_await ensureConversationAtTop(*env.nim, conversationId, loaded, leadsItsRows(*blocs, row));
    if (!ok) {
        log(QStringLiteral("无法确保会话存在: ") + conversationId);
        co_return;
    }
    if (!alive)
        co_return;
    // The list may have changed during the wait, so the row found earlier is not reused.
    row = findLoadedConversation(*blocs, conversationId);
    if (!row) {
        const QString id = conversationId;
        jump_detail::FirstValue<ConversationListUpdatedEvent> waiter(
            env.nim->conversationUpdatesStream(),
            [id](const ConversationListUpdatedEvent &e) {
                return std::any_of(e.conversations.begin(), e.conversations.end(),
                                   [&](const im::Conversation &c) { return c.conversationId == id; });
            },
            kJumpWaitMs);
        const auto change = co_await waiter;
        if (change) {
            for (const auto &c : change->conversations) {
                if (c.conversationId == id) {
                    // The row is built from the event itself, so the jump does not depend on the
                    // list having taken in the same update. On a time-out change is empty and row
                    // stays null, which ends the jump below.
                    row = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(c), *env.biz);
                    break;
                }
            }
        }
    }
    if (!row) {
        log(QStringLiteral("无法创建会话: ") + conversationId);
        co_return;
    }
    if (!alive)
        co_return;
    // Looked up anew rather than kept across the waits.
    blocs = PexoAppBlocs::of(context);
    if (!blocs)
        co_return;
    if (blocs->homeTab().state().currentTab != HomeTabType::chat) {
        blocs->homeTab().add(HomeTabSelectEvent{HomeTabType::chat});
        // Gives the tab switch time to take effect before the selection is sent. The wait is
        // skipped when the chat tab is already showing.
        co_await utils::delay(kJumpTabSwitchMs);
        if (!alive)
            co_return;
        blocs = PexoAppBlocs::of(context);
        if (!blocs)
            co_return;
    }
    // The list selection and the chat history are told separately, so both calls are needed for
    // the same conversation.
    blocs->conversation().add(ConversationSelect{ChatType::all, row});
    chat_history::select(*blocs, ChatType::all, conversationId);
    co_await utils::delay(kJumpScrollDelayMs);
    if (!alive)
        co_return;
    if ((blocs = PexoAppBlocs::of(context)))
        blocs->conversationList().add(ConversationListScrollToTop{});
}

QCoro::Task<> waitForGroupSync(BizDataProvider &biz, QString teamId)
{
    auto isMember = [&biz](const QString &tid) {
        const auto g = biz.getGroup(tid);
        return g && g->isMember;
    };
    if (isMember(teamId))
        co_return;
    // The load runs detached, so a slow request cannot stretch the wait beyond kJumpWaitMs. Its
    // failure is swallowed here; the waiter then simply runs into its time-out.
    utils::fireAndForget("waitForGroupSync", [&biz, teamId]() -> QCoro::Task<> {
        try {
            co_await biz.loadGroup(teamId);
        } catch (...) {
        }
    });
    // Updates for other teams are ignored, and so is an update of this team that does not yet show
    // the user as a member.
    jump_detail::FirstValue<QString> waiter(
        biz.onGroupUpdated(), [teamId, isMember](const QString &tid) { return tid == teamId && isMember(tid); }, kJumpWaitMs);
    const auto got = co_await waiter;
    if (!got)
        log(QStringLiteral("[ConversationSettings] 等待群信息同步超时，强制跳转到群聊"));
}
