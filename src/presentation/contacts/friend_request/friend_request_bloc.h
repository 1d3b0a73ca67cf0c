#pragma once

// The friend requests the user received and sent, 20 to a page, and the unread count
// that the business data cache pushes (each count above 0 reloads the first page).

#include "domain/entities/friend_request_item.h"
#include "presentation/contacts/contact_services.h"
#include "utils/bloc.h"

#include <QList>
#include <QString>

#include <optional>

struct FriendRequestState {
    QList<FriendRequestItem> requests;
    bool isLoading = false;
    bool isLoadingMore = false;
    int unreadCount = 0;
    int currentPage = 1;
    bool hasMore = true;
    std::optional<QString> error;
    // The last failed accept or delete, and how many have failed so far (the page shows
    // a notice for each new failure).
    std::optional<QString> actionError;
    int actionFailures = 0;

    struct Changes {
        std::optional<QList<FriendRequestItem>> requests = {};
        std::optional<bool> isLoading = {};
        std::optional<bool> isLoadingMore = {};
        std::optional<int> unreadCount = {};
        std::optional<int> currentPage = {};
        std::optional<bool> hasMore = {};
        std::optional<QString> error = {};
    };
    FriendRequestState copyWith(const Changes &c, bool clearError = false) const;

    // Every state counts as a change.
    bool operator==(const FriendRequestState &) const { return false; }
};

struct LoadFriendRequests {};
struct LoadMoreRequests {};
struct AcceptRequest {
    qint64 id = 0;
};
struct DeleteRequest {
    qint64 id = 0;
};
struct RefreshUnreadCount {};
struct MarkRequestsSeen {};

class FriendRequestBloc : public utils::Bloc<FriendRequestState> {
public:
    static constexpr int kPageSize = 20;

    explicit FriendRequestBloc(ContactServices &services);

protected:
    void onClose() override;

private:
    struct UnreadCountFromStream {
        int count = 0;
    };

    QCoro::Task<> onLoad();
    QCoro::Task<> onLoadMore();
    QCoro::Task<> onAccept(qint64 id);
    QCoro::Task<> onDelete(qint64 id);
    QCoro::Task<> onRefreshUnread();
    void ensureUsersOf(const QList<FriendRequestItem> &items);
    void failAction(const Failure &failure);

    ContactServices &m_services;
    utils::Subscription m_unreadSub;
    // Raised by every first-page load; older first pages and next pages are dropped.
    quint64 m_loadSeq = 0;
};
