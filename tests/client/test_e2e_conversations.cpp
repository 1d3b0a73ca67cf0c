// The roads of signing in, receiving and signing out, driven as a user drives them through
// the client's production start-up against the devserver's demo world. The cases run in
// order: each goes on from where the one before left the client.

#include "test_main.h"
#include "e2e_client.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/conversations/conversation_row_delegate.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "utils/shown_text.h"

#include <QJsonArray>
#include <QListView>
#include <QLoggingCategory>
#include <QPainter>
#include <QtTest>

using namespace test_support;

namespace {
// That row as the delegate paints it, on white.
QImage paintedRow(ConversationList &list, ConversationRowDelegate &delegate, const QString &id)
{
    const QModelIndex index = list.model()->index(list.model()->indexOfId(id));
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), list.listView()->visualRect(index).size());
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    delegate.paint(&p, option, index);
    return image;
}
} // namespace

class TestE2eConversations : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    E2eClient &c() { return *m_client; }
    QString me() const { return demo::kPlayer1; }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
    }

    void cleanupTestCase() { m_client.reset(); }

    // The demo player's conversations, named and previewed as the world holds them,
    // newest first.
    void signInShowsTheConversationList()
    {
        QString failed;
        QVERIFY2(c().signIn(demo::kPlayer1Phone, demo::kPassword, &failed), qPrintable(failed));
        QCOMPARE(c().signedInAccid(), me());

        const QString tid = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY(!tid.isEmpty());
        QVERIFY(waitUntil([&] {
            const auto group = c().rowOf(demo::team(me(), tid));
            const auto merchant = c().rowOf(demo::p2p(me(), demo::kMerchant));
            return group && merchant && group->name == demo::kOrderGroupName && merchant->name == demo::kMerchantName;
        }));
        const auto merchant = c().rowOf(demo::p2p(me(), demo::kMerchant));
        QVERIFY2(merchant->line.contains(QStringLiteral("我拉你进订单群，详情在群里。")), qPrintable(merchant->line));
        for (const auto &row : c().rows())
            QVERIFY2(row.id.startsWith(me() + QLatin1Char('|')), qPrintable(row.id));
        QVERIFY(!c().openConversationId());
    }

    // The contacts page comes after the home page's first paint and still loads the friends
    // at the tab's first visit; the chats tab shows its list again.
    void contactsTabShowsTheFriends()
    {
        const auto friendShown = [&] {
            auto *pane = c().shown("contactListView");
            if (!pane)
                return false;
            for (QListView *list : pane->findChildren<QListView *>()) {
                const QAbstractItemModel *m = list->isVisible() ? list->model() : nullptr;
                for (int i = 0; m && i < m->rowCount(); ++i)
                    if (m->index(i, 0).data().toString() == demo::kMerchantName)
                        return true;
            }
            return false;
        };
        QVERIFY(c().shown("tab_1"));
        E2eClient::click(c().shown("tab_1"));
        QVERIFY(waitUntil(friendShown));
        E2eClient::click(c().shown("tab_0"));
        QVERIFY(waitUntil([&] { return c().shown("conversationListAll") && c().rowOf(demo::p2p(me(), demo::kMerchant)); }));
        QVERIFY(!c().shown("contactListView"));
    }

    // A message that arrives while the opened chat's history is on its way: the chat shows
    // the loading dots, not the early message alone, then the history with the message.
    void messageArrivesBeforeTheHistory()
    {
        const QString peer = QStringLiteral("demo_c20");
        const QString chat = demo::p2p(me(), peer);
        const QString lastBefore = QStringLiteral("第120条消息");
        QVERIFY2(c().rowOf(chat) && c().rowOf(chat)->line.contains(lastBefore), qPrintable(c().describe()));
        const QJsonObject hold{{"accid", me()}, {"op", QStringLiteral("message.history")}};
        QCOMPARE(c().server().dev("POST", QStringLiteral("/im/hold"), hold).code(), 0);
        QString failed;
        QVERIFY2(c().clickConversation(chat, &failed), qPrintable(failed));
        auto loadingShown = [&] {
            const QWidget *dots = c().messageList() ? c().messageList()->findChild<QWidget *>("historyLoading") : nullptr;
            return dots && dots->isVisible();
        };
        QVERIFY(waitUntil(loadingShown));

        const QString early = QStringLiteral("在吗？先到的消息");
        QCOMPARE(c().sendText(peer, me(), early).code(), 0);
        QVERIFY(waitUntil([&] { return c().messageList()->rows()->rowCount() > 0; }));
        QVERIFY(!c().historyOnScreen());
        QVERIFY(loadingShown());
        QVERIFY(c().shownMessageTexts().isEmpty());

        QCOMPARE(c().server().dev("POST", QStringLiteral("/im/release"), QJsonObject{{"accid", me()}}).code(), 0);
        QVERIFY(waitUntil([&] { return c().historyOnScreen(); }));
        const QStringList shown = c().shownMessageTexts();
        QVERIFY2(shown.contains(lastBefore) && shown.count(early) == 1, qPrintable(c().describe()));
        // The newest row, at the bottom.
        ChatMessageList *list = c().messageList();
        QCOMPARE(list->messageAt(list->rows()->rowCount() - 1)->text, early);
    }

    // A message in the open chat shows in it at once and leaves no unread mark.
    void messageArrivesInTheOpenChat()
    {
        const QString chat = demo::p2p(me(), demo::kMerchant);
        QString failed;
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        QVERIFY2(c().shownMessageTexts().contains(QStringLiteral("我拉你进订单群，详情在群里。")),
                 qPrintable(c().describe()));

        const QString text = QStringLiteral("今晚八点开始，别迟到");
        QCOMPARE(c().sendText(demo::kMerchant, me(), text).code(), 0);
        QVERIFY(waitUntil([&] { return c().shownMessageTexts().contains(text); }));
        QVERIFY(waitUntil([&] {
            const auto row = c().rowOf(chat);
            return row && row->line.contains(text);
        }));
        QCOMPARE(c().unpinnedIndexOf(chat), 0);
        QVERIFY2(waitUntil([&] { return c().rowOf(chat)->badge.isEmpty(); }), qPrintable(c().describe()));
    }

    // A message to a chat that is not open moves its row to the top with a badge that
    // counts up, and leaves the open chat as it was.
    void messageArrivesInAClosedChat()
    {
        const QString open = demo::p2p(me(), demo::kMerchant);
        const QString tid = c().teamIdNamed(demo::kOrderGroupName);
        const QString closed = demo::team(me(), tid);
        QCOMPARE(c().openConversationId(), std::optional<QString>(open));
        const auto before = c().rowOf(closed);
        QVERIFY(before);
        QVERIFY2(c().unpinnedIndexOf(closed) > 0, qPrintable(c().describe()));
        const int unreadBefore = before->badge.toInt();

        const QString first = QStringLiteral("阿杰，进度怎么样了");
        QCOMPARE(c().sendTeamText(demo::kService, tid, first).code(), 0);
        QVERIFY2(waitUntil([&] {
            const auto row = c().rowOf(closed);
            return row && row->line.contains(first) && c().unpinnedIndexOf(closed) == 0;
        }), qPrintable(c().describe()));
        QCOMPARE(c().rowOf(closed)->badge, QString::number(unreadBefore + 1));

        const QString second = QStringLiteral("回我一下");
        QCOMPARE(c().sendTeamText(demo::kService, tid, second).code(), 0);
        QVERIFY(waitUntil([&] {
            const auto row = c().rowOf(closed);
            return row && row->line.contains(second);
        }));
        QCOMPARE(c().rowOf(closed)->badge, QString::number(unreadBefore + 2));
        QCOMPARE(c().unpinnedIndexOf(closed), 0);
        QCOMPARE(c().unpinnedIndexOf(open), 1);
        // The moved row and the one it passed paint what a list painted afresh paints: no
        // picture kept from before the messages.
        ConversationList &list = *c().conversationList();
        list.listView()->viewport()->repaint();
        ConversationRowDelegate fresh([&list](int r) { return list.model()->row(r); }, list.delegate()->biz(), list.avatars());
        fresh.setSelectedId(list.delegate()->selectedId());
        fresh.setBackground(list.delegate()->background());
        for (const QString &id : {closed, open}) {
            const QImage kept = paintedRow(list, *list.delegate(), id);
            QCOMPARE(kept, paintedRow(list, fresh, id));
            QVERIFY(kept != paintedRow(list, fresh, id == closed ? open : closed));
        }

        // The open chat neither shows the other chat's messages nor lost its own.
        QCOMPARE(c().openConversationId(), std::optional<QString>(open));
        QVERIFY(!c().shownMessageTexts().contains(first));
        QVERIFY(c().shownMessageTexts().contains(QStringLiteral("今晚八点开始，别迟到")));

        // Opening it reads it.
        QString failed;
        QVERIFY2(c().openConversation(closed, &failed), qPrintable(failed));
        QVERIFY(waitUntil([&] { return c().shownMessageTexts().contains(second); }));
        QVERIFY(waitUntil([&] { return c().rowOf(closed) && c().rowOf(closed)->badge.isEmpty(); }));
    }

    // Removed from a group while the client is open, the player's row shows the group's notice
    // of it at once, with its time, as the next start shows it.
    void aKickedMemberSeesTheKickAtOnce()
    {
        const HttpResult team = c().server().dev(
            "POST", QStringLiteral("/im/team/create"),
            {{"owner", demo::kMerchant}, {"name", QStringLiteral("临时沟通群")}, {"members", QJsonArray{me()}}});
        const QString tid = team.data().toObject().value(QStringLiteral("tid")).toString();
        QVERIFY2(!tid.isEmpty(), team.body.constData());
        const QString row = demo::team(me(), tid);
        const QString text = QStringLiteral("这个群先解散了");
        QCOMPARE(c().sendTeamText(demo::kMerchant, tid, text).code(), 0);
        QVERIFY2(waitUntil([&] { return c().rowOf(row) && c().rowOf(row)->line.contains(text); }), qPrintable(c().describe()));

        const HttpResult kick = c().server().dev("POST", QStringLiteral("/im/team/members"),
                                                 {{"tid", tid}, {"operator", demo::kMerchant}, {"remove", QJsonArray{me()}}});
        QVERIFY2(kick.code() == 0, kick.body.constData());
        QVERIFY2(waitUntil([&] {
                     const auto r = c().rowOf(row);
                     const QTime now = QTime::currentTime();
                     return r && r->line == utils::isolated(QStringLiteral("[群通知]"))
                            && (r->time == now.toString(QStringLiteral("HH:mm"))
                                || r->time == now.addSecs(-60).toString(QStringLiteral("HH:mm")));
                 }),
                 qPrintable(c().describe()));
    }

    // After signing out and in as the merchant, nothing of the player is left: not their
    // rows, not the chat they had open, not its messages, not their name.
    void signOutThenInAsAnotherLeavesNothingOfTheFirst()
    {
        QString failed;
        // The player's own chat with the other player: nobody else sees these lines.
        QVERIFY2(c().openConversation(demo::p2p(me(), demo::kPlayer2), &failed), qPrintable(failed));
        const QStringList privateLines = c().shownMessageTexts();
        QVERIFY(!privateLines.isEmpty());
        QVERIFY(privateLines.last().endsWith(QStringLiteral("条消息")));

        QVERIFY2(c().signOut(&failed), qPrintable(failed));
        QVERIFY(!c().conversationList());
        QVERIFY(c().rows().isEmpty());
        QVERIFY(!c().showsText(demo::kPlayer1Name));
        QVERIFY(!c().showsText(privateLines.last()));

        QVERIFY2(c().signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
        QCOMPARE(c().signedInAccid(), demo::kMerchant);
        QVERIFY(waitUntil([&] { return c().rowOf(demo::p2p(demo::kMerchant, demo::kPlayer1)).has_value(); }));
        for (const auto &row : c().rows())
            QVERIFY2(row.id.startsWith(demo::kMerchant + QLatin1Char('|')), qPrintable(row.id));
        QVERIFY(!c().openConversationId());
        QVERIFY(c().shownMessageTexts().isEmpty());
        for (const QString &line : privateLines)
            QVERIFY2(!c().showsText(line), qPrintable(line));

        // The merchant's own chat with the player holds what the merchant sent, and the
        // player's unread marks are not the merchant's.
        const QString chat = demo::p2p(demo::kMerchant, demo::kPlayer1);
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        QVERIFY(waitUntil([&] { return c().shownMessageTexts().contains(QStringLiteral("今晚八点开始，别迟到")); }));
        for (const QString &line : privateLines)
            QVERIFY2(!c().shownMessageTexts().contains(line), qPrintable(line));
    }
};

PEXO_TEST_MAIN(TestE2eConversations)
#include "test_e2e_conversations.moc"
