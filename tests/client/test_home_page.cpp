#include "test_main.h"
#include "production_client.h"
#include <QApplication>
#include <QTest>

#include "presentation/contacts/contact_services.h"
#include "conversation_fixture.h"
#include "presentation/chat/history/message/intent_message_content.h"
#include "presentation/chat/history/message/quote_message_content.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/home/home_page.h"
#include "presentation/home/home_rail.h"
#include "presentation/home/home_unread.h"
#include "presentation/pexo_app_blocs.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "ui/popup_menu.h"

#include <QStackedWidget>

using test_support::settle;

namespace {
// Rows written "p:<peer>:<unread>[:m]" (one-to-one) or "t:<team>:<unread>[:m]" (team; m = muted).
im::Conversation described(const QString &spec, qint64 time)
{
    const auto p = spec.split(QLatin1Char(':'));
    const QString id = (p[0] == QLatin1String("p") ? QStringLiteral("me|1|") : QStringLiteral("me|2|")) + p[1];
    return imConversation(id, time, false, p.value(2).toInt(), p.value(3) == QLatin1String("m"));
}

// Feeds the list holder rows as the IM service would report them.
void feed(PexoAppBlocs &blocs, const QStringList &specs)
{
    ConversationListUpdatedEvent e;
    e.type = ConversationListUpdatedType::create;
    qint64 t = 1000;
    for (const auto &s : specs)
        e.conversations << described(s, t--);
    blocs.conversationList().add(ConversationListUpdated{e});
}

ConversationModel model(ConversationEnvFixture &f, const QString &spec)
{
    return UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(described(spec, 10)), *f.biz);
}
} // namespace

class TestHomePage : public QObject {
    Q_OBJECT
    // The conversation holders over a scripted IM SDK, for every case.
    std::unique_ptr<ConversationEnvFixture> m_env;

private slots:
    void init() { m_env = std::make_unique<ConversationEnvFixture>(); }
    void cleanup() { m_env.reset(); }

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
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<int>("chat");
        QTest::addColumn<int>("ongoing");
        QTest::newRow("empty") << QStringList{} << QStringList{} << 0 << 0;
        QTest::newRow("one-to-one raises only chat") << QStringList{"p:a:3"} << QStringList{"t1"} << 3 << 0;
        QTest::newRow("team with active order raises both") << QStringList{"t:t1:4"} << QStringList{"t1"} << 4 << 4;
        QTest::newRow("team without active order only chat") << QStringList{"t:t2:5"} << QStringList{"t1"} << 5 << 0;
        QTest::newRow("p2p whose id looks like an active team") << QStringList{"p:t1:2"} << QStringList{"t1"} << 2 << 0;
        QTest::newRow("missing count is zero") << QStringList{"t:t1:0", "p:b:1"} << QStringList{"t1"} << 1 << 0;
        QTest::newRow("mixed") << QStringList{"p:a:60", "t:t1:30", "t:t2:20", "t:t3:1"} << QStringList{"t1", "t3"} << 111 << 31;
    }
    void unreadCounts()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, active);
        QFETCH(int, chat);
        QFETCH(int, ongoing);
        ConversationEnvFixture &f = *m_env;
        ConversationRows list;
        for (const auto &r : rows)
            list.push_back(model(f, r));
        const QSet<QString> tids(active.begin(), active.end());
        const ConversationListState state(ConversationListKind::loaded, utils::makeListRows(list), QString(),
                                          tids, std::nullopt, true);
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

    // A tab repaints only when what it shows changes: a count moving within "99+" or within the
    // contacts' dot (each message into an open chat raises the count and clears it) draws nothing.
    void tabRepaintsOnlyWhenItsBadgeChanges_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("painted");
        QTest::newRow("chats 120 to 121") << int(HomeTabType::chat) << 120 << 121 << false;
        QTest::newRow("chats 5 to 6") << int(HomeTabType::chat) << 5 << 6 << true;
        QTest::newRow("chats 1 to 0") << int(HomeTabType::chat) << 1 << 0 << true;
        QTest::newRow("contacts 2 to 3") << int(HomeTabType::contact) << 2 << 3 << false;
        QTest::newRow("contacts 1 to 0") << int(HomeTabType::contact) << 1 << 0 << true;
    }
    void tabRepaintsOnlyWhenItsBadgeChanges()
    {
        QFETCH(int, tab);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, painted);
        HomeTabItem item(HomeTabType(tab), QStringLiteral("聊天"), Glyph::chatBubble);
        item.resize(64, HomeTabItem::kHeight);
        item.apply(false, from);
        item.show();
        QVERIFY(QTest::qWaitForWindowExposed(&item));
        settle();
        struct Paints : QObject {
            int count = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                count += e->type() == QEvent::Paint;
                return false;
            }
        } paints;
        item.installEventFilter(&paints);
        item.apply(false, to);
        settle();
        QCOMPARE(paints.count > 0, painted);
    }

    void badgesFollowListStates()
    {
        ConversationEnvFixture &f = *m_env;
        f.backend.active = [] { return Result<QJsonValue>::success(QJsonArray{QJsonObject{{"tid", "t1"}}}); };
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        RecordingHomeServices services;
        services.friendRequests = 2;
        HomePage page(blocs, services);
        feed(blocs, {"p:a:99", "t:t1:1"});
        blocs.conversationList().add(ConversationListLoadActiveTids{});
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
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        RecordingHomeServices services;
        HomePage page(blocs, services);
        blocs.homeTab().add(HomeTabSelectEvent{HomeTabType::ongoing});
        blocs.contact().add(ContactSelectEvent{7});
        settle();
        IntentMessageContent::setSelection(QStringLiteral("c1"), QStringLiteral("selected"));
        QStringList log;
        services.log = &log;
        TextMessageContent::setSelection("m1", "a");
        QuoteMessageContent::setSelection("m2", "b");
        IntentMessageContent::setSelection("m3", "c");
        blocs.history().add(HistorySetQuote{std::make_shared<const im::Message>()});
        settle();
        QVERIFY(blocs.history().state().quote);
        services.status.publish(HomeServices::kUnauthenticated);
        settle();
        services.log = nullptr;
        QCOMPARE(log.mid(0, 1), QStringList{"clearConversationPredicates"});
        QCOMPARE(blocs.contact().state().section, ContactSection::none);
        QVERIFY(!blocs.contact().state().contactId);
        // The bubbles' selections, the history, the conversation list and the selections are emptied too.
        QVERIFY(!TextMessageContent::getSelection("m1"));
        QVERIFY(!QuoteMessageContent::getSelection("m2"));
        QVERIFY(!IntentMessageContent::getSelection("m3"));
        QVERIFY(blocs.history().state() == HistoryState{});
        QCOMPARE(blocs.conversationList().state(), ConversationListState{});
        QCOMPARE(blocs.conversation().state(), ConversationState{});
        QCOMPARE(blocs.homeTab().state().currentTab, HomeTabType::chat);
        QVERIFY(!services.isOpen);
        // The same status again does not fan out twice.
        log.clear();
        services.log = &log;
        services.status.publish(HomeServices::kUnauthenticated);
        settle();
        services.log = nullptr;
        QVERIFY(log.isEmpty());
    }

    void tapCurrentTabDoesNothing()
    {
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        RecordingHomeServices services;
        HomePage page(blocs, services);
        settle(); // the replayed current conversation closes the panel once at start
        blocs.personal().on();
        services.calls.clear();
        QStringList log;
        services.log = &log;
        QTest::mouseClick(page.tabItem(HomeTabType::chat), Qt::LeftButton);
        services.log = nullptr;
        QVERIFY(log.isEmpty());
        QVERIFY(services.calls.isEmpty());
        QVERIFY(blocs.personal().isOpen());
    }

    void switchingTabs()
    {
        ConversationEnvFixture &f = *m_env;
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        RecordingHomeServices services;
        HomePage page(blocs, services);
        page.show();
        blocs.conversation().add(ConversationSelect{ChatType::all, model(f, "p:a:3")});
        blocs.conversation().add(ConversationSelect{ChatType::ongoing, model(f, "t:t1:0")});
        settle();
        blocs.personal().on();
        services.calls.clear();
        QTest::mouseClick(page.tabItem(HomeTabType::contact), Qt::LeftButton);
        settle();
        QCOMPARE(blocs.homeTab().state().currentTab, HomeTabType::contact);
        QCOMPARE(page.content()->currentIndex(), 1);
        QVERIFY(!blocs.personal().isOpen());
        QCOMPARE(services.calls, QStringList{"setCurrentConversation(none)"});
        blocs.contact().add(ContactSectionEvent{ContactSection::newFriends});
        QCOMPARE(blocs.contact().state().section, ContactSection::newFriends);

        services.calls.clear();
        QTest::mouseClick(page.tabItem(HomeTabType::chat), Qt::LeftButton);
        settle();
        QCOMPARE(services.calls, (QStringList{"setCurrentConversation(me|1|a)", "clearUnread(me|1|a)"}));
        // Leaving the contacts tab brings it back to the hint.
        QCOMPARE(blocs.contact().state().section, ContactSection::none);

        services.calls.clear();
        QTest::mouseClick(page.tabItem(HomeTabType::ongoing), Qt::LeftButton);
        settle();
        QCOMPARE(services.calls, QStringList{"setCurrentConversation(me|2|t1)"});
        QCOMPARE(page.content()->currentIndex(), 2);
        QCOMPARE(page.tabItem(HomeTabType::ongoing)->isActive(), true);
        QCOMPARE(page.tabItem(HomeTabType::chat)->isActive(), false);
    }

    void laterPagesFollowTheFirstPaint()
    {
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        RecordingHomeServices services;
        m_env->imLogin.publish(true); // later pages wait for the IM login
        HomePage page(blocs, services);
        settle();
        // Until the first paint only the first screen's page is there.
        QCOMPARE(page.content()->count(), 1);
        QCOMPARE(page.content()->currentWidget()->objectName(), QStringLiteral("chatAll"));
        page.resize(1080, 720);
        page.show();
        page.repaint();
        settle(8);
        QCOMPARE(page.content()->count(), 3);
        QCOMPARE(page.content()->widget(1)->objectName(), QStringLiteral("contactPage"));
        QCOMPARE(page.content()->widget(2)->objectName(), QStringLiteral("chatOngoing"));
        // Built hidden and polished, the shown page stays the first.
        QVERIFY(page.content()->widget(1)->testAttribute(Qt::WA_WState_Polished));
        QVERIFY(page.content()->widget(2)->testAttribute(Qt::WA_WState_Polished));
        QVERIFY(!page.content()->widget(1)->isVisible());
        QCOMPARE(page.content()->currentIndex(), 0);
    }

    // Work done ahead waits for the IM login; a login that does not come holds it back only
    // for the fallback's time, and a context gone meanwhile runs nothing.
    void workAheadWaitsForTheImLogin()
    {
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        QObject context;
        int afterLogin = 0, withoutLogin = 0, contextGone = 0;
        blocs.afterImLogin(&context, [&] { ++afterLogin; });
        {
            QObject gone;
            blocs.afterImLogin(&gone, [&] { ++contextGone; });
        }
        settle(5);
        QCOMPARE(afterLogin, 0);
        m_env->imLogin.publish(true);
        QTRY_COMPARE(afterLogin, 1);
        m_env->imLogin.publish(false);
        blocs.afterImLogin(&context, [&] { ++withoutLogin; });
        settle(5);
        QCOMPARE(withoutLogin, 0);
        QTRY_COMPARE_WITH_TIMEOUT(withoutLogin, 1, PexoAppBlocs::kAheadFallbackMs + 2000);
        m_env->imLogin.publish(true);
        settle(5);
        QCOMPARE(afterLogin, 1);
        QCOMPARE(withoutLogin, 1);
        QCOMPARE(contextGone, 0);
    }

    void tabChosenBeforeItsPageIsBuilt_data()
    {
        QTest::addColumn<int>("tabNumber");
        QTest::addColumn<QString>("page");
        QTest::newRow("contacts") << int(HomeTabType::contact) << "contactPage";
        QTest::newRow("ongoing") << int(HomeTabType::ongoing) << "chatOngoing";
    }
    void tabChosenBeforeItsPageIsBuilt()
    {
        QFETCH(int, tabNumber);
        QFETCH(QString, page);
        const auto tab = HomeTabType(tabNumber);
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        RecordingHomeServices services;
        HomePage home(blocs, services);
        home.tapTab(tab);
        settle();
        QCOMPARE(home.content()->currentIndex(), int(tab));
        QCOMPARE(home.content()->currentWidget()->objectName(), page);
        QCOMPARE(home.tabItem(tab)->isActive(), true);
    }

    void predicates()
    {
        ConversationEnvFixture &f = *m_env;
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
        RecordingHomeServices services;
        HomePage page(blocs, services);
        blocs.conversation().add(ConversationSelect{ChatType::all, model(f, "p:a:0")});
        feed(blocs, {"p:a:0:m", "p:b:0"});
        settle();
        QVERIFY(services.isOpen("me|1|a"));
        QVERIFY(!services.isOpen("me|1|b"));
        QVERIFY(services.isMuted("me|1|a"));
        QVERIFY(!services.isMuted("me|1|b"));
        QVERIFY(!services.isMuted("me|1|zzz"));
        // While ongoing is current, the all tab's selection is not open.
        blocs.homeTab().add(HomeTabSelectEvent{HomeTabType::ongoing});
        QVERIFY(!services.isOpen("me|1|a"));
        blocs.homeTab().add(HomeTabSelectEvent{HomeTabType::contact});
        QVERIFY(!services.isOpen("me|1|a"));
    }

    void startOrderAndDispose()
    {
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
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
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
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
        PexoAppBlocs blocs = test_support::graphFedBlocs(m_env->env);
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

PEXO_TEST_MAIN(TestHomePage)
#include "test_home_page.moc"
