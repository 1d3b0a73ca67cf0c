#pragma once

// The contacts tab: the contact list in a column the user can widen by dragging, and on
// the right what the selected section asks for (a friend's profile, the friend requests,
// the merchant team, the groups, or a hint).

#include "presentation/contacts/contact_bloc.h"
#include "utils/stream.h"

#include <QWidget>

#include <memory>

class HomeTabBloc;
class FriendListBloc;
class FriendRequestBloc;
class TeamMemberBloc;
class GroupListBloc;
class ContactListView;
class FriendProfileView;
struct ContactServices;
struct FriendItem;

namespace contact_ui {
class Hint;
}

class ContactPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinListWidth = 240;
    static constexpr int kRightReserve = 450;
    static constexpr int kHandleWidth = 8;

    // The services are the graph's and outlive the page.
    ContactPage(ContactServices &services, ContactBloc &contactBloc, HomeTabBloc &homeTab, QWidget *parent = nullptr);
    ~ContactPage() override;

    // The width a drag gives: the start width plus the travel, within [240, page width − 450];
    // unchanged when that range is empty.
    static int dragWidth(int startWidth, int travel, int pageWidth, int currentWidth);
    // me + "|1|" + friend
    static QString p2pConversationId(const QString &ownAccid, const QString &friendAccid);

    enum class Pane { hint, friendDetail, requests, team, groups };
    Pane pane() const { return m_pane; }
    QString hintText() const;
    QWidget *rightPane() const { return m_right; }
    int listWidth() const;

    FriendListBloc &friendListBloc() { return *m_friendListBloc; }
    FriendRequestBloc &friendRequestBloc() { return *m_friendRequestBloc; }
    TeamMemberBloc &teamMemberBloc() { return *m_teamMemberBloc; }
    GroupListBloc &groupListBloc() { return *m_groupListBloc; }
    ContactListView *contactList() const { return m_list; }

    // The drag handle's steps (tests drive them with global x positions).
    void beginDrag(int globalX);
    void dragTo(int globalX);

    void openP2pConversation(const FriendItem &friendItem);

private:
    void updateRightPane();
    void showPane(Pane pane, QWidget *widget);

    ContactServices &m_services;
    ContactBloc &m_contactBloc;
    std::unique_ptr<FriendRequestBloc> m_friendRequestBloc;
    std::unique_ptr<FriendListBloc> m_friendListBloc;
    std::unique_ptr<TeamMemberBloc> m_teamMemberBloc;
    std::unique_ptr<GroupListBloc> m_groupListBloc;
    utils::Subscription m_authStatusSub;
    utils::SubscriptionBag m_subs;
    utils::ReplaySubject<int> m_width{kMinListWidth};
    int m_dragStartX = 0;
    int m_dragStartWidth = 0;
    bool m_merchant = false;
    Pane m_pane = Pane::hint;

    QWidget *m_left;
    ContactListView *m_list;
    QWidget *m_handle;
    QWidget *m_rightHost;
    QWidget *m_right = nullptr;
    FriendProfileView *m_profile = nullptr;
    contact_ui::Hint *m_hint = nullptr;
};
