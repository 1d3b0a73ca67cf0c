// A nickname holding a right-to-left override ("打手阿杰\u202Egnp.exe", which Qt would draw as
// "打手阿杰exe.gnp") is shown without it wherever the name is shown, through the client's
// production start-up against the devserver: the conversation row, the chat header, a team
// message's sender name, the profile dialog and the friends to pick from when creating a group.
// Read back from what the widgets hold (the row's name, the labels, the tiles' model), and no
// text on screen keeps the override.

#include "test_main.h"
#include "e2e_client.h"
#include "window_input.h"

#include "presentation/chat/history/message/text_message_content.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QScreen>
#include <QTest>

using namespace test_support;

namespace {

// Globals within one source file are initialised in order of declaration, so this must stay above
// kName, which is built from it. kName and kShown differ by this one character alone.
const QString kOverride = QString(QChar(0x202E));
const QString kName = QStringLiteral("打手阿杰") + kOverride + QStringLiteral("gnp.exe");
const QString kShown = QStringLiteral("打手阿杰gnp.exe");

} // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share one client
// and one peer. The first two tests need the client to be player 1; the last one turns it into the
// merchant, so a new test that relies on player 1 belongs before it.
class TestE2eShownNames : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    // The accid of the user created with kName; the tests send as this user and derive the
    // one-to-one conversation's id from it.
    QString m_peer;
    E2eClient &c() { return *m_client; }

    // Every text on screen and every row's name and line: none keeps the override.
    QString overrideShown() const
    {
        // The offending text itself is returned so that a failure can print it. It holds at least
        // the override, so an empty result can only mean that nothing was found.
        for (const QString &t : m_client->shownTexts())
            if (t.contains(kOverride))
                return t;
        for (const auto &r : m_client->rows())
            if (r.name.contains(kOverride) || r.line.contains(kOverride))
                return r.name + QStringLiteral(" | ") + r.line;
        return {};
    }

    // The text must match exactly, so a label that still holds the override does not count as
    // found. Null means not shown yet, which lets callers poll this inside waitUntil.
    QLabel *shownLabel(const QString &objectName, const QString &text) const
    {
        for (QLabel *l : m_client->shownOfType<QLabel>())
            if (l->objectName() == objectName && l->text() == text)
                return l;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QString failed;
        QVERIFY2(c().become(demo::kPlayer1Phone, demo::kPlayer1, &failed), qPrintable(failed));
        // A failure in initTestCase keeps the tests from running, so none of them starts with an
        // empty peer id.
        m_peer = c().server().createUser(QStringLiteral("13900000081"), kName).accid;
        QVERIFY(!m_peer.isEmpty());
    }

    void cleanup()
    {
        // Runs after each test, failed ones too: a dialog left open, such as the profile, would
        // otherwise still be there for the next test's input. The wait below lets the event loop
        // handle what closing it posted.
        for (QDialog *d : c().shownOfType<QDialog>())
            d->reject();
        QTest::qWait(0);
    }

    // Destroyed here, while the application object its widgets need still exists.
    void cleanupTestCase() { m_client.reset(); }

    void oneToOneRowAndHeader()
    {
        QString failed;
        QCOMPARE(c().sendText(m_peer, demo::kPlayer1, QStringLiteral("在吗")).code(), 0);
        const QString chat = demo::p2p(demo::kPlayer1, m_peer);
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value(); }));
        // Compared at once, without polling: the row has to carry the cleaned name from the moment
        // it is found.
        QCOMPARE(c().rowOf(chat)->name, kShown);
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        QVERIFY2(waitUntil([&] { return shownLabel(QStringLiteral("chatHeaderTitle"), kShown) != nullptr; }),
                 qPrintable(c().shownTexts().join(QLatin1Char('|'))));
        saveShot(QStringLiteral("rtl-name-p2p"));
        const QString leak = overrideShown();
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
    }

    void teamSenderAndProfile()
    {
        QString failed;
        const HttpResult made = c().server().dev("POST", QStringLiteral("/groups/create"),
                                                 {{"owner", demo::kMerchant},
                                                  {"name", QStringLiteral("名字测试群")},
                                                  {"members", QJsonArray{demo::kPlayer1, m_peer}}});
        const QString tid = made.data().toObject().value(QStringLiteral("tid")).toString();
        QVERIFY2(!tid.isEmpty(), made.body.constData());
        QCOMPARE(c().sendTeamText(m_peer, tid, QStringLiteral("大家好，我是新来的")).code(), 0);
        const QString chat = demo::team(demo::kPlayer1, tid);
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value(); }));
        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        // The sender's name over the message.
        QLabel *sender = nullptr;
        // The condition also assigns, so after the wait sender is the label found by the last
        // poll; the way to the avatar starts from it.
        QVERIFY2(waitUntil([&] { return (sender = shownLabel(QStringLiteral("senderName"), kShown)) != nullptr; }, 5 * kWaitMs),
                 qPrintable(c().shownTexts().join(QLatin1Char('|'))));
        saveShot(QStringLiteral("rtl-name-team"));
        QString leak = overrideShown();
        QVERIFY2(leak.isEmpty(), qPrintable(leak));

        // The profile dialog, from the sender's avatar.
        QWidget *row = sender->parentWidget();
        // Climbs to the row that holds this very label, so that the avatar found below it belongs
        // to the same message. Without such an ancestor the loop ends on null, which the next
        // check catches.
        while (row && row->objectName() != QLatin1String("bubbleRow"))
            row = row->parentWidget();
        QVERIFY(row);
        QWidget *avatar = row->findChild<QWidget *>(QStringLiteral("messageAvatar"));
        QVERIFY(avatar);
        QVERIFY(tapThroughWindow(avatar));
        QVERIFY2(waitUntil([&] { return shownLabel(QStringLiteral("profileName"), kShown) != nullptr; }, 5 * kWaitMs),
                 qPrintable(c().shownTexts().join(QLatin1Char('|'))));
        saveShot(QStringLiteral("rtl-name-profile"));
        leak = overrideShown();
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
    }

    // The friends to pick from in + → 创建群聊, with a friend renamed to a name holding the
    // override: its tile, its chip and the group name made of the picked names show it without.
    void createGroupFriendTiles()
    {
        QString failed;
        const QString renamed = QStringLiteral("打手小鱼") + kOverride + QStringLiteral("gnp.exe");
        const QString renamedShown = QStringLiteral("打手小鱼gnp.exe");
        // Renamed before the client becomes the merchant, so the test does not depend on a name
        // change reaching a session already running.
        QCOMPARE(c().server().dev("POST", QStringLiteral("/users/update"), {{"accid", demo::kPlayer2}, {"nickname", renamed}}).code(), 0);
        QVERIFY2(c().become(demo::kMerchantPhone, demo::kMerchant, &failed), qPrintable(failed));
        QVERIFY(tapThroughWindow(c().shown(QStringLiteral("searchAdd"))));
        QList<QWidget *> entries;
        QVERIFY(waitUntil([&] {
            // Emptied on each poll, or entries from an earlier one would be counted twice and
            // might point to widgets already gone.
            entries.clear();
            for (QWidget *w : c().shownOfType<QWidget>())
                if (w->objectName() == QStringLiteral("popoverItem"))
                    entries << w;
            return entries.size() == 2;
        }));
        // Sorted by height on screen, so last() is the lower of the two entries whatever order
        // they were found in.
        std::sort(entries.begin(), entries.end(),
                  [](QWidget *a, QWidget *b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
        QVERIFY(tapThroughWindow(entries.last())); // 创建群聊

        // Gathers the strings of all roles that itemData reports, not just the display text. While
        // the view is not shown, list is null and the result empty, so this too can be polled.
        const auto texts = [this](const char *view) {
            QStringList out;
            QListView *list = c().shown<QListView>(QLatin1String(view));
            for (int i = 0; list && i < list->model()->rowCount(); ++i)
                for (const QVariant &v : list->model()->itemData(list->model()->index(i, 0)))
                    if (v.typeId() == QMetaType::QString)
                        out << v.toString();
            return out;
        };
        QVERIFY2(waitUntil([&] { return texts("friendTiles").contains(renamedShown); }, 3 * kWaitMs),
                 qPrintable(texts("friendTiles").join(QLatin1Char('|'))));
        QListView *list = c().shown<QListView>(QStringLiteral("friendTiles"));
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            const QModelIndex index = list->model()->index(i, 0);
            if (index.data().toString() != renamedShown)
                continue;
            // Has to come before visualRect: a tile scrolled out of view has no place in the
            // viewport where a click could reach it.
            list->scrollTo(index);
            // visualRect is in viewport coordinates, the click in window coordinates: with the
            // viewport at (20, 100) in the window, a tile centred on (40, 30) is clicked at (60,
            // 130).
            const QPoint at = list->viewport()->mapTo(list->window(), list->visualRect(index).center());
            QTest::mouseClick(list->window()->windowHandle(), Qt::LeftButton, {}, at);
            QTest::qWait(0);
        }
        QVERIFY2(waitUntil([&] { return texts("selectedChips").contains(renamedShown); }),
                 qPrintable(texts("selectedChips").join(QLatin1Char('|'))));
        saveShot(QStringLiteral("rtl-name-create-group"));
        // Checks the models' strings directly, which covers roles the view does not draw.
        for (const QString &t : texts("friendTiles") + texts("selectedChips"))
            QVERIFY2(!t.contains(kOverride), qPrintable(t));
        const QString leak = overrideShown();
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output included below must stay after its
// definition.
PEXO_TEST_MAIN(TestE2eShownNames)
#include "test_e2e_shown_names.moc"
