#pragma once

// The signed-in user's order-hall groups, one page of 30 at a time.

#include "domain/entities/group_profile_data.h"
#include "presentation/contacts/contact_services.h"
#include "utils/bloc.h"

#include <QList>
#include <QString>

#include <optional>

struct GroupListState {
    bool isLoading = false;
    bool isLoadingMore = false;
    QList<GroupProfileData> groups = {};
    bool hasMore = true;
    std::optional<QString> error = {};

    struct Changes {
        std::optional<bool> isLoading = {};
        std::optional<bool> isLoadingMore = {};
        std::optional<QList<GroupProfileData>> groups = {};
        std::optional<bool> hasMore = {};
        std::optional<QString> error = {};
    };
    // An omitted error clears it.
    GroupListState copyWith(const Changes &c) const;

    // Every state counts as a change.
    bool operator==(const GroupListState &) const { return false; }
};

struct LoadGroups {};
struct LoadMoreGroups {};
struct RefreshGroups {};

class GroupListBloc : public utils::Bloc<GroupListState> {
public:
    static constexpr int kPageSize = 30;

    explicit GroupListBloc(ContactServices &services);

    // The decoded groups of a page; a malformed entry ends the page with an error.
    static Result<QList<GroupProfileData>> decodePage(const Result<QJsonArray> &page);

private:
    QCoro::Task<> onLoad(bool refresh);
    QCoro::Task<> onLoadMore();

    ContactServices &m_services;
    // Raised by every first-page load or refresh; older first pages and next pages are dropped.
    quint64 m_loadSeq = 0;
};
