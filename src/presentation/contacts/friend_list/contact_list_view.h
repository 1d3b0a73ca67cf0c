#pragma once

// The left pane of the contacts tab: the search box, the "新的朋友", "群聊" and (for
// merchants) "团队成员" rows, and the collapsible "联系人" list of friends under letter
// headers; while a search is active, the matching friends instead.

#include "domain/entities/friend_item.h"
#include "presentation/contacts/contact_bloc.h"
#include "utils/list_rows.h"
#include "utils/row_list_model.h"
#include "utils/stream.h"

#include <QWidget>

class FriendListBloc;
class FriendRequestBloc;
struct FriendListState;
struct ContactServices;
class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;

struct ContactRow {
    enum class Kind { section, contactsHeader, letter, friendRow, loading, error };
    Kind kind = Kind::friendRow;
    ContactSection section = ContactSection::none;
    QString text;
    int count = 0;
    bool expanded = true;
    FriendItem friendItem;

    bool operator==(const ContactRow &) const = default;
};

class ContactListModel : public RowListModel<ContactRow> {
public:
    using RowListModel::RowListModel;

protected:
    QVariant dataFor(const ContactRow &row, int role) const override;
};

class ContactListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLoadMoreLeadPx = 100;

    ContactListView(ContactServices &services, ContactBloc &contactBloc, FriendListBloc &friends,
                    FriendRequestBloc &requests, QWidget *parent = nullptr);
    ~ContactListView() override;

    // "99+" from 100 on, nothing for 0.
    static QString badgeText(int count);

    QLineEdit *searchBox() const { return m_search; }
    QListView *listView() const { return m_list; }
    QListView *resultView() const { return m_results; }
    const ContactListModel &model() const { return *m_model; }
    const ContactListModel &resultModel() const { return *m_resultModel; }
    bool showsSearchResults() const;
    bool showsNoResults() const;
    bool isExpanded() const { return m_expanded; }
    int unreadCount() const { return m_unread; }
    bool isMerchant() const { return m_merchant; }
    const ContactState &contactState() const { return m_contactState; }

    // What a tap on a row does (tests call it directly).
    void activate(const ContactRow &row);
    void clearSearch();

private:
    void onFriendState(const FriendListState &state);
    void refreshRows();
    // What shows under the "联系人" header.
    enum class Tail { none, loading, error, friends };
    void onScroll();

    ContactServices &m_services;
    ContactBloc &m_contactBloc;
    FriendListBloc &m_friends;
    FriendRequestBloc &m_requests;
    ContactState m_contactState;
    bool m_expanded = true;
    bool m_merchant = false;
    int m_unread = 0;
    bool m_searchMode = false;
    // The rows above the friends, what follows them, and the friend rows' revision shown.
    int m_topCount = 0;
    Tail m_tail = Tail::none;
    quint64 m_friendRevision = 0;
    utils::SubscriptionBag m_subs;

    QLineEdit *m_search;
    QStackedLayout *m_bodies;
    QListView *m_list;
    ContactListModel *m_model;
    QWidget *m_resultsPage;
    QStackedLayout *m_resultStack;
    QListView *m_results;
    ContactListModel *m_resultModel;
    QLabel *m_noResults;
};
