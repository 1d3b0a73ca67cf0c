#pragma once

// The signed-in user's friends for the contacts tab: paged with the server's cursor,
// grouped under their name initials, and searched locally by name and vanity number.

#include "domain/entities/friend_item.h"
#include "presentation/contacts/contact_services.h"
#include "utils/bloc.h"
#include "utils/list_rows.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One row of the grouped friends: a letter header (friendItem empty) or a friend under it.
struct FriendRow {
    QString letter;
    std::optional<FriendItem> friendItem;
    bool operator==(const FriendRow &) const = default;
};
using FriendRows = utils::ListRows<FriendRow>;

struct FriendListState {
    QList<FriendItem> friends;
    // The grouped rows, edited through the list kit; rowUpdate holds the edit that made them.
    FriendRows rows;
    utils::ListUpdate<FriendRow> rowUpdate;
    QHash<QString, QList<FriendItem>> groupedFriends;
    QStringList sectionKeys;
    bool isLoading = false;
    bool isLoadingMore = false;
    bool hasMore = true;
    std::optional<QString> cursor;
    std::optional<QString> error;
    QString searchQuery;
    QList<FriendItem> filteredFriends;
    bool isSearchMode = false;
    bool loaded = false;

    struct Changes {
        std::optional<QList<FriendItem>> friends = {};
        std::optional<utils::ListUpdate<FriendRow>> rows = {};
        std::optional<QHash<QString, QList<FriendItem>>> groupedFriends = {};
        std::optional<QStringList> sectionKeys = {};
        std::optional<bool> isLoading = {};
        std::optional<bool> isLoadingMore = {};
        std::optional<bool> hasMore = {};
        std::optional<QString> cursor = {};
        std::optional<QString> error = {};
        std::optional<QString> searchQuery = {};
        std::optional<QList<FriendItem>> filteredFriends = {};
        std::optional<bool> isSearchMode = {};
        std::optional<bool> loaded = {};
    };
    FriendListState copyWith(const Changes &c, bool clearCursor = false, bool clearError = false) const;

    // Every state counts as a change.
    bool operator==(const FriendListState &) const { return false; }
};

struct LoadFriends {};
struct LoadMoreFriends {};
struct SearchFriends {
    QString text;
};

struct FriendGrouping {
    QHash<QString, QList<FriendItem>> groups;
    QStringList keys;
};

class FriendListBloc : public utils::Bloc<FriendListState> {
public:
    explicit FriendListBloc(ContactServices &services);

    // Keys are the name initials ("#" when empty), "#" last, the others by UTF-16 code units.
    static FriendGrouping groupFriends(const QList<FriendItem> &friends);
    // Friends whose lower-cased display name or decimal vanity number contains the trimmed,
    // lower-cased query; none for an empty query.
    static QList<FriendItem> filterFriends(const QList<FriendItem> &friends, const QString &query);
    // The edit from the shown rows to the rows of a grouping. appended: the grouping only adds
    // friends to the shown ones (a next page), placed by their letters without a comparison.
    static utils::ListUpdate<FriendRow> editRows(const FriendRows &shown, const FriendGrouping &next,
                                                 const QList<FriendItem> &added, bool appended);

protected:
    void onClose() override;

private:
    QCoro::Task<> onLoad();
    QCoro::Task<> onLoadMore();
    QCoro::Task<> onSearch(QString text);
    void ensureUsersOf(const QList<FriendItem> &friends);
    FriendListState withFriends(const QList<FriendItem> &friends, FriendListState::Changes more,
                                const QList<FriendItem> &appended = {}) const;

    ContactServices &m_services;
    utils::Subscription m_friendListChanged;
    // Raised by every first-page load: older first-page and full loads are dropped.
    quint64 m_loadSeq = 0;
    // Raised whenever the list is replaced: next pages asked for before are dropped.
    quint64 m_listGen = 0;
    bool m_fullLoadRunning = false;
};
