// What the members of a group see of it, driven through the client's production start-up
// against the devserver's demo world: the system account's messages carry its IM name for an
// account that never had a conversation with it, and a group made through + → 创建群聊 shows
// its creator the same last message as everyone else. The cases run in order.

#include "test_main.h"
#include "e2e_client.h"
#include "window_input.h"

#include "presentation/chat/history/chat_message_list.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "utils/app_constants.h"
#include "utils/shown_text.h"

#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <QListView>
#include <QLoggingCategory>
#include <QtTest>

#include <algorithm>

using namespace test_support;

class TestE2eGroupRows : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    E2eClient &c() { return *m_client; }

    // The sender names shown on the message rows of the open chat.
    QStringList shownSenderNames() const
    {
        QStringList names;
        for (QLabel *l : m_client->shownOfType<QLabel>())
            if (l->objectName() == QStringLiteral("senderName"))
                names << l->text();
        return names;
    }

    // The row as the window shows it now, and as it would be painted now.
    QImage shownRow(const QString &id)
    {
        QWidget *viewport = c().conversationList()->listView()->viewport();
        const QRect r = c().rowOf(id)->rect;
        QWidget *window = viewport->window();
        const QPoint at = viewport->mapTo(window, r.topLeft());
        return window->windowHandle()->screen()->grabWindow(window->winId(), at.x(), at.y(), r.width(), r.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage freshRow(const QString &id)
    {
        QWidget *viewport = c().conversationList()->listView()->viewport();
        return viewport->grab(c().rowOf(id)->rect).toImage().convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
    }

    void cleanupTestCase() { m_client.reset(); }

    // Customer service has no 系统通知 conversation of its own; the system account's message in
    // the order group still names it "系统通知".
    void systemAccountIsNamedInAGroup()
    {
        QString failed;
        QVERIFY2(c().become(demo::kServicePhone, demo::kService, &failed), qPrintable(failed));
        QVERIFY(!c().rowOf(demo::p2p(demo::kService, AppConstants::systemAccounts().value(0))));
        const QString tid = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY2(c().openConversation(demo::team(demo::kService, tid), &failed), qPrintable(failed));
        const QString text = QStringLiteral("请各位按时同步打单进度");
        const QJsonObject send{{"teamId", tid},
                               {"text", text},
                               {"attachment", QStringLiteral(R"({"type":"quote","action":"quote","text":"%1"})").arg(text)}};
        QCOMPARE(c().server().dev("POST", QStringLiteral("/im/send"), send).code(), 0);
        QVERIFY2(waitUntil([&] { return shownSenderNames().contains(QStringLiteral("系统通知")); }),
                 qPrintable(shownSenderNames().join(QLatin1Char(','))));
        QVERIFY(!shownSenderNames().contains(AppConstants::systemAccounts().value(0)));
    }

    // The merchant makes a group of both players through + → 创建群聊; the chat opens, and the
    // merchant's own row previews the group's notification as the players' rows do.
    void createdGroupPreviewsItsNotificationForTheCreator()
    {
        QString failed;
        QVERIFY2(c().become(demo::kMerchantPhone, demo::kMerchant, &failed), qPrintable(failed));
        QVERIFY(tapThroughWindow(c().shown(QStringLiteral("searchAdd"))));
        QList<QWidget *> entries;
        QVERIFY(waitUntil([&] {
            entries.clear();
            for (QWidget *w : c().shownOfType<QWidget>())
                if (w->objectName() == QStringLiteral("popoverItem"))
                    entries << w;
            return entries.size() == 2;
        }));
        std::sort(entries.begin(), entries.end(),
                  [](QWidget *a, QWidget *b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
        QVERIFY(tapThroughWindow(entries.last())); // 创建群聊

        auto tiles = [this] { return c().shown<QListView>(QStringLiteral("friendTiles")); };
        auto tileOf = [&](const QString &name) -> QModelIndex {
            QListView *list = tiles();
            for (int i = 0; list && i < list->model()->rowCount(); ++i)
                if (list->model()->index(i, 0).data().toString() == name)
                    return list->model()->index(i, 0);
            return {};
        };
        QVERIFY2(waitUntil([&] { return tileOf(demo::kPlayer1Name).isValid() && tileOf(demo::kPlayer2Name).isValid(); }),
                 "the friends did not load");
        for (const QString &name : {demo::kPlayer1Name, demo::kPlayer2Name}) {
            QListView *list = tiles();
            list->scrollTo(tileOf(name));
            const QPoint at = list->viewport()->mapTo(list->window(), list->visualRect(tileOf(name)).center());
            QTest::mouseClick(list->window()->windowHandle(), Qt::LeftButton, {}, at);
            QTest::qWait(0);
        }
        QVERIFY(tapThroughWindow(c().shown(QStringLiteral("doneButton"))));

        // The jump opens the new group's chat.
        QString opened;
        QVERIFY2(waitUntil([&] {
                     opened = c().openConversationId().value_or(QString());
                     return opened.startsWith(demo::kMerchant + QStringLiteral("|2|"));
                 }, 3 * kWaitMs),
                 qPrintable(c().describe()));
        QVERIFY2(waitUntil([&] {
                     const auto row = c().rowOf(opened);
                     return row && row->line == utils::isolated(QStringLiteral("[群通知]"));
                 }),
                 qPrintable(c().describe()));
        QCOMPARE(c().unpinnedIndexOf(opened), 0);
    }

    // With 5,000 conversations the pinned team's mention line shows the sender's account id while
    // the name is not in (here its profile is late); the row on screen follows once it is.
    void mentionLineFollowsTheSenderAtScale()
    {
        QString failed;
        if (!c().signedInAccid().isEmpty())
            QVERIFY2(c().signOut(&failed), qPrintable(failed));
        const QJsonObject seed{{"owner", demo::kMerchant}, {"member", demo::kPlayer1}, {"count", 5000}};
        QCOMPARE(c().server().dev("POST", QStringLiteral("/im/seed/teams"), seed).code(), 0);
        const QJsonObject late{{"path", QStringLiteral("/users/batch-profile")}, {"method", QStringLiteral("POST")},
                               {"delay_ms", 600}, {"times", 50}};
        QCOMPARE(c().server().dev("POST", QStringLiteral("/inject"), late).code(), 0);
        QVERIFY2(c().signIn(demo::kPlayer1Phone, demo::kPassword, &failed, 10 * kWaitMs), qPrintable(failed));
        const QString tid = c().teamIdNamed(QStringLiteral("英雄联盟·钻石冲大师"));
        QVERIFY(!tid.isEmpty());
        const QString id = demo::team(demo::kPlayer1, tid);
        const QString byId = utils::isolatedName(QStringLiteral("demo_c01")) + QStringLiteral("@了你 ");
        const QString named = utils::isolatedName(QStringLiteral("林小夏")) + QStringLiteral("@了你 ");
        QVERIFY2(waitUntil([&] { return c().rowOf(id) && c().rowOf(id)->line == byId; }), qPrintable(c().describe()));
        QVERIFY(c().rowOf(id)->pinned);
        QVERIFY(waitUntil([&] { return shownRow(id) == freshRow(id); }));
        // The profiles come late on purpose, 600 ms a batch.
        QVERIFY2(waitUntil([&] { return c().rowOf(id)->line == named; }, 3 * kWaitMs), qPrintable(c().rowOf(id)->line));
        // What the window shows of the row, not only what a new paint would: the row was
        // painted again once the name came in.
        QVERIFY2(waitUntil([&] { return shownRow(id) == freshRow(id); }), "the row on screen still shows the account id");
        QCOMPARE(c().server().dev("POST", QStringLiteral("/inject/clear")).code(), 0);
    }
};

PEXO_TEST_MAIN(TestE2eGroupRows)
#include "test_e2e_group_rows.moc"
