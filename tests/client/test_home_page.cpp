#include <QApplication>
#include <QTest>

#include "presentation/chat/detail/message/intent_message_content.h"
#include "presentation/home/home_page.h"
#include "presentation/home/home_rail.h"
#include "presentation/home/home_unread.h"
#include "presentation/pexo_app_blocs.h"
#include "presentation/placeholders/placeholder_log.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "ui/popup_menu.h"

#include <QStackedWidget>

using test_support::settle;

Q_DECLARE_METATYPE(ConversationListState)

namespace {
ConversationRow p2p(const QString &id, std::optional<int> unread, bool mute = false)
{
    return ConversationRow{id, false, QString(), unread, mute};
}
ConversationRow team(const QString &id, const QString &tid, std::optional<int> unread, bool mute = false)
{
    return ConversationRow{id, true, tid, unread, mute};
}
} // namespace

class TestHomePage : public QObject {
    Q_OBJECT
private slots:
    void badgeText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("negative") << -3 << "";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("5000") << 5000 << "99+";
    }
    void badgeText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(homeBadgeText(count), text);
    }

    void unreadCounts_data()
    {
        QTest::addColumn<ConversationListState>("state");
        QTest::addColumn<int>("chat");
        QTest::addColumn<int>("ongoing");
        QTest::newRow("empty") << ConversationListState{} << 0 << 0;
        QTest::newRow("one-to-one raises only chat")
            << ConversationListState{{p2p("p2p|a", 3)}, {"t1"}} << 3 << 0;
        QTest::newRow("team with active order raises both")
            << ConversationListState{{team("team|t1", "t1", 4)}, {"t1"}} << 4 << 4;
        QTest::newRow("team without active order only chat")
            << ConversationListState{{team("team|t2", "t2", 5)}, {"t1"}} << 5 << 0;
        QTest::newRow("p2p whose id looks like an active team")
            << ConversationListState{{ConversationRow{"p2p|t1", false, "t1", 2, false}}, {"t1"}} << 2 << 0;
        QTest::newRow("missing count is zero")
            << ConversationListState{{team("team|t1", "t1", std::nullopt), p2p("p2p|b", 1)}, {"t1"}} << 1 << 0;
        QTest::newRow("mixed")
            << ConversationListState{{p2p("p2p|a", 60), team("team|t1", "t1", 30), team("team|t2", "t2", 20),
                                      team("team|t3", "t3", 1)},
                                     {"t1", "t3"}}
            << 111 << 31;
    }
    void unreadCounts()
    {
        QFETCH(ConversationListState, state);
        QFETCH(int, chat);
        QFETCH(int, ongoing);
        QCOMPARE(computeHomeUnreadCounts(state), (HomeUnreadCounts{chat, ongoing}));
    }

    void tabBlocHandlesBothEvents()
    {
        HomeTabBloc bloc;
        bloc.add(HomeTabUpdateUnreadEvent{HomeTabType::ongoing, 7});
        bloc.add(HomeTabSelectEvent{HomeTabType::contact});
        QCOMPARE(bloc.state().currentTab, HomeTabType::contact);
        QCOMPARE(bloc.state().unreadFor(HomeTabType::ongoing), 7);
        QCOMPARE(bloc.state().unreadFor(HomeTabType::chat), 0);
        int published = 0;
        auto sub = bloc.stream().listen([&](const HomeTabState &) { ++published; });
        bloc.add(HomeTabSelectEvent{HomeTabType::contact});
        settle();
        QCOMPARE(published, 0);
    }

    void badgesFollowListStates()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        services.friendRequests = 2;
        HomePage page(blocs, services);
        blocs.conversationList().add(ConversationListReplace{
            ConversationListState{{p2p("p2p|a", 99), team("team|t1", "t1", 1)}, {"t1"}}});
        settle();
        QCOMPARE(page.tabItem(HomeTabType::chat)->badge(), QStringLiteral("99+"));
        QCOMPARE(page.tabItem(HomeTabType::ongoing)->badge(), QStringLiteral("1"));
        QCOMPARE(page.tabItem(HomeTabType::contact)->badge(), QStringLiteral("dot"));
        // The total-unread report recomputes from the current list state.
        services.friendRequests = 0;
        services.friendUpdates.publish(5);
        settle();
        QCOMPARE(page.tabItem(HomeTabType::contact)->badge(), QString());
    }

    void signOutFanOutInOrder()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        HomePage page(blocs, services);
        blocs.homeTab().add(HomeTabSelectEvent{HomeTabType::ongoing});
        settle();
        IntentMessageContent::setSelection(QStringLiteral("c1"), QStringLiteral("selected"));
        QStringList log;
        services.log = &log;
        placeholders::setRecorder(&log);
        services.status.publish(HomeServices::kUnauthenticated);
        settle();
        placeholders::setRecorder(nullptr);
        services.log = nullptr;
        // A signed-out user's intent text selections do not survive into the next account.
        QVERIFY(!IntentMessageContent::getSelection(QStringLiteral("c1")));
        const QStringList expected{"clearConversationPredicates",
                                   "TextMessageContent.clearAll",
                                   "QuoteMessageContent.clearAll",
                                   "ContactSelectEvent",
                                   "ConversationsListClear",
                                   "HistoryClear",
                                   "ConversationClear"};
        QCOMPARE(log.mid(0, expected.size()), expected);
        QCOMPARE(blocs.homeTab().state().currentTab, HomeTabType::chat);
        QVERIFY(!services.isOpen);
        // The same status again does not fan out twice.
        log.clear();
        placeholders::setRecorder(&log);
        services.status.publish(HomeServices::kUnauthenticated);
        settle();
        placeholders::setRecorder(nullptr);
        QVERIFY(log.isEmpty());
    }

    void tapCurrentTabDoesNothing()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        HomePage page(blocs, services);
        settle(); // the replayed current conversation closes the panel once at start
        blocs.personal().open();
        services.calls.clear();
        QStringList log;
        placeholders::setRecorder(&log);
        QTest::mouseClick(page.tabItem(HomeTabType::chat), Qt::LeftButton);
        placeholders::setRecorder(nullptr);
        QVERIFY(log.isEmpty());
        QVERIFY(services.calls.isEmpty());
        QVERIFY(blocs.personal().isOpen());
    }

    void switchingTabs()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        HomePage page(blocs, services);
        page.show();
        blocs.conversation().add(ConversationSelect{ChatType::all, ConversationSelection{"p2p|a", 3}});
        blocs.conversation().add(ConversationSelect{ChatType::ongoing, ConversationSelection{"team|t1", 0}});
        settle();
        blocs.personal().open();
        services.calls.clear();
        QStringList log;
        placeholders::setRecorder(&log);

        QTest::mouseClick(page.tabItem(HomeTabType::contact), Qt::LeftButton);
        settle();
        QCOMPARE(blocs.homeTab().state().currentTab, HomeTabType::contact);
        QCOMPARE(page.content()->currentIndex(), 1);
        QVERIFY(!blocs.personal().isOpen());
        QCOMPARE(services.calls, QStringList{"setCurrentConversation(none)"});
        QVERIFY(!log.contains("ContactSectionEvent"));

        services.calls.clear();
        QTest::mouseClick(page.tabItem(HomeTabType::chat), Qt::LeftButton);
        settle();
        QCOMPARE(services.calls, (QStringList{"setCurrentConversation(p2p|a)", "clearUnread(p2p|a)"}));
        QVERIFY(log.contains("ContactSectionEvent"));

        services.calls.clear();
        QTest::mouseClick(page.tabItem(HomeTabType::ongoing), Qt::LeftButton);
        settle();
        placeholders::setRecorder(nullptr);
        QCOMPARE(services.calls, QStringList{"setCurrentConversation(team|t1)"});
        QCOMPARE(page.content()->currentIndex(), 2);
        QCOMPARE(page.tabItem(HomeTabType::ongoing)->isActive(), true);
        QCOMPARE(page.tabItem(HomeTabType::chat)->isActive(), false);
    }

    void predicates()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        HomePage page(blocs, services);
        blocs.conversation().add(ConversationSelect{ChatType::all, ConversationSelection{"p2p|a", 0}});
        blocs.conversationList().add(ConversationListReplace{
            ConversationListState{{p2p("p2p|a", 0, true), p2p("p2p|b", 0, false), p2p("p2p|a", 0, false)}, {}}});
        settle();
        QVERIFY(services.isOpen("p2p|a"));
        QVERIFY(!services.isOpen("p2p|b"));
        QVERIFY(services.isMuted("p2p|a")); // the first row with the id decides
        QVERIFY(!services.isMuted("p2p|b"));
        QVERIFY(!services.isMuted("p2p|zzz"));
        // While ongoing is current, the all tab's selection is not open.
        blocs.homeTab().add(HomeTabSelectEvent{HomeTabType::ongoing});
        QVERIFY(!services.isOpen("p2p|a"));
        blocs.homeTab().add(HomeTabSelectEvent{HomeTabType::contact});
        QVERIFY(!services.isOpen("p2p|a"));
    }

    void startOrderAndDispose()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        services.muted = true;
        {
            HomePage page(blocs, services);
            QCOMPARE(services.calls.mid(0, 3),
                     (QStringList{"notificationInit(1)", "setIsConversationOpen", "setIsConversationMuted"}));
            QVERIFY(page.soundSwitch()->isMuted());
            QCOMPARE(page.soundSwitch()->toolTip(), QStringLiteral("打开声音"));
        }
        QCOMPARE(services.calls.last(), QStringLiteral("notificationDispose"));
    }

    void muteSwitch()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        HomePage page(blocs, services);
        services.calls.clear();
        page.pressSoundSwitch();
        settle();
        QCOMPARE(services.calls, (QStringList{"setMute(1)", "mute"}));
        QVERIFY(page.soundSwitch()->isMuted());
        QCOMPARE(page.soundSwitch()->toolTip(), QStringLiteral("打开声音"));
        // A failed store changes nothing.
        services.failSetMute = true;
        services.calls.clear();
        page.pressSoundSwitch();
        settle();
        QCOMPARE(services.calls, QStringList{"setMute(0)"});
        QVERIFY(page.soundSwitch()->isMuted());
    }

    void settingsMenuAndUpdateCheck()
    {
        PexoAppBlocs blocs;
        RecordingHomeServices services;
        HomePage page(blocs, services);
        page.resize(1080, 720);
        page.show();
        settle();
        NoticeRecorder notices;
        page.openSettingsMenu();
        QVERIFY(PopupMenuOverlay::isOpen());
        auto rows = PopupMenuOverlay::body()->findChildren<QWidget *>("popupItem");
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0]->accessibleName(), QStringLiteral("检查更新"));
        QCOMPARE(rows[3]->accessibleName(), QStringLiteral("退出登录"));
        QTest::mouseClick(rows[0], Qt::LeftButton);
        settle();
        QVERIFY(services.calls.contains("checkUpdateOnStartup"));
        QCOMPARE(notices.texts, QStringList{"当前已是最新版本"});
        QCOMPARE(notices.kinds.first(), utils::NoticeKind::success);

        // With a known update the menu opens the dialog without asking again.
        services.storedUpdate = true;
        services.hasUpdateSubject.publish(true);
        settle();
        QVERIFY(page.settingsButton()->hasUpdate());
        services.calls.clear();
        page.openSettingsMenu();
        rows = PopupMenuOverlay::body()->findChildren<QWidget *>("popupItem");
        QTest::mouseClick(rows[0], Qt::LeftButton);
        settle();
        QCOMPARE(services.calls, QStringList{"showUpdateDialog"});
    }
};

QTEST_MAIN(TestHomePage)
#include "test_home_page.moc"
