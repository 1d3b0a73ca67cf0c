// Bubble rows as drawn: the content's text colour on own (blue) and others' (white) bubbles,
// and the role and official badges following the cache after the row was built.

#include "test_main.h"
#include "await_task.h"
#include "history_fixture.h"
#include "presentation/chat/detail/chat_message_list.h"
#include "presentation/chat/detail/message/message_rows.h"
#include "presentation/chat/detail/virtual_row_list.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>

namespace {
const QString kTeam = QStringLiteral("me|2|t1");

MessageRowContext context(HistoryFixture &h)
{
    MessageRowContext ctx;
    ctx.conversationId = kTeam;
    ctx.isTeam = true;
    ctx.targetId = QStringLiteral("t1");
    ctx.ownAccid = QStringLiteral("me");
    ctx.ownNickname = QStringLiteral("Me");
    ctx.ownRole = UserRole::player;
    ctx.nowMs = utils::Clock::instance().nowMs();
    ctx.biz = h.biz.get();
    return ctx;
}

QString quoteJson(const QString &reply)
{
    const QJsonObject o{{"type", "quote"},
                        {"action", "quote"},
                        {"text", reply},
                        {"quote", QJsonObject{{"name", "Bob"}, {"text", "earlier"}}}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The darkest and the lightest pixel of the label's glyphs, drawn as in the list.
std::pair<int, int> glyphLightness(QWidget *row, QLabel *label)
{
    const QImage img = row->grab().toImage();
    const QRect r(label->mapTo(row, QPoint(0, 0)), label->size());
    int darkest = 255, lightest = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int l = QColor(img.pixel(x, y)).lightness();
            darkest = std::min(darkest, l);
            lightest = std::max(lightest, l);
        }
    return {darkest, lightest};
}
} // namespace

class TestMessageRows : public QObject {
    Q_OBJECT
private slots:
    void textColourOnBubble_data();
    void textColourOnBubble();
    void badgesFollowTheCache();
};

void TestMessageRows::textColourOnBubble_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("own");
    for (const char *kind : {"audio", "quote reply"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, own").arg(kind))) << QString::fromLatin1(kind) << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, another's").arg(kind))) << QString::fromLatin1(kind) << false;
    }
}

void TestMessageRows::textColourOnBubble()
{
    QFETCH(QString, kind);
    QFETCH(bool, own);
    HistoryFixture h;
    auto m = msg("c1", kTeam, 1000, own ? "me" : "u1");
    QString shown;
    if (kind == "audio") {
        m.messageType = im::MessageType::Audio;
        shown = QStringLiteral("[语音]");
    } else {
        m.messageType = im::MessageType::Custom;
        m.attachment.raw = quoteJson(QStringLiteral("回复回复回复"));
        shown = QStringLiteral("回复回复回复");
    }
    // In the message list, as the reader sees it.
    h.sdk->pages << im::Result<QList<im::Message>>::ok({m});
    ChatMessageListEnv env;
    env.biz = h.biz.get();
    env.currentUser = [&h] { return h.me; };
    ChatMessageList list(ChatType::all, *h.bloc, env);
    list.resize(600, 400);
    list.show();
    list.setConversation(kTeam);
    h.select(ChatType::all, kTeam);
    for (int i = 0; i < 4; ++i)
        test_support::settle();
    QWidget *row = list.rows()->rowWidget(0);
    QVERIFY(row);
    QLabel *label = nullptr;
    for (QLabel *l : row->findChildren<QLabel *>())
        if (l->text() == shown)
            label = l;
    QVERIFY(label);
    const auto [darkest, lightest] = glyphLightness(row, label);
    if (own) {
        // White glyphs on blue: nothing near black.
        QVERIFY2(darkest > 40, qPrintable(QStringLiteral("darkest %1").arg(darkest)));
        QVERIFY(lightest > 230);
    } else {
        QVERIFY2(darkest < 60, qPrintable(QStringLiteral("darkest %1").arg(darkest)));
    }
}

void TestMessageRows::badgesFollowTheCache()
{
    HistoryFixture h;
    h.backend.profile = [](QString accid) {
        return Result<QJsonValue>::success(QJsonObject{{"accid", accid}, {"nickname", "客服"}, {"role", 3}});
    };
    QWidget host;
    host.resize(600, 300);
    QWidget *row = message_rows::buildRow(std::make_shared<const im::Message>(msg("c1", kTeam, 1000, "cs")),
                                          context(h), 600, &host);
    host.show();
    // Not cached yet: no role, no official badge.
    QVERIFY(!row->findChild<QLabel *>("roleBadge"));
    QVERIFY(!row->findChild<QLabel *>("officialBadge"));
    QVERIFY(test_support::await(h.biz->loadUser(QStringLiteral("cs"))));
    h.settle();
    auto *role = row->findChild<QLabel *>("roleBadge");
    QVERIFY(role);
    QCOMPARE(role->text(), QStringLiteral("客服"));
    QVERIFY(row->findChild<QLabel *>("officialBadge"));
    QCOMPARE(row->findChild<QLabel *>("senderName")->text(), QStringLiteral("客服"));
    // Refilled, not added to: one of each, and the time stays.
    QCOMPARE(row->findChildren<QLabel *>("roleBadge").size(), 1);
    QCOMPARE(row->findChildren<QLabel *>("sendTime").size(), 1);
}

PEXO_TEST_MAIN(TestMessageRows)
#include "test_message_rows.moc"
