// What the user should see after acting in a chat, driven through the client's production
// start-up against the devserver's demo world, with clicks given to the window: a forward
// says so, a deleted conversation comes back with only what came after the delete, and a
// dismissed group stops announcing.

#include "test_main.h"
#include "e2e_client.h"
#include "ui_fakes.h"
#include "window_input.h"

#include "presentation/chat/chat_announcement.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/conversations/conversation_list.h"
#include "ui/popup_menu.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

using namespace test_support;

// One client started against the devserver serves the whole run, and player 1 stays signed in
// across the cases. A case sets up its other side on the server (fresh accounts or a new group),
// has that side send a message, and waits for the row in player 1's conversation list before
// opening the chat. From there it acts through clicks given to the window and polls for the
// visible result, because server pushes and screen updates come in later turns of the event loop.
// The cleanup between cases clears menus and dialogs, which the shared window would otherwise
// carry over.
class TestE2eChatOutcomes : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    // Valid from initTestCase until cleanupTestCase resets the pointer; there is no null check.
    E2eClient &c() { return *m_client; }

    // A right click through the window at the widget's centre.
    static void rightClickThroughWindow(QWidget *w, QPoint at)
    {
        // The point at is in w's own coordinates and the window handle wants window ones: for a w
        // placed at (100,40) in its window, (10,5) is sent as (110,45).
        QWidget *top = w->window();
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, w->mapTo(top, at));
    }

    // The text message on screen in the open chat that reads text.
    TextMessageContent *shownMessage(const QString &text)
    {
        // The text must match in full, and the first visible match wins.
        for (QWidget *row : c().shownMessageRows())
            for (auto *content : row->findChildren<TextMessageContent *>())
                if (content->isVisible() && content->plainText() == text)
                    return content;
        // Null means not on screen yet, so callers can poll this inside waitUntil.
        return nullptr;
    }

    // A new account whose first message to player 1 opens a conversation of its own.
    QString newPeer(const QString &phone, const QString &name)
    {
        // Each caller passes a phone number of its own, which keeps the cases' accounts and
        // conversations apart.
        return c().server().createUser(phone, name).accid;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        // A failed check returns from the function, so no sign-in is tried on a client that did
        // not start.
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QString failed;
        QVERIFY2(c().become(demo::kPlayer1Phone, demo::kPlayer1, &failed), qPrintable(failed));
    }

    void cleanup()
    {
        // Qt Test runs this after failed cases too, where an early return can leave a menu or
        // dialog open to take the next case's clicks.
        InstantContextMenu::dismiss();
        for (QDialog *d : c().shownOfType<QDialog>())
            d->reject();
        // One turn of the event loop lets the closing finish before the next case begins.
        QTest::qWait(0);
    }

    void cleanupTestCase() { m_client.reset(); }

    // 转发 from a message's menu to another conversation: the copy reaches it and the list
    // says "已转发".
    void forwardThatWorkedSaysSo()
    {
        QString failed;
        const QString peer = newPeer(QStringLiteral("13900000061"), QStringLiteral("转发来源"));
        const QString target = newPeer(QStringLiteral("13900000062"), QStringLiteral("转发对象"));
        QVERIFY(!peer.isEmpty() && !target.isEmpty());
        const QString targetText = QStringLiteral("先打个招呼");
        // The target writes first so that player 1 already has a conversation with it to forward
        // to.
        QCOMPARE(c().sendText(target, demo::kPlayer1, targetText).code(), 0);
        const QString text = QStringLiteral("这条要转发");
        QCOMPARE(c().sendText(peer, demo::kPlayer1, text).code(), 0);
        const QString chat = demo::p2p(demo::kPlayer1, peer);
        // Both rows are needed: the source chat is opened next, and the target's row is
        // dereferenced unchecked at the end of the case.
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value() && c().rowOf(demo::p2p(demo::kPlayer1, target)); }));
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));

        TextMessageContent *message = nullptr;
        // The assignment inside the condition keeps the pointer found by the successful poll; the
        // menu and button lookups below work the same way.
        QVERIFY(waitUntil([&] { return (message = shownMessage(text)) != nullptr; }));
        rightClickThroughWindow(message, message->rect().center());
        MenuItem *forward = nullptr;
        QVERIFY(waitUntil([&] { return (forward = c().shownMenuItem(QStringLiteral("转发"))) != nullptr; }));
        // Created before the taps that lead to the notice, so that it is in place when the notice
        // comes.
        NoticeRecorder notices;
        QVERIFY(tapThroughWindow(forward));

        QWidget *row = nullptr;
        // Each poll starts again from null, so a row found in an earlier turn is not reused.
        QVERIFY2(waitUntil([&] {
            row = nullptr;
            for (QWidget *w : c().shownOfType<QWidget>())
                if (w->objectName() == QLatin1String("forwardRow")) {
                    // The dialog row is recognised by the name given to newPeer above; matching
                    // the prefix allows for further text after it.
                    for (auto *label : w->findChildren<QLabel *>())
                        if (label->text().startsWith(QStringLiteral("转发对象")))
                            row = w;
                }
            return row != nullptr;
        }), "no row for the target in the forward dialog");
        QVERIFY(tapThroughWindow(row));
        QVERIFY2(waitUntil([&] { return notices.texts.contains(QStringLiteral("已转发")); }),
                 qPrintable(notices.texts.join(QLatin1Char('|'))));
        // The notice alone does not prove delivery; the target's line in the list must also carry
        // the forwarded text.
        QVERIFY(waitUntil([&] { return c().rowOf(demo::p2p(demo::kPlayer1, target))->line.contains(text); }));
    }

    // 删除 in the conversation list while the chat is open: the next message brings the
    // conversation back with that message alone.
    void deletedConversationComesBackWithOnlyTheNewMessage()
    {
        QString failed;
        const QString peer = newPeer(QStringLiteral("13900000063"), QStringLiteral("删除对象"));
        QVERIFY(!peer.isEmpty());
        const QString before = QStringLiteral("删除前的一句");
        QCOMPARE(c().sendText(peer, demo::kPlayer1, before).code(), 0);
        const QString chat = demo::p2p(demo::kPlayer1, peer);
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value(); }));
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        // The old message has to be seen first, or its absence at the end would prove nothing.
        QVERIFY(waitUntil([&] { return c().shownMessageTexts().contains(before); }));

        QListView *view = c().conversationList()->listView();
        // The list's rows are not widgets, so the click goes to the viewport at the row's
        // rectangle.
        rightClickThroughWindow(view->viewport(), c().rowOf(chat)->rect.center());
        MenuItem *remove = nullptr;
        QVERIFY(waitUntil([&] { return (remove = c().shownMenuItem(QStringLiteral("删除"))) != nullptr; }));
        QVERIFY(tapThroughWindow(remove));
        QPushButton *ok = nullptr;
        QVERIFY(waitUntil([&] { return (ok = c().shown<QPushButton>(QStringLiteral("confirmOk"))) != nullptr; }));
        QVERIFY(tapThroughWindow(ok));
        // The row must be gone before the next message is sent, or the wait for its return would
        // be met by the old row.
        QVERIFY(waitUntil([&] { return !c().rowOf(chat).has_value(); }));

        const QString after = QStringLiteral("删除后的一句");
        QCOMPARE(c().sendText(peer, demo::kPlayer1, after).code(), 0);
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value(); }));
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        QVERIFY(waitUntil([&] { return c().shownMessageTexts().contains(after); }));
        // Compares the whole list: if the old message came back as well, there would be two
        // entries and the case would fail.
        QCOMPARE(c().shownMessageTexts(), QStringList{after});
    }

    // The owner dismisses a group whose chat a member has open: its announcement bar goes.
    void dismissedGroupStopsAnnouncing()
    {
        QString failed;
        const QString announcement = QStringLiteral("暂无公告");
        const HttpResult made = c().server().dev("POST", QStringLiteral("/groups/create"),
                                                 {{"owner", demo::kMerchant},
                                                  {"name", QStringLiteral("将解散的群")},
                                                  {"members", QJsonArray{demo::kPlayer1}},
                                                  {"announcement", announcement},
                                                  {"scrolling", true}});
        const QString tid = made.data().toObject().value(QStringLiteral("tid")).toString();
        // A missing data object or tid reads as an empty string, so this one check covers a
        // refused request and prints the server's reply.
        QVERIFY2(!tid.isEmpty(), made.body.constData());
        QCOMPARE(c().sendTeamText(demo::kMerchant, tid, QStringLiteral("大家好")).code(), 0);
        const QString chat = demo::team(demo::kPlayer1, tid);
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value(); }));
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        // Looks the bar up afresh on each call, so no pointer outlives a rebuilt chat area. A
        // missing chat area, a missing bar and a hidden bar all give null.
        const auto bar = [&]() -> ChatAnnouncement * {
            QWidget *detail = c().chatDetail();
            auto *b = detail ? detail->findChild<ChatAnnouncement *>(QStringLiteral("chatAnnouncement")) : nullptr;
            return b && b->isVisible() ? b : nullptr;
        };
        // Seeing the bar with its text first gives the later wait for its absence a meaning.
        QVERIFY(waitUntil([&] { return bar() && bar()->text() == announcement; }));

        // Sent with the merchant's credentials, since the merchant owns the group while the client
        // is signed in as player 1.
        const HttpResult dismissed = c().server().post(QStringLiteral("/groups/%1/dismiss").arg(tid), {},
                                                       c().as(demo::kMerchantPhone));
        QVERIFY2(dismissed.code() == 0, dismissed.body.constData());
        QVERIFY2(waitUntil([&] { return !bar(); }),
                 qPrintable(QStringLiteral("open: ") + c().openConversationId().value_or(QStringLiteral("none"))));
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
PEXO_TEST_MAIN(TestE2eChatOutcomes)
#include "test_e2e_chat_outcomes.moc"
