/*
 * Drives a BizDataProvider from handlers that a test can swap, and notes what the provider asked
 * for. BizFixture turns FakeBackend into a BizBackend through ports() and hands it over with the
 * scripted SDK and a BizSession that reads `me` afresh whenever the current user is asked for. A
 * backend request is noted in `calls` when it starts, may wait on the fake clock, and then takes
 * its answer from a handler. A test therefore starts some work, moves time with advance() and
 * checks the result.
 */
#pragma once

// A BizDataProvider over a scripted IM SDK, a scripted backend and a fixed signed-in user,
// with the fake clock installed.

#include "api/nim/nim_service.h"
#include "scripted_nim_service.h"
#include "service/biz/biz_data_provider.h"
#include "test_support.h"
#include "utils/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <build_config.h>

// The listener holds `this`, so a recorder must stay where it was built. `values` is declared
// before `sub`, so it exists before listening starts and outlives the subscription.
template <class T>
struct Recorder {
    QList<T> values;
    utils::Subscription sub;
    explicit Recorder(const utils::Stream<T> &s) : sub(s.listen([this](const T &v) { values << v; })) {}
};

struct FakeBackend {
    qint64 delayMs = 0;
    QStringList calls;
    std::function<Result<QJsonValue>(QString)> profile = [](QString accid) {
        return Result<QJsonValue>::success(QJsonObject{{"accid", accid}, {"nickname", "N-" + accid}, {"role", 1}});
    };
    int profileThrows = 0; // throw this many times first
    std::function<Result<QJsonValue>(QStringList)> batch = [](QStringList ids) {
        QJsonObject o;
        for (const auto &id : ids)
            o.insert(id, QJsonObject{{"accid", id}, {"nickname", "B-" + id}});
        return Result<QJsonValue>::success(o);
    };
    std::function<Result<QJsonValue>(QString)> group = [](QString tid) {
        return Result<QJsonValue>::success(QJsonObject{{"tid", tid}, {"name", "G-" + tid}});
    };
    std::function<Result<QJsonValue>()> active = [] { return Result<QJsonValue>::success(QJsonArray{}); };
    std::function<Result<int>()> unread = [] { return Result<int>::success(3); };

    // Matches by prefix, so count("profile:u1") also counts a call noted as "profile:u12".
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const auto &c : calls)
            if (c.startsWith(prefix))
                ++n;
        return n;
    }

    // A delay of 0 goes to utils::delay as -1, while 250 stays 250.
    int effectiveDelay() const { return delayMs > 0 ? delayMs : -1; }

    // The lambdas hold `this`, so the backend must outlive the ports. Handlers run after the wait,
    // so one swapped during the delay already gives the answer.
    BizBackend ports()
    {
        BizBackend b;
        b.getUserProfile = [this](QString accid) -> QCoro::Task<Result<QJsonValue>> {
            calls << "profile:" + accid;
            co_await utils::delay(effectiveDelay());
            // With 2 here, the first two profile requests throw after their delay and the third is
            // answered.
            if (profileThrows > 0) {
                --profileThrows;
                throw std::runtime_error("network down");
            }
            co_return profile(accid);
        };
        b.batchProfile = [this](QStringList ids) -> QCoro::Task<Result<QJsonValue>> {
            calls << "batch:" + ids.join(',');
            co_await utils::delay(effectiveDelay());
            co_return batch(ids);
        };
        b.getGroupByTid = [this](QString tid) -> QCoro::Task<Result<QJsonValue>> {
            calls << "group:" + tid;
            co_await utils::delay(effectiveDelay());
            co_return group(tid);
        };
        b.getActiveConversations = [this]() -> QCoro::Task<Result<QJsonValue>> {
            calls << "active";
            co_await utils::delay(effectiveDelay());
            co_return active();
        };
        b.getUnreadRequestCount = [this]() -> QCoro::Task<Result<int>> {
            calls << "unread";
            co_return unread();
        };
        b.markFriendRequestsSeen = [this]() -> QCoro::Task<Result<Unit>> {
            calls << "markSeen";
            co_return Result<Unit>::success(Unit{});
        };
        return b;
    }
};

struct BizFixture {
    utils::ScopedFakeClock clock;
    ScriptedNimService nim;
    FakeBackend backend;
    std::optional<User> me;
    QList<User> updatedUsers;
    int forcedLogouts = 0;
    // Declared last so that it is destroyed first, while the SDK, backend and user it relies on
    // still exist.
    std::unique_ptr<BizDataProvider> biz;

    BizFixture()
    {
        User u;
        u.id = 1;
        u.accid = "me";
        u.nickname = "Me";
        u.role = UserRole::player;
        me = u;
        BizSession s;
        s.currentUser = [this] { return me; };
        s.updateUser = [this](User u) { updatedUsers << u; };
        s.forceLogoutWithBan = [this] { ++forcedLogouts; };
        biz = std::make_unique<BizDataProvider>(nim, backend.ports(), s);
    }

    void settle() { test_support::settle(); }
    void advance(qint64 ms)
    {
        clock.clock.advance(ms);
        test_support::settle();
    }

    static QString system() { return QString::fromUtf8(build_config::kSystemAccount); }
};
