#include "presentation/conversations/bloc/conversation_bloc.h"

#include "api/nim/nim_service.h"
#include "service/biz/biz_data_provider.h"

#include <QDebug>
#include <QHash>
#include <QSet>

bool sameModel(const ConversationModel &a, const ConversationModel &b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return *a == *b;
}

ConversationState ConversationState::withTab(ChatType tab, ConversationModel model) const
{
    ConversationState s = *this;
    (tab == ChatType::all ? s.m_all : s.m_ongoing) = std::move(model);
    return s;
}

bool ConversationState::operator==(const ConversationState &o) const
{
    return sameModel(m_all, o.m_all) && sameModel(m_ongoing, o.m_ongoing);
}


ConversationBloc::ConversationBloc(ConversationEnv &env)
    : Bloc(ConversationState{}, QStringLiteral("ConversationBloc")), m_env(env)
{
    on<ConversationSelect>([this](const ConversationSelect &e) -> QCoro::Task<> {
        NimService &nim = *m_env.nim;
        if (!e.conversation) {
            nim.setCurrentConversation(std::nullopt);
            emitState(state().withTab(e.tab, nullptr));
            co_return;
        }
        emitState(state().withTab(e.tab, e.conversation));
        add(LoadTarget{e.tab});
        const QString id = e.conversation->conversationId();
        nim.setCurrentConversation(id);
        if (e.conversation->conversation->unreadCount > 0)
            utils::fireAndForget("ConversationBloc", [&nim, id]() { return nim.clearConversationUnreadCount(id); });
    });
    on<ConversationClear>([this](const ConversationClear &) -> QCoro::Task<> {
        emitState(ConversationState{});
        co_return;
    });
    on<LoadTarget>([this](const LoadTarget &e) { return onLoadTarget(e.tab); });
    on<BizRefresh>([this](const BizRefresh &e) -> QCoro::Task<> {
        onBizRefresh(e.targetId);
        co_return;
    });
    on<NimRefresh>([this](const NimRefresh &e) -> QCoro::Task<> {
        onNimRefresh(e.conversations);
        co_return;
    });

    BizDataProvider &biz = *m_env.biz;
    m_subs += biz.onUserUpdated().listen([this](const QString &accountId) {
        if (anyTab([&](const UnifiedConversation &c) { return c.isP2P() && c.targetId == accountId; }))
            add(BizRefresh{accountId});
    });
    m_subs += biz.onGroupUpdated().listen([this](const QString &teamId) {
        if (anyTab([&](const UnifiedConversation &c) { return c.isTeam() && c.targetId == teamId; }))
            add(BizRefresh{teamId});
    });
    m_subs += biz.onOrderUpdated().listen([this](const QString &conversationId) {
        for (ChatType tab : kChatTypes) {
            const auto sel = selectionFor(tab);
            if (sel && sel->conversationId() == conversationId) {
                add(BizRefresh{sel->targetId});
                return;
            }
        }
    });
    m_subs += m_env.nim->conversationUpdatesStream().listen([this](const ConversationListUpdatedEvent &e) {
        if (e.type != ConversationListUpdatedType::remove) {
            add(NimRefresh{e.conversations});
            return;
        }
        QSet<QString> deleted;
        for (const auto &c : e.conversations)
            deleted.insert(c.conversationId);
        for (ChatType tab : kChatTypes) {
            const auto sel = selectionFor(tab);
            if (sel && deleted.contains(sel->conversationId()))
                add(ConversationSelect{tab, nullptr});
        }
    });
}

ConversationBloc::~ConversationBloc() = default;

void ConversationBloc::onClose()
{
    m_subs.clear();
}

bool ConversationBloc::anyTab(const std::function<bool(const UnifiedConversation &)> &pred) const
{
    for (ChatType tab : kChatTypes) {
        const auto sel = selectionFor(tab);
        if (sel && pred(*sel))
            return true;
    }
    return false;
}

QCoro::Task<> ConversationBloc::onLoadTarget(ChatType tab)
{
    const auto taken = selectionFor(tab);
    if (!taken)
        co_return;
    const QString id = taken->conversationId();
    const QString target = taken->targetId;
    const auto alive = this->alive();
    BizDataProvider *biz = m_env.biz;
    try {
        if (taken->isP2P()) {
            co_await biz->loadUser(target);
            if (!alive)
                co_return;
            const QStringList ids{target};
            utils::fireAndForget("ConversationBloc", [biz, ids]() { return biz->checkFriendStatus(ids); });
            utils::fireAndForget("ConversationBloc", [biz, ids]() { return biz->checkBlockStatus(ids); });
        } else {
            co_await biz->loadGroup(target);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "[ConversationBloc] load target failed:" << e.what();
        co_return;
    }
    if (!alive)
        co_return;
    // Rebuilt from the tab's record now: a record applied meanwhile (unread cleared, pin or
    // mute changed) is not undone by the one taken before the load.
    const auto current = selectionFor(tab);
    if (!current || current->conversationId() != id)
        co_return;
    if (auto rebuilt = UnifiedConversation::fromNIM(current->conversation, *biz))
        emitState(state().withTab(tab, rebuilt));
}

void ConversationBloc::onBizRefresh(const QString &targetId)
{
    ConversationState working = state();
    bool needLoad = false;
    for (ChatType tab : kChatTypes) {
        const auto sel = working.selectionFor(tab);
        if (!sel || sel->targetId != targetId)
            continue;
        auto rebuilt = UnifiedConversation::fromNIM(sel->conversation, *m_env.biz);
        if (!rebuilt)
            needLoad = true;
        else
            working = working.withTab(tab, rebuilt);
    }
    emitState(working);
    if (!needLoad)
        return;
    for (ChatType tab : kChatTypes) {
        const auto sel = selectionFor(tab);
        if (sel && sel->targetId == targetId) {
            add(LoadTarget{tab});
            return;
        }
    }
}

void ConversationBloc::onNimRefresh(const QList<im::Conversation> &conversations)
{
    QHash<QString, const im::Conversation *> index;
    for (const auto &c : conversations)
        index.insert(c.conversationId, &c);
    ConversationState working = state();
    for (ChatType tab : kChatTypes) {
        const auto sel = working.selectionFor(tab);
        if (!sel)
            continue;
        const auto it = index.constFind(sel->conversationId());
        if (it == index.constEnd())
            continue;
        auto record = std::make_shared<const im::Conversation>(**it);
        if (auto rebuilt = UnifiedConversation::fromNIM(record, *m_env.biz))
            working = working.withTab(tab, rebuilt);
    }
    emitState(working);
}
