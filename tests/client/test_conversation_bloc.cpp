// The selected conversation of each chat tab and the settings panel's state.

#include "test_main.h"
#include "conversation_fixture.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/conversations/bloc/personal_bloc.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

// Checks how the selection of the two chat tabs behaves, and the open and closed states of the
// settings panel. The selection tests add select and clear events to a bloc, let the queue settle,
// then read the selection per tab, the emitted states and the published current conversation id.
// Listeners are attached before the first settle, and ids published during start-up are dropped,
// so a test sees just what its own events cause. The subscriptions are declared last and so
// destroyed first, before the lists their callbacks write to.
struct SelectFixture : ConversationFixture {
    ConversationBloc bloc{env};
    QList<ConversationState> states;
    QList<std::optional<QString>> current;
    utils::SubscriptionBag subs;

    SelectFixture()
    {
        subs += bloc.stream().listen([this](const ConversationState &s) { states << s; });
        subs += nim.currentConversationIdChanged().listen([this](const std::optional<QString> &id) { current << id; });
        settle();
        current.clear();
    }
    ConversationModel model(const im::Conversation &c)
    {
        return UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(c), *biz);
    }
};

} // namespace

// Selection tests each build their own fixture, so no selection or cached name carries over
// between them.
class TestConversationBloc : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void selectingPublishesAndClearsUnread_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("clears");
        QTest::newRow("three unread") << 3 << 1;
        // With nothing unread, selecting must not call clearUnread at all.
        QTest::newRow("none unread") << 0 << 0;
    }
    void selectingPublishesAndClearsUnread()
    {
        QFETCH(int, unread);
        QFETCH(int, clears);
        SelectFixture f;
        auto m = f.model(imConversation(QStringLiteral("me|1|a"), 10, false, unread));
        f.bloc.add(ConversationSelect{ChatType::all, m});
        f.settle();
        // The selected model may be swapped for a rebuilt one, so a match by conversation id is
        // accepted too.
        QVERIFY(sameModel(f.bloc.selectionFor(ChatType::all), m) || f.bloc.selectionFor(ChatType::all)->conversationId() == m->conversationId());
        QVERIFY(!f.bloc.selectionFor(ChatType::ongoing));
        // Comparing the whole list also proves that the id was published once, not repeated.
        QCOMPARE(f.current, (QList<std::optional<QString>>{QStringLiteral("me|1|a")}));
        QCOMPARE(f.nim.count("clearUnread"), clears);
    }

    void deselectPublishesNoneEvenWithTheOtherTabShowing()
    {
        SelectFixture f;
        f.bloc.add(ConversationSelect{ChatType::ongoing, f.model(imConversation(QStringLiteral("me|2|t"), 10))});
        f.bloc.add(ConversationSelect{ChatType::all, f.model(imConversation(QStringLiteral("me|1|a"), 10))});
        f.settle();
        // Drops the ids published by the two selections, leaving the deselect's own.
        f.current.clear();
        f.bloc.add(ConversationSelect{ChatType::all, nullptr});
        f.settle();
        // The ongoing tab still holds me|2|t, yet its id is not published in place of the one
        // given up.
        QCOMPARE(f.current, (QList<std::optional<QString>>{std::nullopt}));
        QVERIFY(!f.bloc.selectionFor(ChatType::all));
        QVERIFY(f.bloc.selectionFor(ChatType::ongoing));
    }

    void deletedConversationIsDeselectedInBothTabs()
    {
        SelectFixture f;
        const QString id = QStringLiteral("me|2|t");
        f.bloc.add(ConversationSelect{ChatType::all, f.model(imConversation(id, 10))});
        f.bloc.add(ConversationSelect{ChatType::ongoing, f.model(imConversation(id, 10))});
        f.settle();
        emit f.nim.sdk().conversationService().conversationDeleted({id});
        f.settle();
        QVERIFY(!f.bloc.selectionFor(ChatType::all));
        QVERIFY(!f.bloc.selectionFor(ChatType::ongoing));
    }

    void cacheChangesRebuildOnlyTheShownTarget()
    {
        SelectFixture f;
        f.bloc.add(ConversationSelect{ChatType::all, f.model(imConversation(QStringLiteral("me|1|a"), 10))});
        f.settle();
        const auto before = f.bloc.selectionFor(ChatType::all);
        f.states.clear();
        // Account zz has no part in me|1|a, so its change must emit no state.
        f.biz->updateUserField(QStringLiteral("zz"), QStringLiteral("other"));
        f.settle();
        QVERIFY(f.states.isEmpty());
        f.biz->updateUserField(QStringLiteral("a"), QStringLiteral("new name"));
        f.settle();
        QCOMPARE(f.states.size(), 1);
        // Compares by value through the old pointer: a model changed in place would equal itself
        // and fail here.
        QVERIFY(*f.bloc.selectionFor(ChatType::all) != *before);
    }

    void orderSummaryChangeGivesANewModel()
    {
        SelectFixture f;
        const QString id = QStringLiteral("me|2|t");
        // Status 1 is cached before the model is built, so the later 3 is a real change.
        f.biz->upsertOrderSummary(id, QStringLiteral("ORD1"), 1, false);
        f.bloc.add(ConversationSelect{ChatType::ongoing, f.model(imConversation(id, 10))});
        f.settle();
        f.biz->upsertOrderSummary(id, QStringLiteral("ORD1"), 3);
        f.settle();
        const auto sel = f.bloc.selectionFor(ChatType::ongoing);
        QVERIFY(sel && sel->isTeam());
        // The static_cast checks nothing; the isTeam test above must come first.
        QCOMPARE(static_cast<const TeamConversation &>(*sel).orderStatus, std::optional<int>(3));
    }

    void slowLoadLeavesANewerSelectionAlone()
    {
        SelectFixture f;
        f.backend.delayMs = 500;
        f.bloc.add(ConversationSelect{ChatType::all, f.model(imConversation(QStringLiteral("me|1|slow"), 10))});
        f.settle();
        const auto newer = f.model(imConversation(QStringLiteral("me|1|b"), 20));
        f.bloc.add(ConversationSelect{ChatType::all, newer});
        f.settle();
        // Goes well past the 500 ms delay, so a late answer for the first selection has had time
        // to arrive.
        f.advance(2000);
        QCOMPARE(f.bloc.selectionFor(ChatType::all)->conversationId(), QStringLiteral("me|1|b"));
    }

    void loadTargetRebuildsFromTheCurrentRecord()
    {
        // An IM record applied while the target loads (unread cleared) is not undone.
        SelectFixture f;
        f.backend.delayMs = 300;
        const QString id = QStringLiteral("me|1|a");
        f.bloc.add(ConversationSelect{ChatType::all, f.model(imConversation(id, 10, false, 4))});
        f.settle();
        // Arrives within the 300 ms load: unread goes from 4 to 0 and the pin from false to true.
        emit f.nim.sdk().conversationService().conversationChanged({imConversation(id, 10, true, 0)});
        f.settle();
        f.advance(1000);
        const auto sel = f.bloc.selectionFor(ChatType::all);
        QCOMPARE(sel->conversation->unreadCount, 0);
        QVERIFY(sel->conversation->stickTop);
    }

    void clearWithNothingSelectedPublishesNothing()
    {
        SelectFixture f;
        f.bloc.add(ConversationClear{});
        f.settle();
        QVERIFY(f.states.isEmpty());
    }

    void panelStates()
    {
        PersonalBloc p;
        QList<PersonalState> got;
        auto sub = p.stream().listen([&](const PersonalState &s) { got << s; });
        p.forceClose();
        // The repeat must add no second forceClosed state.
        p.forceClose();
        test_support::settle();
        QCOMPARE(got, QList<PersonalState>{PersonalState::forceClosed});
        QVERIFY(!p.isOpen());
        p.on();
        // Read before settling, so isOpen has to change at once, while the stream's states are
        // collected after the settle.
        QVERIFY(p.isOpen());
        p.off();
        test_support::settle();
        QCOMPARE(got, (QList<PersonalState>{PersonalState::forceClosed, PersonalState::opened, PersonalState::closed}));
        QCOMPARE(personalStateText(PersonalState::opened), QStringLiteral("PersonalState.opened"));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
PEXO_TEST_GUILESS_MAIN(TestConversationBloc)
#include "test_conversation_bloc.moc"
