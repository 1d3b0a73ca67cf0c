#pragma once

// The selected home tab and one unread count per tab. Other parts switch tabs
// by sending HomeTabSelectEvent.

#include "utils/bloc.h"

#include <map>

enum class HomeTabType { chat = 0, contact = 1, ongoing = 2 };

struct HomeTabState {
    HomeTabType currentTab = HomeTabType::chat;
    std::map<HomeTabType, int> unreadCounts;

    int unreadFor(HomeTabType tab) const
    {
        auto it = unreadCounts.find(tab);
        return it == unreadCounts.end() ? 0 : it->second;
    }
    bool operator==(const HomeTabState &) const = default;
};

struct HomeTabSelectEvent {
    HomeTabType tab;
    bool operator==(const HomeTabSelectEvent &) const = default;
};

struct HomeTabUpdateUnreadEvent {
    HomeTabType tab;
    int count;
    bool operator==(const HomeTabUpdateUnreadEvent &) const = default;
};

class HomeTabBloc : public utils::Bloc<HomeTabState> {
public:
    HomeTabBloc() : Bloc(HomeTabState{}, QStringLiteral("HomeTabBloc"))
    {
        on<HomeTabSelectEvent>([this](const HomeTabSelectEvent &e) -> QCoro::Task<> {
            emitState(HomeTabState{e.tab, state().unreadCounts});
            co_return;
        });
        on<HomeTabUpdateUnreadEvent>([this](const HomeTabUpdateUnreadEvent &e) -> QCoro::Task<> {
            auto counts = state().unreadCounts;
            counts[e.tab] = e.count;
            emitState(HomeTabState{state().currentTab, std::move(counts)});
            co_return;
        });
    }
};
