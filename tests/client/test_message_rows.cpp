// Bubble rows as drawn: the content's text colour on own (blue) and others' (white) bubbles,
// and the role and official badges following the cache after the row was built.

#include "test_main.h"
#include "await_task.h"
#include "history_fixture.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/file_message_content.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/virtual_row_list.h"

#include <QApplication>
#include <QFontDatabase>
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

// The row of one message, as the message list builds it, on a shown host.
QWidget *shownRow(HistoryFixture &h, const im::Message &m, QWidget &host)
{
    host.resize(600, 900);
    QWidget *row = message_rows::buildRow(std::make_shared<const im::Message>(m), context(h), 600, &host);
    row->resize(600, row->heightForWidth(600) > 0 ? row->heightForWidth(600) : row->sizeHint().height());
    host.show();
    test_support::settle();
    return row;
}

// The most saturated pixel of the widget, as drawn in the row.
int mostSaturated(QWidget *row, QWidget *w)
{
    const QImage img = row->grab().toImage();
    const QRect r(w->mapTo(row, QPoint(0, 0)), w->size());
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, QColor(img.pixel(x, y)).hsvSaturation());
    return best;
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
    void unbreakableTextWraps_data();
    void unbreakableTextWraps();
    void emojiInColour_data();
    void emojiInColour();
    void disguisedNames_data();
    void disguisedNames();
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
    const auto shown = [row](const char *name) {
        int n = 0;
        for (QLabel *l : row->findChildren<QLabel *>(name))
            n += l->isVisibleTo(row) ? 1 : 0;
        return n;
    };
    // Not cached yet: no role, no official badge.
    QCOMPARE(shown("roleBadge"), 0);
    QCOMPARE(shown("officialBadge"), 0);
    QVERIFY(test_support::await(h.biz->loadUser(QStringLiteral("cs"))));
    h.settle();
    auto *role = row->findChild<QLabel *>("roleBadge");
    QVERIFY(role);
    QCOMPARE(role->text(), QStringLiteral("客服"));
    QCOMPARE(row->findChild<QLabel *>("senderName")->text(), QStringLiteral("客服"));
    // Refilled, not added to: one of each, and the time stays.
    QCOMPARE(shown("roleBadge"), 1);
    QCOMPARE(shown("officialBadge"), 1);
    QCOMPARE(shown("sendTime"), 1);
}

void TestMessageRows::unbreakableTextWraps_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("5000 digits") << QString("0123456789").repeated(500);
    QTest::newRow("long URL") << "https://example.com/" + QString("path/segment-").repeated(30) + "end";
    QTest::newRow("pasted code") << QString("std::vector<int>{1,2,3}.push_back(42);").repeated(12);
}

void TestMessageRows::unbreakableTextWraps()
{
    QFETCH(QString, text);
    HistoryFixture h;
    QWidget host;
    QWidget *row = shownRow(h, msg("c1", kTeam, 1000, "u1", im::MessageType::Text, text), host);
    auto *label = row->findChild<TextMessageContent *>();
    QVERIFY(label);
    const QFontMetrics fm(label->font());
    // Every character is on a line of its own width or less: as many lines as the text needs.
    const int lines = fm.horizontalAdvance(text) / label->width();
    QVERIFY2(label->heightForWidth(label->width()) >= lines * fm.lineSpacing(),
             qPrintable(QStringLiteral("%1 px for %2 lines").arg(label->heightForWidth(label->width())).arg(lines)));
    QVERIFY(label->height() >= lines * fm.lineSpacing());
}

void TestMessageRows::emojiInColour_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text") << "text";
    QTest::newRow("quote reply") << "quote reply";
}

void TestMessageRows::emojiInColour()
{
    QFETCH(QString, kind);
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        QSKIP("no colour emoji font installed");
    const QString emoji = QStringLiteral(u"\U0001F600\U0001F680\U0001F34E");
    HistoryFixture h;
    auto m = msg("c1", kTeam, 1000, "u1", im::MessageType::Text, emoji);
    if (kind == "quote reply") {
        m.messageType = im::MessageType::Custom;
        m.attachment.raw = quoteJson(emoji);
    }
    QWidget host;
    QWidget *row = shownRow(h, m, host);
    QWidget *label = row->findChild<TextMessageContent *>();
    for (QLabel *l : row->findChildren<QLabel *>())
        if (!label && l->text().contains(emoji))
            label = l;
    QVERIFY(label);
    // On the white bubble, black outlines have no colour at all.
    QVERIFY2(mostSaturated(row, label) > 120, qPrintable(QString::number(mostSaturated(row, label))));
}

void TestMessageRows::disguisedNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("sender nickname") << "sender" << QStringLiteral(u"打手\u202e阿杰exe.gnp") << QStringLiteral(u"打手阿杰exe.gnp");
    QTest::newRow("document name") << "doc" << QStringLiteral(u"invoice\u202etxt.exe") << QStringLiteral(u"invoicetxt.exe");
    QTest::newRow("embedding and isolates") << "sender" << QStringLiteral(u"\u202bab\u202c\u2067cd\u2069") << "abcd";
}

void TestMessageRows::disguisedNames()
{
    QFETCH(QString, kind);
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    HistoryFixture h;
    h.backend.profile = [raw](QString accid) {
        return Result<QJsonValue>::success(QJsonObject{{"accid", accid}, {"nickname", raw}, {"role", 1}});
    };
    QVERIFY(test_support::await(h.biz->loadUser(QStringLiteral("u1"))));
    auto m = msg("c1", kTeam, 1000, "u1");
    if (kind == "doc") {
        m.messageType = im::MessageType::Custom;
        m.attachment.raw = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type", "doc"}, {"action", "doc"}, {"url", "http://127.0.0.1/x"}, {"name", raw}, {"size", 10}})
                .toJson(QJsonDocument::Compact));
    }
    QWidget host;
    QWidget *row = shownRow(h, m, host);
    if (kind == "doc") {
        auto *file = row->findChild<FileMessageContent *>();
        QVERIFY(file);
        QCOMPARE(file->name(), shown);
        QCOMPARE(FileMessageContent::typeLabel(file->name()), QStringLiteral("EXE"));
    } else {
        QCOMPARE(row->findChild<QLabel *>("senderName")->text(), shown);
    }
}

PEXO_TEST_MAIN(TestMessageRows)
#include "test_message_rows.moc"
