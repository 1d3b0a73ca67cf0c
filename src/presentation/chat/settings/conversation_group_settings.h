#pragma once

// The group form of the conversation settings panel: the member grid with its paging and
// the changes it follows, and the group's info and switches; what a member or manager does
// from it is ConversationGroupActions'. Lives as long as the panel that owns it, across the panel's rebuilds, so the
// loaded members stay while the panel shows other conversations.

#include "presentation/chat/settings/conversation_group_actions.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "utils/stream.h"

#include <im_types.h>

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ConversationSettings;
class QVBoxLayout;
class QWidget;

class ConversationGroupSettings : public QObject {
public:
    explicit ConversationGroupSettings(ConversationSettings &panel);
    ~ConversationGroupSettings() override;

    // Fills the panel's column for a group the user is a member of.
    void build(QVBoxLayout *col, const TeamConversation &c);
    // The panel dropped its content: the grid went with it.
    void detach();
    // The panel opened on a group: loads its members unless they are there, and follows them.
    void panelOpened(const QString &tid);
    // The panel closed: stops following member changes.
    void panelClosed() { cancelMemberChangeSubs(); }

    // Member grid state.
    const QList<im::TeamMember> &members() const { return m_members; }
    int visibleMemberCount() const { return m_visibleMemberCount; }
    bool hasMoreMembers() const { return m_hasMoreMembers; }
    bool isLoadingMembers() const { return m_isLoadingMembers; }
    bool membersLoaded() const { return m_membersLoaded; }
    const std::optional<QString> &memberTid() const { return m_memberTid; }
    int shownMemberTiles() const;
    bool followsMemberChanges() const { return m_memberChangeSubs.size() > 0; }

    // What a member or manager does from the section.
    ConversationGroupActions &actions() { return m_actions; }

    // Paging of the member grid (its buttons call these; tests too).
    QCoro::Task<> loadMoreMembers();
    void collapseMembers();

    // Rank of a member in the grid: owner 0, managers 1, the signed-in user 2, others 3.
    static int memberRank(const im::TeamMember &m, const QString &ownAccountId);
    static void sortMembers(QList<im::TeamMember> &members, const QString &ownAccountId);

private:
    QWidget *buildMemberGrid(const TeamConversation &c);
    void refreshMemberGrid();
    // Loads a page; the number of members it added, or -1 when it failed.
    QCoro::Task<int> loadNimMembers(QString tid, bool reset);
    QCoro::Task<> ensureManagersInList(QString tid);
    QCoro::Task<> ensureSelfInList(QString tid);
    void publishMembers();
    void listenMemberChanges(const QString &tid);
    void cancelMemberChangeSubs();
    void listenUserUpdates();

    ConversationSettings &m_panel;
    ConversationGroupActions m_actions;
    QWidget *m_grid = nullptr;
    QVBoxLayout *m_gridHolder = nullptr;

    QList<im::TeamMember> m_members;
    bool m_isLoadingMembers = false;
    bool m_hasMoreMembers = false;
    int m_visibleMemberCount;
    bool m_membersLoaded = false;
    std::optional<QString> m_memberTid;
    std::optional<QString> m_nextToken;
    utils::SubscriptionBag m_memberChangeSubs;
    utils::Subscription m_userUpdateSub;
};
