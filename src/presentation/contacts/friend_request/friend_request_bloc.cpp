#include "presentation/contacts/friend_request/friend_request_bloc.h"

#include "service/biz/biz_data_provider.h"

namespace {

const QString kFallbackFailure = QStringLiteral("操作失败");

} // namespace

FriendRequestState FriendRequestState::copyWith(const Changes &c, bool clearError) const
{
    FriendRequestState s = *this;
    if (c.requests)
        s.requests = *c.requests;
    if (c.isLoading)
        s.isLoading = *c.isLoading;
    if (c.isLoadingMore)
        s.isLoadingMore = *c.isLoadingMore;
    if (c.unreadCount)
        s.unreadCount = *c.unreadCount;
    if (c.currentPage)
        s.currentPage = *c.currentPage;
    if (c.hasMore)
        s.hasMore = *c.hasMore;
    if (c.error)
        s.error = c.error;
    if (clearError)
        s.error.reset();
    return s;
}

FriendRequestBloc::FriendRequestBloc(ContactServices &services)
    : Bloc(FriendRequestState{}, QStringLiteral("FriendRequestBloc")), m_services(services)
{
    on<LoadFriendRequests>([this](const LoadFriendRequests &) { return onLoad(); });
    on<LoadMoreRequests>([this](const LoadMoreRequests &) { return onLoadMore(); });
    on<AcceptRequest>([this](const AcceptRequest &e) { return onAccept(e.id); });
    on<DeleteRequest>([this](const DeleteRequest &e) { return onDelete(e.id); });
    on<RefreshUnreadCount>([this](const RefreshUnreadCount &) { return onRefreshUnread(); });
    on<MarkRequestsSeen>([this](const MarkRequestsSeen &) -> QCoro::Task<> {
        emitState(state().copyWith({.unreadCount = 0}));
        if (m_services.biz)
            m_services.biz->markFriendRequestsSeen();
        co_return;
    });
    on<UnreadCountFromStream>([this](const UnreadCountFromStream &e) -> QCoro::Task<> {
        emitState(state().copyWith({.unreadCount = e.count}));
        co_return;
    });
    if (m_services.biz) {
        m_unreadSub = m_services.biz->onFriendRequestUnreadUpdated().listen([this](const int &n) {
            add(UnreadCountFromStream{n});
            if (n > 0)
                add(LoadFriendRequests{});
        });
    }
}

void FriendRequestBloc::onClose()
{
    m_unreadSub.cancel();
}

void FriendRequestBloc::ensureUsersOf(const QList<FriendRequestItem> &items)
{
    if (!m_services.biz)
        return;
    QStringList ids;
    for (const FriendRequestItem &r : items) {
        const auto &party = r.displayUser();
        if (party && !party->accid.isEmpty())
            ids << party->accid;
    }
    if (!ids.isEmpty())
        m_services.biz->ensureUsers(ids);
}

void FriendRequestBloc::failAction(const Failure &failure)
{
    FriendRequestState s = state();
    s.actionError = failure.message.isEmpty() ? kFallbackFailure : failure.message;
    ++s.actionFailures;
    emitState(s);
}

QCoro::Task<> FriendRequestBloc::onLoad()
{
    const quint64 seq = ++m_loadSeq;
    emitState(state().copyWith({.isLoading = true, .isLoadingMore = false}, true));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.getFriendRequests(1);
    if (!alive || seq != m_loadSeq)
        co_return;
    if (result.isFailure()) {
        emitState(state().copyWith({.isLoading = false, .error = result.failure().message}));
        co_return;
    }
    const QList<FriendRequestItem> items = result.takeData().items;
    emitState(state().copyWith(
        {.requests = items, .isLoading = false, .currentPage = 1, .hasMore = items.size() >= kPageSize}));
    ensureUsersOf(items);
}

QCoro::Task<> FriendRequestBloc::onLoadMore()
{
    if (state().isLoadingMore || !state().hasMore)
        co_return;
    const quint64 seq = m_loadSeq;
    const int page = state().currentPage + 1;
    emitState(state().copyWith({.isLoadingMore = true}));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.getFriendRequests(page);
    if (!alive || seq != m_loadSeq)
        co_return;
    if (result.isFailure()) {
        emitState(state().copyWith({.isLoadingMore = false}));
        co_return;
    }
    const QList<FriendRequestItem> items = result.takeData().items;
    emitState(state().copyWith({.requests = state().requests + items,
                                .isLoadingMore = false,
                                .currentPage = page,
                                .hasMore = items.size() >= kPageSize}));
    ensureUsersOf(items);
}

QCoro::Task<> FriendRequestBloc::onAccept(qint64 id)
{
    const auto alive = this->alive();
    auto result = co_await m_services.backend.handleFriendRequest(id);
    if (!alive)
        co_return;
    if (result.isFailure()) {
        failAction(result.failure());
        co_return;
    }
    add(LoadFriendRequests{});
    if (m_services.biz)
        m_services.biz->notifyFriendListChanged();
}

QCoro::Task<> FriendRequestBloc::onDelete(qint64 id)
{
    const auto alive = this->alive();
    auto result = co_await m_services.backend.deleteFriendRequest(id);
    if (!alive)
        co_return;
    if (result.isFailure()) {
        failAction(result.failure());
        co_return;
    }
    QList<FriendRequestItem> rest;
    for (const FriendRequestItem &r : state().requests) {
        if (r.id != id)
            rest << r;
    }
    emitState(state().copyWith({.requests = rest}));
}

QCoro::Task<> FriendRequestBloc::onRefreshUnread()
{
    const auto alive = this->alive();
    auto result = co_await m_services.backend.getUnreadRequestCount();
    if (!alive || result.isFailure())
        co_return;
    emitState(state().copyWith({.unreadCount = result.data()}));
}
