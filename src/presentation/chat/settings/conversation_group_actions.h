#pragma once

// What a member or manager does from the group form of the conversation settings panel:
// open a member's profile, add members, mute everyone, leave or dismiss the group. Part of
// the panel it is given, which outlives it.

#include "presentation/conversations/bloc/conversation_bloc.h"

#include <QString>

#include <qcoro/qcorotask.h>

class ConversationSettings;

class ConversationGroupActions {
public:
    explicit ConversationGroupActions(ConversationSettings &panel) : m_panel(panel) {}
    ConversationGroupActions(const ConversationGroupActions &) = delete;
    ConversationGroupActions &operator=(const ConversationGroupActions &) = delete;

    QCoro::Task<> changeMuteAll(bool value);
    QCoro::Task<> leaveGroup();
    QCoro::Task<> dismissGroup();
    QCoro::Task<> openMember(QString accountId);
    QCoro::Task<> addGroupMembers();

    // Whether leaving or dismissing is refused for the order the conversation carries.
    static bool hasActiveOrder(const ConversationModel &selection);

private:
    ConversationSettings &m_panel;
};
