// Order headers and the status bar: header choice, buttons by role and status, figures,
// countdown on the fake clock, the remark popover, and actions through confirmations.

#include "test_main.h"
#include "order_test_fakes.h"
#include "presentation/orders/order_bloc.h"
#include "presentation/orders/order_header_elements.h"
#include "presentation/orders/order_headers.h"
#include "presentation/orders/order_remark_link.h"
#include "presentation/orders/order_status_bar.h"
#include "test_support.h"
#include "utils/clock.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

namespace {

// The ids tie in with the orders from makeOrder: m1 acts as the merchant, p1 as the player and s1
// as the service of an order. The tests below rely on these matches.
const OrderViewer kMerchant{"m1", UserRole::merchant};
const OrderViewer kPlayer{"p1", UserRole::player};
const OrderViewer kService{"s1", UserRole::service};
// Has the service role but not the id of the order's own service, so a row with this viewer tells
// a check of the id from a check of the role.
const OrderViewer kOtherService{"s2", UserRole::service};
// The reverse case: the matching id s1 with another role. It gets no arbitration button, so the id
// alone is not enough.
const OrderViewer kAdminNamedService{"s1", UserRole::admin};
// Stands on both sides of an order. Tests using it must first write "mp" into both merchantAccid
// and playerAccid.
const OrderViewer kBoth{"mp", UserRole::merchant};

QStringList texts(const QList<QPushButton *> &buttons)
{
    QStringList out;
    for (QPushButton *b : buttons)
        out << b->text();
    return out;
}

// A local time text that many minutes after the fake clock's now.
QString inMinutes(qint64 minutes)
{
    // Reads the clock at the time of the call, so a fake clock must already be installed, and a
    // later advance changes what the same argument gives. The text has whole seconds and no zone,
    // so it is read back as local time.
    return utils::Clock::instance().now().addSecs(minutes * 60).toString("yyyy-MM-dd HH:mm:ss");
}

} // namespace

// Tests the header widgets and the order_ui helpers directly, with no bloc behind them. Slots
// ending in _data fill the table for the slot of the same name, which QtTest runs once per row.
// Headers get their order, the acting flag and the viewer through setOrder, and the tests then
// read back texts, buttons and pixels.
class TestOrderHeaders : public QObject {
    Q_OBJECT

private slots:
    // Wire numbers 0 and 7 lie on either side of the known range 1 to 6 and must both end in the
    // grey unknown style. Colours are written as ARGB with full alpha, the layout QColor::rgba()
    // returns.
    void statusStyles_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<uint>("color");
        QTest::newRow("1") << 1 << "进行中" << 0xFF0066FFu;
        QTest::newRow("2") << 2 << "待确认" << 0xFFFF8800u;
        QTest::newRow("3") << 3 << "验收中" << 0xFFFF8800u;
        QTest::newRow("4") << 4 << "仲裁中" << 0xFFFA541Cu;
        QTest::newRow("5") << 5 << "待结算" << 0xFF14C9C9u;
        QTest::newRow("6") << 6 << "已完成" << 0xFF52C41Au;
        QTest::newRow("0") << 0 << "未知" << 0xFF999999u;
        QTest::newRow("7") << 7 << "未知" << 0xFF999999u;
    }
    void activeStatuses()
    {
        // In progress up to pending settlement; completed and unknown numbers are not.
        for (int wire = -1; wire <= 7; ++wire)
            QCOMPARE(order_status::isActive(order_status::fromInt(wire)), wire >= 1 && wire <= 5);
    }

    void statusStyles()
    {
        QFETCH(int, status);
        const auto style = order_ui::statusStyle(order_status::fromInt(status));
        QTEST(style.label, "label");
        // QTEST needs the exact type of the column, hence the cast to the uint declared in the
        // data slot.
        QTEST(uint(style.color.rgba()), "color");
    }

    // Durations are cut to whole minutes, not rounded: 59 s gives 0 minutes. The sign of the
    // milliseconds picks the wording, so -59 s already reads as overdue with 0 minutes, while
    // exactly zero still counts as remaining.
    void formatDuration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("90 min") << qint64(90 * 60'000) << "剩余 1小时30分";
        QTest::newRow("-61 min") << qint64(-61 * 60'000) << "已超时 1小时1分";
        QTest::newRow("59 s") << qint64(59'000) << "剩余 0小时0分";
        QTest::newRow("zero") << qint64(0) << "剩余 0小时0分";
        // Hours are not carried over into days: 49 * 60 + 5 = 2945 minutes stays 49 hours and 5
        // minutes.
        QTest::newRow("49 h 5 min") << qint64((49 * 60 + 5) * 60'000) << "剩余 49小时5分";
        QTest::newRow("-59 s") << qint64(-59'000) << "已超时 0小时0分";
    }
    void formatDuration()
    {
        QFETCH(qint64, ms);
        QTEST(order_ui::formatDuration(ms), "text");
    }

    void remainingTime_data()
    {
        QTest::addColumn<QString>("deadline");
        QTest::addColumn<qint64>("ms");
        // Must be the same instant as the fake clock in remainingTime(), since each expected value
        // is the offset from it. It is a whole second, so formatting without milliseconds loses
        // nothing.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        QTest::newRow("blank separator") << now.addSecs(3600).toString("yyyy-MM-dd HH:mm:ss") << qint64(3'600'000);
        QTest::newRow("T separator") << now.addSecs(-60).toString("yyyy-MM-ddTHH:mm:ss") << qint64(-60'000);
        // The text holds UTC wall time. If the Z were ignored and the text read as local time, the
        // result would be off by the machine's zone offset.
        QTest::newRow("UTC") << now.toUTC().addSecs(120).toString("yyyy-MM-ddTHH:mm:ssZ") << qint64(120'000);
        // ISODate writes the +08:00 offset into the text, so the wall time is eight hours ahead of
        // UTC and only 60 s remain once the offset is applied.
        QTest::newRow("offset") << now.toOffsetFromUtc(8 * 3600).addSecs(60).toString(Qt::ISODate) << qint64(60'000);
        // A date that cannot be parsed gives 0 rather than an error, the same result as an empty
        // or missing deadline.
        QTest::newRow("month 13") << "2023-13-01 00:00:00" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("garbage") << "soon" << qint64(0);
    }
    void remainingTime()
    {
        utils::ScopedFakeClock clock(1'700'000'000'000);
        QFETCH(QString, deadline);
        QTEST(order_ui::calculateRemainingTime(deadline), "ms");
        QCOMPARE(order_ui::calculateRemainingTime(std::nullopt), qint64(0));
    }

    // The one-letter deadlines are markers that show which field was picked, not dates. Statuses
    // 2, 3 and 5 prefer their own deadline and fall back to the general one; status 1 uses the
    // general one even when the others are set.
    void countdownDeadlines_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("specific");
        QTest::addColumn<QString>("deadline");
        QTest::addColumn<QString>("caption");
        QTest::newRow("1") << 1 << true << "D" << "打手剩余时间";
        QTest::newRow("2") << 2 << true << "C" << "确认剩余时间";
        QTest::newRow("2 fallback") << 2 << false << "D" << "确认剩余时间";
        QTest::newRow("3") << 3 << true << "A" << "验收剩余时间";
        QTest::newRow("3 fallback") << 3 << false << "D" << "验收剩余时间";
        QTest::newRow("5") << 5 << true << "P" << "支付剩余时间";
        QTest::newRow("5 fallback") << 5 << false << "D" << "支付剩余时间";
        // Arbitration counts down to nothing: the result is empty although the general deadline is
        // set to "D".
        QTest::newRow("4") << 4 << true << "" << "剩余时间";
    }
    void countdownDeadlines()
    {
        QFETCH(int, status);
        QFETCH(bool, specific);
        OrderDetail o = makeOrder("A", status);
        o.deadline = "D";
        if (specific) {
            o.confirmDeadline = "C";
            o.acceptanceDeadline = "A";
            o.paymentDeadline = "P";
        }
        // value_or turns a missing deadline into an empty string, so the table can express it with
        // a plain QString column.
        QTEST(order_ui::countdownDeadline(o).value_or(QString()), "deadline");
        QTEST(order_ui::countdownCaption(order_status::fromInt(status)), "caption");
    }

    // The countdown recomputes every 60 s and when the deadline it counts to changes.
    void countdownTicksOnTheClock()
    {
        // Must come before inMinutes and before the header is built, so that the deadline and the
        // countdown run on the same fake time.
        utils::ScopedFakeClock clock;
        OrderDetail o = makeOrder("A", 1);
        o.deadline = inMinutes(2);
        InProgressOrderHeader header;
        header.setOrder(o, false, kPlayer);
        QCOMPARE(header.countdown()->text(), QStringLiteral("剩余 0小时2分"));
        // One full tick period passes, so the text changes with no new call to setOrder.
        clock.clock.advance(60'000);
        QCOMPARE(header.countdown()->text(), QStringLiteral("剩余 0小时1分"));
        // Now 180 s after the start with a deadline at 120 s: 60 s over, which reads as overdue by
        // 1 minute.
        clock.clock.advance(120'000);
        QCOMPARE(header.countdown()->text(), QStringLiteral("已超时 0小时1分"));
        QVERIFY(header.countdown()->isOverdue());
        // Another order with the same deadline keeps the value until the next tick.
        OrderDetail same = o;
        same.remark = "x";
        clock.clock.advance(30'000);
        header.setOrder(same, false, kPlayer);
        QCOMPARE(header.countdown()->text(), QStringLiteral("已超时 0小时1分"));
        OrderDetail later = o;
        // Measured from the advanced clock, so exactly 180 minutes are left. The new text must
        // appear at once, without waiting for a tick.
        later.deadline = inMinutes(180);
        header.setOrder(later, false, kPlayer);
        QCOMPARE(header.countdown()->text(), QStringLiteral("剩余 3小时0分"));
    }

    void figures_data()
    {
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::addColumn<bool>("change");
        QTest::addColumn<QString>("shown");
        // Both values round to 100, so the two texts are equal and no change is shown although the
        // numbers differ.
        QTest::newRow("same when rounded") << 100.4 << 100.2 << false << "¥100";
        QTest::newRow("half rounds up") << 100.5 << 100.0 << true << "¥101";
        QTest::newRow("different") << 150.0 << 100.0 << true << "¥150";
    }
    void figures()
    {
        QFETCH(double, first);
        QFETCH(double, second);
        OrderFigure f(OrderFigure::Kind::amount);
        // The figure receives texts that are already rounded, so whether it shows a change depends
        // on what the user would read and not on the raw amounts.
        f.setValues(order_ui::figureText(first), order_ui::figureText(second));
        QTEST(f.showsChange(), "change");
        QTEST(f.firstText(), "shown");
    }

    // Which buttons each user gets, by status and role.
    void buttons_data()
    {
        // The viewer column is an index into the viewers array in buttons(): 0 merchant, 1 player,
        // 2 service, 3 other service, 4 admin with the service's id, 5 merchant and player at
        // once. Reordering that array changes the meaning of the rows.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("viewer");
        QTest::addColumn<QStringList>("buttons");
        const QStringList none;
        QTest::newRow("1 merchant") << 1 << 0 << QStringList{"取消订单", "修改订单"};
        QTest::newRow("1 player") << 1 << 1 << QStringList{"取消订单", "申请验收"};
        // A viewer who is both parties gets the union of both sets, with the shared cancel button
        // once.
        QTest::newRow("1 merchant and player") << 1 << 5 << QStringList{"取消订单", "修改订单", "申请验收"};
        QTest::newRow("1 service") << 1 << 2 << none;
        QTest::newRow("2 player") << 2 << 1 << QStringList{"不同意", "同意修改"};
        QTest::newRow("2 merchant") << 2 << 0 << none;
        QTest::newRow("3 merchant") << 3 << 0 << QStringList{"验收不通过", "验收通过"};
        QTest::newRow("3 player") << 3 << 1 << none;
        QTest::newRow("4 service") << 4 << 2 << QStringList{"开始仲裁"};
        QTest::newRow("4 other service") << 4 << 3 << none;
        QTest::newRow("4 admin with the id") << 4 << 4 << none;
        QTest::newRow("4 merchant") << 4 << 0 << none;
        QTest::newRow("5 service") << 5 << 2 << QStringList{"开始结算"};
        // While settlement is pending, everyone but the order's own service sees a status text
        // drawn as a button. It is visible but is not counted as an action button.
        QTest::newRow("5 merchant") << 5 << 0 << QStringList{"●  担保结算中..."};
        QTest::newRow("5 other service") << 5 << 3 << QStringList{"●  担保结算中..."};
        QTest::newRow("6 player unrated") << 6 << 1 << QStringList{"提交"};
        QTest::newRow("6 service") << 6 << 2 << none;
    }
    void buttons()
    {
        QFETCH(int, status);
        QFETCH(int, viewer);
        const OrderViewer viewers[] = {kMerchant, kPlayer, kService, kOtherService, kAdminNamedService, kBoth};
        OrderDetail o = makeOrder("A", status);
        // Index 5 is kBoth, whose id matches neither side of a default order, so the order is
        // changed to match the viewer.
        if (viewer == 5) {
            o.merchantAccid = "mp";
            o.playerAccid = "mp";
        }
        // create picks the header class for the status. The header has no parent widget, so the
        // unique_ptr is what deletes it.
        std::unique_ptr<OrderHeader> header(OrderHeader::create(order_status::fromInt(status)));
        header->setOrder(o, false, viewers[viewer]);
        QStringList shown;
        for (QPushButton *b : header->findChildren<QPushButton *>())
            if (b->isVisibleTo(header.get()) && !b->text().isEmpty())
                shown << b->text();
        QFETCH(QStringList, buttons);
        // Compared as sets, because the position of the buttons in the widget tree does not matter
        // here. Sets hide duplicates, which the count in the next check brings out.
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()), QSet<QString>(buttons.begin(), buttons.end()));
        // The pending settlement text is among the visible buttons but must not appear in
        // actionButtons(), so that row expects 0 where the others expect the full count.
        QCOMPARE(texts(header->actionButtons()).size(), buttons.contains("●  担保结算中...") ? 0 : int(buttons.size()));
    }

    // Acting disables the buttons of headers 1, 2, 3 and 6, never those of 4 and 5.
    void actingDisables_data()
    {
        // Each row picks a viewer who has buttons at that status; index 5 sees all three at status
        // 1. The indexes follow the viewers array in actingDisables().
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("viewer");
        QTest::addColumn<bool>("disabled");
        QTest::newRow("1") << 1 << 5 << true;
        QTest::newRow("2") << 2 << 1 << true;
        QTest::newRow("3") << 3 << 0 << true;
        QTest::newRow("6") << 6 << 1 << true;
    }
    void actingDisables()
    {
        QFETCH(int, status);
        QFETCH(int, viewer);
        const OrderViewer viewers[] = {kMerchant, kPlayer, kService, kOtherService, kAdminNamedService, kBoth};
        OrderDetail o = makeOrder("A", status);
        o.merchantAccid = viewer == 5 ? "mp" : o.merchantAccid;
        o.playerAccid = viewer == 5 ? "mp" : o.playerAccid;
        std::unique_ptr<OrderHeader> header(OrderHeader::create(order_status::fromInt(status)));
        // The second argument is the acting flag: an action on the order is already under way.
        header->setOrder(o, true, viewers[viewer]);
        // Guards the loop below, which would pass without checking anything if the header had no
        // buttons.
        QVERIFY(!header->actionButtons().isEmpty());
        for (QPushButton *b : header->actionButtons())
            QVERIFY(!b->isEnabled());
        // The stars are locked along with the submit button, so the rating cannot change while it
        // is being sent.
        if (status == 6)
            QVERIFY(!header->stars()->isInteractive());
    }

    // The header's tint shows behind the middle part and behind the completed header's pill
    // row; a middle part too wide for the header scrolls sideways with the wheel.
    void middlePartLooks_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<uint>("background");
        QTest::newRow("in progress") << 1 << 0xFFE8F3FFu;
        QTest::newRow("pending confirm") << 2 << 0xFFFFF7E6u;
        QTest::newRow("acceptance") << 3 << 0xFFFFF7E6u;
        QTest::newRow("arbitration") << 4 << 0xFFFFF1F0u;
        QTest::newRow("pending settlement") << 5 << 0xFFE8FFFBu;
    }
    void middlePartLooks()
    {
        QFETCH(int, status);
        QFETCH(uint, background);
        std::unique_ptr<OrderHeader> header(OrderHeader::create(order_status::fromInt(status)));
        header->setOrder(makeOrder("A", status), false, kPlayer);
        // Wide enough for the content to leave an empty stretch at the right end of the middle
        // part, which is where the tint is sampled.
        header->resize(1200, header->height());
        header->show();
        test_support::settle();
        auto *middle = header->findChild<QScrollArea *>("orderHeaderMiddle");
        QVERIFY(middle);
        QCOMPARE(middle->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        const QImage shot = header->grab().toImage();
        // Right end of the middle part: nothing but the stretch is drawn there.
        const QPoint empty = middle->mapTo(header.get(), QPoint(middle->width() - 4, middle->height() / 2));
        // Widget positions are in logical pixels while the image is indexed in physical ones. At a
        // ratio of 2, the point (100, 20) is pixel (200, 40).
        QCOMPARE(shot.pixel(empty * shot.devicePixelRatio()), background);

        // Narrow enough that the content overflows. A scroll bar maximum above 0 proves that
        // something is cut off, even though the bar itself is hidden.
        header->resize(420, header->height());
        test_support::settle();
        QScrollBar *bar = middle->horizontalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        // What the edge cuts fades into the tint on the side that has more; the other edge is sharp.
        const auto edgePixel = [&](int x) {
            const QImage cut = header->grab().toImage();
            const QPoint at = middle->mapTo(header.get(), QPoint(x, middle->height() / 2));
            return cut.pixel(at * cut.devicePixelRatio());
        };
        // Scrolled fully to the left, the content is cut at the right, so the last pixel column
        // there must have faded completely to the tint.
        QCOMPARE(edgePixel(middle->width() - 1), background);
        // One notch of an ordinary vertical wheel, turned towards the user. The middle part has to
        // turn it into sideways movement. The event goes to the viewport, where a scroll area
        // receives its wheel input.
        QWheelEvent wheel(QPointF(10, 10), middle->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(middle->viewport(), &wheel);
        QVERIFY(bar->value() > 0);
        // At the far end the cut is on the left, so now column 0 must be pure tint.
        bar->setValue(bar->maximum());
        test_support::settle();
        QCOMPARE(edgePixel(0), background);
    }

    // In the narrowest chat (the window at its 1080 px minimum, the list beside it) the middle
    // part of each header with buttons shows whole: the remark link is not cut or faded under
    // the first button, with large figures and every button the viewer may have.
    void middlePartFitsTheNarrowestChat_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("merchant");
        // Five statuses with two viewers each make ten rows. The name built from both values keeps
        // them apart in the output.
        for (const int status : {1, 2, 3, 4, 5})
            for (const bool merchant : {true, false})
                QTest::newRow(qPrintable(QStringLiteral("status %1, %2").arg(status).arg(merchant ? "merchant" : "player")))
                    << status << merchant;
    }
    void middlePartFitsTheNarrowestChat()
    {
        QFETCH(int, status);
        QFETCH(bool, merchant);
        utils::ScopedFakeClock clock;
        std::unique_ptr<OrderHeader> header(OrderHeader::create(order_status::fromInt(status)));
        OrderDetail o = makeOrder("A", status);
        // Large amounts, a pending remark and a deadline 300 days off, roughly 7200 hours in the
        // countdown, make the content about as wide as it is likely to get.
        o.amount = 99999.99;
        o.deposit = 9999.99;
        o.remark = QStringLiteral("加急");
        o.pendingRemark = QStringLiteral("不急");
        o.deadline = clock.clock.now().addDays(300).toString("yyyy-MM-dd HH:mm:ss");
        header->setOrder(o, false, merchant ? kMerchant : kPlayer);
        // The window's minimum, less the rail and the conversation list.
        header->resize(1080 - 64 - 240, header->height());
        header->show();
        test_support::settle();
        auto *middle = header->findChild<QScrollArea *>("orderHeaderMiddle");
        QVERIFY(middle);
        // Found by its C++ type among all child widgets, so the link needs no object name. With
        // several links the last one would be taken.
        RemarkLink *remark = nullptr;
        for (QWidget *w : header->findChildren<QWidget *>())
            if (auto *link = dynamic_cast<RemarkLink *>(w))
                remark = link;
        QVERIFY(remark);
        // The link, the middle part and the buttons can have different parents. Mapping them all
        // into the header's coordinates makes their edges comparable.
        const auto inHeader = [&](QWidget *w) { return QRect(w->mapTo(header.get(), QPoint(0, 0)), w->size()); };
        const QRect link = inHeader(remark);
        const QList<QPushButton *> buttons = header->actionButtons();
        // Some viewers have no action button, for example the player at status 3. The limit is
        // then the header's own right edge.
        const int firstButton = buttons.isEmpty() ? header->width() : inHeader(buttons.first()).left();
        QVERIFY(remark->isVisible());
        // Three things must hold: the link has its full preferred width, it starts after the
        // middle part ends, and it ends before the first button begins. The message prints the
        // edges, so a failure shows which one broke.
        QVERIFY2(link.width() >= remark->sizeHint().width() && link.left() > inHeader(middle).right()
                     && link.right() < firstButton,
                 qPrintable(QStringLiteral("the remark at %1..%2, the middle part ends at %3, the first button starts at %4")
                                .arg(link.left()).arg(link.right()).arg(inHeader(middle).right()).arg(firstButton)));
    }

    void ratingPillIsCentred()
    {
        CompletedOrderHeader header;
        OrderDetail o = makeOrder("A", 6);
        header.setOrder(o, false, kPlayer);
        header.resize(800, header.height());
        header.show();
        test_support::settle();
        auto *pill = header.findChild<QWidget *>("ratingPill");
        QVERIFY(pill);
        // A pill as tall as the header would be centred trivially, so it must be smaller for the
        // check below to mean anything.
        QVERIFY(pill->height() < OrderHeader::kHeight);
        const QRect inHeader(pill->mapTo(&header, QPoint(0, 0)), pill->size());
        // Halving odd heights in whole pixels can shift the centre by one, hence the tolerance.
        QVERIFY(qAbs(inHeader.center().y() - header.height() / 2) <= 1);
    }

    void emptyWhileSignedOut()
    {
        InProgressOrderHeader header;
        // No viewer means nobody is signed in. The header then stays empty although it was given a
        // valid order.
        header.setOrder(makeOrder("A", 1), false, std::nullopt);
        QVERIFY(header.isEmptyBox());
        QVERIFY(header.actionButtons().isEmpty());
    }

    void pendingConfirmShowsTheProposal()
    {
        OrderDetail o = makeOrder("A", 2);
        o.pendingAmount = 150;
        o.pendingRemark = "new";
        PendingConfirmOrderHeader header;
        header.setOrder(o, false, kMerchant);
        // The first text is the proposed amount and the second the current one, here 150 against
        // 100.
        QVERIFY(header.amountFigure()->showsChange());
        QCOMPARE(header.amountFigure()->firstText(), QStringLiteral("¥150"));
        QCOMPARE(header.amountFigure()->secondText(), QStringLiteral("¥100"));
        // No pending deposit: shown once.
        QVERIFY(!header.depositFigure()->showsChange());
        QCOMPARE(header.depositFigure()->firstText(), QStringLiteral("¥20"));
    }

    // Whoever started the arbitration decides the text, and the reason only changes its wording:
    // acceptance_rejected gives the rejection text, other reasons the general one. cancelBy counts
    // only when arbitrationBy is missing.
    void initiator_data()
    {
        QTest::addColumn<QString>("arbitrationBy");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("cancelBy");
        QTest::addColumn<QString>("text");
        QTest::newRow("player rejected acceptance") << "p1" << "acceptance_rejected" << "" << "打手验收不通过";
        QTest::newRow("merchant rejected acceptance") << "m1" << "acceptance_rejected" << "" << "商家验收不通过";
        QTest::newRow("player other reason") << "p1" << "modification_rejected" << "" << "打手发起仲裁";
        // x9 is neither party, so the text is empty. The merchant's cancel is not used as a
        // substitute, because arbitrationBy is set.
        QTest::newRow("stranger, cancel set") << "x9" << "" << "m1" << "";
        QTest::newRow("merchant cancelled") << "" << "" << "m1" << "商家取消";
        QTest::newRow("player cancelled") << "" << "" << "p1" << "打手取消";
        QTest::newRow("nobody") << "" << "" << "" << "";
    }
    void initiator()
    {
        QFETCH(QString, arbitrationBy);
        QFETCH(QString, reason);
        QFETCH(QString, cancelBy);
        OrderDetail o = makeOrder("A", 4);
        // Empty table cells leave the field as makeOrder made it, so those rows test a missing
        // value and not an empty string.
        if (!arbitrationBy.isEmpty())
            o.arbitrationBy = arbitrationBy;
        if (!reason.isEmpty())
            o.arbitrationReason = reason;
        if (!cancelBy.isEmpty())
            o.cancelBy = cancelBy;
        // The helper and the header are held to the same column, so the header cannot drift away
        // from the rule.
        QTEST(order_ui::arbitrationInitiator(o).value_or(QString()), "text");
        ArbitrationOrderHeader header;
        header.setOrder(o, false, kService);
        QTEST(header.initiatorText(), "text");
    }

    // The settlement amounts are 30.5 and 79.49, shown rounded as 31 and 79. A rating of 0 in the
    // table means not rated, and -1 stars means that the header has no star row.
    void completed_data()
    {
        QTest::addColumn<int>("viewer");
        QTest::addColumn<int>("merchantRating");
        QTest::addColumn<int>("playerRating");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("stars");
        QTest::addColumn<QString>("summary");
        QTest::newRow("merchant rated 5") << 0 << 5 << 0 << "商家结算: ¥31" << 5 << "";
        // The merchant's 5 does not leak into the player's stars. An unrated player starts at the
        // preset 4.
        QTest::newRow("player unrated") << 1 << 5 << 0 << "打手收入: ¥79" << 4 << "";
        // A viewer who is neither party sees both amounts and, instead of stars, a summary of who
        // has rated.
        QTest::newRow("third member") << 2 << 0 << 3 << "商家结算: ¥31  打手收入: ¥79" << -1 << "商家未评 打手已评";
    }
    void completed()
    {
        QFETCH(int, viewer);
        QFETCH(int, merchantRating);
        QFETCH(int, playerRating);
        const OrderViewer viewers[] = {kMerchant, kPlayer, kService};
        OrderDetail o = makeOrder("A", 6);
        o.merchantSettlement = 30.5;
        o.playerAmount = 79.49;
        if (merchantRating)
            o.merchantRating = merchantRating;
        if (playerRating)
            o.playerRating = playerRating;
        CompletedOrderHeader header;
        header.setOrder(o, false, viewers[viewer]);
        QTEST(header.settlementText(), "line");
        QFETCH(int, stars);
        // stars() is null for viewers who cannot rate, so it has to be checked before its value is
        // read.
        QCOMPARE(header.stars() ? header.stars()->value() : -1, stars);
        QTEST(header.ratingSummary(), "summary");
    }

    void ratingSubmitsTheChosenStars()
    {
        CompletedOrderHeader header;
        int submitted = 0;
        OrderHeaderCallbacks cb;
        cb.onSubmitRating = [&](int k) { submitted = k; };
        header.setCallbacks(cb);
        header.setOrder(makeOrder("A", 6), false, kPlayer);
        // 2 differs from the preset 4, so a refresh that reset the row would be noticed below.
        header.stars()->clickStar(2);
        // A refresh of the same kind keeps the choice.
        header.setOrder(makeOrder("A", 6), false, kPlayer);
        QCOMPARE(header.stars()->value(), 2);
        header.button("提交")->click();
        QCOMPARE(submitted, 2);
    }

    // The expected values follow from a popover 240 px wide and a margin of 8. In the middle the
    // left edge is 500 - 120 = 380. At the right edge 990 - 120 = 870 is pulled back to 1000 - 240
    // - 8 = 752. At the left edge -100 is raised to 8.
    void popoverPlacement_data()
    {
        QTest::addColumn<double>("centre");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("left");
        QTest::newRow("middle") << 500.0 << 1000 << 380;
        QTest::newRow("right edge") << 990.0 << 1000 << 752;
        QTest::newRow("left edge") << 20.0 << 1000 << 8;
        // 200 px cannot hold the popover: the right limit would be 200 - 240 - 8 = -48, below the
        // left one. The left margin wins, so the popover starts on screen and runs over the right
        // edge.
        QTest::newRow("narrow window") << 100.0 << 200 << 8;
    }
    void popoverPlacement()
    {
        QFETCH(double, centre);
        QFETCH(int, width);
        QTEST(order_ui::popoverLeft(centre, width), "left");
    }

    void remarkLink_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("popover");
        // A remark of blanks only counts as no remark: the link says so and opens nothing.
        QTest::newRow("blanks only") << "   " << "" << "无备注" << QStringList{};
        QTest::newRow("one letter") << "a" << "" << "备注" << QStringList{"a"};
        // The popover lists the other, struck text first and the current one after it, the reverse
        // of the argument order in setTexts.
        QTest::newRow("struck and current") << "new" << "old" << "备注" << QStringList{"old", "new"};
        // Equal texts are not merged; both lines are shown.
        QTest::newRow("both equal") << "same" << "same" << "备注" << QStringList{"same", "same"};
        QTest::newRow("markup stays text") << "<b>x</b>" << "" << "备注" << QStringList{"<b>x</b>"};
    }
    void remarkLink()
    {
        QFETCH(QString, shown);
        QFETCH(QString, other);
        QWidget window;
        window.resize(800, 400);
        auto *link = new RemarkLink(&window);
        link->move(100, 100);
        // An empty cell is passed on as no second text at all, which is different from an empty
        // one.
        link->setTexts(shown, other.isEmpty() ? std::nullopt : std::optional<QString>(other));
        window.show();
        QTEST(link->text(), "link");
        link->showRemarkMenu();
        QFETCH(QStringList, popover);
        // With nothing to show, the call must not open a popover, and the checks below would have
        // no menu to look at.
        if (popover.isEmpty()) {
            QVERIFY(!link->openMenu());
            return;
        }
        QVERIFY(link->openMenu());
        QCOMPARE(link->openMenu()->shownTexts(), popover);
        // QLabel detects rich text by default, so a remark such as <b>x</b> would be shown in bold
        // without its tags. Plain text shows what the user typed.
        for (QLabel *l : link->openMenu()->findChildren<QLabel *>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        // A click beside it closes it.
        QTest::mouseClick(link->openMenu(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!link->openMenu());
    }

    // The link goes (the order bar is rebuilt, the chat switches) while its popover is open:
    // the popover goes with it, and nothing runs on the link once it is gone.
    void remarkLinkGoesWithItsPopoverOpen()
    {
        QWidget window;
        window.resize(800, 400);
        // QPointer becomes null when its object is destroyed, so the test can ask about the link
        // and the menu after the deletion without touching freed memory.
        QPointer<RemarkLink> link = new RemarkLink(&window);
        link->move(100, 100);
        link->setTexts(QStringLiteral("加急"), std::nullopt);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Sent to the native window and not to the link, so the click takes the normal route to
        // the widget under it. This needs the window to be exposed first, as the handle exists
        // only once the window has been created.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, link->mapTo(&window, link->rect().center()));
        QPointer<RemarkDropdownMenu> menu = link->openMenu();
        QVERIFY(menu);
        QVERIFY(menu->isVisible());
        // Deletes the link directly while the popover is open, which is the moment when a callback
        // into the link could still be pending.
        delete link.data();
        // Right after the deletion the popover may still exist, waiting for a deferred delete, but
        // it must no longer be visible. The next check runs the event loop until it is really
        // gone.
        QVERIFY(!menu || menu->isHidden());
        QTRY_VERIFY(menu.isNull());
    }

    // A remark of one long word, with nowhere to break, is shown in full inside the popover.
    void longRemarkWrapsInFull()
    {
        QWidget window;
        window.resize(800, 600);
        auto *link = new RemarkLink(&window);
        link->move(100, 100);
        const QString remark = QString("0123456789ABCDEF").repeated(9); // 144 characters, one word
        link->setTexts(remark, std::nullopt);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        link->showRemarkMenu();
        QVERIFY(link->openMenu());
        auto *content = link->openMenu()->findChild<QWidget *>("remarkContent");
        auto *label = link->openMenu()->findChild<QLabel *>("remarkCurrent");
        QVERIFY(content && label);
        QCOMPARE(label->text(), remark);
        QVERIFY(label->width() <= content->width());
        const QFontMetrics fm(label->font());
        // Division rounded up: text 1000 px wide in a label of 240 px needs (1000 + 239) / 240 = 5
        // lines. Real wrapping can only need as many or more, since a line may end before the
        // edge.
        const int lines = (fm.horizontalAdvance(remark) + label->width() - 1) / label->width();
        // Makes sure the remark really wraps several times, otherwise the height check would say
        // little.
        QVERIFY(lines >= 4);
        // A label cut to fewer lines would be lower than this, even though its text() still
        // returns the whole remark.
        QVERIFY2(label->height() >= lines * fm.height(),
                 qPrintable(QStringLiteral("%1 px for %2 lines of %3").arg(label->height()).arg(lines).arg(fm.height())));
        QVERIFY(label->geometry().bottom() < content->height());
    }

    void arrowPathStartsAtTheTip()
    {
        // The second argument is the horizontal position of the arrow tip, and the path begins
        // there at the very top.
        const QPainterPath p = order_ui::arrowMenuPath(QSizeF(240, 100), 120);
        QCOMPARE(p.elementAt(0).x, 120.0);
        QCOMPARE(p.elementAt(0).y, 0.0);
        QVERIFY(p.contains(QPointF(120, 50)));
        // Level with the arrow but far to the left of it, so the point is above the body of the
        // popover and must stay outside the shape.
        QVERIFY(!p.contains(QPointF(20, 4)));
    }
};

// The status bar: which header, and actions through confirmations into the bloc.
class TestOrderStatusBar : public QObject {
    Q_OBJECT

private:
    // Wires a real OrderBloc and a real OrderStatusBar to fake ports. The ports write what they
    // are asked into one log, so a test can check the order of dialogs and requests together.
    // Requests made through gates stay open until the test releases them.
    struct Env {
        // One gate per request, in the order they were made; calls.last() is the most recent one.
        QList<Gate<Result<OrderDetail>>> calls;
        QStringList log;
        QStringList notices;
        // Taken from the front, one per dialog. When the list is empty, the dialog is answered
        // with no.
        QList<bool> answers;
        // When set, the confirmation answers only once the test releases it.
        std::optional<Gate<bool>> pendingAnswer;
        // What both the modify and the settle dialog return. Set it before clicking, as the fake
        // hands it over as soon as it runs.
        OrderDetail settled;
        // The bar asks for it through a port that reads this field on each call, so a test can
        // change the viewer after the Env is built.
        std::optional<OrderViewer> viewer = kMerchant;
        std::unique_ptr<OrderBloc> bloc;
        // Declared after bloc and therefore destroyed before it, which matters because the bar
        // holds a plain pointer to the bloc.
        std::unique_ptr<OrderStatusBar> bar;

        // A refresh the bloc scheduled can still ask for the order after the test's Env is gone.
        std::shared_ptr<bool> gone = std::make_shared<bool>(false);

        // The destructor body runs before the members are destroyed, so the flag is set while log
        // and calls still exist.
        ~Env() { *gone = true; }

        Env()
        {
            OrderBlocPorts p;
            const auto fake = [this](const QString &name) {
                // Holds its own copy of the shared flag, which outlives the Env. The flag has to
                // be tested before anything is reached through this, since this may dangle by
                // then.
                return [this, name, gone = gone](QString no) -> QCoro::Task<Result<OrderDetail>> {
                    if (*gone)
                        return []() -> QCoro::Task<Result<OrderDetail>> { co_return Result<OrderDetail>::failure("gone"); }();
                    log << name + ":" + no;
                    calls << Gate<Result<OrderDetail>>();
                    return waitFor(calls.last());
                };
            };
            p.getOrderByNo = fake("get");
            p.cancelOrder = fake("cancel");
            p.requestAcceptance = fake("request");
            p.handleAcceptance = [this](QString no, bool a) {
                // The bool is written as 1 or 0, so accepting A is logged as handle:A:1.
                log << QStringLiteral("handle:%1:%2").arg(no).arg(a);
                calls << Gate<Result<OrderDetail>>();
                return waitFor(calls.last());
            };
            // Finishes at once with a failure, without a gate. Tests of this action look at the
            // logged request and not at a new order.
            p.confirmModification = [this](QString no, bool a) -> QCoro::Task<Result<std::optional<OrderDetail>>> {
                log << QStringLiteral("confirm:%1:%2").arg(no).arg(a);
                co_return Result<std::optional<OrderDetail>>::failure("x");
            };
            p.submitReview = [this](QString no, int k) -> QCoro::Task<Result<Unit>> {
                log << QStringLiteral("review:%1:%2").arg(no).arg(k);
                co_return Result<Unit>::success({});
            };
            p.cachedOrder = [](QString) { return std::nullopt; };
            p.upsertOrder = [](OrderDetail) {};
            p.markGroupMembershipInvalid = [](QString) {};
            bloc = std::make_unique<OrderBloc>(p);

            OrderStatusBarPorts b;
            b.viewer = [this] { return viewer; };
            // Drops the first two parts of the conversation id: me|2|T1 gives T1.
            b.teamIdOf = [](QString id) -> std::optional<QString> { return id.section('|', 2); };
            // Logs the title and the confirm text, and adds :red when a colour was passed,
            // whichever colour it is. The log line is written before the answer is awaited, so it
            // is there even while the dialog is still open.
            b.confirm = [this](QWidget *, QString title, QString, QString confirmText, std::optional<QString>,
                               std::optional<QColor> color) -> QCoro::Task<bool> {
                log << "ask:" + title + ":" + confirmText + (color ? ":red" : "");
                // With a gate set, the coroutine stops here until the test releases it, which
                // leaves room to change the selection while the dialog is open. The awaiter is a
                // local and so stays alive in the coroutine frame meanwhile.
                if (pendingAnswer) {
                    auto awaiter = pendingAnswer->wait();
                    co_return co_await awaiter;
                }
                co_return answers.isEmpty() ? false : answers.takeFirst();
            };
            b.modify = [this](QWidget *, QString teamId, OrderDetail) -> QCoro::Task<std::optional<OrderDetail>> {
                log << "modify:" + teamId;
                co_return settled;
            };
            b.settle = [this](QWidget *, OrderDetail o) -> QCoro::Task<std::optional<OrderDetail>> {
                log << QStringLiteral("settle:%1").arg(o.status);
                co_return settled;
            };
            // Failure notices get the prefix red:, so one string list covers both the text and the
            // kind.
            b.notice = [this](QWidget *, QString text, bool failure) { notices << (failure ? "red:" : "") + text; };
            bar = std::make_unique<OrderStatusBar>(bloc.get(), b);
        }

        void hold(const OrderDetail &o)
        {
            // The bloc handles events from the event loop, so the state and the header are up to
            // date only after settling.
            bloc->add(SetOrder{o});
            test_support::settle();
        }
    };

    static OrderBarSelection team(const QString &no)
    {
        // Conversation id, the team flag, and the number of the order that belongs to the
        // conversation.
        return {QStringLiteral("me|2|T1"), true, no};
    }

private slots:
    void chooseHeader_data()
    {
        QTest::addColumn<int>("kind");      // 0 none, 1 p2p, 2 team
        QTest::addColumn<QString>("selectedNo");
        QTest::addColumn<QString>("heldNo");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("header");
        QTest::newRow("nothing selected") << 0 << "A" << "A" << 1 << 0;
        QTest::newRow("one-to-one") << 1 << "A" << "A" << 1 << 0;
        QTest::newRow("team without number") << 2 << "" << "A" << 1 << 0;
        QTest::newRow("no order held") << 2 << "A" << "" << 1 << 0;
        // The order held must carry the selected number. Otherwise the bar would show the buttons
        // of one order inside the conversation of another.
        QTest::newRow("another order held") << 2 << "A" << "B" << 1 << 0;
        QTest::newRow("status 0") << 2 << "A" << "A" << 0 << 0;
        QTest::newRow("status 7") << 2 << "A" << "A" << 7 << 0;
        // Each known status maps to the header of the same number, so the row number serves as
        // input and as expectation.
        for (int s = 1; s <= 6; ++s)
            QTest::addRow("status %d", s) << 2 << "A" << "A" << s << s;
    }
    void chooseHeader()
    {
        QFETCH(int, kind);
        QFETCH(QString, selectedNo);
        QFETCH(QString, heldNo);
        QFETCH(int, status);
        std::optional<OrderBarSelection> sel;
        // Kind 0 leaves the selection unset; kinds 1 and 2 differ only in the team flag.
        if (kind)
            sel = OrderBarSelection{"c", kind == 2, selectedNo};
        OrderState state;
        if (!heldNo.isEmpty())
            state.order = makeOrder(heldNo, status);
        // No header is folded into unknown, which is the 0 in the table.
        QTEST(int(OrderStatusBar::chooseHeader(sel, state).value_or(OrderStatus::unknown)), "header");
    }

    void headerFollowsTheOrder()
    {
        Env env;
        // Selecting the conversation is not enough for a header; the order has to be held by the
        // bloc as well.
        env.bar->setSelection(team("A"));
        QVERIFY(!env.bar->header());
        env.hold(makeOrder("A", 1));
        QVERIFY(env.bar->header());
        QCOMPARE(env.bar->header()->kind(), OrderStatus::inProgress);
        OrderHeader *first = env.bar->header();
        env.hold(makeOrder("A", 3));
        QCOMPARE(env.bar->header()->kind(), OrderStatus::inAcceptance);
        QVERIFY(env.bar->header() != first);
        // The bloc still holds A, so the header goes because of the selection alone.
        env.bar->setSelection(team("B"));
        QVERIFY(!env.bar->header());
    }

    // Each confirmed action: the dialog's texts, and the event only after a yes.
    void confirmedActions_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("viewer");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("cancel yes") << 1 << 0 << "取消订单" << true << QStringList{"ask:取消订单:确认取消:red", "cancel:A"};
        // After a no, the log ends with the question, so nothing was sent.
        QTest::newRow("cancel no") << 1 << 0 << "取消订单" << false << QStringList{"ask:取消订单:确认取消:red"};
        QTest::newRow("request") << 1 << 1 << "申请验收" << true << QStringList{"ask:申请验收:确认申请", "request:A"};
        QTest::newRow("agree") << 2 << 1 << "同意修改" << true << QStringList{"ask:同意修改:确认同意", "confirm:A:1"};
        // The dialog's title differs from the text of the button that opens it, so one cannot be
        // derived from the other.
        QTest::newRow("reject") << 2 << 1 << "不同意" << true << QStringList{"ask:拒绝修改:确认拒绝:red", "confirm:A:0"};
        QTest::newRow("pass") << 3 << 0 << "验收通过" << true << QStringList{"ask:验收通过:确认通过", "handle:A:1"};
        QTest::newRow("fail") << 3 << 0 << "验收不通过" << true << QStringList{"ask:验收不通过:确认不通过:red", "handle:A:0"};
        // No star is clicked, so the preset rating of 4 is what gets sent.
        QTest::newRow("rate") << 6 << 1 << "提交" << true << QStringList{"ask:提交评价:确认提交", "review:A:4"};
    }
    void confirmedActions()
    {
        QFETCH(int, status);
        QFETCH(int, viewer);
        QFETCH(QString, button);
        QFETCH(bool, answer);
        Env env;
        env.viewer = viewer == 0 ? kMerchant : kPlayer;
        env.answers = {answer};
        env.bar->setSelection(team("A"));
        // The header, and with it the button, exists only after both the selection and the order
        // are in place.
        env.hold(makeOrder("A", status));
        QPushButton *b = env.bar->header()->button(button);
        QVERIFY(b);
        b->click();
        test_support::settle();
        QTEST(env.log, "log");
    }

    void answerAfterTheConversationWentAwaySendsNothing()
    {
        Env env;
        env.bar->setSelection(team("A"));
        env.hold(makeOrder("A", 1));
        // From here on the dialog waits on this gate, and the answers list is not used.
        env.pendingAnswer = Gate<bool>();
        // The user says yes only after the selection went away.
        env.bar->cancelOrder();
        // The order of these steps is the point of the test: the dialog is open, the conversation
        // goes away, and only then does the yes arrive. The bar has to look at its selection again
        // after the wait.
        env.bar->setSelection(std::nullopt);
        env.pendingAnswer->release(true);
        test_support::settle();
        // The question alone, with no cancel:A after it.
        QCOMPARE(env.log, QStringList{"ask:取消订单:确认取消:red"});
    }

    void modifyNeedsAPlayer()
    {
        Env env;
        env.bar->setSelection(team("A"));
        OrderDetail o = makeOrder("A", 1);
        // Without a player there is nobody to confirm a change. modifyOrder is called directly, so
        // the check inside it is tested whatever the button does, and the dialog must not open.
        o.playerAccid.clear();
        env.hold(o);
        env.bar->modifyOrder();
        test_support::settle();
        QVERIFY(env.log.isEmpty());
        o.playerAccid = "p1";
        env.hold(o);
        env.settled = makeOrder("A", 2);
        env.bar->header()->button("修改订单")->click();
        test_support::settle();
        QCOMPARE(env.log, QStringList{"modify:T1"});
        // The order returned by the dialog reaches the bloc directly: the log holds no request to
        // fetch it again.
        QCOMPARE(env.bloc->state().order->status, 2);
    }

    void settlementSetsTheReturnedOrder()
    {
        Env env;
        env.viewer = kService;
        env.bar->setSelection(team("A"));
        env.hold(makeOrder("A", 5));
        env.settled = makeOrder("A", 6);
        env.bar->header()->button("开始结算")->click();
        test_support::settle();
        // The dialog received the order as it was held, still at status 5, before the returned one
        // replaced it.
        QCOMPARE(env.log, QStringList{"settle:5"});
        QCOMPARE(env.bloc->state().order->status, 6);
    }

    void noticesFollowTheState()
    {
        Env env;
        env.viewer = kPlayer;
        env.answers = {true};
        env.bar->setSelection(team("A"));
        env.hold(makeOrder("A", 1));
        env.bar->header()->button("申请验收")->click();
        test_support::settle();
        // The request is still waiting on its gate. Either the button is gone or it is disabled,
        // so a second click cannot send the request again.
        QVERIFY(env.bar->header()->button("申请验收") == nullptr || !env.bar->header()->button("申请验收")->isEnabled());
        env.calls.last().release(Result<OrderDetail>::failure("x"));
        test_support::settle();
        // The notice names the failed action; the error text "x" from the result does not appear
        // in it.
        QCOMPARE(env.notices, QStringList{"red:申请验收失败"});
    }
};

PEXO_TEST_MAIN(TestOrderHeaders)
PEXO_TEST_MAIN(TestOrderStatusBar)

#include "test_order_headers.moc"
