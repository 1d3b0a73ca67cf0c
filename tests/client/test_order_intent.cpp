// The order intent: the bracket parser and selection store of the intent view, and the
// apply button's conditions, single flight and 10 s watch on the fake clock.

#include "test_main.h"
#include "app/wiring/orders_wiring.h"
#include "order_test_fakes.h"
#include "presentation/chat/history/message/intent_message_content.h"
#include "presentation/orders/order_intent_button.h"
#include "test_support.h"
#include "utils/clock.h"
#include "utils/stream.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

namespace {

using Part = IntentMessageContent::Part;

// Stands in for the application behind the ports: the fields on top set what the ports answer, and
// the lists record what the code under test asked for. The port lambdas capture this, so an env
// must stay at one address and outlive the buttons that use it. Tests therefore declare it before
// their buttons.
struct IntentEnv {
    std::optional<OrderViewer> viewer = OrderViewer{"p1", UserRole::player};
    bool orderHall = true;
    bool writeOk = true;
    QStringList writes;
    QStringList requests;
    QStringList jumps;
    // One gate for each markInterested call, in call order. A request stays pending until its test
    // releases the gate, which lets a test look at the state in between.
    QList<Gate<Result<Unit>>> gates;
    utils::PublishSubject<QStringList> conversations;

    OrderIntentPorts ports()
    {
        OrderIntentPorts p;
        p.viewer = [this] { return viewer; };
        // Ignores the id and reads the field at call time, so a test can turn the hall off under a
        // live button and then call refresh().
        p.isOrderHall = [this](QString) { return orderHall; };
        // Only an id of exactly three parts has a team, its third part: "p1|2|HALL" gives "HALL",
        // while "p1|2" gives nullopt.
        p.teamIdOf = [](QString id) -> std::optional<QString> {
            const QStringList parts = id.split('|');
            if (parts.size() != 3)
                return std::nullopt;
            return parts[2];
        };
        // A QCoro task starts running when it is called and this body never suspends, so the write
        // is in the list by the time the call returns. Tests can check writes straight after
        // press().
        p.writeLocalExtension = [this](im::Message, QString ext) -> QCoro::Task<bool> {
            writes << ext;
            co_return writeOk;
        };
        p.watchConversations = [this](std::function<void(QStringList)> cb) { return conversations.stream().listen(cb); };
        // Stays an empty function: in the tests that use this env, matches come from conversations
        // alone.
        p.watchGroups = {};
        p.markInterested = [this](QString tid, QString merchant, QString text, QString serverId) {
            requests << tid + "," + merchant + "," + text + "," + serverId;
            // The gate has to be appended before waitFor(), so that gates.last() belongs to this
            // request and not to the one before it.
            gates << Gate<Result<Unit>>();
            return waitFor(gates.last());
        };
        // Records the widget as well as the id, so a test can tell which button a jump went
        // through. The pointers are only compared, never followed.
        p.jump = [this](QWidget *context, QString id) {
            jumps << id;
            contexts << context;
        };
        return p;
    }
    QList<QWidget *> contexts;
    // Keep this the last member. Its initializer calls ports(), members are initialized in the
    // order they are declared, and they are destroyed in reverse, so the lists the lambdas write
    // to exist before it and after it.
    std::shared_ptr<OrderIntentApplications> applications = std::make_shared<OrderIntentApplications>(ports());
};

// The message the tests apply to: sent by m1 in hall HALL, under client id c1. Pressing its button
// should request "HALL,m1,今晚上分 [详情],42", and the conversation to wait for is then "p1|1|m1".
im::Message offer(const QString &ext = {}, im::MessageType type = im::MessageType::Text)
{
    im::Message m;
    m.messageClientId = "c1";
    m.messageServerId = "42";
    m.senderId = "m1";
    m.conversationId = "p1|2|HALL";
    m.text = "今晚上分 [详情]";
    m.messageType = type;
    m.localExtension = ext;
    return m;
}

} // namespace

class TestOrderIntent : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and data row. The selection store is static and
    // several tests reuse the id c1, so a selection left behind would leak into the next test.
    void cleanup() { IntentMessageContent::clearAll(); }

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Part>>("parts");
        QTest::newRow("plain") << "无括号" << QList<Part>{{"无括号", false}};
        QTest::newRow("two parts") << "a[b]c[d]" << QList<Part>{{"a", false}, {"b", true}, {"c", false}, {"d", true}};
        // A pair with nothing between it is no part of its own, and its brackets stay in the plain
        // text.
        QTest::newRow("empty brackets") << "x[]y" << QList<Part>{{"x[]y", false}};
        // A part runs from the first opening bracket to the next closing one, so the second "[" is
        // ordinary content.
        QTest::newRow("nested opening") << "[a[b]" << QList<Part>{{"a[b", true}};
        QTest::newRow("unclosed") << "[abc" << QList<Part>{{"[abc", false}};
        // The parser neither escapes nor interprets markup: the tags come out as plain parts,
        // character for character.
        QTest::newRow("markup") << "<b>[x]</b>" << QList<Part>{{"<b>", false}, {"x", true}, {"</b>", false}};
    }
    void split()
    {
        QFETCH(QString, text);
        QTEST(IntentMessageContent::split(text), "parts");
    }

    // The shown text loses its brackets, while the details keep their tags as literal characters:
    // "<i>x</i>" must read back unchanged and not as formatted text. With empty details a toggle
    // has nothing to show, so detailsText() stays empty.
    void detailsToggleFromEveryPart()
    {
        IntentMessageContent view(false, "c1", "打手[阿杰]申请[查看]", "细节 <i>x</i>");
        QVERIFY(!view.isDetailsOpen());
        QCOMPARE(view.textView()->toPlainText(), QStringLiteral("打手阿杰申请查看"));
        view.toggleDetails();
        QCOMPARE(view.detailsText(), QStringLiteral("细节 <i>x</i>"));
        view.toggleDetails();
        QVERIFY(view.detailsText().isEmpty());
        IntentMessageContent bare(true, "c2", "[a]", "");
        bare.toggleDetails();
        QVERIFY(bare.detailsText().isEmpty());
    }

    // Sized before any layout ran: the message list measures a row as soon as it is built.
    void fitsItsTextBeforeItIsLaidOut()
    {
        IntentMessageContent shortText(false, "c3", "打手小鱼 对订单【王者上分】感兴趣", "");
        shortText.fitTo(400);
        const int line = QFontMetrics(shortText.textView()->document()->defaultFont()).height();
        // One line must fit in less than two line heights plus 8 px for margins: with a 16 px line
        // the height has to stay under 40.
        QVERIFY2(shortText.sizeHint().height() < 2 * line + 8, qPrintable(QString::number(shortText.sizeHint().height())));
        QVERIFY(shortText.textView()->width() <= 400);
        // Sixty wide characters without a space. At 12 px each they need 720 px, so at a width of
        // 200 they wrap to four lines or more and the view takes the full width, unlike the short
        // text, which may be narrower.
        IntentMessageContent longText(false, "c4", QString(60, QChar(0x5B57)), "");
        longText.fitTo(200);
        QCOMPARE(longText.textView()->width(), 200);
        QVERIFY(longText.sizeHint().height() > 2 * line);
    }

    void selectionStore()
    {
        IntentMessageContent view(false, "c1", "一二三四", "");
        // textCursor() returns a copy, so each change to c reaches the view, and through it the
        // store, only with setTextCursor(). Positions lie between characters: 1 to 3 covers the
        // second and third.
        QTextCursor c = view.textView()->textCursor();
        c.setPosition(1);
        c.setPosition(3, QTextCursor::KeepAnchor);
        view.textView()->setTextCursor(c);
        QCOMPARE(IntentMessageContent::getSelection("c1"), std::optional<QString>("二三"));
        c.clearSelection();
        view.textView()->setTextCursor(c);
        QVERIFY(!IntentMessageContent::getSelection("c1"));
        // The store also takes an id that has no view, so clearAll() is checked here without any
        // widget dropping its own selection.
        IntentMessageContent::setSelection("c9", "x");
        IntentMessageContent::clearAll();
        QVERIFY(!IntentMessageContent::getSelection("c9"));
    }

    // A single click that leaves a range (a shift-click extends one) forgets it and shows none;
    // a drag keeps what it selected.
    void singleClickDropsItsSelection()
    {
        IntentMessageContent view(false, "c1", "一二三四五六七八", "");
        view.resize(300, 60);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.textView()->setFocus();
        QTextCursor c = view.textView()->textCursor();
        c.setPosition(1);
        c.setPosition(3, QTextCursor::KeepAnchor);
        view.textView()->setTextCursor(c);
        QVERIFY(IntentMessageContent::getSelection("c1"));
        // A cursor at position 0. Shift-clicking there moves the end of the 1 to 3 selection to 0
        // and keeps its anchor at 1, so a range would remain if the view did not drop it.
        // cursorRect() is in viewport coordinates, hence the click on viewport().
        QTextCursor start(view.textView()->document());
        const QRect end = view.textView()->cursorRect(start);
        QTest::mouseClick(view.textView()->viewport(), Qt::LeftButton, Qt::ShiftModifier, end.center());
        QVERIFY(!view.textView()->textCursor().hasSelection());
        QVERIFY(!IntentMessageContent::getSelection("c1"));
    }

    // Only a JSON object whose clicked is the boolean true counts as applied. The text "true",
    // broken JSON and an array all read as not applied.
    void appliedFlag_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("applied");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("true") << "{\"clicked\": true}" << true;
        QTest::newRow("false") << "{\"clicked\": false}" << false;
        QTest::newRow("text true") << "{\"clicked\": \"true\"}" << false;
        QTest::newRow("not json") << "clicked" << false;
        QTest::newRow("array") << "[true]" << false;
    }
    void appliedFlag()
    {
        QFETCH(QString, ext);
        QTEST(OrderIntentButton::isApplied(ext), "applied");
    }

    // Each hidden row differs from the "player" row in one column, so a failure points at one
    // condition. The role is cast to UserRole, and -1 means no viewer at all.
    void shownOnlyForPlayersInOrderHalls_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("hall");
        QTest::addColumn<bool>("team");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("shown");
        QTest::newRow("player") << 1 << true << true << 0 << true;
        QTest::newRow("merchant") << 2 << true << true << 0 << false;
        QTest::newRow("service") << 3 << true << true << 0 << false;
        QTest::newRow("guest") << 0 << true << true << 0 << false;
        QTest::newRow("signed out") << -1 << true << true << 0 << false;
        QTest::newRow("not a hall or not cached") << 1 << false << true << 0 << false;
        QTest::newRow("one-to-one") << 1 << true << false << 0 << false;
        QTest::newRow("image") << 1 << true << true << 1 << false;
    }
    void shownOnlyForPlayersInOrderHalls()
    {
        QFETCH(int, role);
        QFETCH(bool, hall);
        QFETCH(bool, team);
        QFETCH(int, type);
        IntentEnv env;
        env.viewer = role < 0 ? std::nullopt : std::optional<OrderViewer>(OrderViewer{"p1", UserRole(role)});
        env.orderHall = hall;
        // The env is filled in before the button is built, because isShown() is read without a
        // refresh() in between.
        OrderIntentButton b(offer({}, type ? im::MessageType::Image : im::MessageType::Text), team, "p1|2|HALL",
                            env.applications);
        QTEST(b.isShown(), "shown");
    }

    void applyThenJumpOnTheMatchingConversation()
    {
        // The fake clock comes first in each timed test, so it is in place before anything starts
        // a timer and goes away after the button and the env.
        utils::ScopedFakeClock clock;
        IntentEnv env;
        OrderIntentButton b(offer(), true, "p1|2|HALL", env.applications);
        QCOMPARE(b.label(), QStringLiteral("申请接单"));
        b.press();
        QVERIFY(b.isPlacing());
        QCOMPARE(env.writes, QStringList{OrderIntentApplications::kApplied});
        QCOMPARE(env.requests, QStringList{"HALL,m1,今晚上分 [详情],42"});
        // A conversation with somebody else must not end the watch; only the one with the sender
        // m1 does.
        env.conversations.publish({"p1|1|someone"});
        test_support::settle();
        QVERIFY(b.isWatching());
        env.conversations.publish({"p1|1|m1"});
        test_support::settle();
        QVERIFY(!b.isWatching());
        // The match ends the watch at once, but the jump waits 100 ms: nothing at 99, then one
        // more millisecond opens it.
        clock.clock.advance(99);
        QVERIFY(env.jumps.isEmpty());
        clock.clock.advance(1);
        QCOMPARE(env.jumps, QStringList{"p1|1|m1"});
        // Released only after the jump, which shows that the jump does not wait for the request's
        // answer.
        env.gates.last().release(Result<Unit>::success({}));
        QVERIFY(!b.isPlacing());
        QVERIFY(!env.applications->placingAny());
    }

    void failureResetsTheFlagWithoutNotice()
    {
        utils::ScopedFakeClock clock;
        IntentEnv env;
        OrderIntentButton b(offer(), true, "p1|2|HALL", env.applications);
        b.press();
        // Has to be announced before the release that logs it. Qt Test also fails the test if the
        // message never comes.
        QTest::ignoreMessage(QtDebugMsg, "[OrderIntentButton] 标记失败: 不在群里");
        env.gates.last().release(Result<Unit>::failure("不在群里"));
        QCOMPARE(env.writes, (QStringList{OrderIntentApplications::kApplied, OrderIntentApplications::kNotApplied}));
        QCOMPARE(b.label(), QStringLiteral("申请接单"));
        QVERIFY(b.button()->isEnabled());
    }

    void onePressAtATimeAcrossButtons()
    {
        utils::ScopedFakeClock clock;
        IntentEnv env;
        // A different message with its own client id, so what stops the second press is the lock
        // in the shared applications object and not a per-message state.
        im::Message other = offer();
        other.messageClientId = "c2";
        OrderIntentButton first(offer(), true, "p1|2|HALL", env.applications);
        OrderIntentButton second(other, true, "p1|2|HALL", env.applications);
        first.press();
        second.press();
        QCOMPARE(env.requests.size(), 1);
        QVERIFY(!second.isPlacing());
        env.gates.last().release(Result<Unit>::success({}));
        second.press();
        QCOMPARE(env.requests.size(), 2);
    }

    // The watch ends 10 s after the request finished: a match 12 s later opens nothing.
    void watchEndsTenSecondsAfterTheRequest()
    {
        utils::ScopedFakeClock clock;
        IntentEnv env;
        OrderIntentButton b(offer(), true, "p1|2|HALL", env.applications);
        b.press();
        clock.clock.advance(5'000);
        env.gates.last().release(Result<Unit>::success({}));
        // The 10 s count from the release at 5,000: at 14,999 the watch is still on, and at
        // 17,000, 12 s after the release, it is over. Counted from the press it would have ended
        // at 10,000.
        clock.clock.advance(9'999);
        QVERIFY(b.isWatching());
        clock.clock.advance(2'001);
        QVERIFY(!b.isWatching());
        env.conversations.publish({"p1|1|m1"});
        test_support::settle();
        clock.clock.advance(1'000);
        QVERIFY(env.jumps.isEmpty());
    }

    // The button's own local-extension write makes the list rebuild the row: the watch and
    // the request live on, and the jump goes through the button shown then.
    void watchSurvivesARowRebuild_data()
    {
        QTest::addColumn<bool>("rebuiltShown");
        QTest::addColumn<bool>("jumps");
        QTest::newRow("rebuilt row shows the button") << true << true;
        QTest::newRow("no button shown any more") << false << false;
    }
    void watchSurvivesARowRebuild()
    {
        QFETCH(bool, rebuiltShown);
        QFETCH(bool, jumps);
        utils::ScopedFakeClock clock;
        IntentEnv env;
        // Held by pointer so that it can be destroyed while its request is still pending, as a
        // rebuilt row does.
        auto first = std::make_unique<OrderIntentButton>(offer(), true, "p1|2|HALL", env.applications);
        first->press();
        first.reset();
        // Changed before the new button is built: a merchant gets no button, yet the request and
        // the watch must still go on.
        if (!rebuiltShown)
            env.viewer = OrderViewer{"p1", UserRole::merchant};
        // Has the same client id as the destroyed button, so it picks up the running request and
        // watch without sending a second request.
        OrderIntentButton rebuilt(offer(OrderIntentApplications::kApplied), true, "p1|2|HALL", env.applications);
        QCOMPARE(env.requests, QStringList{"HALL,m1,今晚上分 [详情],42"});
        QVERIFY(rebuilt.isPlacing());
        QVERIFY(rebuilt.isWatching());
        env.conversations.publish({"p1|1|m1"});
        test_support::settle();
        clock.clock.advance(OrderIntentApplications::kJumpDelayMs);
        QCOMPARE(env.jumps, jumps ? QStringList{"p1|1|m1"} : QStringList{});
        // Guarded because contexts is empty when no jump happened, and first() needs an element.
        if (jumps)
            QCOMPARE(env.contexts.first(), static_cast<QWidget *>(&rebuilt));
        env.gates.last().release(Result<Unit>::success({}));
        QVERIFY(!rebuilt.isPlacing());
        QVERIFY(!env.applications->placingAny());
    }

    // The 100 ms re-check: a button hidden meanwhile opens nothing.
    void noJumpWhenTheButtonIsHiddenBeforeTheDelay()
    {
        utils::ScopedFakeClock clock;
        IntentEnv env;
        OrderIntentButton b(offer(), true, "p1|2|HALL", env.applications);
        b.press();
        env.conversations.publish({"p1|1|m1"});
        test_support::settle();
        // Turned off after the match but before the delay has run out, so the jump is already due
        // when the button hides.
        env.orderHall = false;
        b.refresh();
        clock.clock.advance(OrderIntentApplications::kJumpDelayMs);
        QVERIFY(env.jumps.isEmpty());
        env.gates.last().release(Result<Unit>::success({}));
    }

    // The application's own ports: every one is filled, and the jump opens the conversation
    // through the one jump of the client rather than only logging.
    void productionPortsAreAllFilled()
    {
        const OrderIntentPorts p = wiring::orderIntentPorts();
        QVERIFY(p.viewer && p.isOrderHall && p.teamIdOf && p.writeLocalExtension && p.watchConversations
                && p.watchGroups && p.markInterested && p.jump);
        QWidget context;
        // The log line is expected word for word, and settle() then lets queued work finish while
        // context still exists.
        QTest::ignoreMessage(QtDebugMsg, "jumpToConversation: p1|1|m1");
        p.jump(&context, "p1|1|m1");
        test_support::settle();
    }

    // With an empty sender the press must stop before the flag is written, not only before the
    // request; otherwise the message would read as applied with nothing sent.
    void nothingSentWithoutTeamOrSender()
    {
        IntentEnv env;
        im::Message m = offer();
        m.senderId.clear();
        OrderIntentButton b(m, true, "p1|2|HALL", env.applications);
        b.press();
        test_support::settle();
        QVERIFY(env.writes.isEmpty());
        QVERIFY(env.requests.isEmpty());
        QVERIFY(!env.applications->placingAny());
        QVERIFY(!b.isPlacing());
    }

    // kApplied is the same text that press() writes, so this also checks that isApplied()
    // recognises the button's own flag.
    void appliedMessageIsDisabled()
    {
        IntentEnv env;
        OrderIntentButton b(offer(OrderIntentApplications::kApplied), true, "p1|2|HALL", env.applications);
        QCOMPARE(b.label(), QStringLiteral("已申请"));
        QVERIFY(!b.button()->isEnabled());
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this .cpp file.
PEXO_TEST_MAIN(TestOrderIntent)
#include "test_order_intent.moc"
