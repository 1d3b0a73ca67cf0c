// Bubble rows as drawn: the content's text colour on own (blue) and others' (white) bubbles,
// and the role and official badges following the cache after the row was built.

#include "test_main.h"
#include "await_task.h"
#include "history_fixture.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/file_message_content.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/chat/history/message/row_label.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/virtual_row_list.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTextOption>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

namespace {
// The last part is the same id that context() gives as targetId. Rows built directly and rows
// built by the list therefore belong to the same team conversation, and the two values have to
// change together.
const QString kTeam = QStringLiteral("me|2|t1");

// Describes the reader "me" to buildRow(). The context holds a plain pointer to the fixture's biz,
// so the tests declare the fixture before the host widget: locals are destroyed in reverse order,
// and the rows are gone before what they point to.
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

// The quoted part is fixed and differs from the replies the tests pass in, so a search for a label
// by the reply's text does not stop at the quoted line.
QString quoteJson(const QString &reply)
{
    const QJsonObject o{{"type", "quote"},
                        {"action", "quote"},
                        {"text", reply},
                        {"quote", QJsonObject{{"name", "Bob"}, {"text", "earlier"}}}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The row of one message, as the message list builds it, on a shown host; measured again, as
// the list does, while a long text is laid out over some turns.
QWidget *shownRow(HistoryFixture &h, const im::Message &m, QWidget &host)
{
    host.resize(600, 900);
    QWidget *row = message_rows::buildRow(std::make_shared<const im::Message>(m), context(h), 600, &host);
    // Resizes the row to the height it now asks for and tells whether it already had that height.
    // A row 40 px high that now needs 60 returns false and becomes 60 px high; the next call
    // returns true if nothing has grown since. A widget without height-for-width gives no positive
    // value, and its size hint is used instead. The inner h is this height and hides the fixture.
    const auto fit = [row] {
        const int h = row->heightForWidth(600) > 0 ? row->heightForWidth(600) : row->sizeHint().height();
        const bool same = h == row->height();
        row->resize(600, h);
        return same;
    };
    // Sized once before the host is shown, so the first paint does not happen at the row's default
    // size.
    fit();
    host.show();
    test_support::settle();
    // Stops at the first turn that leaves the height unchanged. After 100 turns the row is
    // returned as it stands, so a text still growing by then shows up in the caller's own checks.
    for (int i = 0; i < 100 && !fit(); ++i)
        test_support::settle();
    return row;
}

// The most saturated pixel of the widget, as drawn in the row.
int mostSaturated(QWidget *row, QWidget *w)
{
    // The whole row is grabbed instead of the widget alone, so the bubble behind it is in the
    // picture. Widget coordinates are then used directly as image pixels, which holds at a device
    // pixel ratio of 1.
    const QImage img = row->grab().toImage();
    const QRect r(w->mapTo(row, QPoint(0, 0)), w->size());
    int best = 0;
    // QRect's bottom() and right() are the last pixels inside the rect, hence the inclusive bounds
    // here and in glyphLightness().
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
    // Both start at the opposite extreme, so the first pixel sets both; a label of no size would
    // give {255, 0}. The bubble's pixels between the glyphs count too, so on a white bubble the
    // lightest value says nothing about the text.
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

// Qt Test finds the private slots through the meta-object and runs each test once for every row
// its _data slot adds, or once if it has none. Each test makes its own widgets, and a fixture
// where it needs one, so a row of data does not depend on the one before it.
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
    void textLooksAsTheLabelDid_data();
    void textLooksAsTheLabelDid();
    void rowLabelsLookAsQLabel_data();
    void rowLabelsLookAsQLabel();
    void linkClickOpensDragSelects();
    void selectionIsCopied();
};

void TestMessageRows::textColourOnBubble_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("own");
    // Two kinds with two owners each give four rows. The test compares the kind with "audio" and
    // takes anything else for a quote reply, so a new kind added here also needs a branch there.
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
        // This must match the drawn label letter for letter, since the label is looked up by its
        // exact text below.
        shown = QStringLiteral("[语音]");
    } else {
        m.messageType = im::MessageType::Custom;
        m.attachment.raw = quoteJson(QStringLiteral("回复回复回复"));
        shown = QStringLiteral("回复回复回复");
    }
    // In the message list, as the reader sees it.
    h.nim.pages << im::Result<QList<im::Message>>::ok({m});
    ChatMessageListEnv env;
    env.biz = h.biz.get();
    // The callback refers to the fixture, which is declared before the list and so outlives it.
    env.currentUser = [&h] { return h.me; };
    ChatMessageList list(ChatType::all, *h.bloc, env);
    list.resize(600, 400);
    list.show();
    list.setConversation(kTeam);
    h.select(ChatType::all, kTeam);
    for (int i = 0; i < 4; ++i)
        test_support::settle();
    // The page holds a single message, so index 0 is its row. It is checked before use because a
    // list that has not loaded yet has no widget to search.
    QWidget *row = list.rows()->rowWidget(0);
    QVERIFY(row);
    QLabel *label = nullptr;
    for (QLabel *l : row->findChildren<QLabel *>())
        if (l->text() == shown)
            label = l;
    QVERIFY(label);
    // Own bubble: black glyphs would pull the darkest value towards 0 and fail the first check,
    // while a label that drew nothing would leave plain blue and fail the second. On another's
    // bubble the background already gives light pixels, so the dark end alone shows that the
    // glyphs are there.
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
    // The nickname is the same word as the role badge's text. The labels are therefore looked up
    // by object name below, since their text could not tell them apart.
    h.backend.profile = [](QString accid) {
        return Result<QJsonValue>::success(QJsonObject{{"accid", accid}, {"nickname", "客服"}, {"role", 3}});
    };
    QWidget host;
    host.resize(600, 300);
    QWidget *row = message_rows::buildRow(std::make_shared<const im::Message>(msg("c1", kTeam, 1000, "cs")),
                                          context(h), 600, &host);
    host.show();
    // Counts the labels of a name that would be seen if the row is shown. A badge kept in the row
    // but hidden counts as 0, and one added a second time as 2, which finding a single child would
    // miss.
    const auto shown = [row](const char *name) {
        int n = 0;
        for (QLabel *l : row->findChildren<QLabel *>(name))
            n += l->isVisibleTo(row) ? 1 : 0;
        return n;
    };
    // Not cached yet: no role, no official badge.
    QCOMPARE(shown("roleBadge"), 0);
    QCOMPARE(shown("officialBadge"), 0);
    // The answer must be in the cache before the turns run in which the row hears of it. The
    // labels are looked up again afterwards, so the test does not rely on the row keeping the same
    // label objects.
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
    // None of the three texts holds a space, so wrapping at spaces alone would leave each on one
    // line. This one is 10 × 500 characters long; the URL below it has 20 + 13 × 30 + 3 = 413.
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
    // Without a colour font the glyphs are plain outlines whatever the row does, so the result
    // would tell about the machine and not about the code.
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        QSKIP("no colour emoji font installed");
    const QString emoji = QStringLiteral(u"\U0001F600\U0001F680\U0001F34E");
    HistoryFixture h;
    // Sent by "u1" so that the bubble is white. An own bubble is blue and would pass the
    // saturation check with no colour in the emoji.
    auto m = msg("c1", kTeam, 1000, "u1", im::MessageType::Text, emoji);
    if (kind == "quote reply") {
        m.messageType = im::MessageType::Custom;
        m.attachment.raw = quoteJson(emoji);
    }
    QWidget host;
    QWidget *row = shownRow(h, m, host);
    QWidget *label = row->findChild<TextMessageContent *>();
    // A plain text message is drawn by TextMessageContent. The labels are searched only when there
    // is none, and the first one holding the emoji is kept.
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
    // U+202E makes what follows it run from right to left, so this name would read as
    // "invoiceexe.txt" while the file is an .exe. With the character taken out, the real ending is
    // seen.
    QTest::newRow("document name") << "doc" << QStringLiteral(u"invoice\u202etxt.exe") << QStringLiteral(u"invoicetxt.exe");
    // Four invisible characters around four letters: an embedding and its end, then an isolate and
    // its end. Both the openers and the closers have to go.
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
    // Loaded before the row is built, so the name is cleaned on the way from the cache to a new
    // row. badgesFollowTheCache() takes the other order.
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
        // The type is read from the cleaned name, so "invoicetxt.exe" gives EXE, in agreement with
        // the name shown beside it.
        QCOMPARE(FileMessageContent::typeLabel(file->name()), QStringLiteral("EXE"));
    } else {
        QCOMPARE(row->findChild<QLabel *>("senderName")->text(), shown);
    }
}


namespace {
// The text as the rich-text label that drew bubbles before laid it out: wrapped at words,
// anywhere within a run without break points.
class ReferenceLabel : public QLabel {
public:
    // Takes font, palette, markup and width from a content that is already fitted, so a difference
    // in the pictures comes from layout or painting. The width is set before wrapAnywhere(), which
    // measures at width().
    explicit ReferenceLabel(const TextMessageContent &t)
    {
        setTextFormat(Qt::RichText);
        setWordWrap(true);
        setFont(t.font());
        setPalette(t.palette());
        setText(t.text());
        setFixedWidth(t.width());
        wrapAnywhere();
    }
    int heightForWidth(int w) const override
    {
        // The wrap mode goes in before measuring; otherwise a long run without break points would
        // count as one line and the height would come out too small.
        wrapAnywhere();
        return QLabel::heightForWidth(w);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        wrapAnywhere();
        QLabel::paintEvent(e);
    }

private:
    void wrapAnywhere() const
    {
        // Measuring makes QLabel create and lay out its text document, which findChild() then
        // finds. The call names QLabel because the plain virtual call would come back to the
        // override above and recurse without end.
        QLabel::heightForWidth(width());
        if (auto *doc = findChild<QTextDocument *>()) {
            QTextOption o = doc->defaultTextOption();
            // Setting the option lays the document out again, so it is set only when it differs.
            // This matters because the function runs before every paint.
            if (o.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
                o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                doc->setDefaultTextOption(o);
            }
        }
    }
};

// A text bubble's content for a message, fitted as a row of the given width fits it.
std::unique_ptr<TextMessageContent> content(const QString &text, bool own, bool links, int maxWidth,
                                            const QString &extension = {})
{
    // The id follows from the text and the owner, so the same text and owner give the same id
    // again. textLooksAsTheLabelDid() builds its second message with the same formula to meet what
    // is cached for the first.
    auto m = msg(QStringLiteral("t-%1-%2").arg(qHash(text)).arg(own), kTeam, 1000, own ? "me" : "u1",
                 im::MessageType::Text, text);
    m.serverExtension = extension;
    auto c = std::make_unique<TextMessageContent>(m, own, links, TextMessageContent::Reader{"me", "Me"});
    // fitTo() settles the width, which may be less than maxWidth, and the height is then measured
    // for that width. The other way round, the height would belong to another wrapping.
    c->fitTo(maxWidth);
    c->resize(c->width(), c->heightForWidth(c->width()));
    return c;
}

// The point of the first pixel column whose character is inside a link.
std::optional<QPoint> linkPoint(const TextMessageContent &c)
{
    // Scans every second pixel row from the top and returns the first hit moved 3 px to the right,
    // so that a click lands inside the character and not on its edge: a hit at x = 40 gives 43.
    // Without any link the result is empty.
    for (int y = 1; y < c.height(); y += 2)
        for (int x = 1; x < c.width(); ++x)
            if (!c.linkAt({x, y}).isEmpty())
                return QPoint(x + 3, y);
    return std::nullopt;
}
} // namespace

void TestMessageRows::textLooksAsTheLabelDid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("links");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("maxWidth");
    // Values must follow the order and the types of the columns above, which is why an empty
    // extension is written as QString() and not as "".
    QTest::newRow("short Chinese") << QStringLiteral("老板好，这单我来接") << false << false << QString() << 300;
    QTest::newRow("own, emoji") << QStringLiteral(u"好的 \U0001F600 今晚十点 \U0001F680") << true << false << QString() << 300;
    QTest::newRow("long line wraps") << QStringLiteral("第一行很长很长的消息，").repeated(12) << false << false << QString() << 260;
    QTest::newRow("lines and spaces") << QStringLiteral("第一行\n  第二行   有空格\n\n第四行") << true << false << QString() << 300;
    QTest::newRow("digits wrap anywhere") << QString("0123456789").repeated(40) << false << false << QString() << 240;
    QTest::newRow("staff link") << QStringLiteral("请看 <a href=\"https://pexo.example/rules\">接单规则</a> 谢谢") << false << true
                                << QString() << 300;
    QTest::newRow("markup from others is text") << QStringLiteral("<b>不是粗体</b> <a href=\"https://x.example\">x</a>") << false
                                                << false << QString() << 300;
    QTest::newRow("mention of the reader") << QStringLiteral("@Me 在吗？有新单") << false << false
                                           << QStringLiteral(R"({"mentions":[{"accid":"me"}]})") << 300;
}

void TestMessageRows::textLooksAsTheLabelDid()
{
    QFETCH(QString, text);
    QFETCH(bool, own);
    QFETCH(bool, links);
    QFETCH(QString, extension);
    QFETCH(int, maxWidth);
    const auto c = content(text, own, links, maxWidth, extension);
    ReferenceLabel label(*c);
    label.resize(c->width(), label.heightForWidth(c->width()));
    // Sizes are compared before pixels, so a wrapping difference is reported as a height and not
    // just as two unequal pictures.
    QCOMPARE(c->height(), label.height());
    QCOMPARE(c->sizeHint(), label.sizeHint());
    QVERIFY(c->width() <= maxWidth);
    QCOMPARE(c->grab().toImage(), label.grab().toImage());
    // Bound again after another message, from the cache: the same.
    const auto other = content(QStringLiteral("另一条"), own, links, maxWidth);
    auto m = msg(QStringLiteral("t-%1-%2").arg(qHash(text)).arg(own), kTeam, 1000, own ? "me" : "u1", im::MessageType::Text, text);
    m.serverExtension = extension;
    // The widget has already held another text, so anything left over from it would show in the
    // size or the picture. The reference is the same label as for the fresh widget.
    other->setMessage(m, links, {"me", "Me"});
    other->fitTo(maxWidth);
    other->resize(other->width(), other->heightForWidth(other->width()));
    QCOMPARE(other->size(), c->size());
    QCOMPARE(other->grab().toImage(), label.grab().toImage());
}

void TestMessageRows::rowLabelsLookAsQLabel_data()
{
    QTest::addColumn<QString>("text");
    // Kept as an int because that is a type the test data can hold as it is; the test turns it
    // back into Qt::Alignment.
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("pad");   // contents margin on each side
    QTest::addColumn<int>("extra"); // room beyond the size hint
    QTest::addColumn<bool>("filled");
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("name") << QStringLiteral("客服小美") << left << 0 << 0 << false;
    QTest::newRow("time, padded") << QStringLiteral("昨天 09:05") << left << 3 << 0 << false;
    QTest::newRow("latin and digits") << QStringLiteral("Player_07 (VIP)") << left << 0 << 11 << false;
    QTest::newRow("centred in more room") << QStringLiteral("管理员") << int(Qt::AlignCenter) << 2 << 17 << false;
    QTest::newRow("right, top") << QStringLiteral("12:34") << int(Qt::AlignRight | Qt::AlignTop) << 0 << 9 << false;
    QTest::newRow("bottom") << QStringLiteral("官方") << int(Qt::AlignLeft | Qt::AlignBottom) << 1 << 5 << false;
    QTest::newRow("badge") << QStringLiteral("商家") << left << 0 << 0 << true;
    QTest::newRow("emoji") << QStringLiteral("好的👍") << left << 0 << 4 << false;
    // Squeezed below its text: cut at the contents rect, as QLabel's paint cuts it.
    QTest::newRow("narrower than its text") << QStringLiteral("一个很长很长的名字") << left << 4 << -30 << false;
    QTest::newRow("lower than its text") << QStringLiteral("客服") << left << 0 << -9 << false;
    // Qt's own paint, for what it alone draws right.
    QTest::newRow("mnemonic mark") << QStringLiteral("A&B") << left << 0 << 0 << false;
    QTest::newRow("two lines") << QStringLiteral("一\n二") << left << 0 << 0 << false;
    QTest::newRow("right to left") << QStringLiteral("مرحبا") << left << 0 << 6 << false;
    QTest::newRow("empty") << QString() << left << 0 << 8 << false;
}

void TestMessageRows::rowLabelsLookAsQLabel()
{
    QFETCH(QString, text);
    QFETCH(int, align);
    QFETCH(int, pad);
    QFETCH(int, extra);
    QFETCH(bool, filled);
    QWidget frame;
    frame.setAutoFillBackground(true);
    QPalette bg = frame.palette();
    bg.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
    frame.setPalette(bg);
    // The badge comes with its own margins and alignment, so pad and align are not applied to it.
    // In both cases the QLabel copies font, palette, margins and alignment from the row label,
    // which leaves painting as the thing compared.
    RowLabel *row = filled ? FilledLabel::badge(text, 0xFF1890FF, &frame)
                           : new RowLabel(text, 12, history_style::kNameGrey, &frame);
    auto *plain = new QLabel(&frame);
    // Set explicitly, since QLabel would otherwise guess from the text whether it is markup.
    plain->setTextFormat(Qt::PlainText);
    plain->setText(text);
    plain->setFont(row->font());
    plain->setPalette(row->palette());
    if (!filled) {
        row->setContentsMargins(pad, pad, pad, pad);
        row->setAlignment(Qt::Alignment(align));
    }
    plain->setContentsMargins(row->contentsMargins());
    plain->setAlignment(row->alignment());
    // Half of the extra goes to the height, rounded towards zero: 11 gives 11 px wider and 5 px
    // higher, and -9 gives 9 px narrower and 4 px lower.
    const QSize size = row->sizeHint() + QSize(extra, extra / 2);
    row->setGeometry(QRect(QPoint(0, 0), size));
    plain->setGeometry(QRect(QPoint(0, 40), size));
    frame.resize(200, 100);
    // Renders without the window background and fills the image beforehand, so both labels are
    // drawn over the same colour and the pictures can be compared exactly.
    const auto grabOf = [](QWidget *w) {
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0xF5, 0xF5, 0xF5));
        w->render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    QImage expected = grabOf(plain);
    if (filled) {
        // The badge's box, then the text as QLabel draws it over it.
        row->setText(QString());
        expected = grabOf(row);
        row->setText(text);
        plain->setAttribute(Qt::WA_TranslucentBackground);
        QPainter p(&expected);
        plain->render(&p, {}, {}, QWidget::DrawChildren);
    }
    QCOMPARE(grabOf(row), expected);
    // Shown again after the text changed and back: laid out anew, the same.
    row->setText(QStringLiteral("另一个"));
    // The picture is thrown away; the paint is what counts. It makes the label lay out the other
    // text, so that going back cannot simply reuse the first layout.
    grabOf(row);
    row->setText(text);
    QCOMPARE(grabOf(row), expected);
}

void TestMessageRows::linkClickOpensDragSelects()
{
    const auto c = content(QStringLiteral("请看 <a href=\"https://pexo.example/rules\">接单规则</a> 谢谢"), false, true, 300);
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.get()));
    QSignalSpy opened(c.get(), &TextMessageContent::linkActivated);
    const auto at = linkPoint(*c);
    QVERIFY(at);
    QTest::mouseClick(c.get(), Qt::LeftButton, {}, *at);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("https://pexo.example/rules"));
    QVERIFY(!c->hasSelectedText());
    // From the start of the text onto the link: a selection, no link opened.
    QTest::mousePress(c.get(), Qt::LeftButton, {}, QPoint(1, at->y()));
    QTest::mouseMove(c.get(), *at);
    // Sent by hand so that the left button is reported as held during the move; a move event
    // itself carries NoButton as its button. Without a held button it would be a hover and select
    // nothing.
    QMouseEvent move(QEvent::MouseMove, QPointF(*at), c->mapToGlobal(QPointF(*at)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(c.get(), &move);
    QTest::mouseRelease(c.get(), Qt::LeftButton, {}, *at);
    // Still 1, from the click above: letting go over a link after a drag must not open it.
    QCOMPARE(opened.count(), 1);
    QVERIFY(c->hasSelectedText());
    QVERIFY(c->selectedText().startsWith(QStringLiteral("请看")));
    // Others' anchors are text: nothing to click.
    const auto plain = content(QStringLiteral("请看 <a href=\"https://pexo.example/rules\">接单规则</a>"), false, false, 300);
    QVERIFY(!linkPoint(*plain));
    QVERIFY(plain->plainText().contains(QStringLiteral("<a href")));
}

void TestMessageRows::selectionIsCopied()
{
    const QString text = QStringLiteral("复制这一段 text 给客服");
    QWidget host;
    // The unique_ptr gives the widget up, and the host takes it over as parent on the next line
    // and deletes it.
    TextMessageContent *c = content(text, true, false, 400).release();
    c->setParent(&host);
    auto *other = new QLineEdit(&host);
    other->move(0, c->height() + 10);
    host.show();
    // Focus and key events need an active window, so the test waits for that before giving the
    // text the focus.
    QApplication::setActiveWindow(&host);
    QVERIFY(QTest::qWaitForWindowActive(&host));
    c->setFocus();
    const int y = c->height() / 2;
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(0, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(c->width() - 1, y), c->mapToGlobal(QPointF(c->width() - 1, y)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(c, &move);
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(c->width() - 1, y));
    QCOMPARE(c->selectedText(), text);
    // The message menu's copy reads what was selected.
    QCOMPARE(TextMessageContent::getSelection(c->clientId()), std::optional<QString>(text));
    // Emptied first, so that text left by an earlier copy cannot satisfy the check. The second
    // test of the key path relies on the focus set above.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(c, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // A double click takes one word.
    const QPoint word(c->width() * 3 / 5, y);
    QTest::mouseDClick(c, Qt::LeftButton, {}, word);
    QVERIFY(c->hasSelectedText());
    QVERIFY(c->selectedText().size() < text.size());
    QVERIFY(text.contains(c->selectedText()));
    // Leaving the bubble forgets the stored selection.
    QVERIFY(TextMessageContent::getSelection(c->clientId()));
    other->setFocus();
    QVERIFY(!TextMessageContent::getSelection(c->clientId()));
    // Recycled for another message of the same text: nothing of the old selection shows.
    QVERIFY(c->hasSelectedText());
    // The text is the same but the message id is new. The widget still shows its selection after
    // losing focus, so the new message is what has to clear it, and equal text must not be taken
    // for the same message.
    c->setMessage(msg("another", kTeam, 1000, "me", im::MessageType::Text, text), false, {"me", "Me"});
    QVERIFY(!c->hasSelectedText());
}

PEXO_TEST_MAIN(TestMessageRows)
#include "test_message_rows.moc"
