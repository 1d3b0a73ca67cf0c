// The composer under the message list: follows its tab's selection and hands what the user
// sends to the history state holder.

#include "presentation/chat/detail/chat_detail_slots.h"

#include "presentation/chat/bloc/conversation_bloc.h"
#include "presentation/chat/detail/chat_input_bar.h"
#include "presentation/pexo_app_blocs.h"
#include "utils/stream.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {

class ChatInputBarSlot : public QWidget {
public:
    ChatInputBarSlot(ChatType tab, PexoAppBlocs &blocs, QWidget *parent)
        : QWidget(parent)
        , m_tab(tab)
        , m_bar(new ChatInputBar(tab, ComposerServices::defaults(), this))
    {
        setObjectName(QStringLiteral("chatInputBarSlot"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_bar);
        QPointer<ChatInputBarSlot> self(this);
        m_subs += blocs.conversation().stream().listen([self](const ConversationState &s) {
            if (self)
                self->follow(s.selectionFor(self->m_tab));
        });
        follow(blocs.conversation().selectionFor(tab));
    }

private:
    void follow(const ConversationModel &selection)
    {
        // A new view model of the same conversation still goes in: the bar reads its
        // mute and member flags from it.
        if (selection == m_shown)
            return;
        m_shown = selection;
        m_bar->setConversation(selection);
    }

    ChatType m_tab;
    ChatInputBar *m_bar;
    ConversationModel m_shown;
    utils::SubscriptionBag m_subs;
};

} // namespace

QWidget *createChatInputBar(ChatType tab, PexoAppBlocs &blocs, QWidget *parent)
{
    return new ChatInputBarSlot(tab, blocs, parent);
}
