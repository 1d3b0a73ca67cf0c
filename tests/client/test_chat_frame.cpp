// The chat page frame: list pane width, placeholder, settings panel slide and outside tap,
// the header and the announcement marquee, and the order synchronisation.

#include "test_main.h"
#include "production_client.h"
#include "await_task.h"
#include "conversation_fixture.h"
#include "presentation/conversations/bloc/personal_bloc.h"
#include "presentation/conversations/conversation_dialogs.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/chat/settings/conversation_settings.h"
#include "ui/wrap_anywhere_label.h"
#include "presentation/chat/chat_announcement.h"
#include "presentation/chat/chat_page.h"
#include "presentation/chat/composer/chat_input_bar.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/chat_header.h"
#include "presentation/chat/chat_order_sync.h"
#include "presentation/pexo_app_blocs.h"
#include "ui/elided_label.h"
#include "ui/notice.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariantAnimation>
#include <QtTest>

namespace {

// Stands in for the order panel and writes down what ChatOrderSync tells it. Loading takes effect
// at once: the number counts as held as soon as loadOrder() returns, so that the next sync can
// choose between loading and refreshing.
class RecordingOrderSlot : public ChatOrderSlot {
public:
    QStringList sent;
    // Empty while no order is held.
    QString held;
    QWidget *createStatusBar(QWidget *parent) override { return new QWidget(parent); }
    QString heldOrderNo() const override { return held; }
    void loadOrder(const QString &no) override
    {
        sent << "load:" + no;
        held = no;
    }
    void refreshOrder() override { sent << QStringLiteral("refresh"); }
    void clearOrder() override
    {
        sent << QStringLiteral("clear");
        held.clear();
    }
    // Not recorded: the cases look at which of load, refresh and clear is sent.
    void setOrder(const OrderDetail &) override {}
};

// The base class is built first, so env is ready when the blocs are made from it. Cases create a
// fixture of their own, so no selection, panel state or fake time carries over.
struct FrameFixture : ConversationFixture {
    PexoAppBlocs blocs = test_support::graphFedBlocs(env);

    // Makes a team conversation of the account "me", so "t1" becomes "me|2|t1". The order summary
    // has to be in the cache before fromNIM() runs, because that reads it from there. With neither
    // number nor status nothing is written, and a summary stored earlier for the same tid stays in
    // force.
    ConversationModel team(const QString &tid, std::optional<QString> orderNo, std::optional<int> status)
    {
        const QString id = "me|2|" + tid;
        if (orderNo || status)
            biz->upsertOrderSummary(id, orderNo, status, false);
        return UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation(id, 10)), *biz);
    }
    // The one-to-one counterpart: peer "a" becomes "me|1|a", with 1 where a team has 2.
    ConversationModel p2p(const QString &peer)
    {
        return UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation("me|1|" + peer, 10)), *biz);
    }
};

} // namespace

class TestChatFrame : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    // The pane starts at 240, so a drag of 60 gives 300. The upper limit leaves 450 for the chat:
    // 1016 - 450 = 566. On a page of 500 that limit would be 50, and the minimum of 240 wins.
    void listWidthIsClamped_data()
    {
        QTest::addColumn<int>("drag");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("width");
        QTest::newRow("500 px to the left stays at 240") << -500 << 1016 << 240;
        QTest::newRow("far to the right stops at page - 450") << 2000 << 1016 << 566;
        QTest::newRow("in between") << 60 << 1016 << 300;
        QTest::newRow("a narrow page never goes below 240") << 100 << 500 << 240;
    }
    void listWidthIsClamped()
    {
        QFETCH(int, drag);
        QFETCH(int, page);
        QFETCH(int, width);
        FrameFixture f;
        ChatPage chat(ChatType::all, f.blocs);
        chat.resize(page, 600);
        // Both calls take a pointer position, and the width follows from their difference; the
        // 1000 is an arbitrary starting point.
        chat.beginDrag(1000);
        chat.dragTo(1000 + drag);
        f.settle();
        QCOMPARE(chat.listWidth(), width);
        // The laid-out pane and the handle have to agree with the reported width. QRect::right()
        // is the last pixel inside, so the handle's outer edge is one more.
        QCOMPARE(chat.list()->parentWidget()->width(), width);
        QCOMPARE(chat.dragHandle()->geometry().right() + 1, width);
    }

    // A step is one selected conversation, and `sent` is what the order panel has been told after
    // the last step. Repeating "team:t1:ORD1:1" therefore still expects just the first load.
    void orderSync_data()
    {
        QTest::addColumn<QStringList>("steps"); // each: "team:<tid>:<orderNo>:<status>" or "p2p:<peer>" or "none"
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("team with an order not held loads it")
            << QStringList{"team:t1:ORD1:1"} << QStringList{"load:ORD1"};
        QTest::newRow("status change of the held order refreshes")
            << QStringList{"team:t1:ORD1:1", "team:t1:ORD1:3"} << QStringList{"load:ORD1", "refresh"};
        QTest::newRow("nothing changed sends nothing")
            << QStringList{"team:t1:ORD1:1", "team:t1:ORD1:1"} << QStringList{"load:ORD1"};
        // The status changes here, yet its label does not, so no refresh is due.
        QTest::newRow("status 0 and 9 share a label") << QStringList{"team:t1:ORD1:0", "team:t1:ORD1:9"} << QStringList{"load:ORD1"};
        // Going from one peer to another clears again, although no order is held any more.
        QTest::newRow("one-to-one after a team clears, and again")
            << QStringList{"team:t1:ORD1:1", "p2p:a", "p2p:b"} << QStringList{"load:ORD1", "clear", "clear"};
        QTest::newRow("team without order clears") << QStringList{"team:t2::"} << QStringList{"clear"};
        QTest::newRow("no selection clears") << QStringList{"none"} << QStringList{"clear"};
    }
    // Plays the steps as successive selections and keeps the previous model, as the decision
    // whether to sync depends on the pair. differs() and sync() are thus tested together: an
    // unexpected entry may come from either.
    void orderSync()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sent);
        FrameFixture f;
        RecordingOrderSlot slot;
        ChatOrderSync sync(slot);
        ConversationModel previous;
        bool first = true;
        for (const auto &step : steps) {
            // Empty parts are kept by split(), so "team:t2::" gives four parts, the last two
            // empty, and these become nullopt. "none" matches neither branch and leaves the model
            // null.
            const auto parts = step.split(QLatin1Char(':'));
            ConversationModel next;
            if (parts[0] == "team") {
                const std::optional<QString> no = parts[2].isEmpty() ? std::nullopt : std::optional<QString>(parts[2]);
                const std::optional<int> st = parts[3].isEmpty() ? std::nullopt : std::optional<int>(parts[3].toInt());
                next = f.team(parts[1], no, st);
            } else if (parts[0] == "p2p") {
                next = f.p2p(parts[1]);
            }
            // The first step is synced whatever it holds, because there is nothing to compare it
            // with; that is how "none" comes to send a clear.
            if (first || ChatOrderSync::differs(previous, next))
                sync.sync(next);
            first = false;
            previous = next;
        }
        QCOMPARE(slot.sent, sent);
    }

    void placeholderWithoutUserOrSelection()
    {
        FrameFixture f;
        ChatDetail detail(ChatType::all, f.blocs);
        detail.resize(800, 600);
        QVERIFY(detail.showsPlaceholder());
        // With a user present, a selection is all that is needed to replace the placeholder with
        // the full pane.
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        QVERIFY(!detail.showsPlaceholder());
        QVERIFY(detail.header() && detail.messageList() && detail.inputBar() && detail.settingsPanel());
        // Signed out: the placeholder again although the selection is kept.
        f.me.reset();
        // The user is removed before the new status is published, so that whoever reacts to the
        // status already finds nobody signed in.
        f.authStatus.publish(AuthStatus::unauthenticated);
        f.settle();
        QVERIFY(detail.showsPlaceholder());
        QVERIFY(f.blocs.conversation().selectionFor(ChatType::all));
    }

    // Shown before any conversation is opened, the pane is built hidden beforehand: the
    // placeholder stays until the first conversation opens, which shows that same pane whole.
    void paneIsBuiltAheadOfTheFirstOpen_data()
    {
        QTest::addColumn<int>("turns"); // event-loop rounds between the first show and the tap
        QTest::addColumn<bool>("panelOpen"); // the settings panel opened before the tap
        QTest::addColumn<bool>("imLoggedIn"); // ahead only once the IM login is through
        QTest::newRow("tapped in the turn of the show") << 0 << false << true;
        QTest::newRow("tapped once idle") << 10 << false << true;
        QTest::newRow("panel opened while built ahead") << 10 << true << true;
        QTest::newRow("idle while the IM login runs") << 10 << false << false;
    }
    // Shows the pane without a selection, lets it run for the row's number of rounds, then opens a
    // conversation and compares the content with what had been built before. The same end state is
    // expected whether or not there was anything to reuse.
    void paneIsBuiltAheadOfTheFirstOpen()
    {
        QFETCH(int, turns);
        QFETCH(bool, panelOpen);
        QFETCH(bool, imLoggedIn);
        FrameFixture f;
        // Published before the pane is made, so that it starts out with the row's login state.
        f.imLogin.publish(imLoggedIn);
        ChatDetail detail(ChatType::all, f.blocs);
        detail.resize(800, 600);
        detail.show();
        f.settle(turns);
        auto *placeholder = detail.findChild<QWidget *>(QStringLiteral("chatPlaceholder"));
        QWidget *ahead = detail.findChild<QWidget *>(QStringLiteral("chatContent"));
        // Both conditions are needed. With 0 rounds there was no idle time to build in, and
        // without the IM login even ten rounds build nothing.
        QCOMPARE(bool(ahead), turns > 0 && imLoggedIn);
        QVERIFY(detail.showsPlaceholder() && placeholder->isVisible());
        QVERIFY(!ahead || !ahead->isVisible());
        // The row that opens the panel also has the content built ahead, so the pointer is not
        // null here.
        if (panelOpen) {
            f.blocs.personal().on();
            f.settle();
            // Puts the slide at its end without waiting. Opening the panel must not bring the
            // hidden content into view.
            detail.panelAnimation()->setCurrentTime(300);
            QVERIFY(!ahead->isVisible());
        }

        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        // Looked up again because in the other rows the content does not exist until the
        // conversation opens. The QPointer turns null if signing out deletes it.
        const QPointer<QWidget> content = detail.findChild<QWidget *>(QStringLiteral("chatContent"));
        // Has to be the same widget and not an equal one, otherwise the work done ahead would have
        // been wasted.
        if (ahead)
            QCOMPARE(content.data(), ahead);
        QVERIFY(!detail.showsPlaceholder() && !placeholder->isVisible());
        QVERIFY(content->isVisible());
        QCOMPARE(content->geometry(), detail.rect());
        QVERIFY(!detail.header()->nameText().isEmpty());
        QCOMPARE(detail.messageList()->findChild<ChatMessageList *>()->conversation(), std::optional<QString>(QStringLiteral("me|1|a")));
        QCOMPARE(detail.settingsPanel()->form(), ConversationSettings::Form::p2p);
        QCOMPARE(detail.settingsPanel()->isVisible(), panelOpen);
        QCOMPARE(detail.closesOnOutsideTap(), panelOpen);
        // A closed panel is parked just outside the right edge. In a pane 800 wide its outer edge
        // is at 800 when open and at 800 + kPanelWidth when closed.
        QCOMPARE(detail.settingsPanel()->geometry().right() + 1, detail.width() + (panelOpen ? 0 : chat_page::kPanelWidth));

        // Signed out: the pane goes, the placeholder is back.
        f.me.reset();
        f.authStatus.publish(AuthStatus::unauthenticated);
        f.settle();
        QVERIFY(detail.showsPlaceholder() && placeholder->isVisible());
        // Deleting the content and hiding it are both accepted.
        QVERIFY(!content || !content->isVisible());
    }

    // Checks the wiring between the history, the list and the composer in both directions: a quote
    // set in the history shows in the composer, and clearing it in the composer empties the
    // history's state.
    void listAndComposerFollowTheHistory()
    {
        FrameFixture f;
        ChatDetail detail(ChatType::all, f.blocs);
        detail.resize(800, 600);
        detail.show();
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        // messageList() returns a widget around the list, so the list itself is searched for
        // inside it.
        auto *list = detail.messageList()->findChild<ChatMessageList *>();
        QVERIFY(list);
        QCOMPARE(list->conversation(), std::optional<QString>(QStringLiteral("me|1|a")));
        // The quote of the history reaches the composer, and its clear goes back.
        auto *bar = detail.inputBar()->findChild<ChatInputBar *>();
        QVERIFY(bar);
        auto quoted = std::make_shared<im::Message>();
        quoted->messageClientId = QStringLiteral("q1");
        quoted->messageType = im::MessageType::Text;
        quoted->text = QStringLiteral("被引用的话");
        f.blocs.history().add(HistorySetQuote{quoted});
        f.settle();
        QVERIFY(bar->quoteBarText().contains(QStringLiteral("被引用的话")));
        // The signal is emitted directly in place of a click; what matters here is who listens to
        // it.
        emit bar->clearQuoteRequested();
        f.settle();
        QVERIFY(!f.blocs.history().state().quote);
        QVERIFY(bar->quoteBarText().isEmpty());
        // Another conversation in the tab: the list follows it.
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("b"))});
        f.settle();
        // The pointer is still the one found at the start, so the list is expected to change its
        // conversation and not to be replaced.
        QCOMPARE(list->conversation(), std::optional<QString>(QStringLiteral("me|1|b")));
    }

    // Follows the panel through a slide in, a tap outside, a forced close and a second opening.
    // The animation is moved by setCurrentTime() and not by waiting, so the positions do not
    // depend on how fast the machine is.
    void panelSlidesAndOutsideTapCloses()
    {
        FrameFixture f;
        ChatDetail detail(ChatType::all, f.blocs);
        detail.resize(800, 600);
        detail.show();
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        QVERIFY(!detail.closesOnOutsideTap());
        detail.header()->toggleSettingsPanel();
        f.settle();
        QVERIFY(f.blocs.personal().isOpen());
        QVERIFY(detail.closesOnOutsideTap());
        QCOMPARE(detail.panelAnimation()->duration(), 300);
        // 300 is the full duration, so this is the end of the slide and the position has to be
        // exactly 1.
        detail.panelAnimation()->setCurrentTime(300);
        QCOMPARE(detail.panelPosition(), 1.0);
        QCOMPARE(detail.settingsPanel()->width(), 280);
        // A press on the message list area closes the panel; nothing lies over the list.
        const QPoint at = detail.messageList()->mapTo(&detail, QPoint(10, 10));
        QWidget *under = detail.childAt(at);
        QVERIFY(under && (under == detail.messageList() || detail.messageList()->isAncestorOf(under)));
        // The events go to the window and not to the list, so Qt itself picks the widget under the
        // point. A layer covering the list would catch the press here.
        QTest::mousePress(detail.windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(detail.windowHandle(), Qt::LeftButton, {}, at);
        f.settle();
        QCOMPARE(f.blocs.personal().state(), PersonalState::closed);
        QVERIFY(!detail.closesOnOutsideTap());
        // forceClosed hides at once; opened slides in again from the right.
        f.blocs.personal().on();
        f.settle();
        detail.panelAnimation()->setCurrentTime(300);
        // No animation time is set after this, in contrast to the openings: the position has to be
        // 0 straight away.
        f.blocs.personal().forceClose();
        f.settle();
        QCOMPARE(detail.panelPosition(), 0.0);
        f.blocs.personal().on();
        f.settle();
        // The new slide starts from 0 and not from the 1 reached before the forced close.
        QCOMPARE(detail.panelPosition(), 0.0);
        detail.panelAnimation()->setCurrentTime(150);
        // Half of the time need not be half of the way, so the position is only required to lie
        // strictly between the ends.
        QVERIFY(detail.panelPosition() > 0.0 && detail.panelPosition() < 1.0);
    }

    // The taps of the one-to-one panel reach the dialogs of their rows, with the peer.
    void settingsTapsReachTheirDialogs()
    {
        FrameFixture f;
        // Filled by reference from the overrides, so it has to outlive them; they are taken out
        // again before it is compared.
        QStringList calls;
        conversation_dialogs::Overrides o;
        // The parameters are taken by value, so the coroutine keeps its own copies. It finishes
        // without suspending, which is why a settle after the click is enough.
        o.complaint = [&calls](QWidget *, QString type, QString id) -> QCoro::Task<> {
            calls << "complaint:" + type + ":" + id;
            co_return;
        };
        // Answers nullopt, meaning that no group came out of the dialog, so nothing further is
        // opened.
        o.createGroup = [&calls](QWidget *, std::optional<QString> peer) -> QCoro::Task<std::optional<QString>> {
            calls << "createGroup:" + peer.value_or(QString());
            co_return std::nullopt;
        };
        conversation_dialogs::setOverrides(o);
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        {
            // The inner block destroys the panel while the overrides are still in place, so a late
            // call from it cannot open a real dialog.
            ConversationSettings panel(ChatType::all, f.blocs);
            panel.resize(280, 600);
            panel.show();
            f.settle();
            QCOMPARE(panel.form(), ConversationSettings::Form::p2p);
            QWidget *complaint = nullptr;
            // Several rows can carry this object name, so the accessible name has to pick out the
            // complaint row.
            for (auto *w : panel.findChildren<QWidget *>(QStringLiteral("settingsAction")))
                if (w->accessibleName() == QStringLiteral("投诉"))
                    complaint = w;
            QVERIFY(complaint);
            QTest::mouseClick(complaint, Qt::LeftButton, {}, QPoint(5, 5));
            f.settle();
            auto *tile = panel.findChild<QWidget *>(QStringLiteral("settingsAddTile"));
            QVERIFY(tile && !tile->findChildren<QWidget *>().isEmpty());
            // The click goes to a child of the tile and not to the tile, which merely surrounds
            // it.
            QWidget *tap = tile->findChildren<QWidget *>().first();
            QTest::mouseClick(tap, Qt::LeftButton, {}, QPoint(5, 5));
            f.settle();
        }
        conversation_dialogs::setOverrides({});
        // Both dialogs get the bare peer "a" and not the conversation id "me|1|a"; the complaint
        // also says that it concerns a user.
        QCOMPARE(calls, (QStringList{"complaint:user:a", "createGroup:a"}));
    }

    // "查看更多" ends its paging at a page that brings nobody or fails, instead of asking again
    // and again while the server says there is more.
    void moreMembersStopsAtAnEmptyOrFailedPage_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("empty page") << false;
        QTest::newRow("failed page") << true;
    }
    // The first page brings 20 of 40 members, so the panel offers more. The click then meets a
    // page that is empty or fails, and exactly one further request may follow.
    void moreMembersStopsAtAnEmptyOrFailedPage()
    {
        QFETCH(bool, failing);
        FrameFixture f;
        f.nim.onGetTeamInfo = [](QString tid) {
            im::Team t;
            t.teamId = tid;
            t.name = QStringLiteral("g");
            t.memberCount = 40;
            t.isValidTeam = true;
            return im::Result<im::Team>::ok(t);
        };
        int allPages = 0;
        // The panel also asks for members by role. Those queries get an empty list and are not
        // counted, so allPages holds just the pages of the full member list.
        f.nim.onGetMembers = [&allPages, failing](QString tid, im::TeamMemberQueryOption o) {
            im::TeamMemberListResult r;
            r.nextToken = QStringLiteral("more");
            if (o.roleQueryType != im::TeamMemberRoleQueryType::All)
                return im::Result<im::TeamMemberListResult>::ok(r);
            // Ends after ten asks, so that a panel that keeps asking fails the count instead of hanging.
            r.finished = allPages >= 10;
            // The counter goes up in the condition: the first request finds 1 and falls through to
            // the members u0 to u19, while later ones find 2 or more and end in here.
            if (++allPages > 1) {
                if (failing)
                    return im::Result<im::TeamMemberListResult>::fail(500, QStringLiteral("page failed"));
                return im::Result<im::TeamMemberListResult>::ok(r); // more promised, nobody brought
            }
            for (int i = 0; i < 20; ++i) {
                im::TeamMember m;
                m.teamId = tid;
                m.accountId = QStringLiteral("u%1").arg(i);
                r.memberList << m;
            }
            return im::Result<im::TeamMemberListResult>::ok(r);
        };
        // The group has to be loaded before it is selected. Membership comes from this record, and
        // without it the panel would show the form for non-members, with no member list.
        auto loaded = test_support::runTask(f.biz->loadGroup(QStringLiteral("t1"), true));
        QVERIFY(loaded && *loaded && (*loaded)->isMember);
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.team(QStringLiteral("t1"), std::nullopt, std::nullopt)});
        f.settle();
        ConversationSettings panel(ChatType::all, f.blocs);
        panel.resize(280, 800);
        panel.show();
        f.settle();
        QCOMPARE(panel.form(), ConversationSettings::Form::group);
        f.blocs.personal().on(); // the members load when the panel opens
        f.settle();
        QCOMPARE(allPages, 1);
        auto *more = panel.findChild<QWidget *>(QStringLiteral("membersMore"));
        QVERIFY2(more, "no 查看更多 button");
        QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(5, 5));
        f.settle();
        // One page from the opening and one from the click. A panel that went on as long as the
        // server promises more would get well past 2.
        QCOMPARE(allPages, 2);
    }

    // A long announcement: eight whole lines, line breaks kept, the eighth ending in "…" where
    // more follows, none cut through.
    void announcementStopsAtEightWholeLines_data()
    {
        QTest::addColumn<QStringList>("paragraphs");
        QStringList twenty;
        for (int i = 1; i <= 20; ++i)
            twenty << QStringLiteral("第%1条：只接上分单").arg(i);
        QTest::newRow("twenty paragraphs") << twenty;
        QStringList ten;
        for (const char *n : {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"})
            ten << QStringLiteral("第%1行").arg(QString::fromUtf8(n));
        QTest::newRow("ten short lines") << ten;
    }
    // Feeds the announcement through the team info, as the server would, and reads back from the
    // label which lines it really shows.
    void announcementStopsAtEightWholeLines()
    {
        QFETCH(QStringList, paragraphs);
        FrameFixture f;
        const QString announcement = paragraphs.join(QLatin1Char('\n'));
        f.nim.onGetTeamInfo = [announcement](QString tid) {
            im::Team t;
            t.teamId = tid;
            t.name = QStringLiteral("g");
            t.announcement = announcement;
            t.memberCount = 3;
            t.isValidTeam = true;
            return im::Result<im::Team>::ok(t);
        };
        // Fetches the team info set up above into the cache, from which the panel takes the
        // announcement.
        auto loaded = test_support::runTask(f.biz->loadGroup(QStringLiteral("t1"), true));
        QVERIFY(loaded && *loaded);
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.team(QStringLiteral("t1"), std::nullopt, std::nullopt)});
        f.settle();
        ConversationSettings panel(ChatType::all, f.blocs);
        panel.resize(280, 800);
        panel.show();
        f.settle();
        QWidget *item = nullptr;
        // Info rows share their object name too; the accessible name finds the announcement.
        for (auto *w : panel.findChildren<QWidget *>(QStringLiteral("settingsInfo")))
            if (w->accessibleName() == QStringLiteral("群公告"))
                item = w;
        QVERIFY2(item, "no 群公告");
        // qobject_cast gives null for a plain QLabel, so this also checks that the row uses the
        // label that can cut at whole lines.
        auto *value = qobject_cast<WrapAnywhereLabel *>(item->findChild<QLabel *>(QStringLiteral("settingsInfoValue")));
        QVERIFY2(value, "the announcement is not cut to whole lines");
        // The label keeps the full text, and the cut affects only what is drawn.
        QCOMPARE(value->text(), announcement);
        const QStringList lines = value->shownLines();
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.mid(0, 7), paragraphs.mid(0, 7));
        // With twenty paragraphs this is the eighth with "…" added: the mark sits on the last
        // shown line and takes no line of its own.
        QCOMPARE(lines.last(), paragraphs.at(7) + QStringLiteral("…"));
        // Laid out as high as its eight lines, the first one from the top.
        QVERIFY(value->height() >= value->heightForWidth(value->width()));
        const qreal line = QFontMetricsF(value->font()).height();
        QVERIFY(value->heightForWidth(value->width()) >= 8 * line);
        // Between 8 and 8.5 line heights there is room for the eight lines and a little margin,
        // but not for a visible part of a ninth.
        QVERIFY(value->heightForWidth(value->width()) < 8.5 * line);
    }

    // The settings panel builds its content only for what it shows: a state change that leaves
    // that alone (a message came in, the unread count moved) builds nothing, one that changes
    // it builds anew, and a hidden panel builds once it is shown.
    void settingsPanelBuildsOnlyWhatChanged()
    {
        FrameFixture f;
        // Makes a new model with every call, even for the same id, so the panel cannot tell by the
        // object's identity whether anything has changed.
        auto select = [&f](const im::Conversation &c) {
            f.blocs.conversation().add(ConversationSelect{
                ChatType::all, UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(c), *f.biz)});
            f.settle();
        };
        select(imConversation("me|1|a", 10));
        ConversationSettings panel(ChatType::all, f.blocs);
        panel.resize(280, 600);
        f.settle();
        QCOMPARE(panel.form(), ConversationSettings::Form::p2p);
        // The form is already known while the panel is hidden, but no widgets have been built for
        // it.
        QVERIFY(!panel.content());

        panel.show();
        f.settle();
        // A QPointer turns null when its widget is deleted. Comparing it with content() and then
        // testing it shows that the same widget is still alive.
        const QPointer<QWidget> built = panel.content();
        QVERIFY(built);
        QCOMPARE(panel.form(), ConversationSettings::Form::p2p);

        // Only the time and the unread count, now 3, differ from the first selection, and the
        // panel shows neither.
        select(imConversation("me|1|a", 20, false, 3)); // a message came in
        QCOMPARE(panel.content(), built.data());
        QVERIFY(built);

        select(imConversation("me|1|a", 20, false, 3, true)); // muted elsewhere
        // The mute state is part of what the panel shows, so this one change has to lead to new
        // content.
        QVERIFY(panel.content() && panel.content() != built.data());

        const QPointer<QWidget> beforeHidden = panel.content();
        panel.hide();
        select(imConversation("me|2|t", 30));
        // While hidden, the panel takes note of the new form but leaves the old widgets alone; the
        // rebuild waits for show(). The form is nonMember because team "t" was never loaded into
        // the cache.
        QCOMPARE(panel.content(), beforeHidden.data());
        QCOMPARE(panel.form(), ConversationSettings::Form::nonMember);
        panel.show();
        f.settle();
        QVERIFY(panel.content() && panel.content() != beforeHidden.data());
        QCOMPARE(panel.form(), ConversationSettings::Form::nonMember);
    }

    void toggleDoesNothingSignedOut()
    {
        FrameFixture f;
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        ChatHeader header(ChatType::all, f.blocs);
        // No status is published here, so the toggle itself has to notice that there is no user.
        f.me.reset();
        header.toggleSettingsPanel();
        f.settle();
        QVERIFY(!f.blocs.personal().isOpen());
    }

    // The limit is 20 characters: a name of 20 stays whole, while one of 21 loses its last and
    // gets three dots.
    void headerNameAndCounts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("20 characters whole") << QString(20, QChar(0x6211)) << QString(20, QChar(0x6211));
        QTest::newRow("21 characters cut") << QString(21, QChar(0x4F60)) << QString(20, QChar(0x4F60)) + "...";
    }
    void headerNameAndCounts()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        FrameFixture f;
        // The name has to be in the cache before the header is built, as the header reads it from
        // there.
        f.biz->mergeNimUser(QStringLiteral("a"), name, std::nullopt, std::nullopt);
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        ChatHeader header(ChatType::all, f.blocs);
        QCOMPARE(header.nameText(), shown);
        // No presence has been reported for the peer, which counts as offline. The member count
        // stays empty in a one-to-one conversation.
        QCOMPARE(header.onlineText(), QStringLiteral("离线"));
        QCOMPARE(header.countText(), QString());
        // Narrower than the name: it ends in an ellipsis instead of running under the toggle.
        header.resize(200, header.height());
        header.show();
        // The title is laid out for the new width only once the window is up, and the checks below
        // read real positions.
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        auto *title = qobject_cast<ElidedLabel *>(header.findChild<QLabel *>(QStringLiteral("chatHeaderTitle")));
        QVERIFY(title);
        // This is the single character "…" from the drawing and not the three dots of the length
        // limit, so the two ways of shortening cannot be confused.
        QVERIFY(title->shownText().endsWith(QStringLiteral("…")));
        QVERIFY(title->mapTo(&header, QPoint(title->width(), 0)).x() <= header.findChild<QWidget *>(QStringLiteral("chatHeaderToggle"))->x());
    }

    void headerListensToItsOwnTarget()
    {
        FrameFixture f;
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.team(QStringLiteral("t1"), std::nullopt, std::nullopt)});
        f.settle();
        ChatHeader header(ChatType::all, f.blocs);
        // For a team the header listens by tid and not by the conversation id "me|2|t1".
        QCOMPARE(header.listenTargetId(), QStringLiteral("t1"));
        f.biz->updateGroupField(QStringLiteral("t2"), QStringLiteral("x"));
        f.settle();
        // A change to another group must cause no refresh, while a change to its own causes
        // exactly one.
        QCOMPARE(header.refreshTick(), 0);
        f.biz->updateGroupField(QStringLiteral("t1"), QStringLiteral("y"));
        f.settle();
        QCOMPARE(header.refreshTick(), 1);
    }

    // Moves from peer a to peer b, then to a team and on to peer c, to see when the header takes
    // and gives up presence subscriptions. Leaving for a team releases b, while going from one
    // peer straight to the next releases nothing.
    void headerPresenceSubscriptions()
    {
        FrameFixture f;
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("a"))});
        f.settle();
        {
            ChatHeader header(ChatType::all, f.blocs);
            f.settle();
            QCOMPARE(f.nim.count("subscribe:a"), 1);
            f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("b"))});
            f.settle();
            QCOMPARE(f.nim.count("unsubscribe"), 0);
            f.blocs.conversation().add(ConversationSelect{ChatType::all, f.team(QStringLiteral("t1"), std::nullopt, std::nullopt)});
            f.settle();
            QCOMPARE(f.nim.count("unsubscribe:b"), 1);
            f.blocs.conversation().add(ConversationSelect{ChatType::all, f.p2p(QStringLiteral("c"))});
            f.settle();
        }
        // The header is gone by now, and the release it started on destruction still needs the
        // event loop to reach the SDK.
        f.settle();
        // Closing the page releases the last peer.
        QCOMPARE(f.nim.count("unsubscribe:c"), 1);
    }

    void orderNoCopyNoticeOncePer30s()
    {
        FrameFixture f;
        f.blocs.conversation().add(ConversationSelect{ChatType::all, f.team(QStringLiteral("t1"), QStringLiteral("ORD77"), 1)});
        f.settle();
        QWidget window;
        // Owned by the window, so it is not deleted here.
        auto *header = new ChatHeader(ChatType::all, f.blocs, &window);
        QCOMPARE(header->orderNoText(), QStringLiteral("ORD77"));
        QStringList notices;
        // The connection has no receiver that would end it, and the lambda refers to a local list.
        // It must therefore be disconnected before the case returns.
        auto c = QObject::connect(&utils::NoticeBus::instance(), &utils::NoticeBus::requested,
                                  [&](const QString &t, utils::NoticeKind, int) { notices << t; });
        header->copyOrderNo();
        // Ten seconds after the first notice the second copy stays silent. Another 21 make 31 in
        // total, just past the limit of 30, and the notice comes again.
        f.advance(10'000);
        header->copyOrderNo();
        QCOMPARE(notices, QStringList{"订单号已复制"});
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ORD77"));
        f.advance(21'000);
        header->copyOrderNo();
        QCOMPARE(notices.size(), 2);
        QObject::disconnect(c);
    }

    // Steps through a whole pass on the fake clock: two seconds of rest, scrolling at 30 pixels
    // per second, a stop at the end, and the return to the start.
    void marqueeRestsScrollsAndRepeats()
    {
        FrameFixture f;
        ChatAnnouncement m;
        m.resize(200, 32);
        m.show();
        m.setText(QString(60, QChar(0x516C)));
        f.settle();
        const qreal extent = m.maxExtent();
        QVERIFY(extent > 0);
        QVERIFY(m.looping());
        // Still 100 ms inside the two seconds of rest.
        f.advance(1900);
        QCOMPARE(m.offset(), 0.0);
        // The first 100 ms finish the rest and the next 1000 ms scroll 30 pixels. The tolerance of
        // 2 allows for the size of the timer's steps.
        f.advance(100 + 1000);
        QVERIFY(qAbs(m.offset() - 30.0) < 2.0);
        // Time enough for the whole way even from the start, so the offset has to stop exactly at
        // the extent and not run past it.
        f.advance(qint64(extent / 30.0 * 1000) + 100);
        QCOMPARE(m.offset(), extent);
        f.advance(2000);
        QCOMPARE(m.offset(), 0.0);
        // A new text ends the pass and starts afresh at 0.
        f.advance(2500);
        // The next pass has begun to move, so the new text really interrupts a running scroll.
        QVERIFY(m.offset() > 0);
        m.setText(QString(80, QChar(0x544A)));
        QCOMPARE(m.offset(), 0.0);
        f.settle();
        // Less than the two seconds of rest. If the old pass went on, or the new one skipped its
        // rest, the offset would no longer be 0.
        f.advance(1500);
        QCOMPARE(m.offset(), 0.0);
    }

    // An announcement of ten lines runs as one line through the strip: drawn in one band of text
    // (not two lines squeezed into it), and its pass ends on the last line's end.
    void multiLineAnnouncementRunsAsOneLine()
    {
        // Checks the joined line in two ways: the text itself by shownLine(), and the drawn result
        // by looking at the pixels at the start and at the end of the pass.
        FrameFixture f;
        QStringList lines;
        for (const char *n : {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"})
            lines << QStringLiteral("第%1行公告").arg(QString::fromUtf8(n));
        QWidget window;
        window.resize(420, chat_announcement::kHeight);
        auto *m = new ChatAnnouncement(&window);
        m->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Ends in a line break as well, so a break with nothing after it is covered too.
        m->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        f.settle();

        // Where the text is drawn: the rows and columns of the text room that hold ink.
        struct Ink {
            // -1 stands for no ink found, which makes the first check below fail for an empty
            // strip.
            int top = -1, bottom = -1, right = -1;
        };
        auto inkOf = [&] {
            const QImage shot = window.grab().toImage();
            // Starts to the right of the icon, so that the icon's own pixels do not count as text.
            const int left = chat_announcement::kHPad + chat_announcement::kIcon + chat_announcement::kGap;
            Ink ink;
            for (int y = 0; y < shot.height() - 1; ++y)
                for (int x = left; x < shot.width() - chat_announcement::kHPad; ++x)
                    if (qGray(shot.pixel(x, y)) < 160) {
                        // Rows are visited from top to bottom: the first hit fixes the top, and
                        // the latest one is the bottom. The right end needs a maximum, as rows end
                        // at different columns.
                        ink.top = ink.top < 0 ? y : ink.top;
                        ink.bottom = y;
                        ink.right = std::max(ink.right, x);
                    }
            return ink;
        };
        const QFontMetrics fm(theme::font(chat_announcement::kTextPx));
        const Ink start = inkOf();
        QVERIFY2(start.top > 0 && start.bottom < chat_announcement::kHeight - 2,
                 qPrintable(QStringLiteral("ink from row %1 to %2").arg(start.top).arg(start.bottom)));
        // Two lines drawn one above the other would cover more rows than the height of one line of
        // the font.
        QVERIFY2(start.bottom - start.top < fm.height(), qPrintable(QStringLiteral("ink from row %1 to %2").arg(start.top).arg(start.bottom)));
        const QString shown = m->shownLine();
        QVERIFY(!shown.contains(QLatin1Char('\n')));
        int from = 0;
        for (const QString &line : lines) {
            // Each search starts where the previous line ended, so the lines have to appear
            // complete and in their order. What stands between them is left open.
            const int at = shown.indexOf(line, from);
            QVERIFY2(at >= from, qPrintable(line));
            from = at + line.size();
        }

        // Every line passes through the strip: the pass ends with the last line's end drawn at
        // the strip's right end.
        QVERIFY(m->looping());
        const qreal extent = m->maxExtent();
        // The width that shows text at any one moment: the strip without its padding on both
        // sides, the icon and the gap.
        const int room = window.width() - 2 * chat_announcement::kHPad - chat_announcement::kIcon - chat_announcement::kGap;
        // What is visible at the start plus the distance travelled has to exceed the length of all
        // lines put together, or some text would never come into view.
        QVERIFY(extent + room > fm.horizontalAdvance(lines.join(QString())));
        // Two seconds of rest, the time for the whole way, and 100 ms to spare.
        f.advance(2000 + qint64(extent / chat_announcement::kPixelsPerSecond * 1000) + 100);
        QCOMPARE(m->offset(), extent);
        const Ink end = inkOf();
        // The last ink has to lie within one character's width of the right end of the text room,
        // since the final character is "告". A pass that stopped early would have other text there,
        // and one that ran too far would leave a gap.
        QVERIFY2(end.right > window.width() - chat_announcement::kHPad - fm.horizontalAdvance(QStringLiteral("告")),
                 qPrintable(QStringLiteral("ink ends at %1").arg(end.right)));
        QVERIFY(end.bottom - end.top < fm.height());
    }

    void marqueeThatFitsNeverScrolls()
    {
        FrameFixture f;
        ChatAnnouncement m;
        m.resize(600, 32);
        m.show();
        m.setText(QStringLiteral("短公告"));
        f.settle();
        QVERIFY(!m.looping());
        // Well beyond the two seconds of rest, after which a text that is too long would have
        // started to move.
        f.advance(5000);
        QCOMPARE(m.offset(), 0.0);
    }
};

// As in other tests whose class is defined in a .cpp file, the moc output is included last, after
// the full definition.
PEXO_TEST_MAIN(TestChatFrame)
#include "test_chat_frame.moc"
