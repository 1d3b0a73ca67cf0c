// Texts of the conversation rows and the arithmetic of the visible-row preload.

#include "test_main.h"
#include "conversation_fixture.h"
#include "presentation/conversations/conversation_list_format.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/conversations/conversation_row_delegate.h"
#include "presentation/conversations/conversation_rows_view.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QLoggingCategory>
#include <QTest>

using namespace conversation_format;

namespace {
// Checks what a conversation row shows, from single texts up to painted pixels. The first tests
// are tables for plain functions: time labels, badges, order chips, previews, names and the
// preload range. The later ones build a row model from an IM conversation and the cached business
// data, then ask the row delegate for its look or let it paint. The picture tests also read the
// delegate's count of laid-out rows, to tell a kept picture from a new layout. Dates are built in
// local time, so the expected labels hold in whatever time zone the test runs.
QDateTime local(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}
} // namespace

// Each _data slot fills the table for the slot of the same name, which Qt Test then runs once per
// row, so a case is added there without touching the check.
class TestConversationFormat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void timeLabelByCalendarDay_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("label");
        // One minute past midnight: 23:59 of the day before is only two minutes back and must
        // still read as yesterday.
        const QDateTime now = local(2026, 6, 15, 0, 1);
        QTest::newRow("today") << local(2026, 6, 15, 14, 30) << local(2026, 6, 15, 9, 5) << "09:05";
        QTest::newRow("yesterday across midnight") << now << local(2026, 6, 14, 23, 59) << "昨天";
        // Together with the 47-hour case below, this shows that elapsed hours do not decide: from
        // 13 June 23:00 to 15 June 22:00 two midnights pass, from 14 June 00:00 to 15 June 23:00
        // only one.
        QTest::newRow("47 hours ago is two days back") << local(2026, 6, 15, 22, 0) << local(2026, 6, 13, 23, 0) << "06/13";
        QTest::newRow("35 hours ago over two midnights") << local(2026, 6, 15, 0, 30) << local(2026, 6, 13, 13, 30) << "06/13";
        QTest::newRow("47 hours ago, still yesterday by day") << local(2026, 6, 15, 23, 0) << local(2026, 6, 14, 0, 0) << "昨天";
        QTest::newRow("this year") << now << local(2026, 1, 2, 8, 0) << "01/02";
        QTest::newRow("earlier year") << now << local(2024, 12, 31, 8, 0) << "2024/12/31";
        // Yesterday is tested before the year: 31 December seen from 1 January gets the word, not
        // 2025/12/31.
        QTest::newRow("yesterday on new year's day") << local(2026, 1, 1, 9, 0) << local(2025, 12, 31, 20, 0) << "昨天";
        // A time ahead of now is not taken for today or yesterday by a negative difference;
        // another day gives its date, the same day its clock time.
        QTest::newRow("a future time on another day") << now << local(2026, 6, 16, 8, 0) << "06/16";
        QTest::newRow("a future time today") << now << local(2026, 6, 15, 8, 0) << "08:00";
    }
    void timeLabelByCalendarDay()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, time);
        QFETCH(QString, label);
        QCOMPARE(formatTime(time.toMSecsSinceEpoch(), now), label);
    }

    // Zero stands for no time, so the label is empty rather than a date in 1970.
    void timeZeroShowsNothing() { QCOMPARE(formatTime(0, QDateTime::currentDateTime()), QString()); }

    void badge_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "";
        // A count below zero hides the badge just as zero does.
        QTest::newRow("negative") << -1 << "";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        // 99 is the last count written out; from 100 on the text stays 99+.
        QTest::newRow("100") << 100 << "99+";
    }
    void badge()
    {
        QFETCH(int, unread);
        QFETCH(QString, text);
        QCOMPARE(badgeText(unread), text);
    }

    void orderChip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("color");
        // Codes outside 1 to 6, here 0 and 9, share one text and one grey.
        QTest::newRow("0") << 0 << "未知" << 0xFF999999u;
        QTest::newRow("1") << 1 << "进行中" << 0xFF0066FFu;
        QTest::newRow("2") << 2 << "待确认" << 0xFFFF8800u;
        // Has the colour of status 2, so the text alone tells the two apart.
        QTest::newRow("3") << 3 << "验收中" << 0xFFFF8800u;
        QTest::newRow("4") << 4 << "仲裁中" << 0xFFFA541Cu;
        QTest::newRow("5") << 5 << "待结算" << 0xFF14C9C9u;
        QTest::newRow("6") << 6 << "已完成" << 0xFF52C41Au;
        QTest::newRow("9") << 9 << "未知" << 0xFF999999u;
    }
    void orderChip()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(quint32, color);
        QCOMPARE(orderStatusText(status), text);
        QCOMPARE(orderStatusColor(status), color);
    }
    // No order summary at all gives 9E9E9E, a different grey from the 999999 of an unknown status
    // code.
    void chipWithoutSummaryIsGrey() { QCOMPARE(orderStatusColor(std::nullopt), 0xFF9E9E9Eu); }

    void preview_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << int(im::MessageType::Text) << "你好" << "你好";
        // The message has a text, but for an image the fixed label wins over it.
        QTest::newRow("image") << int(im::MessageType::Image) << "x" << "[图片]";
        QTest::newRow("audio") << int(im::MessageType::Audio) << "" << "[语音]";
        QTest::newRow("video") << int(im::MessageType::Video) << "" << "[视频]";
        QTest::newRow("file") << int(im::MessageType::File) << "" << "[文件]";
        QTest::newRow("location") << int(im::MessageType::Location) << "" << "[位置]";
        QTest::newRow("notification") << int(im::MessageType::Notification) << "" << "[群通知]";
        QTest::newRow("custom shows its text") << int(im::MessageType::Custom) << "[订单]" << "[订单]";
        // A custom message without text gets no label of its own; the preview stays empty.
        QTest::newRow("jump placeholder is empty") << int(im::MessageType::Custom) << "" << "";
        // Exactly 100 characters fit, so no ellipsis is added; the next case is cut to 100 plus
        // the ellipsis.
        QTest::newRow("100 characters whole") << int(im::MessageType::Text) << QString(100, 'x') << QString(100, 'x');
        // A million characters, so that the cut is also tried on a text far longer than a row
        // could show.
        QTest::newRow("a long text cut") << int(im::MessageType::Text) << QString(1000000, 'x') << QString(100, 'x') + "…";
        // The emoji takes two UTF-16 units, at index 99 and 100. A cut at 100 would leave half of
        // it, so the text ends after the 99 x.
        QTest::newRow("never inside a pair") << int(im::MessageType::Text) << QString(99, 'x') + QStringLiteral(u"\U0001F600") + "y"
                                             << QString(99, 'x') + "…";
    }
    void preview()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        im::LastMessage m;
        m.messageType = im::MessageType(type);
        m.text = text;
        QCOMPARE(previewOf(m), shown);
    }

    void nameTruncation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("20 whole") << QString(20, QLatin1Char('a')) << QString(20, QLatin1Char('a'));
        QTest::newRow("21 cut") << QString(21, QLatin1Char('b')) << QString(20, QLatin1Char('b')) + "...";
        // 19 letters and two emoji make 23 units. A cut at 20 would split the first emoji, so the
        // name stops at 19 before the dots.
        QTest::newRow("surrogate pair kept whole") << QString(19, QLatin1Char('c')) + QString::fromUtf8("😀😀")
                                                   << QString(19, QLatin1Char('c')) + "...";
    }
    void nameTruncation()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(truncateName(name, 20), shown);
    }

    void preloadWindow_data()
    {
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("buffer");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("top of a long list") << 0.0 << 580.0 << 1000 << 10 << 0 << 20;
        // The numbers fit rows 58 high: 5800 / 58 = 100 is the first visible row and 6380 / 58 =
        // 110 the end, which is exclusive. Ten rows of buffer on either side give 90 to 120.
        QTest::newRow("middle") << 5800.0 << 580.0 << 1000 << 10 << 90 << 120;
        // 59 / 58 rounds down to 1 and 159 / 58 = 2.7 rounds up to 3, so a row that shows only in
        // part is still loaded.
        QTest::newRow("partial row rounds outward") << 59.0 << 100.0 << 1000 << 0 << 1 << 3;
        // The buffer would reach from -30 to 40; both ends are held to the 5 rows that exist.
        QTest::newRow("clamped to the rows") << 0.0 << 580.0 << 5 << 30 << 0 << 5;
    }
    void preloadWindow()
    {
        QFETCH(qreal, offset);
        QFETCH(qreal, height);
        QFETCH(int, rows);
        QFETCH(int, buffer);
        QFETCH(int, from);
        QFETCH(int, to);
        const auto r = preloadRange(offset, height, rows, buffer);
        QCOMPARE(r.from, from);
        QCOMPARE(r.to, to);
    }

    void preloadBufferBySpeed_data()
    {
        QTest::addColumn<qreal>("speed");
        QTest::addColumn<int>("buffer");
        QTest::newRow("still") << 0.0 << 10;
        // The limits belong to the slower step: 500 still gives 10 and 1000 still gives 20.
        QTest::newRow("500 exactly") << 500.0 << 10;
        QTest::newRow("fast") << 800.0 << 20;
        QTest::newRow("1000 exactly") << 1000.0 << 20;
        QTest::newRow("very fast") << 2400.0 << 30;
    }
    void preloadBufferBySpeed()
    {
        QFETCH(qreal, speed);
        QFETCH(int, buffer);
        QCOMPARE(preloadBuffer(speed), buffer);
    }

    void mentionLine_data()
    {
        QTest::addColumn<bool>("atAll");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("line");
        // The invisible characters around the name are Unicode's first strong isolate and its
        // closing mark; they keep a right-to-left name from reordering the text after it. Without
        // a cached name the sender's account id is shown.
        QTest::newRow("everyone, no cached name") << true << false << QStringLiteral(u"\u2068bob\u2069@了所有人 ");
        QTest::newRow("you, cached name") << false << true << QStringLiteral(u"\u2068Bob\u2069@了你 ");
    }
    void mentionLine()
    {
        QFETCH(bool, atAll);
        QFETCH(bool, named);
        QFETCH(QString, line);
        ConversationFixture f;
        f.biz->init();
        if (named)
            f.biz->mergeNimUser(QStringLiteral("bob"), QStringLiteral("Bob"), std::nullopt, std::nullopt);
        im::Message m;
        m.conversationId = QStringLiteral("me|2|t1");
        m.conversationType = im::ConversationType::Team;
        m.senderId = QStringLiteral("bob");
        m.messageClientId = QStringLiteral("c1");
        m.createTime = 5;
        m.text = QStringLiteral("hi");
        // The two ways to be addressed: a flag for everyone, or a list of accounts that holds the
        // current user, me.
        m.serverExtension = atAll ? QStringLiteral("{\"at_all\":true}") : QStringLiteral("{\"mentions\":[{\"accid\":\"me\"}]}");
        f.biz->onReceiveMessages({m});
        f.settle();
        auto row = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation(m.conversationId, 5)), *f.biz);
        // A missing line becomes an empty string and so fails the comparison with a readable
        // message.
        QCOMPARE(mentionContent(*row, *f.biz).value_or(QString()), line);
        // The same line on a one-to-one row is never shown.
        auto p2p = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation("me|1|bob", 5)), *f.biz);
        QVERIFY(!mentionContent(*p2p, *f.biz));
    }

    void rowLookShowsEveryState()
    {
        ConversationFixture f;
        // lookOf is handed the row itself, so the function that finds a row by its index can
        // return nothing here.
        ConversationRowDelegate d([](int) { return ConversationRowPtr(); }, *f.biz, nullptr);
        auto sys = UnifiedConversation::fromNIM(
            std::make_shared<const im::Conversation>(imConversation("me|1|" + BizFixture::system(), 0, true, 120, true)), *f.biz);
        const auto l = d.lookOf(*sys);
        QCOMPARE(l.chip, QStringLiteral("官方"));
        QVERIFY(l.chipFilled);
        QCOMPARE(l.badge, QStringLiteral("99+"));
        QVERIFY(l.pinned && l.muted);
        // The row was given time 0, but the label expected is that of 1 ms, not the empty text
        // formatTime gives for 0.
        QCOMPARE(l.time, formatTime(1, f.clock.clock.now()));

        // The summary is stored before the team row is built, so that the row picks up status 4.
        f.biz->upsertOrderSummary(QStringLiteral("me|2|t9"), QStringLiteral("ORD9"), 4, false);
        auto team = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation("me|2|t9", 7)), *f.biz);
        d.setSelectedId(QStringLiteral("me|2|t9"));
        const auto t = d.lookOf(*team);
        QCOMPARE(t.chip, QStringLiteral("仲裁中"));
        QCOMPARE(t.chipColor, 0xFFFA541Cu);
        // Nothing of the system row's look may carry over: the same delegate now gives an outlined
        // chip, no pin and no badge.
        QVERIFY(!t.chipFilled && t.selected && !t.pinned && t.badge.isEmpty());
    }

    // The kept time texts follow the day of the clock: once it is left (forward, or back
    // after the clock was set back), no text of the earlier day is shown.
    void rowTimeFollowsTheDayOfNow_data()
    {
        // Entry i of the clock times belongs to entry i of the texts; the row's own time stays at
        // 15 June 23:00.
        QTest::addColumn<QList<QDateTime>>("nows");
        QTest::addColumn<QStringList>("texts");
        const QDateTime late = local(2026, 6, 15, 23, 30);
        QTest::newRow("same day, then past midnight")
            << QList<QDateTime>{late, local(2026, 6, 16, 0, 10)} << QStringList{"23:00", "昨天"};
        QTest::newRow("a day, then two days later")
            << QList<QDateTime>{late, local(2026, 6, 16, 9, 0), local(2026, 6, 17, 9, 0)}
            << QStringList{"23:00", "昨天", "06/15"};
        // Going backwards matters as much as going forwards: a text kept for 16 June would still
        // say yesterday on the 15th.
        QTest::newRow("the clock set back to the day")
            << QList<QDateTime>{local(2026, 6, 16, 0, 10), late} << QStringList{"昨天", "23:00"};
        QTest::newRow("a new year") << QList<QDateTime>{late, local(2027, 1, 2, 9, 0)} << QStringList{"23:00", "2026/06/15"};
    }
    void rowTimeFollowsTheDayOfNow()
    {
        QFETCH(QList<QDateTime>, nows);
        QFETCH(QStringList, texts);
        ConversationFixture f;
        // One delegate serves all the steps. A new one per step would have no kept text and could
        // not show a stale one.
        ConversationRowDelegate d([](int) { return ConversationRowPtr(); }, *f.biz, nullptr);
        const qint64 at = local(2026, 6, 15, 23, 0).toMSecsSinceEpoch();
        auto row = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation("me|2|t1", at)), *f.biz);
        for (int i = 0; i < nows.size(); ++i) {
            f.clock.clock.setNow(nows[i].toMSecsSinceEpoch());
            QCOMPARE(d.lookOf(*row).time, texts[i]);
        }
    }

    // A kept row picture on the pane colour looks exactly as the row painted straight onto the
    // pane, in every state of a row (pinned, muted, unread badge, selected, hovered, mention).
    void opaqueRowLooksAsOverThePane_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("mention");
        QTest::addColumn<bool>("prepared"); // painted into a picture made before the rows came
        QTest::newRow("plain") << false << false << 0 << false << false << false << false;
        QTest::newRow("pinned, muted, unread") << true << true << 120 << false << false << false << false;
        QTest::newRow("hovered with a badge") << false << false << 3 << false << true << false << false;
        QTest::newRow("selected and pinned") << true << false << 0 << true << false << false << false;
        QTest::newRow("mention line, hovered") << false << true << 1 << false << true << true << false;
        QTest::newRow("plain, prepared picture") << false << false << 0 << false << false << false << true;
        QTest::newRow("pinned, unread, prepared picture") << true << false << 15 << false << false << false << true;
        QTest::newRow("mention line, prepared picture") << false << false << 1 << false << true << true << true;
    }
    void opaqueRowLooksAsOverThePane()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, muted);
        QFETCH(int, unread);
        QFETCH(bool, selected);
        QFETCH(bool, hovered);
        QFETCH(bool, mention);
        QFETCH(bool, prepared);
        ConversationFixture f;
        f.biz->init();
        const QString id = QStringLiteral("me|2|t1");
        // The mention line comes from a received message, not from the conversation record, so the
        // message is delivered and settled before the row is built.
        if (mention) {
            im::Message m;
            m.conversationId = id;
            m.conversationType = im::ConversationType::Team;
            m.senderId = QStringLiteral("bob");
            m.messageClientId = QStringLiteral("c1");
            m.createTime = 5;
            m.text = QStringLiteral("hi");
            m.serverExtension = QStringLiteral("{\"at_all\":true}");
            f.biz->onReceiveMessages({m});
            f.settle();
        }
        const auto row = UnifiedConversation::fromNIM(
            std::make_shared<const im::Conversation>(imConversation(id, 5, pinned, unread, muted)), *f.biz);
        const QColor pane = theme::argb(conversation_list::kBackground);
        ConversationRowDelegate d([&row](int) { return row; }, *f.biz, nullptr);
        d.setBackground(pane);
        if (selected)
            d.setSelectedId(id);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 300, conversation_row::kRowHeight);
        if (hovered)
            option.state |= QStyle::State_MouseOver;
        // Has to run before the first paint, otherwise that paint would not meet a picture made in
        // advance.
        if (prepared)
            d.prepareSpares(option.rect.size(), 1.0, 2);
        // The model's content is not used; it only supplies a valid index, for which the delegate
        // gets the row from the function above.
        QStandardItemModel model(1, 1);
        // Starts from a transparent image, so a pixel the delegate leaves out differs from the
        // direct painting, which starts from the pane colour.
        const auto painted = [&] {
            QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            d.paint(&p, option, model.index(0, 0));
            return image;
        };
        // Straight onto the pane, as the rows were painted before pictures were kept.
        QImage direct(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        direct.fill(pane);
        QPainter p(&direct);
        d.paintRow(p, direct.rect(), d.lookOf(*row), QImage(), hovered);
        p.end();
        // Read after the direct painting, so that only the two calls of paint below are counted.
        const int laidOut = d.rowsLaidOut();
        QCOMPARE(painted(), direct);
        QCOMPARE(painted(), direct); // from the kept picture
        // Two paints but one layout: the second must have come from the kept picture.
        QCOMPARE(d.rowsLaidOut(), laidOut + 1);
    }

    // A row's time as the delegate shows it is the time label of that time, at the edges of
    // today and on either side of it.
    void rowTimeIsTheTimeLabel_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("today's first minute") << local(2026, 6, 15, 0, 0);
        QTest::newRow("a morning time") << local(2026, 6, 15, 9, 5);
        QTest::newRow("today's last second") << QDateTime(QDate(2026, 6, 15), QTime(23, 59, 59));
        QTest::newRow("the last second of yesterday") << QDateTime(QDate(2026, 6, 14), QTime(23, 59, 59));
        // One minute after the end of today: the delegate must not treat a later day as today.
        QTest::newRow("tomorrow's first minute") << local(2026, 6, 16, 0, 0);
    }
    void rowTimeIsTheTimeLabel()
    {
        QFETCH(QDateTime, time);
        ConversationFixture f;
        const QDateTime now = local(2026, 6, 15, 12, 0);
        // The clock and formatTime get the same now, so the two labels can differ only in how they
        // are worked out.
        f.clock.clock.setNow(now.toMSecsSinceEpoch());
        ConversationRowDelegate d([](int) { return ConversationRowPtr(); }, *f.biz, nullptr);
        auto row = UnifiedConversation::fromNIM(
            std::make_shared<const im::Conversation>(imConversation("me|2|t1", time.toMSecsSinceEpoch())), *f.biz);
        QCOMPARE(d.lookOf(*row).time, formatTime(time.toMSecsSinceEpoch(), now));
    }

    // On an opaque pane colour the rows view paints every pixel: what no row covers (below the
    // last row, the place of a removed row) shows the pane colour, never what was there before.
    void opaqueRowsLeaveNothingUnpainted_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("removed");
        QTest::newRow("fewer rows than the view holds") << 3 << 0;
        QTest::newRow("a row removed from a short list") << 4 << 1;
        QTest::newRow("every row removed") << 2 << 2;
        // Eleven rows remain, more than the view holds, so the visible part is filled again from
        // below.
        QTest::newRow("a full view losing a row") << 12 << 1;
    }
    void opaqueRowsLeaveNothingUnpainted()
    {
        QFETCH(int, rows);
        QFETCH(int, removed);
        ConversationFixture f;
        ConversationRows list;
        for (int i = 0; i < rows; ++i)
            list.push_back(UnifiedConversation::fromNIM(
                std::make_shared<const im::Conversation>(imConversation(QStringLiteral("me|2|t%1").arg(i), 1000 - i)), *f.biz));
        ConversationListModel model;
        model.setRows(list);
        const QColor pane = theme::argb(conversation_list::kBackground);
        ConversationRowsView view;
        ConversationRowDelegate delegate([&model](int r) { return model.row(r); }, *f.biz, nullptr);
        delegate.setBackground(pane);
        view.setBackground(pane);
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.setUniformItemSizes(true);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Room for six rows and a strip of 7 pixels. With more than six rows the strip shows the
        // top edge of the seventh, which therefore has to look like the plain pane at the sampled
        // points.
        view.resize(300, 6 * conversation_row::kRowHeight + 7);
        view.show();
        // The old rows have to be on screen first, or there would be no earlier picture that could
        // remain after the removal.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        ConversationRows next = list;
        // Rows are taken from the front, so all that remain move up and the freed place is at the
        // end.
        next.erase(next.begin(), next.begin() + removed);
        model.setRows(next);
        QApplication::processEvents();
        view.viewport()->repaint();
        const int shown = std::min<int>(int(next.size()), 6);
        // Row pixels come from the delegate alone: compare the rest with the pane colour.
        QImage shot(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        // Draws without the window background, which render would otherwise fill in itself and so
        // hide a pixel the view had left unpainted.
        view.viewport()->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        const int below = shown * conversation_row::kRowHeight;
        // With every row removed, below is 0 and this loop covers the whole viewport, while the
        // next one does nothing.
        for (int y = below; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 5)
                QCOMPARE(shot.pixelColor(x, y), pane);
        // Looks at the right edge of the rows, where a picture narrower than the view would leave
        // transparent pixels.
        for (int y = 0; y < below; y += 7)
            QCOMPARE(shot.pixelColor(shot.width() - 1, y).alpha(), 255);
    }

    // A list whose rows only shift paints the kept pictures of the rows that stayed and lays
    // out only the changed row; what it paints equals a list painted afresh, stale picture of
    // the changed row (its old badge, line and place) nowhere.
    void changedRowIsTheOnlyOneLaidOutAgain()
    {
        ConversationFixture f;
        const auto rowOf = [&](const QString &id, qint64 time, int unread) {
            return UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation(id, time, false, unread)),
                                                *f.biz);
        };
        ConversationRows rows;
        for (int i = 0; i < 12; ++i)
            rows.push_back(rowOf(QStringLiteral("me|2|t%1").arg(i), 1000 - i, i % 3));
        ConversationListModel model;
        model.setRows(rows);
        // A view with a delegate of its own, and so with its own kept pictures and layout count.
        // It holds a reference to the model, which has to outlive it.
        struct Shown {
            QListView view;
            ConversationRowDelegate delegate;
            Shown(ConversationListModel &m, BizDataProvider &biz)
                : delegate([&m](int r) { return m.row(r); }, biz, nullptr)
            {
                view.setModel(&m);
                view.setItemDelegate(&delegate);
                view.setUniformItemSizes(true);
                view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // the width stays from the first paint
                view.resize(300, 6 * conversation_row::kRowHeight);
            }
            QImage shot() { return view.viewport()->grab().toImage(); }
        };
        Shown list(model, *f.biz);
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        const QImage before = list.shot();
        // Taken after the first shot; showing the window may already have laid out rows, so the
        // later checks use differences from this count.
        const int laidOut = list.delegate.rowsLaidOut();
        QVERIFY(laidOut >= 6);
        QCOMPARE(list.shot(), before);
        // The same list painted again must reuse every picture: the same pixels and no further
        // layout.
        QCOMPARE(list.delegate.rowsLaidOut(), laidOut);

        // A new message in row 4: it moves to the top with one more unread.
        ConversationRows next = rows;
        // Six rows are visible, t0 to t5 before and t4, t0, t1, t2, t3, t5 after. The other five
        // already have pictures, so just t4 needs a layout although five rows changed place.
        next.erase(next.begin() + 4);
        next.insert(next.begin(), rowOf(QStringLiteral("me|2|t4"), 2000, 5));
        model.setRows(next);
        const QImage after = list.shot();
        QCOMPARE(list.delegate.rowsLaidOut(), laidOut + 1);
        // Makes sure the update reached the screen; an unchanged image would make the count above
        // meaningless.
        QVERIFY(after != before);

        Shown fresh(model, *f.biz);
        fresh.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh.view));
        QCOMPARE(fresh.shot(), after);
        // Shows that the second view did its own layouts, so its equal image is an independent
        // check and not the same kept pictures.
        QVERIFY(fresh.delegate.rowsLaidOut() >= 6);
    }
};

// The tests above show real widgets, which need a QApplication and not just a core application.
PEXO_TEST_MAIN(TestConversationFormat)
#include "test_conversation_format.moc"
