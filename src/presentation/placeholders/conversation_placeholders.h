#pragma once

// Stand-ins for the conversation subsystem's application-wide state holders and
// the chat page, with the interface the shell uses. Replaced when that subsystem lands.

#include "utils/bloc.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

enum class ChatType { all, ongoing };

// One row of the conversation list as far as the shell reads it.
struct ConversationRow {
    QString conversationId;
    bool isTeam = false;
    QString teamId;
    std::optional<int> unreadCount;
    bool mute = false;
    bool operator==(const ConversationRow &) const = default;
};

struct ConversationListState {
    std::vector<ConversationRow> conversations;
    QSet<QString> activeTids;
    bool operator==(const ConversationListState &) const = default;
};

struct ConversationsListClear {};
// Stand-in only: replaces the rows (demos and tests feed the list with it).
struct ConversationListReplace {
    ConversationListState state;
};

class ConversationListBloc : public utils::Bloc<ConversationListState> {
public:
    ConversationListBloc();
};

// The conversation selected in one chat tab.
struct ConversationSelection {
    QString conversationId;
    std::optional<int> unreadCount;
    bool operator==(const ConversationSelection &) const = default;
};

struct ConversationState {
    std::optional<ConversationSelection> all;
    std::optional<ConversationSelection> ongoing;
    bool operator==(const ConversationState &) const = default;
};

struct ConversationClear {};
// Stand-in only: selects a conversation in a tab.
struct ConversationSelect {
    ChatType type;
    std::optional<ConversationSelection> selection;
};

class ConversationBloc : public utils::Bloc<ConversationState> {
public:
    ConversationBloc();
    std::optional<ConversationSelection> selectionFor(ChatType type) const;
};

struct PersonalState {
    bool isOpen = false;
    bool operator==(const PersonalState &) const = default;
};

// The conversation settings panel's state holder.
class PersonalBloc : public utils::Bloc<PersonalState> {
public:
    PersonalBloc();
    bool isOpen() const { return state().isOpen; }
    void forceClose();
    void open();
};

// The chat page of one tab.
class Chat : public QWidget {
    Q_OBJECT
public:
    explicit Chat(ChatType type, QWidget *parent = nullptr);
    ChatType type() const { return m_type; }

private:
    ChatType m_type;
};
