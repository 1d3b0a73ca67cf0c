// The composer under the message list: follows its tab's selection and the history's quote,
// and hands what the user sends to the history state holder.

#include "presentation/chat/chat_detail_slots.h"

#include "presentation/app_features.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/chat/chat_detail.h"
#include "presentation/chat/composer/chat_input_bar.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/pexo_app_blocs.h"
#include "ui/layer_stack.h"
#include "utils/lifetime.h"
#include "utils/stream.h"

#include <QVBoxLayout>

namespace {

std::shared_ptr<ComposerServices> servicesWith(const PexoAppBlocs &blocs, MediaLoader *media)
{
    auto services = blocs.features() ? blocs.features()->composer() : std::make_shared<ComposerServices>();
    services->media = media;
    return services;
}

class ChatInputBarSlot : public QWidget {
public:
    ChatInputBarSlot(ChatType tab, PexoAppBlocs &blocs, MediaLoader *media, QWidget *parent)
        : QWidget(parent)
        , m_tab(tab)
        , m_bar(new ChatInputBar(tab, servicesWith(blocs, media), this))
    {
        setObjectName(QStringLiteral("chatInputBarSlot"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_bar);
        // The chat gives its typing back here (the chat's focus home is this slot), to the
        // field; not as a focus proxy, which Tab would stop on before the toolbar's buttons.
        ui::LayerStack::setFocusHome(this, m_bar->field());
        m_subs += blocs.conversation().stream().listen(
            utils::guarded(utils::guard(this), [this](const ConversationState &s) { follow(s.selectionFor(m_tab)); }));
        follow(blocs.conversation().selectionFor(tab));

        // What the user sends goes to the history, which shows it at once and sends it.
        // The holders live for the whole run, longer than any page.
        HistoryBloc *history = &blocs.history();
        connect(m_bar, &ChatInputBar::sendMessageRequested, this,
                [history](ChatType type, const QString &text, const QList<MentionInfo> &mentions) {
                    std::vector<HistoryMention> listed;
                    listed.reserve(std::size_t(mentions.size()));
                    for (const MentionInfo &m : mentions)
                        listed.push_back(HistoryMention{m.accid, m.displayName});
                    history->add(HistorySendMessage{type, text, std::move(listed)});
                });
        connect(m_bar, &ChatInputBar::sendQuoteRequested, this,
                [history](ChatType type, const QString &text, const im::Message &quoted) {
                    history->add(HistorySendQuoteMessage{type, text, std::make_shared<const im::Message>(quoted)});
                });
        connect(m_bar, &ChatInputBar::clearQuoteRequested, this, [history] { history->add(HistorySetQuote{nullptr}); });
        m_subs += history->stream().listen(
            utils::guarded(utils::guard(this), [this](const HistoryState &s) { showQuote(s.quote); }));
        showQuote(history->state().quote);

        // An order made from the composer goes to the page's order state holder.
        connect(m_bar, &ChatInputBar::orderCreated, this, [this](const OrderDetail &order) {
            for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
                if (auto *page = qobject_cast<ChatDetail *>(w)) {
                    page->orderSlot().setOrder(order);
                    return;
                }
            }
        });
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

    void showQuote(const MessagePtr &quote)
    {
        if (quote == m_quote)
            return;
        m_quote = quote;
        m_bar->setQuote(quote ? std::optional<im::Message>(*quote) : std::nullopt);
    }

    ChatType m_tab;
    ChatInputBar *m_bar;
    MessagePtr m_quote;
    ConversationModel m_shown;
    utils::SubscriptionBag m_subs;
};

} // namespace

QWidget *createChatInputBar(ChatType tab, PexoAppBlocs &blocs, MediaLoader *media, QWidget *parent)
{
    return new ChatInputBarSlot(tab, blocs, media, parent);
}
