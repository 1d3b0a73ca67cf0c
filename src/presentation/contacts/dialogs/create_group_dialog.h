/*
 * Keeps the picker's state in plain members (loaded friends, picked ids, search text, group type
 * and two progress flags) apart from the widgets and item models that display it. The public
 * setters and const getters let a caller drive and inspect the dialog without going through its
 * widgets. Loading and creating are coroutines, so they can suspend while the dialog stays open.
 */
#pragma once

// "发起群聊": picks 2 to 200 friends (an administrator also picks the group type) and
// creates the group; closes with the new team id.

#include "domain/entities/friend_item.h"
#include "ui/base_dialog.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

class QLineEdit;
class QListView;
class QStandardItemModel;
class QLabel;
class QStackedLayout;
struct ContactServices;

class BusyButton;

class CreateGroupDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kBodyHeight = 420;
    static constexpr int kMinFriends = 2;
    static constexpr int kMaxFriends = 200;
    static constexpr int kNameLimit = 20;

    CreateGroupDialog(ContactServices &services, std::optional<QString> preselectedAccid, QWidget *parent);

    // The new team id (possibly empty) after a creation; none when the user closed it.
    static QCoro::Task<std::optional<QString>> present(ContactServices &services, QWidget *context, std::optional<QString> preselectedAccid);

    // The first three display names joined with "、", cut to 20 characters and "...".
    static QString groupName(const QStringList &displayNames);

    void setQuery(const QString &text);
    void toggleFriend(const QString &accid);
    void setGroupType(int type);
    void create();

    bool isLoading() const { return m_loading; }
    bool isCreating() const { return m_creating; }
    const QStringList &selection() const { return m_selection; }
    QList<FriendItem> filteredFriends() const;
    QList<FriendItem> selectedFriends() const;
    int groupType() const { return m_groupType; }
    bool canChooseType() const;
    bool canCreate() const;
    QString emptyText() const;
    QString selectedCaption() const;
    QListView *friendList() const { return m_list; }
    QListView *chipList() const { return m_chips; }

private:
    QCoro::Task<> loadFriends();
    // Parameters are taken by value because a coroutine copies them into its frame; references
    // could dangle once it suspends.
    QCoro::Task<> runCreate(QString name, int type, QStringList accids);
    void rebuildList();
    void rebuildSelection();

    // Held by reference, so the services must outlive the dialog.
    ContactServices &m_services;
    std::optional<QString> m_preselected;
    // Shared ownership lets another holder read the result after the dialog itself has been
    // deleted.
    std::shared_ptr<std::optional<QString>> m_outcome = std::make_shared<std::optional<QString>>();
    QList<FriendItem> m_friends;
    QStringList m_selection;
    // True from construction, so an empty m_friends at that point does not yet mean that there are
    // no friends.
    bool m_loading = true;
    bool m_creating = false;
    QString m_query;
    int m_groupType = 1;

    QStackedLayout *m_stack;
    QLineEdit *m_search;
    QListView *m_list;
    QStandardItemModel *m_listModel;
    QLabel *m_listEmpty;
    QLabel *m_caption;
    QListView *m_chips;
    QStandardItemModel *m_chipModel;
    QLabel *m_chipsEmpty;
    QWidget *m_typeBox;
    QList<QWidget *> m_typeOptions;
    BusyButton *m_done;
};
