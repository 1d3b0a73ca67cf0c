/*
 * Drives BizDataProvider, the cache of users, groups, orders, mentions and friend requests,
 * against a fake backend and a fake IM service whose answers a test can replace and whose calls it
 * counts. Each test builds its own BizFixture on a fake clock: settle() lets started work run, and
 * advance() also moves the time, so waits, retries and freshness limits can be hit to the
 * millisecond. Work is started through probe(), results are read from the getters, and
 * announcements are gathered by a Recorder. A Recorder has to exist before the action it watches,
 * because events are not replayed.
 */
#include "test_main.h"
#include <QTest>

#include "biz_fixture.h"

namespace {

// ext is the raw JSON of the server extension, where mentions are carried. The time is the same
// 5000 for every message, which the mention tests rely on.
im::Message textMessage(const QString &conv, const QString &sender, const QString &ext, const QString &clientId = "c1")
{
    im::Message m;
    m.messageType = im::MessageType::Text;
    m.conversationId = conv;
    m.senderId = sender;
    m.serverExtension = ext;
    m.text = "hello";
    m.messageClientId = clientId;
    m.createTime = 5000;
    return m;
}

// A card is a custom message whose JSON sits in attachment.raw. The time matters for order cards,
// as an older one must not override a newer one.
im::Message card(const QString &conv, const QString &sender, const QString &raw, qint64 time = 1000)
{
    im::Message m;
    m.messageType = im::MessageType::Custom;
    m.conversationId = conv;
    m.senderId = sender;
    m.attachment.raw = raw;
    m.createTime = time;
    return m;
}

im::TeamMember member(const QString &tid, const QString &accid, im::TeamMemberRole role = im::TeamMemberRole::Normal)
{
    im::TeamMember m;
    m.teamId = tid;
    m.accountId = accid;
    m.memberRole = role;
    return m;
}

} // namespace

class TestBizDataProvider : public QObject {
    Q_OBJECT
private slots:
    // ---------------------------------------------------------------- lifecycle and ids

    void initIsGuardedAndClearResubscribes()
    {
        BizFixture f;
        f.biz->init();
        f.biz->init();
        // A second init() adds nothing. The number covers all subscriptions of the provider and
        // changes when one is added or removed.
        QCOMPARE(f.biz->subscriptionCount(), std::size_t(18));
        // Seeded before clear(), so that the last check shows both that clear() drops the cached
        // user and that init() does not bring it back.
        f.biz->seedCurrentUser(*f.me);
        f.biz->clear();
        QVERIFY(f.biz->isCleared());
        QCOMPARE(f.biz->subscriptionCount(), std::size_t(0));
        f.biz->init();
        QVERIFY(!f.biz->isCleared());
        QCOMPARE(f.biz->subscriptionCount(), std::size_t(18));
        QVERIFY(!f.biz->getUser("me"));
    }

    void convCacheItem_data()
    {
        // An id has exactly three parts, owner, type and target, with a numeric type. Everything
        // else must give no item at all, not an item with empty fields.
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("type"); // -1 = none
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("p2p");
        QTest::addColumn<bool>("team");
        QTest::newRow("p2p") << "a|1|b" << 1 << "b" << true << false;
        QTest::newRow("team") << "a|2|t" << 2 << "t" << false << true;
        QTest::newRow("super team") << "a|3|t" << 3 << "t" << false << true;
        // An unknown type number still parses; the item is then neither one-to-one nor a team.
        QTest::newRow("other type") << "a|4|t" << 4 << "t" << false << false;
        // An empty target is accepted, so an empty targetId does not by itself mean that the id
        // was malformed.
        QTest::newRow("empty target") << "a|1|" << 1 << "" << true << false;
        QTest::newRow("non-numeric") << "a|x|t" << -1 << "" << false << false;
        QTest::newRow("two parts") << "a|1" << -1 << "" << false << false;
        QTest::newRow("four parts") << "a|1|b|c" << -1 << "" << false << false;
        QTest::newRow("empty") << "" << -1 << "" << false << false;
        QTest::newRow("separators only") << "||" << -1 << "" << false << false;
    }

    void convCacheItem()
    {
        QFETCH(QString, id);
        QFETCH(int, type);
        QFETCH(QString, target);
        QFETCH(bool, p2p);
        QFETCH(bool, team);
        BizFixture f;
        const auto item = f.biz->getConvCacheItem(id);
        // The -1 in the table stands for "no item", so the remaining columns are compared only
        // when there is one.
        QCOMPARE(item.has_value(), type >= 0);
        if (!item)
            return;
        QCOMPARE(item->conversationType, type);
        QCOMPARE(item->targetId, target);
        QCOMPARE(item->isP2P(), p2p);
        QCOMPARE(item->isTeam(), team);
        // Asking again for the same id has to give an equal item.
        QCOMPARE(*f.biz->getConvCacheItem(id), *item);
    }

    void teamConversationIdLookup()
    {
        BizFixture f;
        // Nothing is cached yet: the id is built from the signed-in user and the ordinary team
        // type 2.
        QCOMPARE(f.biz->findTeamConversationIdByTid("t"), std::optional<QString>("me|2|t"));
        // An id with another owner gets cached here, and must not be returned for the signed-in
        // user.
        f.biz->getConvCacheItem("other|2|t");
        QCOMPARE(f.biz->findTeamConversationIdByTid("t"), std::optional<QString>("me|2|t"));
        f.biz->getConvCacheItem("me|3|t");
        // A cached super team id, type 3, is preferred over the built one; otherwise data of a
        // super team would be filed under a conversation that does not exist.
        QCOMPARE(f.biz->findTeamConversationIdByTid("t"), std::optional<QString>("me|3|t"));
        QVERIFY(!f.biz->findTeamConversationIdByTid(""));
        // With nobody signed in there is no owner to match, so even the cached id is not found.
        f.me.reset();
        QVERIFY(!f.biz->findTeamConversationIdByTid("t"));
    }

    void eventsWithoutListenersAreLost()
    {
        BizFixture f;
        f.biz->notifyFriendListChanged();
        // Lets the event be delivered while nobody listens; only then is the Recorder attached.
        f.settle();
        Recorder<Unit> r(f.biz->onFriendListChanged());
        f.settle();
        QVERIFY(r.values.isEmpty());
    }

    // ---------------------------------------------------------------- users

    void ensureUsersCoalescesIntoOneBatch()
    {
        BizFixture f;
        // The first call starts a wait of 200 ms and the second, at 100 ms, starts it again. At
        // 299 ms nothing has been sent; at 300 ms one batch goes out, with b in it once.
        f.biz->ensureUsers({"a", "b"});
        f.advance(100);
        f.biz->ensureUsers({"b", "c"});
        f.advance(199);
        QCOMPARE(f.backend.count("batch:"), 0);
        Recorder<QString> updated(f.biz->onUserUpdated());
        f.advance(1);
        QCOMPARE(f.backend.calls, QStringList{"batch:a,b,c"});
        // The batch is one request, but each user is announced on its own.
        QCOMPARE(updated.values, (QList<QString>{"a", "b", "c"}));
        QCOMPARE(f.biz->getUser("c")->displayName(), QStringLiteral("B-c"));
        // fresh records are skipped
        f.biz->ensureUsers({"a", "d"});
        f.advance(200);
        QCOMPARE(f.backend.calls.last(), QStringLiteral("batch:d"));
    }

    void ensureUsersRunsAtTheLatestOneSecondAfterTheFirstCall()
    {
        BizFixture f;
        // The calls come at 0, 150 and so on up to 1050 ms, each restarting the 200 ms wait, so
        // the wait alone would not run out in between. The limit of 1 s falls between u6 at 900 ms
        // and u7 at 1050 ms.
        for (int i = 0; i < 8; ++i) {
            f.biz->ensureUsers({QString("u%1").arg(i)});
            f.advance(150);
        }
        // 1050 ms of calls 150 ms apart: the batch ran once the first call was 1 s old.
        QCOMPARE(f.backend.count("batch:"), 1);
        // u7 is missing: its own batch is due at 1250 ms, and the loop ends at 1200 ms.
        QCOMPARE(f.backend.calls.first(), QStringLiteral("batch:u0,u1,u2,u3,u4,u5,u6"));
    }

    void userBatchesAreSplitAt200()
    {
        BizFixture f;
        QStringList ids;
        for (int i = 0; i < 450; ++i)
            ids << QString("u%1").arg(i);
        probe(f.biz->preloadUsers(ids));
        f.settle();
        QCOMPARE(f.backend.count("batch:"), 3);
        // 450 ids make batches of 200, 200 and 50; fifty ids are joined by 49 commas.
        QCOMPARE(f.backend.calls[2].count(','), 49);
        QVERIFY(f.biz->getUser("u449"));
    }

    void batchWithMissingAndWronglyTypedEntries()
    {
        BizFixture f;
        f.biz->updateUserFromBiz("old", UserProfileData{7, "old", "Old"});
        // One millisecond past the freshness limit, so that "old" is asked for again although it
        // has a profile.
        f.clock.clock.advance(BizDataProvider::kUserFreshMs + 1);
        f.backend.batch = [](QStringList) { return Result<QJsonValue>::success(QJsonObject{{"x", QJsonObject{{"nickname", "X"}}}}); };
        probe(f.biz->preloadUsers({"x", "missing", "old"}));
        f.settle();
        // An account the answer leaves out still gets a record with the time of the fetch, but no
        // profile.
        QCOMPARE(f.biz->getUser("missing")->lastFetchedAt, f.clock.clock.nowMs());
        QVERIFY(!f.biz->getUser("missing")->profile);
        // The answer leaves "old" out as well; a profile that is already there is kept, not wiped.
        QCOMPARE(f.biz->getUser("old")->profile->nickname, QStringLiteral("Old"));

        // one wrongly typed profile: logged, nothing stored
        f.clock.clock.advance(BizDataProvider::kUserFreshMs + 1);
        f.backend.batch = [](QStringList) {
            // One entry is malformed and the other is valid; the checks below show that the valid
            // one is dropped along with it.
            return Result<QJsonValue>::success(QJsonObject{{"x", QJsonObject{{"nickname", 5}}}, {"old", QJsonObject{{"nickname", "New"}}}});
        };
        // Any write to the record would raise the version, so an equal version proves that nothing
        // was stored.
        const quint64 v = f.biz->getUser("old")->version;
        // Has to be set before the call that logs. The test also fails when the message does not
        // come, so this checks the log line too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("preloadUsers error"));
        probe(f.biz->preloadUsers({"x", "old"}));
        f.settle();
        QCOMPARE(f.biz->getUser("old")->version, v);
        QCOMPARE(f.biz->getUser("x")->profile->nickname, QStringLiteral("X"));
    }

    // An account the backend has no profile of (the system account) takes its IM name; the IM
    // record is asked for once, not at every batch that names the account again.
    void accountWithoutProfileTakesItsImName()
    {
        BizFixture f;
        f.backend.batch = [](QStringList) { return Result<QJsonValue>::success(QJsonObject{{"x", QJsonObject{{"nickname", "X"}}}}); };
        // The IM knows a name for "sys" alone; "nobody" stays unknown to both services, which is
        // the harder case for asking only once.
        f.nim.onGetUserList = [](QStringList ids) {
            QList<im::User> users;
            for (const auto &id : ids)
                if (id == "sys") {
                    im::User u;
                    u.accountId = id;
                    u.name = QStringLiteral("系统通知");
                    users << u;
                }
            return im::Result<QList<im::User>>::ok(users);
        };
        Recorder<QString> updated(f.biz->onUserUpdated());
        f.biz->ensureUsers({"x", "sys", "nobody"});
        f.advance(200);
        f.settle();
        QCOMPARE(f.nim.count("getUserList:"), 1);
        // x is not in the query, because the backend already gave it a profile.
        QCOMPARE(f.nim.count("getUserList:sys,nobody"), 1);
        QCOMPARE(f.biz->displayNameFor("sys"), QStringLiteral("系统通知"));
        QCOMPARE(updated.values.count("sys"), 2); // fetched, then named
        QCOMPARE(f.biz->displayNameFor("x"), QStringLiteral("X"));
        // Neither account has a profile, so the backend is asked again, a second batch, while the
        // IM is not.
        f.biz->ensureUsers({"sys", "nobody"});
        f.advance(200);
        f.settle();
        QCOMPARE(f.backend.count("batch:"), 2);
        QCOMPARE(f.nim.count("getUserList:"), 1);
    }

    void concurrentLoadsShareOneFetch()
    {
        BizFixture f;
        // Keeps the first fetch running while the second call comes in. That call is forced, and
        // still joins the running fetch instead of starting its own.
        f.backend.delayMs = 50;
        auto a = probe(f.biz->loadUser("u"));
        auto b = probe(f.biz->loadUser("u", true));
        f.advance(50);
        f.settle();
        QVERIFY(a->done && b->done);
        QCOMPARE(f.backend.count("profile:"), 1);
        // Both callers get the same record object, not two equal copies.
        QCOMPARE(a->value->get(), b->value->get());
        QCOMPARE((*a->value)->displayName(), QStringLiteral("N-u"));
        // fresh: no second fetch
        probe(f.biz->loadUser("u"));
        f.settle();
        QCOMPARE(f.backend.count("profile:"), 1);
    }

    void thrownErrorIsRetriedOnceAfterOneSecond()
    {
        BizFixture f;
        // The fake throws on the first profile request and answers the second.
        f.backend.profileThrows = 1;
        Recorder<QString> updated(f.biz->onUserUpdated());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("loadUser failed, retrying: network down"));
        auto p = probe(f.biz->loadUser("u"));
        f.settle();
        // After the failure the call is not finished: it waits one second for its retry and does
        // not tell the caller yet.
        QVERIFY(!p->done);
        f.advance(999);
        // At 999 ms the retry has not gone out; the next millisecond sends it.
        QCOMPARE(f.backend.count("profile:"), 1);
        f.advance(1);
        QVERIFY(p->done);
        QVERIFY(!p->error);
        QCOMPARE(f.backend.count("profile:"), 2);
        // The failed try is not announced, only the one that stored something.
        QCOMPARE(updated.values, QList<QString>{"u"});

        // Two throws use up the first try and the single retry, so this time the error reaches the
        // caller.
        f.backend.profileThrows = 2;
        auto q = probe(f.biz->loadUser("v"));
        f.advance(1000);
        QVERIFY(q->done);
        QCOMPARE(q->errorText(), QStringLiteral("network down"));
    }

    void backendFailureStoresNothing()
    {
        BizFixture f;
        // A failure that the backend answers with is not a thrown error: the call ends without
        // waiting a second for a retry.
        f.backend.profile = [](QString) { return Result<QJsonValue>::failure("用户不存在", 404); };
        Recorder<QString> updated(f.biz->onUserUpdated());
        auto p = probe(f.biz->loadUser("u"));
        f.settle();
        // The caller still gets a record, not null, but it is not put into the cache.
        QVERIFY(p->done && *p->value);
        QVERIFY(!f.biz->getUser("u"));
        QVERIFY(updated.values.isEmpty());
    }

    void clearFailsWaitersAndDropsLateResults()
    {
        BizFixture f;
        // Both loads are still out when clear() runs: the first one owns the fetch, the second one
        // waits for it.
        f.backend.delayMs = 100;
        auto first = probe(f.biz->loadUser("u"));
        auto waiter = probe(f.biz->loadUser("u"));
        f.settle();
        f.biz->clear();
        f.settle();
        // The waiter fails at once and does not have to sit out the 100 ms of the backend.
        QVERIFY(waiter->done);
        QCOMPARE(waiter->errorText(), QStringLiteral("BizDataProvider cleared"));
        f.biz->init();
        // the next account's first load starts its own fetch at once
        auto next = probe(f.biz->loadUser("u"));
        f.settle();
        // The old fetch for the same id is still running, but the new session must not join it:
        // its answer belongs to the account that has gone.
        QCOMPARE(f.backend.count("profile:"), 2);
        // The answers to both sessions come in during this step. The old one has to be dropped
        // without being stored.
        f.advance(100);
        QVERIFY(first->done && next->done);
        QCOMPARE(f.backend.count("profile:"), 2);
        QVERIFY(f.biz->getUser("u"));
        QCOMPARE(f.biz->getUser("u")->version, quint64(1)); // stored once, by the new session's load
    }

    void lateActiveTidsAfterClearDoNotSkipTheNextLoad()
    {
        BizFixture f;
        // The request is still out when clear() runs. If its late answer counted as a load, the
        // list would look fresh and the next account would keep the old one's teams.
        f.backend.delayMs = 100;
        f.backend.active = [] { return Result<QJsonValue>::success(QJsonArray{QJsonObject{{"tid", "old"}}}); };
        probe(f.biz->loadActiveTids());
        f.settle();
        f.biz->clear();
        f.biz->init();
        f.backend.active = [] { return Result<QJsonValue>::success(QJsonArray{QJsonObject{{"tid", "new"}}}); };
        auto next = probe(f.biz->loadActiveTids());
        f.advance(100);
        QVERIFY(next->done);
        QCOMPARE(f.backend.count("active"), 2);
        QCOMPARE(f.biz->activeTids(), QSet<QString>{"new"});
    }

    void seedCurrentUserAvatarRules()
    {
        BizFixture f;
        User u = *f.me;
        // No avatar at all: the seed writes the default path into the profile itself.
        u.avatar = std::nullopt;
        f.biz->seedCurrentUser(u);
        QCOMPARE(f.biz->getUser("me")->profile->avatar, QStringLiteral("uploads/avatar/header_default.png"));
        // An avatar that is set but empty is stored as it is; the default then comes from
        // displayAvatar(), not from the profile.
        u.avatar = QString();
        f.biz->seedCurrentUser(u);
        QCOMPARE(f.biz->getUser("me")->profile->avatar, QString());
        QCOMPARE(f.biz->getUser("me")->displayAvatar(), std::optional<QString>("uploads/avatar/header_default.png"));
        // the seed is stale: the next load fetches
        probe(f.biz->loadUser("me"));
        f.settle();
        QCOMPARE(f.backend.count("profile:me"), 1);
    }

    void mergeFillsButEventsOverwrite()
    {
        BizFixture f;
        // A merge skips an empty name, so nimName stays unset.
        f.biz->mergeNimUser("u", QString(""), std::nullopt, std::nullopt);
        auto u = f.biz->getUser("u");
        QVERIFY(!u->nimName);
        im::User unnamed;
        unnamed.accountId = "u";
        unnamed.name = QString("");
        // An event, unlike a merge, is taken as the truth: the empty name is stored.
        f.biz->onNimUserChanged({unnamed});
        // A merge fills only what is unset. The empty name from the event counts as set, so the
        // merge changes nothing and says so by returning false.
        QVERIFY(!f.biz->mergeNimUser("u", QString("Name"), std::nullopt, std::nullopt));
        // u was taken before the event and shows the new value: records are updated in place.
        QCOMPARE(u->nimName, std::optional<QString>(""));
        im::User user;
        user.accountId = "u";
        user.name = "Name";
        // The extension brings a value that lives in the profile, so a profile is created for it.
        // Its other fields keep their defaults, guest and id 0.
        user.serverExtension = R"({"vanity_number":42})";
        f.biz->onNimUserChanged({user});
        QCOMPARE(u->nimName, std::optional<QString>("Name"));
        QVERIFY(u->profile);
        QCOMPARE(u->profile->vanityNumber, qint64(42));
        QCOMPARE(u->profile->role, UserRole::guest);
        QCOMPARE(u->profile->id, qint64(0));
    }

    void friendAnswersForUncachedAccountsAreKept()
    {
        BizFixture f;
        f.nim.onCheckFriend = [](QStringList ids) {
            QMap<QString, bool> m;
            for (const auto &id : ids)
                m[id] = true;
            return im::Result<QMap<QString, bool>>::ok(m);
        };
        // x has no user record yet. The answer is kept all the same, which is why the second check
        // sends nothing.
        probe(f.biz->checkFriendStatus({"x"}));
        f.settle();
        probe(f.biz->checkFriendStatus({"x"}));
        f.settle();
        QCOMPARE(f.nim.count("checkFriend:"), 1);
        // Once a record is created for x, the kept answer has to show up in it.
        f.biz->updateUserFromBiz("x", UserProfileData{});
        QCOMPARE(f.biz->getUser("x")->nimIsFriend, std::optional<bool>(true));
    }

    void presenceKeepsFiveMostRecent()
    {
        BizFixture f;
        // One subscription more than the limit of five, so the sixth pushes out the oldest, u1.
        for (int i = 1; i <= 6; ++i) {
            f.biz->updateUserFromBiz(QString("u%1").arg(i), UserProfileData{});
            // Gives u1 an online state while it is subscribed; otherwise the later check that this
            // state was taken away would prove nothing.
            if (i == 1)
                f.biz->onUserStatusChanged({im::UserStatus{"u1", 1}});
            probe(f.biz->subscribeUserOnlineStatus(QString("u%1").arg(i)));
            f.settle();
        }
        QVERIFY(!f.biz->isUserOnlineSubscribed("u1"));
        QVERIFY(f.biz->isUserOnlineSubscribed("u6"));
        // The dropped account is also unsubscribed at the IM, not merely forgotten here.
        QCOMPARE(f.nim.count("unsubscribe:u1"), 1);
        QVERIFY(!f.biz->getUser("u1")->nimOnline); // no longer kept current
        // subscribing again sends nothing and makes it the newest
        probe(f.biz->subscribeUserOnlineStatus("u2"));
        f.settle();
        QCOMPARE(f.nim.count("subscribe:u2"), 1);
        // From oldest to newest the list is now u3, u4, u5, u6, u2, so u7 pushes out u3 and not
        // u2.
        probe(f.biz->subscribeUserOnlineStatus("u7"));
        f.settle();
        QVERIFY(f.biz->isUserOnlineSubscribed("u2"));
        QVERIFY(!f.biz->isUserOnlineSubscribed("u3"));
    }

    void subscribeRepeatedCountsAsSubscribed()
    {
        BizFixture f;
        // This code says the subscription is already there, so it counts as success. Any other
        // code, like the 500 below, leaves the account unsubscribed.
        f.nim.onSubscribe = [](QStringList) { return im::Result<QStringList>::fail(im::code::kSubscribeRepeated); };
        probe(f.biz->subscribeUserOnlineStatus("u"));
        f.settle();
        QVERIFY(f.biz->isUserOnlineSubscribed("u"));
        f.nim.onSubscribe = [](QStringList) { return im::Result<QStringList>::fail(500); };
        probe(f.biz->subscribeUserOnlineStatus("v"));
        f.settle();
        QVERIFY(!f.biz->isUserOnlineSubscribed("v"));
    }

    void blockListAddedReloadsProfileLater()
    {
        BizFixture f;
        Recorder<QString> updated(f.biz->onUserUpdated());
        im::User u;
        u.accountId = "b";
        f.biz->onBlockListAdded(u);
        // The event is announced right away, but the profile is not asked for yet.
        f.settle();
        QCOMPARE(updated.values, QList<QString>{"b"});
        QCOMPARE(f.backend.count("profile:b"), 0);
        // The reload follows 500 ms after the event.
        f.advance(500);
        QCOMPARE(f.backend.count("profile:b"), 1);
    }

    // The block state is kept, for accounts not cached too, and follows the block-list events.
    void blockStateIsStoredAndFollowsEvents()
    {
        BizFixture f;
        f.nim.onCheckBlock = [](QStringList ids) {
            QMap<QString, bool> m;
            for (const auto &id : ids)
                m[id] = id == "blocked";
            return im::Result<QMap<QString, bool>>::ok(m);
        };
        // "Not known" is an empty optional and differs from false, which means the account was
        // asked about and is not blocked.
        QVERIFY(!f.biz->isBlocked("blocked"));
        probe(f.biz->checkBlockStatus({"blocked", "free"}));
        f.settle();
        QCOMPARE(f.biz->isBlocked("blocked"), std::optional<bool>(true));
        QCOMPARE(f.biz->isBlocked("free"), std::optional<bool>(false));
        QVERIFY(!f.biz->isBlocked("asked-never"));

        // The event changes the stored answer without another query.
        f.biz->onBlockListRemoved("blocked");
        QCOMPARE(f.biz->isBlocked("blocked"), std::optional<bool>(false));
        im::User free;
        free.accountId = "free";
        f.biz->onBlockListAdded(free);
        QCOMPARE(f.biz->isBlocked("free"), std::optional<bool>(true));

        // The next account must not inherit the block state of this one.
        f.biz->clear();
        QVERIFY(!f.biz->isBlocked("free"));
    }

    // An IM call that does not succeed changes nothing and leaves a log line naming the call and the code.
    void imFailuresAreLogged_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("friendship") << "checkFriend";
        QTest::newRow("block list") << "checkBlock";
        QTest::newRow("user list") << "getUserList";
        QTest::newRow("team info") << "getTeamInfo";
    }
    void imFailuresAreLogged()
    {
        QFETCH(QString, call);
        BizFixture f;
        // All four calls fail in the same way; each row then triggers only its own one.
        f.nim.onCheckFriend = [](QStringList) { return im::Result<QMap<QString, bool>>::fail(408, "timeout"); };
        f.nim.onCheckBlock = [](QStringList) { return im::Result<QMap<QString, bool>>::fail(408, "timeout"); };
        f.nim.onGetUserList = [](QStringList) { return im::Result<QList<im::User>>::fail(408, "timeout"); };
        f.nim.onGetTeamInfo = [](QString) { return im::Result<im::Team>::fail(408, "timeout"); };
        // A plain string has to match the whole message, so this fixes the exact form of the log
        // line: call, id, code and details.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("[BizDataProvider] " + call + " failed: x, code=408, details=timeout"));
        if (call == "checkFriend") {
            probe(f.biz->checkFriendStatus({"x"}));
        } else if (call == "checkBlock") {
            probe(f.biz->checkBlockStatus({"x"}));
        } else if (call == "getUserList") {
            im::Friend fr;
            fr.accountId = "x";
            // The friend event is what makes the provider ask for the user list.
            f.biz->onNimFriendChanged({fr});
        } else {
            // The group is cached without an IM name, so the summary preload has a reason to ask
            // for its team info.
            f.biz->updateGroupFromBiz("x", GroupProfileData{"x"});
            f.biz->preloadConversationSummary({"me|2|x"});
            // A summary preload is collected like the user batches and runs only once the wait is
            // over.
            f.advance(BizDataProvider::kCoalesceMs);
        }
        f.settle();
        // For the block list row this shows that a failed query leaves the state unknown instead
        // of "not blocked".
        QVERIFY(!f.biz->isBlocked("x"));
    }

    void lookupsFallBackToTheSignedInUser()
    {
        BizFixture f;
        // "me" is not cached; the name comes from the signed-in user's own record. Other unknown
        // accounts give an empty text, and guest as the role.
        QCOMPARE(f.biz->displayNameFor("me"), QStringLiteral("Me"));
        QCOMPARE(f.biz->displayNameFor("other"), QString());
        QCOMPARE(f.biz->displayNameFor(""), QString());
        QCOMPARE(f.biz->roleTextFor("other"), QString());
        QCOMPARE(f.biz->roleFor("other"), UserRole::guest);
    }

    // ---------------------------------------------------------------- groups

    void groupFreshness_data()
    {
        // A group with an order goes stale much sooner: at 30 s it is still fresh and at 31 s it
        // is not, while one without an order is fresh at 299 s and not at 301 s.
        QTest::addColumn<bool>("withOrder");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("fetches");
        QTest::newRow("order group at 30 s") << true << 30'000LL << false;
        QTest::newRow("order group at 31 s") << true << 31'000LL << true;
        QTest::newRow("group at 299 s") << false << 299'000LL << false;
        QTest::newRow("group at 301 s") << false << 301'000LL << true;
    }

    void groupFreshness()
    {
        QFETCH(bool, withOrder);
        QFETCH(qint64, age);
        QFETCH(bool, fetches);
        BizFixture f;
        GroupProfileData p;
        p.tid = "t";
        if (withOrder)
            p.orderNo = "O1";
        f.biz->updateGroupFromBiz("t", p);
        // Gives the group its IM name. Without one it would be fetched at any age, and the age
        // would not be tested.
        f.biz->updateGroupField("t", QString("Team"));
        f.clock.clock.advance(age);
        probe(f.biz->loadGroup("t"));
        f.settle();
        QCOMPARE(f.backend.count("group:t"), fetches ? 1 : 0);
    }

    void groupWithoutImNameFetches()
    {
        BizFixture f;
        // The record is brand new, yet a group without an IM name counts as incomplete and is
        // fetched.
        f.biz->updateGroupFromBiz("t", GroupProfileData{"t"});
        probe(f.biz->loadGroup("t"));
        f.settle();
        QCOMPARE(f.backend.count("group:t"), 1);
    }

    void groupBackendFailureStillAnnouncesAndAsksIm()
    {
        BizFixture f;
        // The backend part fails. The group is still announced and the IM still asked, so a
        // backend error does not stop the IM data from being loaded.
        f.backend.group = [](QString) { return Result<QJsonValue>::failure("x"); };
        Recorder<QString> updated(f.biz->onGroupUpdated());
        auto p = probe(f.biz->loadGroup("t"));
        f.settle();
        QVERIFY(p->done && *p->value);
        QCOMPARE(updated.values, QList<QString>{"t"});
        QCOMPARE(f.nim.count("getTeamInfo:t"), 1);
    }

    void loadGroupAppliesImInfoAndOwnRole()
    {
        BizFixture f;
        f.nim.onGetTeamInfo = [](QString tid) {
            im::Team t;
            t.teamId = tid;
            t.name = "Team";
            t.memberCount = 3;
            t.isValidTeam = true;
            // The order travels in the team's extension. It has to end up in two places, the group
            // profile and the order summary of the conversation me|2|t.
            t.serverExtension = R"({"orderNo":"O9","orderStatus":1})";
            return im::Result<im::Team>::ok(t);
        };
        f.nim.onGetMembersByIds = [](QString tid, QStringList ids) {
            // The provider asks for its own account here, so ids.first() is "me". The manager role
            // has to arrive as isAdmin.
            return im::Result<QList<im::TeamMember>>::ok({member(tid, ids.first(), im::TeamMemberRole::Manager)});
        };
        probe(f.biz->loadGroup("t"));
        f.settle();
        auto g = f.biz->getGroup("t");
        QCOMPARE(g->nimName, std::optional<QString>("Team"));
        QVERIFY(g->isMember);
        QVERIFY(g->profile->isAdmin);
        QCOMPARE(g->profile->orderNo, std::optional<QString>("O9"));
        QCOMPARE(f.biz->getOrder("me|2|t")->status, std::optional<int>(1));
        QCOMPARE(f.nim.count("getTeamMemberList:t"), 1); // manager preload
    }

    void memberCountArithmetic_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("stale");
        // 10 + 3 = 13. Joining and leaving also mark the group stale, while kicking adjusts the
        // count and leaves the flag alone.
        QTest::newRow("three joined") << "joined" << 3 << 10 << 13 << true;
        // 3 - 5 would be -2; the count stops at 0.
        QTest::newRow("five left of three") << "left" << 5 << 3 << 0 << true;
        QTest::newRow("two kicked") << "kicked" << 2 << 10 << 8 << false;
    }

    void memberCountArithmetic()
    {
        QFETCH(QString, event);
        QFETCH(int, members);
        QFETCH(int, start);
        QFETCH(int, expected);
        QFETCH(bool, stale);
        BizFixture f;
        // A team the signed-in user is a member of, loaded from the backend and the IM service.
        f.nim.onGetTeamInfo = [start](QString tid) {
            im::Team t;
            t.teamId = tid;
            t.name = "Team";
            t.memberCount = start;
            t.isValidTeam = true;
            t.isEffective = true;
            return im::Result<im::Team>::ok(t);
        };
        probe(f.biz->loadGroup("t"));
        f.settle();
        auto g = f.biz->getGroup("t");
        QVERIFY(g && g->isMember && g->isTeamEffective);
        QCOMPARE(g->memberCount, std::optional<int>(start));
        // Fresh at the start, so a stale flag later can come only from the event.
        QCOMPARE(g->isStale, false);
        QList<im::TeamMember> list;
        for (int i = 0; i < members; ++i)
            list << member("t", QString("m%1").arg(i));
        // One member of another team, mixed into the same event: it must not be counted for t.
        list << member("other", "x");
        // Attached after loading, so the announcement of the load itself is not counted.
        Recorder<QString> updated(f.biz->onGroupUpdated());
        if (event == "joined")
            f.biz->onNimTeamMemberJoined(list);
        else if (event == "left")
            f.biz->onNimTeamMemberLeft(list);
        else
            f.biz->onNimTeamMemberKicked(list);
        f.settle();
        QCOMPARE(g->memberCount, std::optional<int>(expected));
        QCOMPARE(g->isStale, stale);
        QCOMPARE(updated.values, (QList<QString>{"t", "other"})); // uncached teams are announced too
    }

    void ownMembershipEvents()
    {
        BizFixture f;
        // The group is not cached: the event about the user's own membership creates it.
        f.biz->onNimTeamMemberJoined({member("t", "me")});
        auto g = f.biz->getGroup("t");
        // Built from an event alone, the group is marked stale so that the next load fills in the
        // rest.
        QVERIFY(g->isMember && g->isTeamEffective && g->isStale);
        f.biz->onNimTeamMemberKicked({member("t", "me")});
        // g is the cached object itself, so the event is visible through it.
        QVERIFY(!g->isMember);
        im::Team t;
        t.teamId = "d";
        f.biz->onNimTeamDismissed(t);
        // Dismissing a team that is not cached leaves a record with both flags off, so the cache
        // knows that this team is gone.
        QVERIFY(!f.biz->getGroup("d")->isMember && !f.biz->getGroup("d")->isTeamEffective);
    }

    void memberInfoAboutMeUpdatesRole()
    {
        BizFixture f;
        f.biz->updateGroupFromBiz("t", GroupProfileData{"t"});
        // The event concerns the user's own account, so the new role goes into the profile at
        // once; the stale flag makes the next load fetch the group again.
        f.biz->onNimTeamMemberInfoUpdated({member("t", "me", im::TeamMemberRole::Manager)});
        QVERIFY(f.biz->getGroup("t")->profile->isAdmin);
        QVERIFY(f.biz->getGroup("t")->isStale);
    }

    void localGroupEdits()
    {
        BizFixture f;
        Recorder<QString> updated(f.biz->onGroupUpdated());
        f.biz->updateGroupField("none", QString("x"));
        f.biz->markGroupMembershipInvalid("none");
        // Creates t as a stale group without a profile, the starting point for the edits below.
        f.biz->onNimTeamMemberJoined({member("t", "me")});
        f.settle();
        // Drops what has been announced so far; only the two edits of t are to be counted.
        updated.values.clear();
        // The last argument is the scrolling flag; the two empty ones leave their fields as they
        // are.
        f.biz->updateGroupField("t", std::nullopt, std::nullopt, true);
        auto g = f.biz->getGroup("t");
        // The group had no profile, so the edit had to create one to keep the flag in.
        QVERIFY(g->profile && g->profile->scrolling);
        // The group was stale after the join; a local edit makes it count as current.
        QVERIFY(!g->isStale);
        f.biz->markGroupMembershipInvalid("t");
        QVERIFY(!g->isMember);
        f.settle();
        // One announcement for the edit and one for the lost membership.
        QCOMPARE(updated.values, (QList<QString>{"t", "t"}));
    }

    // ---------------------------------------------------------------- orders

    void orderSummaryUpsert()
    {
        BizFixture f;
        Recorder<QString> orders(f.biz->onOrderUpdated());
        // Without a conversation id, or without any value to store, the call refuses and creates
        // no record.
        QVERIFY(!f.biz->upsertOrderSummary("", QString("O"), 1));
        QVERIFY(!f.biz->upsertOrderSummary("c", std::nullopt, std::nullopt));
        QVERIFY(!f.biz->getOrder("c"));
        QVERIFY(f.biz->upsertOrderSummary("c", QString("O"), 1));
        const quint64 v = f.biz->getOrder("c")->version;
        // The same values again change nothing: the call returns false and the version stays.
        QVERIFY(!f.biz->upsertOrderSummary("c", QString("O"), 1));
        // An absent order number means "leave it", not "erase it". The false at the end holds back
        // the announcement, while the version still goes up by one.
        QVERIFY(f.biz->upsertOrderSummary("c", std::nullopt, 2, false));
        QCOMPARE(f.biz->getOrder("c")->version, v + 1);
        QCOMPARE(f.biz->getOrder("c")->orderNo, std::optional<QString>("O"));
        f.settle();
        // One announcement: the first call. The repeated one changed nothing and the last one was
        // silent.
        QCOMPARE(orders.values, QList<QString>{"c"});
    }

    void summaryChangesCoalesceIntoOneForcedLoad()
    {
        BizFixture f;
        Recorder<Unit> active(f.biz->onActiveTidsUpdated());
        // The changes come at 0, 100 and 200 ms, and each starts a wait of 350 ms again. The load
        // is therefore due at 550 ms: nothing at 549, one request a millisecond later.
        f.biz->upsertOrderSummary("c", QString("O"), 1);
        f.advance(100);
        f.biz->upsertOrderSummary("c", std::nullopt, 2);
        f.advance(100);
        f.biz->upsertOrderSummary("c", std::nullopt, 3);
        f.advance(349);
        QCOMPARE(f.backend.count("active"), 0);
        f.advance(1);
        QCOMPARE(f.backend.count("active"), 1);
        QCOMPARE(active.values.size(), 1);
        // Time enough for leftover timers of the first two changes to fire, if they had not been
        // replaced.
        f.advance(2000);
        QCOMPARE(f.backend.count("active"), 1);
    }

    void activeTidsFreshnessAndForcedReload()
    {
        BizFixture f;
        probe(f.biz->loadActiveTids());
        f.settle();
        // After 59 minutes the list is still fresh, so the second call sends nothing.
        f.advance(59 * 60 * 1000);
        probe(f.biz->loadActiveTids());
        f.settle();
        QCOMPARE(f.backend.count("active"), 1);

        // Keeps the first forced load running while the other three calls arrive. They share one
        // follow-up load, as the running one may have missed the change they are about.
        f.backend.delayMs = 100;
        probe(f.biz->loadActiveTids(true));
        probe(f.biz->loadActiveTids(true));
        probe(f.biz->loadActiveTids(true));
        probe(f.biz->loadActiveTids(false));
        // One step each for the running load, the follow-up and a further one that must not exist.
        f.advance(100);
        f.advance(100);
        f.advance(100);
        // The first load at the start, the running one and the single follow-up.
        QCOMPARE(f.backend.count("active"), 3); // the running one and exactly one more
    }

    void activeTidsAnswers_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QStringList>("tids"); // expected set ("keep" = unchanged)
        QTest::addColumn<bool>("logs");
        QTest::newRow("skips empty and missing") << QJsonValue(QJsonArray{QJsonObject{{"tid", "a"}}, QJsonObject{{"tid", ""}}, QJsonObject{}})
                                                 << QStringList{"a"} << false;
        // A null answer means "no active teams" and replaces the old set; an object in the same
        // place is an error and leaves it alone.
        QTest::newRow("null is empty") << QJsonValue() << QStringList{} << false;
        // One entry of the wrong type rejects the whole answer, while an empty or absent tid is
        // merely skipped.
        QTest::newRow("tid not text keeps old") << QJsonValue(QJsonArray{QJsonObject{{"tid", 5}}}) << QStringList{"keep"} << true;
        QTest::newRow("object keeps old") << QJsonValue(QJsonObject{}) << QStringList{"keep"} << true;
    }

    void activeTidsAnswers()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(QStringList, tids);
        QFETCH(bool, logs);
        BizFixture f;
        // Puts a known set in place first, so that "kept" and "emptied" can be told apart
        // afterwards.
        f.backend.active = [] { return Result<QJsonValue>::success(QJsonArray{QJsonObject{{"tid", "keep"}}}); };
        probe(f.biz->loadActiveTids());
        f.settle();
        f.backend.active = [answer] { return Result<QJsonValue>::success(answer); };
        if (logs)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("loadActiveTids error: "));
        // Forced, because the list has only just been loaded and would otherwise count as fresh.
        probe(f.biz->loadActiveTids(true));
        f.settle();
        QCOMPARE(f.biz->activeTids(), QSet<QString>(tids.begin(), tids.end()));
    }

    void orderDetailUpdatesTheTeamSummary()
    {
        BizFixture f;
        // Makes the super team id known, so that the detail, which carries only the team id, is
        // filed under me|3|t and not under me|2|t.
        f.biz->getConvCacheItem("me|3|t");
        OrderDetail d;
        d.orderNo = "O1";
        d.tid = "t";
        d.status = 3;
        f.biz->upsertOrderDetail(d);
        QCOMPARE(f.biz->getOrder("me|3|t")->status, std::optional<int>(3));
        QCOMPARE(f.biz->getOrderDetailByNo("O1")->tid, QStringLiteral("t"));
        // An empty order number must not match any stored detail.
        QVERIFY(!f.biz->getOrderDetailByNo(""));
        // Signed out, the team id can no longer be turned into a conversation: the detail is
        // stored under its number, but the summary keeps O1.
        f.me.reset();
        d.orderNo = "O2";
        f.biz->upsertOrderDetail(d);
        QVERIFY(f.biz->getOrderDetailByNo("O2"));
        QCOMPARE(f.biz->getOrder("me|3|t")->orderNo, std::optional<QString>("O1"));
    }

    void summaryPreloadSharesImQueries()
    {
        BizFixture f;
        // Longer than the 200 ms collecting time. The first batch runs at 200 ms and its IM
        // queries are out until 500 ms; the second batch runs at 400 ms and has to join them.
        f.nim.delayMs = 300;
        // "bad" is not a conversation id; it must not disturb the other two.
        f.biz->preloadConversationSummary({"me|1|p", "me|2|t", "bad"});
        f.advance(200);
        f.biz->preloadConversationSummary({"me|1|p"});
        f.advance(200); // the second batch runs while the first IM query is still out
        f.advance(1000);
        QCOMPARE(f.nim.count("getUserList:p"), 1);
        QCOMPARE(f.nim.count("getTeamInfo:t"), 1);
        QCOMPARE(f.nim.count("checkFriend:p"), 1);
        QVERIFY(f.biz->getGroup("t"));
    }

    void summaryPreloadFetchesATeamOnce_data()
    {
        QTest::addColumn<bool>("named");    // the IM answers the team with a name
        QTest::addColumn<bool>("member");   // the own-role query finds the signed-in user
        QTest::addColumn<int>("fetches");   // team-info queries after three preloads
        QTest::newRow("named team without a profile") << true << false << 1;
        QTest::newRow("named team with a profile from the own role") << true << true << 1;
        QTest::newRow("team the IM does not answer is asked again") << false << false << 3;
    }
    void summaryPreloadFetchesATeamOnce()
    {
        QFETCH(bool, named);
        QFETCH(bool, member);
        QFETCH(int, fetches);
        BizFixture f;
        // The answer carries no order and the backend gives no extra hint, so whether the team has
        // a name is what decides between one query and three.
        f.nim.onGetTeamInfo = [named](QString tid) {
            if (!named)
                return im::Result<im::Team>::fail(404);
            im::Team t;
            t.teamId = tid;
            t.name = QStringLiteral("订单群");
            return im::Result<im::Team>::ok(t);
        };
        f.nim.onGetMembersByIds = [member](QString tid, QStringList ids) {
            // An empty list is a successful answer too: the signed-in user was not found, and no
            // profile comes from the role.
            QList<im::TeamMember> out;
            if (member) {
                im::TeamMember m;
                m.teamId = tid;
                m.accountId = ids.value(0);
                out << m;
            }
            return im::Result<QList<im::TeamMember>>::ok(out);
        };
        for (int i = 0; i < 3; ++i) {
            f.biz->preloadConversationSummary({"me|2|t"});
            // Longer than the collecting time, so each preload gets its own batch and they do not
            // merge into one.
            f.advance(1000);
        }
        QCOMPARE(f.nim.count("getTeamInfo:t"), fetches);
        // A team whose IM data is in sets no batch going (a message into it moves its row).
        const int timers = f.clock.clock.pendingTimers();
        f.biz->preloadConversationSummary({"me|2|t"});
        // A new timer means that a batch has been scheduled. That may happen only while the team
        // is still unanswered.
        QCOMPARE(f.clock.clock.pendingTimers() > timers, !named);
        f.advance(1000);
        // One-to-one peers without a backend profile are still asked at every preload.
        f.biz->preloadConversationSummary({"me|1|p"});
        f.advance(1000);
        f.biz->preloadConversationSummary({"me|1|p"});
        f.advance(1000);
        // A named team is settled after one answer, but for this peer each of the two preloads
        // asks the IM again.
        QCOMPARE(f.nim.count("getUserList:p"), 2);
    }

    // A team the device keeps comes in with the preload itself: no batch waits for it and the
    // IM is asked nothing; its info, order summary and own role are in at once, announced once.
    // A team the device does not keep still waits for the batch.
    void summaryPreloadTakesAKeptTeamAtOnce()
    {
        BizFixture f;
        // Puts a team into the fake's local store, complete with the own member record, so that
        // info and role can both come from there.
        const auto keep = [&f](const QString &tid, const QString &extension) {
            im::KeptTeam kept;
            kept.team.teamId = tid;
            kept.team.name = QStringLiteral("订单群");
            kept.team.memberCount = 3;
            kept.team.isValidTeam = true;
            kept.team.serverExtension = extension;
            kept.ownMember = member(tid, "me", im::TeamMemberRole::Manager);
            f.nim.kept.insert(tid, kept);
        };
        keep("t", QString());
        keep("o", R"({"orderNo":"PX1","orderStatus":3})");
        Recorder<QString> updated(f.biz->onGroupUpdated());
        // Taken before the preload: an equal count afterwards shows that no batch was scheduled.
        const int timers = f.clock.clock.pendingTimers();
        f.biz->preloadConversationSummary({"me|2|t"});
        QCOMPARE(f.clock.clock.pendingTimers(), timers);
        // Read without settle() or advance(): the data has to be there when the preload call
        // returns.
        const auto group = f.biz->getGroup("t");
        QVERIFY(group);
        QCOMPARE(group->nimName, std::optional<QString>(QStringLiteral("订单群")));
        QCOMPARE(group->memberCount, std::optional<int>(3));
        // The role comes from the kept member record: a manager is an admin, but not the owner.
        QVERIFY(group->profile && group->profile->isAdmin && !group->profile->isOwner);
        f.biz->preloadConversationSummary({"me|2|o"});
        // The order summary is read from the extension kept with the team, again without any
        // waiting.
        QVERIFY(f.biz->getOrder("me|2|o"));
        QCOMPARE(f.biz->getOrder("me|2|o")->status, std::optional<int>(3));
        // Gives a stray batch the time to run before the counts are required to be zero.
        f.advance(1000);
        QCOMPARE(f.nim.count("getTeamInfo"), 0);
        QCOMPARE(f.nim.count("getTeamMemberListByIds"), 0);
        QCOMPARE(updated.values, (QList<QString>{"t", "o"}));
        // One for t and one for o; asked counts the teams that had to go to the IM.
        QCOMPARE(f.biz->teamLookups().kept, 2);
        QCOMPARE(f.biz->teamLookups().asked, 0);

        // Settled: asked again, it takes nothing.
        const int settled = f.clock.clock.pendingTimers();
        f.biz->preloadConversationSummary({"me|2|t"});
        QCOMPARE(f.biz->teamLookups().kept, 2);
        QCOMPARE(f.clock.clock.pendingTimers(), settled);
        // u is not kept on the device, so this one has to be collected and asked for.
        f.biz->preloadConversationSummary({"me|2|u"});
        QVERIFY(f.clock.clock.pendingTimers() > settled);
        // Up to the last millisecond of the collecting time nothing may be sent.
        f.advance(BizDataProvider::kCoalesceMs - 1);
        QCOMPARE(f.nim.count("getTeamInfo"), 0);
        f.advance(1);
        QCOMPARE(f.nim.count("getTeamInfo:u"), 1);
        QCOMPARE(f.biz->teamLookups().asked, 1);
    }

    // ---------------------------------------------------------------- messages

    void mentions_data()
    {
        QTest::addColumn<QString>("conv");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("atAll");
        QTest::newRow("at all") << "me|2|t" << "u" << R"({"at_all":true})" << true << true;
        // The signed-in user is second in the list, so looking only at the first entry would miss
        // the mention.
        QTest::newRow("mentions me") << "me|2|t" << "u" << R"({"mentions":[{"accid":"x"},{"accid":"me"}]})" << true << false;
        QTest::newRow("mentions another") << "me|2|t" << "u" << R"({"mentions":[{"accid":"x"}]})" << false << false;
        // Writing "at all" oneself must not raise a reminder for oneself.
        QTest::newRow("my own message") << "me|2|t" << "me" << R"({"at_all":true})" << false << false;
        QTest::newRow("empty conversation id") << "" << "u" << R"({"at_all":true})" << false << false;
        QTest::newRow("no extension") << "me|2|t" << "u" << "" << false << false;
        QTest::newRow("not json") << "me|2|t" << "u" << "{" << false << false;
        // A text is not taken as a flag, even when it reads like a yes.
        QTest::newRow("at_all not a flag") << "me|2|t" << "u" << R"({"at_all":"yes"})" << false << false;
    }

    void mentions()
    {
        QFETCH(QString, conv);
        QFETCH(QString, sender);
        QFETCH(QString, ext);
        QFETCH(bool, stored);
        QFETCH(bool, atAll);
        BizFixture f;
        Recorder<QString> updated(f.biz->onMentionUpdated());
        f.biz->onReceiveMessages({textMessage(conv, sender, ext)});
        f.settle();
        QCOMPARE(f.biz->hasMention(conv), stored);
        // Messages that are not stored must not be announced either.
        QCOMPARE(updated.values.size(), stored ? 1 : 0);
        if (stored) {
            QCOMPARE(f.biz->getMention(conv)->atAll, atAll);
            QCOMPARE(f.biz->getMention(conv)->senderId, sender);
            // The time is that of the message, 5000 from textMessage, not the time of arrival.
            QCOMPARE(f.biz->getMention(conv)->time, qint64(5000));
        }
    }

    void newerMentionReplacesAndClearEmitsOnlyWhenStored()
    {
        BizFixture f;
        // The malformed card in the middle must not stop the rest of the batch. Both mentions
        // carry the same time, so the one that comes later in the list wins.
        f.biz->onReceiveMessages({textMessage("me|2|t", "u", R"({"at_all":true})", "c1"), card("me|2|t", "u", "{bad"),
                                  textMessage("me|2|t", "v", R"({"at_all":true})", "c2")});
        QCOMPARE(f.biz->getMention("me|2|t")->messageClientId, QStringLiteral("c2"));
        Recorder<QString> updated(f.biz->onMentionUpdated());
        // The first call removes the reminder and is announced; the second finds nothing and stays
        // silent.
        f.biz->clearMentionReminderByConversationId("me|2|t");
        f.biz->clearMentionReminderByConversationId("me|2|t");
        f.settle();
        QCOMPARE(updated.values.size(), 1);
    }

    void orderCards()
    {
        BizFixture f;
        const QString sys = BizFixture::system();
        Recorder<QString> orders(f.biz->onOrderUpdated());
        Recorder<QString> applied(f.biz->onOrderCard());
        const QString c = "me|2|t";
        // The first card sets the state and the time, 1000, that later cards are measured against.
        f.biz->onReceiveMessages({card(c, sys, R"({"type":"order","action":"created","order_no":"O1","status":1})", 1000)});
        QCOMPARE(f.biz->getOrder(c)->status, std::optional<int>(1));
        // same values: nothing; reviewed: announced
        f.biz->onReceiveMessages({card(c, sys, R"({"type":"order","action":"x","order_no":"O1","status":1})", 1100)});
        // The values are the same as before, but this action is announced all the same.
        f.biz->onReceiveMessages({card(c, sys, R"({"type":"order","action":"reviewed","order_no":"O1","status":1})", 1200)});
        // an older card delivered late does not move the order back
        f.biz->onReceiveMessages({card(c, sys, R"({"type":"order","order_no":"O1","status":0})", 500)});
        // a member cannot fake a card
        f.biz->onReceiveMessages({card(c, "mallory", R"({"type":"order","order_no":"O1","status":6})", 2000)});
        // wrongly typed, one-to-one
        f.biz->onReceiveMessages({card(c, sys, R"({"type":"order","order_no":1,"status":6})", 2000)});
        // Order cards count only in teams. The status 6 of the refused cards would show in the
        // checks below if one of them were applied.
        f.biz->onReceiveMessages({card("me|1|p", sys, R"({"type":"order","order_no":"O","status":6})", 2000)});
        f.settle();
        QCOMPARE(f.biz->getOrder(c)->status, std::optional<int>(1));
        // The first card and the one at 1200; the one at 1100 changed nothing and is not announced
        // as an order change.
        QCOMPARE(orders.values, (QList<QString>{c, c}));
        // Every applied card is told, a changeless one too; refused and older ones are not.
        QCOMPARE(applied.values, (QList<QString>{c, c, c}));
        QVERIFY(!f.biz->getOrder("me|1|p"));
    }

    void groupSettingCards()
    {
        BizFixture f;
        const QString sys = BizFixture::system();
        // A setting for a group that is not cached is dropped; no half-filled group is created for
        // it.
        f.biz->onReceiveMessages({card("me|2|none", sys, R"({"type":"group_setting","scrolling":false})")});
        QVERIFY(!f.biz->getGroup("none"));
        // The last value is the scrolling flag, on at the start so that switching it off can be
        // seen.
        f.biz->updateGroupFromBiz("t", GroupProfileData{"t", "", "", "", 0, true});
        // The same card as the one that works below, but from an ordinary member; the sender alone
        // must make the difference.
        f.biz->onReceiveMessages({card("me|2|t", "mallory", R"({"type":"group_setting","scrolling":false})")});
        QVERIFY(f.biz->getGroup("t")->profile->scrolling);
        f.biz->onReceiveMessages({card("me|2|t", sys, R"({"type":"group_setting","scrolling":false})")});
        QVERIFY(!f.biz->getGroup("t")->profile->scrolling);
    }

    void notifications_data()
    {
        // The last three columns count the effects: unread friend requests, forced logouts and
        // updates of the signed-in user. Each kind of notification has a twin from an ordinary
        // sender that must have no effect.
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("fromSystem");
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("logouts");
        QTest::addColumn<int>("updates");
        QTest::newRow("friend request") << R"({"type":"friend_request"})" << true << 1 << 0 << 0;
        QTest::newRow("friend request from a user") << R"({"type":"friend_request"})" << false << 0 << 0 << 0;
        QTest::newRow("banned") << R"({"type":"user_banned"})" << true << 0 << 1 << 0;
        QTest::newRow("banned from a user") << R"({"type":"user_banned"})" << false << 0 << 0 << 0;
        QTest::newRow("verified") << R"({"type":"user_verified","role":2})" << true << 0 << 0 << 1;
        QTest::newRow("verified from a user") << R"({"type":"user_verified","role":4})" << false << 0 << 0 << 0;
        QTest::newRow("my role changed") << R"({"type":"user_role_changed","accid":"me","role":3})" << true << 0 << 0 << 1;
        // The role has to be a number; the text "3" is refused, not converted.
        QTest::newRow("role as text") << R"({"type":"user_role_changed","accid":"me","role":"3"})" << true << 0 << 0 << 0;
        // Malformed content and unknown types are passed over without any effect.
        QTest::newRow("not json") << "nope" << true << 0 << 0 << 0;
        QTest::newRow("other type") << R"({"type":"promo"})" << true << 0 << 0 << 0;
    }

    void notifications()
    {
        QFETCH(QString, content);
        QFETCH(bool, fromSystem);
        QFETCH(int, unread);
        QFETCH(int, logouts);
        QFETCH(int, updates);
        BizFixture f;
        im::CustomNotification n;
        n.senderId = fromSystem ? BizFixture::system() : QStringLiteral("mallory");
        n.content = content;
        f.biz->onCustomNotification(n);
        QCOMPARE(f.biz->friendRequestUnreadCount(), unread);
        QCOMPARE(f.forcedLogouts, logouts);
        // Counts the updates of the signed-in user that the provider hands out, not those of
        // cached users.
        QCOMPARE(f.updatedUsers.size(), updates);
    }

    void verifiedRoleRules()
    {
        BizFixture f;
        im::CustomNotification n;
        n.senderId = BizFixture::system();
        // Without a role in the notification, player is assumed.
        n.content = R"({"type":"user_verified"})";
        f.biz->onCustomNotification(n);
        QCOMPARE(f.updatedUsers.last().role, UserRole::player);
        n.content = R"({"type":"user_verified","role":9})";
        f.biz->onCustomNotification(n);
        // A number that is no known role falls back to guest, the lowest assumption, and not to
        // player.
        QCOMPARE(f.updatedUsers.last().role, UserRole::guest);
    }

    void roleChangeBuildsProfileFromImData()
    {
        BizFixture f;
        // u has an IM name but no profile. The role change has to build one, and takes the
        // nickname from the IM name.
        f.biz->mergeNimUser("u", QString("Name"), std::nullopt, std::nullopt);
        Recorder<QString> updated(f.biz->onUserUpdated());
        im::CustomNotification n;
        n.senderId = BizFixture::system();
        n.content = R"({"type":"user_role_changed","accid":"u","role":2})";
        f.biz->onCustomNotification(n);
        f.settle();
        QCOMPARE(f.biz->getUser("u")->profile->role, UserRole::merchant);
        QCOMPARE(f.biz->getUser("u")->profile->nickname, QStringLiteral("Name"));
        QCOMPARE(updated.values, QList<QString>{"u"});
        // The role of somebody else must not touch the signed-in user.
        QVERIFY(f.updatedUsers.isEmpty());
    }

    void friendRequestCount()
    {
        BizFixture f;
        f.biz->init();
        Recorder<int> counts(f.biz->onFriendRequestUnreadUpdated());
        probe(f.biz->refreshFriendRequestUnread());
        f.settle();
        // 3 is the fake backend's standard answer.
        QCOMPARE(f.biz->friendRequestUnreadCount(), 3);
        f.biz->markFriendRequestsSeen();
        f.settle();
        // Marking as seen sets the local count to 0 and tells the backend once.
        QCOMPARE(f.backend.count("markSeen"), 1);
        // A failed refresh must leave the count as it is and announce nothing.
        f.backend.unread = [] { return Result<int>::failure("x"); };
        probe(f.biz->refreshFriendRequestUnread());
        f.settle();
        QCOMPARE(counts.values, (QList<int>{3, 0}));
        f.biz->clear();
        f.settle();
        // clear() resets without announcing, so listeners do not see a further value on sign-out.
        QCOMPARE(counts.values.size(), 2);
    }

    void imStreamsReachTheCacheAfterLogin()
    {
        BizFixture f;
        // Subscribes before the login, so the streams are already connected when the signals below
        // are sent.
        f.biz->init();
        probe(f.nim.loginSDK("me", []() -> QCoro::Task<QString> { co_return QString("t"); }));
        f.settle();
        im::FriendAddApplication app;
        // One request through the friend stream and one through the system notification below;
        // each raises the count by one, hence 2.
        emit f.nim.sdk().friendService().friendAddApplication(app);
        im::CustomNotification n;
        n.senderId = BizFixture::system();
        n.content = R"({"type":"friend_request"})";
        emit f.nim.sdk().notificationService().customNotificationsReceived({n});
        f.settle();
        QCOMPARE(f.biz->friendRequestUnreadCount(), 2);
    }
};

// No test in this program makes a widget, so it runs without a GUI application.
PEXO_TEST_GUILESS_MAIN(TestBizDataProvider)
#include "test_biz_data_provider.moc"
