/*
 * Gives the shell a working conversation list, per-tab selection, settings panel state and chat
 * page without any messaging behind them. Each state holder registers its handlers in its
 * constructor, and a handler answers an event by emitting a complete new state, so callers change
 * state through events and read it back from the holder.
 */
#include "presentation/placeholders/conversation_placeholders.h"

#include "presentation/placeholders/placeholder_log.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

ConversationListBloc::ConversationListBloc() : Bloc(ConversationListState{}, QStringLiteral("ConvListBloc"))
{
    on<ConversationsListClear>([this](const ConversationsListClear &) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("ConversationsListClear"));
        emitState(ConversationListState{});
        co_return;
    });
    on<ConversationListReplace>([this](const ConversationListReplace &e) -> QCoro::Task<> {
        // The given state replaces the old one whole, active ids included; rows are not merged.
        emitState(e.state);
        co_return;
    });
}

ConversationBloc::ConversationBloc() : Bloc(ConversationState{}, QStringLiteral("ConversationBloc"))
{
    on<ConversationClear>([this](const ConversationClear &) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("ConversationClear"));
        emitState(ConversationState{});
        co_return;
    });
    on<ConversationSelect>([this](const ConversationSelect &e) -> QCoro::Task<> {
        // Starts from a copy so that the other tab keeps its selection: with "a" in all and "b" in
        // ongoing, an empty selection for ongoing leaves "a" in place.
        ConversationState s = state();
        (e.type == ChatType::all ? s.all : s.ongoing) = e.selection;
        emitState(s);
        co_return;
    });
}

std::optional<ConversationSelection> ConversationBloc::selectionFor(ChatType type) const
{
    return type == ChatType::all ? state().all : state().ongoing;
}

namespace {
// These event types are local to this file, so other code can open or close the panel only through
// open() and forceClose().
struct PersonalForceClose {};
struct PersonalOpen {};
} // namespace

PersonalBloc::PersonalBloc() : Bloc(PersonalState{}, QStringLiteral("PersonalBloc"))
{
    on<PersonalForceClose>([this](const PersonalForceClose &) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("PersonalBloc.forceClose"));
        emitState(PersonalState{false});
        co_return;
    });
    on<PersonalOpen>([this](const PersonalOpen &) -> QCoro::Task<> {
        emitState(PersonalState{true});
        co_return;
    });
}

void PersonalBloc::forceClose()
{
    add(PersonalForceClose{});
}

void PersonalBloc::open()
{
    add(PersonalOpen{});
}

Chat::Chat(ChatType type, QWidget *parent) : QWidget(parent), m_type(type)
{
    setObjectName(type == ChatType::all ? "chatAll" : "chatOngoing");
    auto *l = new QVBoxLayout(this);
    auto *label = new QLabel(type == ChatType::all ? QStringLiteral("聊天") : QStringLiteral("进行中"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(theme::font(14));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(theme::kGrey)));
    l->addWidget(label);
    // A child widget does not paint its own background by default, so without this the palette
    // colour set below would not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF7, 0xF8, 0xFA));
    setPalette(pal);
}

#include "moc_conversation_placeholders.cpp"
