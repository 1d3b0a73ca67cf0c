#pragma once

// The conversation selected in each chat tab, kept current while the cached user, group,
// order summary and IM record change; tells the IM layer which conversation is open.

#include "presentation/conversations/bloc/chat_type.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "service/biz/unified_conversation.h"
#include "utils/bloc.h"
#include "utils/stream.h"

#include <QList>

#include <memory>
#include <optional>

using ConversationModel = std::shared_ptr<const UnifiedConversation>;

class ConversationState {
public:
    ConversationModel selectionFor(ChatType tab) const { return tab == ChatType::all ? m_all : m_ongoing; }
    ConversationState withTab(ChatType tab, ConversationModel model) const;

    bool operator==(const ConversationState &o) const;
    bool operator!=(const ConversationState &o) const { return !(*this == o); }

private:
    ConversationModel m_all;
    ConversationModel m_ongoing;
};

// Equal models (or both none).
bool sameModel(const ConversationModel &a, const ConversationModel &b);

struct ConversationSelect {
    ChatType tab = ChatType::all;
    ConversationModel conversation; // none deselects
};
struct ConversationClear {};

class ConversationBloc : public utils::Bloc<ConversationState> {
public:
    explicit ConversationBloc(ConversationEnv &env);
    ~ConversationBloc() override;

    ConversationModel selectionFor(ChatType tab) const { return state().selectionFor(tab); }

protected:
    void onClose() override;

private:
    struct LoadTarget {
        ChatType tab;
    };
    struct BizRefresh {
        QString targetId;
    };
    struct NimRefresh {
        QList<im::Conversation> conversations;
    };

    QCoro::Task<> onLoadTarget(ChatType tab);
    void onBizRefresh(const QString &targetId);
    void onNimRefresh(const QList<im::Conversation> &conversations);
    bool anyTab(const std::function<bool(const UnifiedConversation &)> &pred) const;

    ConversationEnv &m_env;
    utils::SubscriptionBag m_subs;
};
