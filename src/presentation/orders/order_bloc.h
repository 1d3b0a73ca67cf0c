#pragma once

// The order state holder of one chat page: holds at most one order, loads it from the
// business data cache and the backend, runs the header's actions and writes every order
// it receives back into the cache. Loads, refreshes, sets and clears make every answer
// still outstanding stale; actions do not make each other stale. A stale answer never
// replaces the order, but an action's notice is shown all the same.

#include "domain/entities/order_detail.h"
#include "utils/bloc.h"
#include "utils/stream.h"
#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

struct OrderState {
    std::optional<OrderDetail> order;
    bool isLoading = false;
    bool isActing = false;
    std::optional<QString> error;
    std::optional<QString> success;

    struct Changes {
        std::optional<OrderDetail> order;
        std::optional<bool> isLoading;
        std::optional<bool> isActing;
        std::optional<QString> error;
        std::optional<QString> success;
        bool clearError = false;
        bool clearSuccess = false;
        bool clearOrder = false;
    };
    // A field not given keeps its value; a clear flag wins over a value for its field.
    OrderState copyWith(const Changes &c) const;

    bool operator==(const OrderState &) const = default;
};

struct LoadOrder {
    QString orderNo;
    bool operator==(const LoadOrder &) const = default;
};
struct RefreshOrder {
    bool operator==(const RefreshOrder &) const = default;
};
struct SetOrder {
    OrderDetail order;
    bool operator==(const SetOrder &) const = default;
};
struct ClearOrder {
    bool operator==(const ClearOrder &) const = default;
};
struct CancelOrder {
    bool operator==(const CancelOrder &) const = default;
};
struct ConfirmModification {
    bool accept = true;
    bool operator==(const ConfirmModification &) const = default;
};
struct RequestAcceptance {
    bool operator==(const RequestAcceptance &) const = default;
};
struct HandleAcceptance {
    bool accept = true;
    bool operator==(const HandleAcceptance &) const = default;
};
struct SubmitRating {
    int stars = 4;
    bool operator==(const SubmitRating &) const = default;
};

// What the holder needs of the backend and the cache (the application graph fills it).
struct OrderBlocPorts {
    std::function<QCoro::Task<Result<OrderDetail>>(QString)> getOrderByNo;
    std::function<QCoro::Task<Result<OrderDetail>>(QString)> cancelOrder;
    std::function<QCoro::Task<Result<std::optional<OrderDetail>>>(QString, bool)> confirmModification;
    std::function<QCoro::Task<Result<OrderDetail>>(QString)> requestAcceptance;
    std::function<QCoro::Task<Result<OrderDetail>>(QString, bool)> handleAcceptance;
    std::function<QCoro::Task<Result<Unit>>(QString, int)> submitReview;

    std::function<std::optional<OrderDetail>(QString)> cachedOrder;
    std::function<void(OrderDetail)> upsertOrder;
    std::function<void(QString)> markGroupMembershipInvalid;
    // Calls back with the team conversation id of every "order" card the cache applies.
    std::function<utils::Subscription(std::function<void(QString)>)> watchOrderCards;

};

class OrderBloc : public utils::Bloc<OrderState> {
public:
    static constexpr qint64 kRefreshDelayMs = 300;
    static constexpr int kNotMemberCode = 1003;

    explicit OrderBloc(OrderBlocPorts ports);

private:
    // Outlives the holder: handlers still waiting when it goes away keep writing the cache.
    struct Shared {
        OrderBlocPorts ports;
        quint64 generation = 0;
        int actionsRunning = 0;
    };

    QCoro::Task<> onLoad(const LoadOrder &e);
    QCoro::Task<> onRefresh(const RefreshOrder &e);
    QCoro::Task<> onSet(const SetOrder &e);
    QCoro::Task<> onClear(const ClearOrder &e);

    enum class Action { Cancel, Confirm, RequestAcceptance, HandleAcceptance, Rating };
    QCoro::Task<> runAction(Action action, bool accept, int stars);

    void onOrderCard(const QString &conversationId);

    std::shared_ptr<Shared> m_shared;
    utils::Subscription m_orderCards;
};
