#include "presentation/contacts/group_list/group_list_bloc.h"

#include <QDebug>

#include <exception>

GroupListState GroupListState::copyWith(const Changes &c) const
{
    GroupListState s = *this;
    if (c.isLoading)
        s.isLoading = *c.isLoading;
    if (c.isLoadingMore)
        s.isLoadingMore = *c.isLoadingMore;
    if (c.groups)
        s.groups = *c.groups;
    if (c.hasMore)
        s.hasMore = *c.hasMore;
    s.error = c.error;
    return s;
}

GroupListBloc::GroupListBloc(ContactServices &services)
    : Bloc(GroupListState{}, QStringLiteral("GroupListBloc")), m_services(services)
{
    on<LoadGroups>([this](const LoadGroups &) { return onLoad(false); });
    on<LoadMoreGroups>([this](const LoadMoreGroups &) { return onLoadMore(); });
    on<RefreshGroups>([this](const RefreshGroups &) { return onLoad(true); });
}

Result<QList<GroupProfileData>> GroupListBloc::decodePage(const Result<QJsonArray> &page)
{
    if (page.isFailure())
        return page.castFailure<QList<GroupProfileData>>();
    QList<GroupProfileData> out;
    try {
        for (const QJsonValue &v : page.data())
            out << GroupProfileData::fromJson(v);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[GroupListBloc] bad group record:" << e.what();
        return Result<QList<GroupProfileData>>::failure(QString::fromUtf8(e.what()));
    }
    return Result<QList<GroupProfileData>>::success(out);
}

QCoro::Task<> GroupListBloc::onLoad(bool refresh)
{
    const quint64 seq = ++m_loadSeq;
    if (refresh)
        emitState(GroupListState{.isLoading = true});
    else
        emitState(state().copyWith({.isLoading = true, .isLoadingMore = false}));
    const auto alive = this->alive();
    auto raw = co_await m_services.backend.getGroupList(0);
    if (!alive || seq != m_loadSeq)
        co_return;
    const auto page = decodePage(raw);
    if (page.isFailure()) {
        if (refresh)
            emitState(GroupListState{.error = page.failure().message});
        else
            emitState(state().copyWith({.isLoading = false, .error = page.failure().message}));
        co_return;
    }
    const QList<GroupProfileData> groups = page.data();
    if (refresh)
        emitState(GroupListState{.groups = groups, .hasMore = groups.size() >= kPageSize});
    else
        emitState(state().copyWith({.isLoading = false, .groups = groups, .hasMore = groups.size() >= kPageSize}));
}

QCoro::Task<> GroupListBloc::onLoadMore()
{
    if (state().isLoadingMore || !state().hasMore)
        co_return;
    const quint64 seq = m_loadSeq;
    emitState(state().copyWith({.isLoadingMore = true, .hasMore = state().hasMore}));
    const auto alive = this->alive();
    auto raw = co_await m_services.backend.getGroupList(int(state().groups.size()));
    if (!alive || seq != m_loadSeq)
        co_return;
    const auto page = decodePage(raw);
    if (page.isFailure()) {
        emitState(state().copyWith({.isLoadingMore = false, .error = page.failure().message}));
        co_return;
    }
    emitState(state().copyWith({.isLoadingMore = false,
                                .groups = state().groups + page.data(),
                                .hasMore = int(page.data().size()) >= kPageSize}));
}
