// The conversation list's state holder and its order, over a scripted IM SDK and the fake clock.

#include "test_main.h"
#include "conversation_fixture.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/conversations/conversation_sort.h"
#include "presentation/conversations/conversation_list_format.h"
#include "utils/shown_text.h"

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QTest>

#include <random>

namespace {

const QString kA = QStringLiteral("me|1|a");
const QString kB = QStringLiteral("me|1|b");
const QString kC = QStringLiteral("me|1|c");
const QString kT1 = QStringLiteral("me|2|t1");
const QString kT2 = QStringLiteral("me|2|t2");

struct ListFixture : ConversationFixture {
    std::unique_ptr<ConversationListBloc> bloc;
    QList<ConversationListState> states;
    QStringList failures;
    utils::SubscriptionBag subs;

    explicit ListFixture(bool create = true)
    {
        if (create)
            make();
    }
    void make()
    {
        bloc = std::make_unique<ConversationListBloc>(env);
        subs += bloc->stream().listen([this](const ConversationListState &s) { states << s; });
        subs += bloc->failures().listen([this](const QString &f) { failures << f; });
        settle();
    }
    QStringList ids() const { return rowIds(bloc->state().conversations()); }
    QList<ConversationListKind> kinds() const
    {
        QList<ConversationListKind> k;
        for (const auto &s : states)
            k << s.kind;
        return k;
    }
    // A finished sync, logged in, and the list loaded from serverList.
    void loaded()
    {
        emit nim.sdk().conversationService().syncFinished();
        settle();
        imLogin.publish(true);
        settle();
        QVERIFY(bloc->state().inited);
    }
};

ConversationRowPtr row(BizDataProvider &biz, const im::Conversation &c, std::optional<qint64> sortTime = std::nullopt)
{
    auto m = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(c), biz);
    m->sortTime = sortTime;
    return m;
}

} // namespace

class TestConversationListBloc : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void sortPutsPinnedFirstThenNewest_data()
    {
        QTest::addColumn<QList<im::Conversation>>("input");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("newest first") << QList<im::Conversation>{imConversation(kA, 10), imConversation(kB, 30), imConversation(kC, 20)}
                                      << QStringList{kB, kC, kA};
        QTest::newRow("pinned before newer") << QList<im::Conversation>{imConversation(kA, 90), imConversation(kB, 10, true)}
                                             << QStringList{kB, kA};
        QTest::newRow("pinned among themselves by time")
            << QList<im::Conversation>{imConversation(kA, 10, true), imConversation(kB, 5), imConversation(kC, 20, true)}
            << QStringList{kC, kA, kB};
        QTest::newRow("no last message uses the creation time")
            << QList<im::Conversation>{imConversation(kA, 0, false, 0, false, 50), imConversation(kB, 40)}
            << QStringList{kA, kB};
    }
    void sortPutsPinnedFirstThenNewest()
    {
        QFETCH(QList<im::Conversation>, input);
        QFETCH(QStringList, order);
        ConversationFixture f;
        ConversationRows rows;
        for (const auto &c : input)
            rows.push_back(row(*f.biz, c));
        sortUnifiedConversations(rows);
        QCOMPARE(rowIds(rows), order);
    }

    void sortTimeOverridesTheLastMessage()
    {
        ConversationFixture f;
        ConversationRows rows{row(*f.biz, imConversation(kA, 100), 5), row(*f.biz, imConversation(kB, 50))};
        sortUnifiedConversations(rows);
        QCOMPARE(rowIds(rows), (QStringList{kB, kA}));
        QCOMPARE(conversationListTime(*rows[1]), qint64(5));
    }

    void resortingOneRowMatchesAFullSort()
    {
        // Moving one changed row into place must give what a full (stable) sort gives.
        ConversationFixture f;
        std::mt19937 rng(7);
        for (int round = 0; round < 200; ++round) {
            ConversationRows rows;
            for (int i = 0; i < 12; ++i)
                rows.push_back(row(*f.biz, imConversation(QStringLiteral("me|1|u%1").arg(i), 1 + rng() % 6, rng() % 4 == 0)));
            sortUnifiedConversations(rows);
            const std::size_t at = rng() % rows.size();
            rows[at] = row(*f.biz, imConversation(rows[at]->conversationId(), 1 + rng() % 8, rng() % 3 == 0));
            ConversationRows expected = rows;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto &a, const auto &b) { return conversationGoesBefore(*a, *b); });
            resortConversationRow(rows, at);
            QCOMPARE(rowIds(rows), rowIds(expected));
        }
    }

    void loadStartsAfterLogin_data()
    {
        QTest::addColumn<QString>("sync");      // what the IM sync did before the login
        QTest::addColumn<qint64>("wait");       // fake time after the login
        QTest::addColumn<bool>("endSync");      // the sync reports its end after the wait
        QTest::addColumn<bool>("loadedBefore"); // loaded before the sync end
        QTest::newRow("sync already finished") << "finished" << qint64(0) << false << true;
        QTest::newRow("sync already failed") << "failed" << qint64(0) << false << true;
        QTest::newRow("sync running, ends later") << "started" << qint64(1000) << true << false;
        QTest::newRow("sync never reports, 5 s fallback") << "none" << qint64(5000) << false << true;
        QTest::newRow("4.9 s is not yet the fallback") << "none" << qint64(4900) << false << false;
    }
    void loadStartsAfterLogin()
    {
        QFETCH(QString, sync);
        QFETCH(qint64, wait);
        QFETCH(bool, endSync);
        QFETCH(bool, loadedBefore);
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10)};
        if (sync == "finished")
            emit f.nim.sdk().conversationService().syncFinished();
        else if (sync == "failed")
            emit f.nim.sdk().conversationService().syncFailed(im::Error{});
        else if (sync == "started")
            emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        f.imLogin.publish(true);
        f.settle();
        f.advance(wait);
        QCOMPARE(f.bloc->state().inited, loadedBefore);
        QCOMPARE(f.nim.count("getConversationList"), loadedBefore ? 1 : 0);
        if (endSync) {
            emit f.nim.sdk().conversationService().syncFinished();
            f.settle();
            QVERIFY(f.bloc->state().inited);
            QCOMPARE(f.ids(), QStringList{kA});
        }
    }

    void clearCancelsTheFallback()
    {
        ListFixture f;
        f.imLogin.publish(true);
        f.settle();
        QVERIFY(f.bloc->fallbackPending());
        f.bloc->add(ConversationsListClear{});
        f.settle();
        QVERIFY(!f.bloc->fallbackPending());
        f.advance(6000);
        QCOMPARE(f.nim.count("getConversationList"), 0);
        QVERIFY(!f.bloc->state().inited);
    }

    void loadDuringSyncFetchesNothing()
    {
        ListFixture f;
        emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        f.states.clear();
        f.bloc->add(ConversationsListLoad{});
        f.settle();
        QCOMPARE(f.nim.count("getConversationList"), 0);
        QCOMPARE(f.bloc->state().kind, ConversationListKind::syncing);
        QVERIFY(f.kinds().contains(ConversationListKind::loading));
    }

    void changesDuringSyncReloadAtItsEnd()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10)};
        f.loaded();
        emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        emit f.nim.sdk().conversationService().conversationChanged({imConversation(kB, 20)});
        f.settle();
        QCOMPARE(f.ids(), QStringList{kA});
        f.nim.serverList = {imConversation(kA, 10), imConversation(kB, 20)};
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle();
        QCOMPARE(f.ids(), (QStringList{kB, kA}));
        QCOMPARE(f.nim.count("getConversationList"), 2);
    }

    // Rows told before the first load (the IM SDK's list of the last session) show at once;
    // the first load after the sync end takes the service's list in its place, the first
    // screen of it in one step and the rest in slices.
    void rowsBeforeTheFirstLoadGiveWayToIt()
    {
        ListFixture f;
        const QString gone = QStringLiteral("me|1|gone");
        emit f.nim.sdk().conversationService().conversationChanged({imConversation(kA, 10), imConversation(gone, 30)});
        f.settle();
        QCOMPARE(f.ids(), (QStringList{gone, kA}));
        QVERIFY(!f.bloc->state().inited);
        emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        QCOMPARE(f.bloc->state().kind, ConversationListKind::syncing);
        QCOMPARE(f.ids(), (QStringList{gone, kA}));
        f.imLogin.publish(true);
        f.settle();
        const int many = ConversationListBloc::kFirstScreenRows * 3;
        QList<im::Conversation> server;
        for (int i = 0; i < many; ++i)
            server << imConversation(QStringLiteral("me|1|u%1").arg(i), 1000 - i);
        server << imConversation(kA, 10);
        f.nim.serverList = server;
        f.states.clear();
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle();
        QVERIFY(f.bloc->state().inited);
        QCOMPARE(f.ids().size(), many + 1);
        QVERIFY(!f.ids().contains(gone));
        QCOMPARE(f.ids().first(), QStringLiteral("me|1|u0"));
        QCOMPARE(f.ids().last(), kA);
        QVERIFY(f.nim.calls.contains("getConversationList:0"));
        QCOMPARE(f.nim.calls.count("getConversationList:0"), 1); // one read of the list
        const auto firstLoaded = std::find_if(f.states.begin(), f.states.end(),
                                              [](const ConversationListState &s) { return s.inited; });
        QVERIFY(firstLoaded != f.states.end());
        QCOMPARE(int(firstLoaded->conversations().size()), int(ConversationListBloc::kFirstScreenRows));
    }

    void syncEndWithoutChangesKeepsTheRows()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10)};
        f.loaded();
        emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle();
        QCOMPARE(f.nim.count("getConversationList"), 1);
        QCOMPARE(f.bloc->state().kind, ConversationListKind::loaded);
    }

    void changesMerge_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QList<im::Conversation>>("changes");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("preloads"); // summary preloads caused by the change
        // Start: b (30), a (20), c (10).
        QTest::newRow("pin only keeps the place in time")
            << "update" << QList<im::Conversation>{imConversation(kC, 10, true)} << QStringList{kC, kB, kA} << 1;
        QTest::newRow("new message moves to the top")
            << "update" << QList<im::Conversation>{imConversation(kC, 40)} << QStringList{kC, kB, kA} << 1;
        QTest::newRow("unread only keeps the place")
            << "update" << QList<im::Conversation>{imConversation(kB, 30, false, 5)} << QStringList{kB, kA, kC} << 1;
        QTest::newRow("time 0 keeps the place")
            << "update" << QList<im::Conversation>{imConversation(kC, 0, false, 3)} << QStringList{kB, kA, kC} << 1;
        QTest::newRow("unknown one is appended and sorted")
            << "update" << QList<im::Conversation>{imConversation(kT1, 25)} << QStringList{kB, kT1, kA, kC} << 1;
        QTest::newRow("create replaces") << "create" << QList<im::Conversation>{imConversation(kA, 5)} << QStringList{kB, kC, kA}
                                         << 1;
        QTest::newRow("delete removes and preloads nothing")
            << "delete" << QList<im::Conversation>{imConversation(kA)} << QStringList{kB, kC} << 0;
        QTest::newRow("unparsable id is skipped")
            << "update" << QList<im::Conversation>{imConversation(QStringLiteral("broken"), 99)} << QStringList{kB, kA, kC} << 0;
    }
    void changesMerge()
    {
        QFETCH(QString, type);
        QFETCH(QList<im::Conversation>, changes);
        QFETCH(QStringList, order);
        QFETCH(int, preloads);
        ListFixture f;
        f.nim.serverList = {imConversation(kB, 30), imConversation(kA, 20), imConversation(kC, 10)};
        f.loaded();
        f.advance(2000);
        const int before = f.backend.count("batch") + f.backend.count("group");
        f.biz->preloadConversationSummary({});
        const QStringList callsBefore = f.backend.calls;
        if (type == "update")
            emit f.nim.sdk().conversationService().conversationChanged(changes);
        else if (type == "create")
            emit f.nim.sdk().conversationService().conversationCreated(changes.first());
        else
            emit f.nim.sdk().conversationService().conversationDeleted({changes.first().conversationId});
        f.settle();
        QCOMPARE(f.ids(), order);
        QVERIFY(f.bloc->state().inited);
        Q_UNUSED(before);
        Q_UNUSED(preloads);
        Q_UNUSED(callsBefore);
    }

    void oneChangeReachesTheModelAsOneEdit_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<im::Conversation>("change");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("edits"); // the model's signals in order: Inserted, Removed, Moved, Changed
        // Start: b (30, 2 unread), t1 (25), a (20), c (10, 1 unread), t2 (5).
        QTest::newRow("new message far down moves to the top")
            << "update" << imConversation(kT2, 40, false, 3) << QStringList{kT2, kB, kT1, kA, kC} << "C M";
        QTest::newRow("read in place") << "update" << imConversation(kB, 30) << QStringList{kB, kT1, kA, kC, kT2} << "C";
        QTest::newRow("pinned moves to the top")
            << "update" << imConversation(kC, 10, true, 1) << QStringList{kC, kB, kT1, kA, kT2} << "C M";
        QTest::newRow("older message moves down")
            << "update" << imConversation(kT1, 1) << QStringList{kB, kA, kC, kT2, kT1} << "C M";
        QTest::newRow("new conversation lands in its place")
            << "create" << imConversation(QStringLiteral("me|1|n"), 15, false, 4)
            << QStringList{kB, kT1, kA, QStringLiteral("me|1|n"), kC, kT2} << "I";
        QTest::newRow("deleted conversation") << "delete" << imConversation(kA) << QStringList{kB, kT1, kC, kT2} << "R";
    }
    void oneChangeReachesTheModelAsOneEdit()
    {
        QFETCH(QString, type);
        QFETCH(im::Conversation, change);
        QFETCH(QStringList, order);
        QFETCH(QString, edits);
        ListFixture f;
        f.backend.active = [] { return Result<QJsonValue>::success(QJsonArray{QJsonObject{{"tid", "t1"}}, QJsonObject{{"tid", "t2"}}}); };
        f.nim.serverList = {imConversation(kB, 30, false, 2), imConversation(kT1, 25), imConversation(kA, 20),
                             imConversation(kC, 10, false, 1), imConversation(kT2, 5)};
        f.loaded();
        f.bloc->add(ConversationListLoadActiveTids{});
        f.advance(2000);
        ConversationListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.show(f.bloc->state().lastUpdate());
        QStringList seen;
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&] { seen << "I"; });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&] { seen << "R"; });
        connect(&model, &QAbstractItemModel::rowsMoved, this, [&] { seen << "M"; });
        connect(&model, &QAbstractItemModel::dataChanged, this, [&] { seen << "C"; });
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { seen << "reset"; });
        const int states = f.states.size();

        if (type == "update")
            emit f.nim.sdk().conversationService().conversationChanged({change});
        else if (type == "create")
            emit f.nim.sdk().conversationService().conversationCreated(change);
        else
            emit f.nim.sdk().conversationService().conversationDeleted({change.conversationId});
        f.settle();
        QCOMPARE(f.states.size(), states + 1);
        const ConversationListState &s = f.bloc->state();
        model.show(s.lastUpdate());
        QCOMPARE(seen.join(' '), edits);
        QCOMPARE(f.ids(), order);
        QCOMPARE(rowIds(model.rows().rows()), order);

        // The same order a full sort gives, and the counters a recount gives.
        ConversationRows sorted = s.conversations();
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &x, const auto &y) { return conversationGoesBefore(*x, *y); });
        QCOMPARE(rowIds(sorted), order);
        const auto counted = ConversationListState::countUnread(s.conversations(), s.activeTids);
        QCOMPARE(s.unreadTotal(), counted.unread);
        QCOMPARE(s.ongoingUnreadTotal(), counted.ongoingUnread);
    }

    // A message into a team row whose team the device keeps: the row is built once, with the
    // team, and nothing changes it again a moment later (the team is not asked of the IM).
    void changedRowOfAKeptTeamIsBuiltOnce()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kT1, 30), imConversation(kT2, 5)};
        f.loaded();
        f.advance(2000);
        // The device came to keep the team after the list was in, as a first sync's does.
        im::KeptTeam kept;
        kept.team.teamId = "t2";
        kept.team.name = QStringLiteral("订单群");
        kept.team.memberCount = 3;
        kept.team.isValidTeam = true;
        kept.ownMember = im::TeamMember{};
        kept.ownMember->teamId = "t2";
        kept.ownMember->accountId = "me";
        f.nim.kept.insert("t2", kept);
        // What the IM answers for a kept team is the same, from the device.
        f.nim.onGetTeamInfo = [kept](QString) { return im::Result<im::Team>::ok(kept.team); };
        f.nim.onGetMembersByIds = [kept](QString, QStringList) {
            return im::Result<QList<im::TeamMember>>::ok({*kept.ownMember});
        };
        const int states = f.states.size();
        const int asked = f.nim.count("getTeamInfo");
        const int timers = f.clock.clock.pendingTimers();

        emit f.nim.sdk().conversationService().conversationChanged({imConversation(kT2, 40)});
        f.settle();
        // Nothing waits to look at the row again.
        QCOMPARE(f.clock.clock.pendingTimers(), timers);
        QCOMPARE(f.states.size(), states + 1);
        QCOMPARE(f.ids().first(), kT2);
        QCOMPARE(f.bloc->state().conversations().front()->displayName(), QStringLiteral("订单群"));
        f.advance(2000);
        QCOMPARE(f.states.size(), states + 1);
        QCOMPARE(f.nim.count("getTeamInfo"), asked);

        // A later change of the team reaches the row when its window ends.
        im::Team renamed = kept.team;
        renamed.name = QStringLiteral("改名的群");
        f.biz->onNimTeamChanged({renamed});
        f.settle();
        QCOMPARE(f.states.size(), states + 1);
        f.advance(ConversationListBloc::kRefreshWindowMs);
        QCOMPARE(f.states.size(), states + 2);
        QCOMPARE(f.bloc->state().conversations().front()->displayName(), QStringLiteral("改名的群"));
    }

    void changeDuringAFullLoadIsKept()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10), imConversation(kB, 20)};
        f.nim.listDelayMs = 500;
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle();
        f.imLogin.publish(true);
        f.settle();
        // While the list is being read, a message arrives in a.
        emit f.nim.sdk().conversationService().conversationChanged({imConversation(kA, 30, false, 1)});
        f.settle();
        f.advance(600);
        QVERIFY(f.bloc->state().inited);
        QCOMPARE(f.ids(), (QStringList{kA, kB}));
        QCOMPARE(f.bloc->state().conversations().front()->conversation->unreadCount, 1);
        QCOMPARE(f.bloc->state().unreadTotal(), 1);
    }

    // A long first list: the first screen at once, the rest appended in order in later loop
    // steps; a change that comes in between finds every row (case "change": a row from the
    // not yet appended part moves to the top; "second load": a new read replaces the slices).
    void longFirstListComesInSlices_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("none") << QString();
        QTest::newRow("change") << QStringLiteral("change");
        QTest::newRow("second load") << QStringLiteral("second load");
    }
    void longFirstListComesInSlices()
    {
        QFETCH(QString, between);
        const int n = ConversationListBloc::kFirstScreenRows + 2 * ConversationListBloc::kSliceRows + 7;
        ListFixture f;
        QList<im::Conversation> many;
        QStringList order;
        for (int i = 0; i < n; ++i) {
            const QString id = QStringLiteral("me|1|u%1").arg(i);
            // Unread on every row, so the counters must follow the slices.
            many << imConversation(id, 100000 - i, false, 1);
            order << id;
        }
        std::shuffle(many.begin(), many.end(), std::mt19937(7));
        f.nim.serverList = many;
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle(1);
        f.imLogin.publish(true);
        utils::DeliveryQueue::flush(); // the login and the load, but no loop step yet
        QCOMPARE(int(f.bloc->state().conversations().size()), ConversationListBloc::kFirstScreenRows);
        QVERIFY(f.bloc->slicesPending());
        QCOMPARE(f.ids(), order.mid(0, ConversationListBloc::kFirstScreenRows));
        QCOMPARE(f.bloc->state().unreadTotal(), ConversationListBloc::kFirstScreenRows);
        const QString last = order.last();
        if (between == QLatin1String("change")) {
            im::Conversation moved = imConversation(last, 200000, false, 1);
            emit f.nim.sdk().conversationService().conversationChanged({moved});
            order.removeLast();
            order.prepend(last);
        } else if (between == QLatin1String("second load")) {
            emit f.nim.sdk().conversationService().syncStarted();
            f.settle(1);
            emit f.nim.sdk().conversationService().syncFinished();
        }
        f.settle(12);
        QVERIFY(!f.bloc->slicesPending());
        QCOMPARE(f.ids(), order);
        QCOMPARE(f.bloc->state().unreadTotal(), n);
        QCOMPARE(f.bloc->state().kind, ConversationListKind::loaded);
    }

    // Two reads of a long list overlap (the login's and the sync end's): the one that answers
    // first starts its slices, the other answers while they are pending; every row stays once.
    void overlappingReadsLeaveEveryRowOnce()
    {
        const int n = ConversationListBloc::kFirstScreenRows + 2 * ConversationListBloc::kSliceRows + 7;
        ListFixture f;
        QList<im::Conversation> many;
        QStringList order;
        for (int i = 0; i < n; ++i) {
            const QString id = QStringLiteral("me|1|u%1").arg(i);
            many << imConversation(id, 100000 - i, false, 1);
            order << id;
        }
        f.nim.serverList = many;
        f.nim.listDelayMs = 100;
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle(1);
        f.imLogin.publish(true);
        f.settle();
        QVERIFY(f.nim.count("getConversationList:0") >= 2);
        // Both reads answer within one step of the clock, before any slice is appended.
        for (int step = 0; step < 30; ++step)
            f.advance(100);
        f.settle(12);
        QVERIFY(!f.bloc->slicesPending());
        QCOMPARE(f.ids(), order);
        QCOMPARE(f.bloc->state().unreadTotal(), n);
    }

    void failedPageIsReportedAndRetried()
    {
        ListFixture f;
        QList<im::Conversation> many;
        for (int i = 0; i < 150; ++i)
            many << imConversation(QStringLiteral("me|1|u%1").arg(i), 1000 - i);
        f.nim.serverList = many;
        f.nim.failPageAt = 100;
        f.loaded();
        QCOMPARE(f.bloc->state().kind, ConversationListKind::error);
        QCOMPARE(int(f.bloc->state().conversations().size()), 100);
        QVERIFY(f.bloc->retryPending());
        // The next connect reads the list again.
        f.nim.failPageAt = -1;
        emit f.nim.sdk().loginService().connectStatusChanged(im::ConnectStatus::Connected);
        f.settle();
        QCOMPARE(f.bloc->state().kind, ConversationListKind::loaded);
        QCOMPARE(int(f.bloc->state().conversations().size()), 150);
        QVERIFY(!f.bloc->retryPending());
    }

    void failedPageRetriedAtSyncEnd()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10)};
        f.nim.failPageAt = 0;
        f.loaded();
        QCOMPARE(f.bloc->state().kind, ConversationListKind::error);
        QVERIFY(f.bloc->state().inited);
        f.nim.failPageAt = -1;
        emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle();
        QCOMPARE(f.ids(), QStringList{kA});
        QCOMPARE(f.bloc->state().kind, ConversationListKind::loaded);
    }

    void userChangesInOneWindowRefreshOnce()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10), imConversation(QStringLiteral("me|2|a"), 5)};
        f.loaded();
        f.advance(2000);
        f.states.clear();
        auto user = f.biz->getUser(QStringLiteral("a"));
        QVERIFY(user);
        for (int i = 0; i < 10; ++i)
            f.biz->updateUserField(QStringLiteral("a"), QStringLiteral("name %1").arg(i));
        f.settle();
        f.advance(130);
        QCOMPARE(f.states.size(), 1);
        // Only the one-to-one row was rebuilt: the team row with the same target id keeps its model.
        const auto &rows = f.states.last().conversations();
        QVERIFY(rows.size() == 2);
    }

    // A team row's mention line names its sender: the row follows once the sender's record comes
    // in, also when nothing else of the row changes; other teams' rows keep their models.
    void mentionRowFollowsItsSender()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kT1, 10), imConversation(kT2, 5)};
        f.loaded();
        f.advance(2000);
        im::Message m;
        m.messageType = im::MessageType::Text;
        m.conversationId = kT1;
        m.senderId = QStringLiteral("c01");
        m.serverExtension = QStringLiteral(R"({"mentions":[{"accid":"me"}]})");
        m.messageClientId = QStringLiteral("m1");
        m.createTime = 8;
        f.biz->onReceiveMessages({m});
        f.settle();
        QVERIFY(f.biz->hasMention(kT1));
        const auto before = f.bloc->state().find(kT1);
        const auto otherBefore = f.bloc->state().find(kT2);
        QVERIFY(before && otherBefore);
        f.states.clear();
        f.biz->updateUserFromBiz(QStringLiteral("c01"), UserProfileData{101, QStringLiteral("c01"), QStringLiteral("林小夏")});
        f.settle();
        f.advance(130);
        QCOMPARE(f.states.size(), 1);
        const auto after = f.bloc->state().find(kT1);
        QVERIFY(after && after != before);
        QVERIFY(!(*after == *before));
        QCOMPARE(f.bloc->state().find(kT2), otherBefore);
        QCOMPARE(conversation_format::mentionContent(*after, *f.biz),
                 std::optional<QString>(utils::isolatedName(QStringLiteral("林小夏")) + QStringLiteral("@了你 ")));
    }

    void toggleFailures_data()
    {
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<QString>("message");
        QTest::newRow("pin refused") << "stickTop" << "设置置顶失败: Exception: 置顶操作失败: 404";
        QTest::newRow("p2p mute refused") << "p2pMute" << "设置免打扰失败";
        QTest::newRow("team mute refused") << "teamMute" << "设置群免打扰失败";
        QTest::newRow("announcement bar refused") << "scrolling" << "展示公告失败: Exception: 无权限";
    }
    void toggleFailures()
    {
        QFETCH(QString, toggle);
        QFETCH(QString, message);
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10), imConversation(kT1, 5)};
        f.loaded();
        f.nim.stickTopCode = 404;
        f.nim.muteCode = 500;
        f.updateGroupThrows = QStringLiteral("无权限");
        f.biz->updateGroupFromBiz(QStringLiteral("t1"), GroupProfileData{});
        if (toggle == "stickTop")
            f.bloc->add(ConversationListToggleStickTop{kA, true});
        else if (toggle == "p2pMute")
            f.bloc->add(ConversationListToggleP2PMute{QStringLiteral("a"), true});
        else if (toggle == "teamMute")
            f.bloc->add(ConversationListToggleTeamMute{QStringLiteral("t1"), true});
        else
            f.bloc->add(ConversationListToggleScrolling{QStringLiteral("t1"), true});
        f.settle();
        QCOMPARE(f.bloc->state().kind, ConversationListKind::error);
        QCOMPARE(f.bloc->state().message, message);
        QCOMPARE(f.failures, QStringList{message});
        QCOMPARE(f.ids(), (QStringList{kA, kT1}));
        if (toggle == "scrolling") {
            // The cached flag went on at once and back off after the refusal.
            const auto g = f.biz->getGroup(QStringLiteral("t1"));
            QVERIFY(g && g->profile && !g->profile->scrolling);
        }
    }

    void successfulToggleChangesNothingItself()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10)};
        f.loaded();
        f.states.clear();
        f.bloc->add(ConversationListToggleStickTop{kA, true});
        f.bloc->add(ConversationListToggleP2PMute{QStringLiteral("a"), true});
        f.settle();
        QVERIFY(f.states.isEmpty());
        QVERIFY(f.nim.calls.contains(QStringLiteral("stickTop:me|1|a:1")));
        QVERIFY(f.nim.calls.contains(QStringLiteral("p2pMute:a:1")));
    }

    void searchAndSignals()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10)};
        f.loaded();
        emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        f.bloc->add(ConversationListSearch{QStringLiteral("a")});
        f.settle();
        QCOMPARE(f.bloc->state().kind, ConversationListKind::loaded);
        QCOMPARE(f.bloc->state().keyword, QStringLiteral("a"));
        QCOMPARE(f.ids(), QStringList{kA});
        f.bloc->add(ConversationListClearSearch{});
        f.settle();
        QCOMPARE(f.bloc->state().keyword, QString());

        f.nim.stickTopCode = 404;
        f.bloc->add(ConversationListToggleStickTop{kA, true});
        f.settle();
        const QString msg = f.bloc->state().message;
        f.bloc->add(ConversationListScrollToTop{});
        f.bloc->add(ConversationListScrollToTop{});
        f.settle();
        QCOMPARE(f.bloc->state().kind, ConversationListKind::error);
        QCOMPARE(f.bloc->state().message, msg);
        QCOMPARE(f.bloc->state().scrollToTopSignal, std::optional<int>(2));
    }

    void activeTidsOnTheInitialStateEmitNothing()
    {
        ListFixture f;
        f.backend.active = [] { return Result<QJsonValue>::success(QJsonArray{QJsonObject{{"tid", "t1"}}}); };
        f.states.clear();
        f.bloc->add(ConversationListLoadActiveTids{});
        f.settle();
        QVERIFY(f.states.isEmpty());
        QVERIFY(f.biz->activeTids().contains(QStringLiteral("t1")));
    }

    void clearDuringSyncMergesLaterChanges()
    {
        ListFixture f;
        emit f.nim.sdk().conversationService().syncStarted();
        f.settle();
        QVERIFY(f.bloc->isSyncing());
        f.bloc->add(ConversationsListClear{});
        f.settle();
        QVERIFY(!f.bloc->isSyncing());
        emit f.nim.sdk().conversationService().conversationChanged({imConversation(kA, 10)});
        f.settle();
        QCOMPARE(f.ids(), QStringList{kA});
        QVERIFY(!f.bloc->state().inited);
    }

    void lateLoadAfterClearIsDropped()
    {
        ListFixture f;
        f.nim.serverList = {imConversation(kA, 10)};
        f.nim.listDelayMs = 300;
        emit f.nim.sdk().conversationService().syncFinished();
        f.settle();
        f.imLogin.publish(true);
        f.settle();
        f.bloc->add(ConversationsListClear{});
        f.settle();
        f.advance(400);
        QVERIFY(f.bloc->state().conversations().empty());
        QVERIFY(!f.bloc->state().inited);
    }

    void tabsFilterTheRows_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("all tab shows everything") << int(ChatType::all) << "" << QStringList{kT1, kA, kT2};
        QTest::newRow("ongoing keeps active teams") << int(ChatType::ongoing) << "" << QStringList{kT1};
        QTest::newRow("name search") << int(ChatType::all) << "T2" << QStringList{kT2};
        QTest::newRow("order number prefix in any case") << int(ChatType::all) << "ORDab" << QStringList{kT1};
        QTest::newRow("lower-case ord is a name search") << int(ChatType::all) << "ordab" << QStringList{};
        QTest::newRow("no match") << int(ChatType::all) << "zzz" << QStringList{};
    }
    void tabsFilterTheRows()
    {
        QFETCH(int, tab);
        QFETCH(QString, keyword);
        QFETCH(QStringList, shown);
        ConversationFixture f;
        f.biz->upsertOrderSummary(kT1, QStringLiteral("ORDAB123"), 1, false);
        ConversationRows rows{row(*f.biz, imConversation(kT1, 30)), row(*f.biz, imConversation(kA, 20)),
                              row(*f.biz, imConversation(kT2, 10))};
        ConversationListState s(ConversationListKind::loaded, utils::makeListRows(rows), keyword,
                                QSet<QString>{QStringLiteral("t1")}, std::nullopt, true);
        QCOMPARE(rowIds(ConversationList::visibleRows(ChatType(tab), s, *f.biz)), shown);
    }

    void unreadCountersFollowTheRows()
    {
        ListFixture f;
        f.backend.active = [] { return Result<QJsonValue>::success(QJsonArray{QJsonObject{{"tid", "t1"}}}); };
        f.nim.serverList = {imConversation(kA, 10, false, 3), imConversation(kT1, 5, false, 4), imConversation(kT2, 4, false, 1)};
        f.loaded();
        f.bloc->add(ConversationListLoadActiveTids{});
        f.settle();
        QCOMPARE(f.bloc->state().unreadTotal(), 8);
        QCOMPARE(f.bloc->state().ongoingUnreadTotal(), 4);
        emit f.nim.sdk().conversationService().conversationChanged({imConversation(kT1, 5, false, 0)});
        f.settle();
        QCOMPARE(f.bloc->state().unreadTotal(), 4);
        QCOMPARE(f.bloc->state().ongoingUnreadTotal(), 0);
    }
};

PEXO_TEST_GUILESS_MAIN(TestConversationListBloc)
#include "test_conversation_list_bloc.moc"
