// The message list: rows built only on screen, the reading position kept when older pages
// arrive, following new messages at the end, the pill, and one row rebuilt per change.

#include "test_main.h"
#include "presentation/contacts/dialogs/group_invite_confirm_dialog.h"
#include "presentation/contacts/dialogs/team_invite_confirm_dialog.h"
#include "history_fixture.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/profile/profile_services.h"

#include <QBackingStore>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QWheelEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QStyle>
#include <QWindow>
#include <QScreen>
#include <QPointer>
#include <QPainter>
#include <QTest>

#include <memory>
#include <set>

namespace {
const QString kTeam = QStringLiteral("me|2|t1");

class FixedRow : public QWidget {
public:
    FixedRow(int h, QWidget *parent) : QWidget(parent) { setFixedHeight(h); }
};

// A row of its own colour with a dark top edge; counts its paints.
class ColorRow : public QWidget {
public:
    ColorRow(int row, QWidget *parent) : QWidget(parent), m_color(QColor::fromHsv((row * 47) % 360, 160, 230))
    {
        setFixedHeight(45);
    }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter p(this);
        p.fillRect(rect().adjusted(8, 0, -8, -4), m_color);
        p.fillRect(QRect(8, 0, width() - 16, 2), Qt::black);
    }

private:
    QColor m_color;
};
} // namespace

class TestMessageList : public QObject {
    Q_OBJECT
private slots:
    void rowsAreBuiltOnlyOnScreen();
    void scrollingShowsAndHidesNoRow();
    void wheelNotchesOfOneTurnLayOutOnce();
    void rowHoldingTheFocusIsHiddenWhenItLeaves();
    void prependKeepsWhatIsOnScreen_data();
    void prependKeepsWhatIsOnScreen();
    void removalAboveKeepsPosition();
    void rowTopsFollowEveryEdit();
    void listFollowsOrShowsPill();
    void otherTabNeitherScrollsNorShowsPill();
    void prependedPageDoesNotScrollOrShowPill();
    void dotsShowOverTheTopWhileAnOlderPageLoads();
    void replacingOneMessageRebindsOneRow();
    void recycledRowsShowWhatFreshRowsShow();
    void revokedTextLeavesItsRow();
    void nearTopAsksForOlderPage();
    void tenThousandMessages();
    void messageIntoAFullChatPaintsItsRowOnce();
    void rowsMovedByTheirPixelsShowAsRepainted();
    void scrollBarInBandsLooksAsPaintedWhole_data();
    void scrollBarInBandsLooksAsPaintedWhole();
    void invitationCardTapOpensItsDialog_data();
    void invitationCardTapOpensItsDialog();

private:
    struct ListFixture {
        HistoryFixture h;
        ChatMessageList list;
        explicit ListFixture(ChatType type = ChatType::all) : list(type, *h.bloc, env(h))
        {
            list.resize(600, 500);
            list.show();
        }
        static ChatMessageListEnv env(HistoryFixture &h)
        {
            ChatMessageListEnv e;
            e.biz = h.biz.get();
            e.currentUser = [&h] { return h.me; };
            return e;
        }
        void openWith(int count)
        {
            h.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, count, 100000));
            list.setConversation(kTeam);
            h.select(ChatType::all, kTeam);
            settleFrames();
        }
        void settleFrames()
        {
            for (int i = 0; i < 4; ++i)
                test_support::settle();
        }
    };
    static int builtRowsShowWhatFreshRowsShow(ListFixture &f);
};

void TestMessageList::rowsAreBuiltOnlyOnScreen()
{
    VirtualRowList list;
    list.resize(400, 300);
    list.setFactory([](int, int, QWidget *parent) { return new FixedRow(50, parent); });
    list.resetRows(10000);
    list.show();
    test_support::settle();
    QVERIFY(list.builtRowCount() > 0);
    QVERIFY(list.builtRowCount() < 40);
    list.scrollToEnd();
    QVERIFY(list.rowWidget(9999));
    QVERIFY(!list.rowWidget(0));
    QCOMPARE(list.distanceFromEnd(), 0);
}

namespace {
// Show and hide events of the widgets right under a viewport (the rows and those kept aside).
class ShowHideCounter : public QObject {
public:
    explicit ShowHideCounter(QWidget *viewport) : m_viewport(viewport) { qApp->installEventFilter(this); }
    ~ShowHideCounter() override { qApp->removeEventFilter(this); }
    int shows = 0, hides = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && o->isWidgetType()
            && static_cast<QWidget *>(o)->parentWidget() == m_viewport)
            ++(e->type() == QEvent::Show ? shows : hides);
        return false;
    }

private:
    QWidget *m_viewport;
};

// Rows of one kind that every widget of the kind can show.
void recycleAll(VirtualRowList &list)
{
    list.setRecycler([](int) { return 0; }, [](QWidget *, int, int) { return true; });
}

// Every widget under the viewport that no row holds lies outside the view.
bool keptAsideOutOfView(VirtualRowList &list)
{
    QSet<QWidget *> rows;
    for (int r = 0; r < list.rowCount(); ++r)
        if (QWidget *w = list.rowWidget(r))
            rows.insert(w);
    for (QWidget *w : list.viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!rows.contains(w) && w->isVisible() && w->geometry().intersects(list.viewport()->rect()))
            return false;
    return true;
}
} // namespace

// Rows come into view and leave it while the list scrolls, and no widget is shown or hidden
// for it: shown under the pointer, each one made Qt ask the X server where the pointer is.
void TestMessageList::scrollingShowsAndHidesNoRow()
{
    VirtualRowList list;
    list.resize(400, 300);
    list.setBackground(Qt::white);
    list.setFactory([](int, int, QWidget *parent) { return new FixedRow(50, parent); });
    recycleAll(list);
    list.resetRows(400);
    list.show();
    test_support::settle();
    QScrollBar *bar = list.verticalScrollBar();
    const auto scrollThrough = [&] {
        for (int v = 0; v <= bar->maximum(); v += 37) {
            bar->setValue(v);
            test_support::settle();
            QVERIFY(keptAsideOutOfView(list));
        }
        for (int v = bar->maximum(); v >= 0; v -= 53) {
            bar->setValue(v);
            test_support::settle();
            QVERIFY(keptAsideOutOfView(list));
        }
    };
    // The first way makes the widgets the rows need; the second only moves them.
    {
        ShowHideCounter counter(list.viewport());
        scrollThrough();
        QCOMPARE(counter.hides, 0);
    }
    ShowHideCounter counter(list.viewport());
    scrollThrough();
    QCOMPARE(counter.shows, 0);
    QCOMPARE(counter.hides, 0);
}

// Notches that come in one turn of the event loop move the position each; the rows follow
// once, where a jump straight there would put them.
void TestMessageList::wheelNotchesOfOneTurnLayOutOnce()
{
    VirtualRowList list;
    list.resize(400, 300);
    list.setBackground(Qt::white);
    list.setFactory([](int, int, QWidget *parent) { return new FixedRow(50, parent); });
    list.setEstimate([](int, int) { return 50; });
    recycleAll(list);
    list.resetRows(400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QScrollBar *bar = list.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    test_support::settle();
    const int from = bar->value();
    const int layouts = list.layouts();
    const QPointF at(list.viewport()->rect().center());
    for (int i = 0; i < 5; ++i) {
        QWheelEvent notch(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.viewport(), &notch);
    }
    const int to = from - 5 * QApplication::wheelScrollLines() * VirtualRowList::kScrollStep;
    QCOMPARE(bar->value(), to);
    QCOMPARE(list.distanceFromTop(), to);
    QCOMPARE(list.layouts(), layouts);
    test_support::settle();
    QCOMPARE(list.layouts(), layouts + 1);
    int placed = 0;
    for (int r = 0; r < list.rowCount(); ++r) {
        if (QWidget *w = list.rowWidget(r)) {
            QCOMPARE(w->y(), list.rowTopInViewport(r));
            ++placed;
        }
    }
    QVERIFY(placed > 5);
    QCOMPARE(list.distanceFromTop(), to);
    QCOMPARE(list.rowTopInViewport(to / 50), -(to % 50));
    QVERIFY(list.rowWidget(to / 50));
}

// A row that holds the focus is hidden when it leaves the view: Qt hands the focus on, so the
// keys typed next do not go to a row out of sight.
void TestMessageList::rowHoldingTheFocusIsHiddenWhenItLeaves()
{
    VirtualRowList list;
    list.resize(400, 300);
    list.setBackground(Qt::white);
    list.setFactory([](int, int, QWidget *parent) {
        auto *row = new FixedRow(50, parent);
        auto *field = new QLineEdit(row);
        field->setObjectName(QStringLiteral("field"));
        return row;
    });
    recycleAll(list);
    list.resetRows(200);
    list.show();
    list.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    QPointer<QWidget> row = list.rowWidget(0);
    QVERIFY(row);
    auto *field = row->findChild<QLineEdit *>(QStringLiteral("field"));
    field->setFocus();
    QVERIFY(field->hasFocus());
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    test_support::settle();
    QVERIFY(!list.rowWidget(0));
    QVERIFY(row);
    bool holdsARow = false;
    for (int r = 0; r < list.rowCount(); ++r)
        holdsARow = holdsARow || list.rowWidget(r) == row;
    QVERIFY(holdsARow || row->isHidden());
    QVERIFY(holdsARow || !field->hasFocus());
}

void TestMessageList::prependKeepsWhatIsOnScreen_data()
{
    QTest::addColumn<int>("prepended");
    QTest::addColumn<int>("height");
    QTest::newRow("page of 10") << 10 << 70;
    QTest::newRow("page of 4, tall rows") << 4 << 400;
}

void TestMessageList::prependKeepsWhatIsOnScreen()
{
    QFETCH(int, prepended);
    QFETCH(int, height);
    VirtualRowList list;
    list.resize(400, 300);
    int base = 0;  // rows inserted at the front get taller heights than estimated
    list.setFactory([&](int row, int, QWidget *parent) { return new FixedRow(row < base ? height : 60, parent); });
    list.setEstimate([](int, int) { return 30; });
    list.resetRows(40);
    list.show();
    test_support::settle();
    list.verticalScrollBar()->setValue(600);  // reading the middle
    test_support::settle();
    const int watched = 15;
    QVERIFY(list.rowWidget(watched));
    const int before = list.rowWidget(watched)->y();
    base = prepended;
    list.insertRows(0, prepended);
    test_support::settle();
    QVERIFY(list.rowWidget(watched + prepended));
    QCOMPARE(list.rowWidget(watched + prepended)->y(), before);
}

void TestMessageList::removalAboveKeepsPosition()
{
    VirtualRowList list;
    list.resize(400, 300);
    list.setFactory([](int, int, QWidget *parent) { return new FixedRow(50, parent); });
    list.resetRows(40);
    list.show();
    list.verticalScrollBar()->setValue(800);
    test_support::settle();
    const int before = list.rowWidget(20)->y();
    list.removeRows(2, 3);
    QCOMPARE(list.rowWidget(17)->y(), before);
}

void TestMessageList::rowTopsFollowEveryEdit()
{
    // Estimates equal the real heights, so every row's top is known without building it.
    std::vector<int> heights(60);
    for (std::size_t i = 0; i < heights.size(); ++i)
        heights[i] = 30 + int(i % 5) * 17;
    VirtualRowList list;
    list.resize(400, 300);
    list.setContentMargins(0, 20, 0);
    list.setFactory([&](int row, int, QWidget *parent) { return new FixedRow(heights[std::size_t(row)], parent); });
    list.setEstimate([&](int row, int) { return heights[std::size_t(row)]; });
    list.resetRows(int(heights.size()));
    list.show();
    test_support::settle();
    list.verticalScrollBar()->setValue(700);
    test_support::settle();
    const auto check = [&](const char *step) {
        int top = 20;
        for (int r = 0; r < list.rowCount(); ++r) {
            QVERIFY2(list.rowTopInViewport(r) + list.verticalScrollBar()->value() == top,
                     qPrintable(QStringLiteral("%1: row %2").arg(step).arg(r)));
            top += heights[std::size_t(r)];
        }
        QCOMPARE(list.contentHeight(), top);
    };
    check("first");
    const int onScreen = [&] {
        for (int r = 0; r < list.rowCount(); ++r)
            if (list.rowWidget(r) && list.rowTopInViewport(r) >= 0)
                return r;
        return -1;
    }();
    QVERIFY(onScreen > 0);
    heights[std::size_t(onScreen)] = 123;  // a row on screen grows
    list.refreshRow(onScreen);
    test_support::settle();
    check("grown");
    heights.erase(heights.begin() + 3, heights.begin() + 5);  // two rows above go, three come
    heights.insert(heights.begin() + 3, {44, 55, 66});
    list.spliceRows(3, 2, 3);
    test_support::settle();
    check("spliced");
    heights.pop_back();  // the last row goes
    list.removeRows(list.rowCount() - 1, 1);
    test_support::settle();
    check("last removed");
    heights.push_back(77);  // one arrives at the end
    list.insertRows(list.rowCount(), 1);
    test_support::settle();
    check("appended");
}

void TestMessageList::listFollowsOrShowsPill()
{
    ListFixture f;
    f.openWith(10);
    QVERIFY(f.list.isAtBottom());
    QCOMPARE(f.list.rows()->rowCount(), 10);
    QCOMPARE(f.list.rows()->distanceFromEnd(), 0);
    // At the end: a new message scrolls to it.
    f.h.bloc->add(HistoryIncomingMessage{{msg("n1", kTeam, 100001)}});
    f.settleFrames();
    QCOMPARE(f.list.rows()->rowCount(), 11);
    QCOMPARE(f.list.rows()->distanceFromEnd(), 0);
    QVERIFY(!f.list.isPillShown());
    // Far above the end: the pill instead, and no scrolling.
    f.list.rows()->verticalScrollBar()->setValue(0);
    f.settleFrames();
    QVERIFY(!f.list.isAtBottom());
    const int y = f.list.rows()->distanceFromTop();
    f.h.bloc->add(HistoryIncomingMessage{{msg("n2", kTeam, 100002)}});
    f.settleFrames();
    QVERIFY(f.list.isPillShown());
    QCOMPARE(f.list.rows()->distanceFromTop(), y);
    {
        // A capsule: blue at the middle of its left edge, not in its corners.
        auto *pill = f.list.findChild<QWidget *>(QStringLiteral("newMessagesPill"));
        QVERIFY(pill);
        const QImage shot = pill->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        const auto isPillBlue = [](QColor c) { return c.alpha() > 200 && c.blue() > 200 && c.red() < 100; };
        QVERIFY(!isPillBlue(shot.pixelColor(QPoint(1, 1) * dpr)));
        QVERIFY(!isPillBlue(shot.pixelColor(QPoint(pill->width() - 2, pill->height() - 2) * dpr)));
        QVERIFY(isPillBlue(shot.pixelColor(QPoint(4, pill->height() / 2) * dpr)));
    }
    // Scrolling back to within 150 px of the end hides it.
    f.list.rows()->verticalScrollBar()->setValue(f.list.rows()->verticalScrollBar()->maximum() - 100);
    f.settleFrames();
    QVERIFY(f.list.isAtBottom());
    QVERIFY(!f.list.isPillShown());
}

void TestMessageList::otherTabNeitherScrollsNorShowsPill()
{
    ListFixture f;
    f.openWith(10);
    f.list.rows()->verticalScrollBar()->setValue(0);
    f.settleFrames();
    f.h.nim.pages << im::Result<QList<im::Message>>::ok(page("me|1|x", 2, 5));
    f.h.select(ChatType::ongoing, "me|1|x");
    f.h.bloc->add(HistoryIncomingMessage{{msg("o1", "me|1|x", 10)}});
    f.settleFrames();
    QVERIFY(!f.list.isPillShown());
    QCOMPARE(f.list.rows()->distanceFromTop(), 0);
    QCOMPARE(f.list.rows()->rowCount(), 10);
}

void TestMessageList::prependedPageDoesNotScrollOrShowPill()
{
    ListFixture f;
    f.openWith(10);
    // Scrolling to the top asks for the older page.
    f.h.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 10, 99990, "old"));
    f.list.rows()->verticalScrollBar()->setValue(0);
    f.settleFrames();
    QCOMPARE(f.list.rows()->rowCount(), 20);
    QVERIFY(!f.list.isPillShown());
    // What was the first row is still where it was.
    const int first = f.list.rowOf("m99991");
    QCOMPARE(first, 10);
}

void TestMessageList::dotsShowOverTheTopWhileAnOlderPageLoads()
{
    ListFixture f;
    f.openWith(10);
    auto *dots = f.list.findChild<QWidget *>(QStringLiteral("historyLoadingMore"));
    QVERIFY(dots);
    const auto inView = [&] { return dots->isVisible() && f.list.rect().intersects(dots->geometry()); };
    QVERIFY(!inView());
    f.h.nim.pageDelayMs = 500;
    f.h.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 10, 99990, "old"));
    f.list.rows()->verticalScrollBar()->setValue(0);
    f.settleFrames();
    QVERIFY(f.h.tab(ChatType::all).loadingMore);
    QVERIFY(inView());
    QCOMPARE(dots->geometry().top(), ChatMessageList::kLoadingMoreTop);
    // Drawn over the rows.
    QCOMPARE(f.list.childAt(dots->geometry().center()), dots);
    f.h.advance(600);
    f.settleFrames();
    QCOMPARE(f.list.rows()->rowCount(), 20);
    QVERIFY(!inView());
}

void TestMessageList::replacingOneMessageRebindsOneRow()
{
    ListFixture f;
    f.openWith(5);
    QWidget *other = f.list.rows()->rowWidget(1);
    QWidget *target = f.list.rows()->rowWidget(3);
    QVERIFY(other && target);
    auto changed = msg("m99999", kTeam, 99999, "u1", im::MessageType::Text, "changed");
    f.h.bloc->add(HistoryUpdateMessage{{changed}});
    f.settleFrames();
    QCOMPARE(f.list.rows()->rowWidget(1), other);
    QCOMPARE(f.list.messageAt(3)->text, QStringLiteral("changed"));
    // Bound again (to a recycled widget): it shows the new text.
    auto *text = f.list.rows()->rowWidget(3)->findChild<TextMessageContent *>();
    QVERIFY(text);
    QVERIFY(text->text().contains(QStringLiteral("changed")));
}

namespace {
// What a row shows: its visible labels' texts and named widgets with their places, top to bottom.
QStringList shownParts(QWidget *row)
{
    QStringList out;
    for (QWidget *w : row->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(row))
            continue;
        const auto *l = qobject_cast<QLabel *>(w);
        const auto *t = qobject_cast<TextMessageContent *>(w);
        if (!l && !t && w->objectName().isEmpty())
            continue;
        const QRect r(w->mapTo(row, QPoint(0, 0)), w->size());
        out << QStringLiteral("%1,%2 %3x%4 %5=%6")
                   .arg(r.y(), 5)
                   .arg(r.x(), 5)
                   .arg(r.width())
                   .arg(r.height())
                   .arg(w->objectName(), l ? l->text() : t ? t->text() : QString());
    }
    out.sort();
    return out;
}
} // namespace

// Every built row shows what a row built afresh for its message shows; the count checked.
int TestMessageList::builtRowsShowWhatFreshRowsShow(ListFixture &f)
{
    VirtualRowList *rows = f.list.rows();
    QWidget host;
    host.resize(800, 600);
    host.show();
    const int width = rows->viewport()->width() - 2 * ChatMessageList::kSideSpace;
    int checked = 0;
    for (int r = 0; r < rows->rowCount(); ++r) {
        QWidget *w = rows->rowWidget(r);
        if (!w)
            continue;
        const MessagePtr m = f.list.messageAt(r);
        MessageRowContext ctx;
        ctx.isTeam = true;
        ctx.targetId = QStringLiteral("t1");
        ctx.conversationId = kTeam;
        ctx.biz = f.h.biz.get();
        ctx.ownAccid = f.h.me ? f.h.me->accid : QString();
        ctx.ownNickname = f.h.me ? f.h.me->nickname : QString();
        ctx.ownRole = f.h.me ? std::optional<UserRole>(f.h.me->role) : std::nullopt;
        ctx.nowMs = utils::Clock::instance().nowMs();
        std::unique_ptr<QWidget> fresh(message_rows::buildRow(m, ctx, width, &host));
        fresh->ensurePolished();
        if (fresh->layout())
            fresh->layout()->activate();
        const int h = fresh->heightForWidth(width);
        [&] { QCOMPARE(w->height(), std::max({0, h < 0 ? fresh->sizeHint().height() : h, fresh->minimumHeight()})); }();
        fresh->resize(w->size());
        fresh->show();
        if (fresh->layout())
            fresh->layout()->activate();
        [&] { QCOMPARE(shownParts(w), shownParts(fresh.get())); }();
        if (QTest::currentTestFailed())
            return checked;
        fresh->hide();
        ++checked;
    }
    return checked;
}

// Rows leave the screen and come back bound to other messages of their kind: each must show
// exactly what a row built afresh for its message shows.
void TestMessageList::recycledRowsShowWhatFreshRowsShow()
{
    ListFixture f;
    QList<im::Message> l;
    const QStringList senders{"me", "u1", "u2"};
    for (int i = 0; i < 120; ++i) {
        const qint64 time = 100000 - i * 60'000LL;
        im::Message m = msg(QStringLiteral("r%1").arg(i), kTeam, time, senders[i % 3], im::MessageType::Text,
                            QStringLiteral("第 %1 条").arg(i) + QString(i % 5 * 9, QChar(0x597D)));
        if (i % 7 == 0) {
            m.messageType = im::MessageType::Tip;
            m.text = QStringLiteral("提示 %1").arg(i);
        }
        if (i % 11 == 0 && m.isSelf)
            m.sendingState = i % 2 ? im::SendingState::Sending : im::SendingState::Failed;
        l << m;
    }
    f.h.nim.pages << im::Result<QList<im::Message>>::ok(l);
    f.list.setConversation(kTeam);
    f.h.select(ChatType::all, kTeam);
    f.settleFrames();
    VirtualRowList *rows = f.list.rows();
    QScrollBar *bar = rows->verticalScrollBar();
    int checked = 0;
    std::set<QWidget *> seen;
    for (int pass = 0; pass < 2; ++pass) {
        // Up to the top, then down again: the second way meets widgets recycled by the first.
        for (int step = 0; step < 40; ++step) {
            bar->setValue(pass == 0 ? bar->maximum() - step * 150 : step * 150);
            f.settleFrames();
            for (int r = 0; r < rows->rowCount(); ++r)
                if (QWidget *w = rows->rowWidget(r))
                    seen.insert(w);
            checked += builtRowsShowWhatFreshRowsShow(f);
            if (QTest::currentTestFailed())
                return;
        }
    }
    QVERIFY(checked > 200);
    // Far fewer widgets than rows were ever shown.
    QVERIFY(int(seen.size()) < 60);
}

// A text revoked while on screen: its row goes, and the rows that take its place and its
// widget show their own messages.
void TestMessageList::revokedTextLeavesItsRow()
{
    ListFixture f;
    QList<im::Message> l;
    for (int i = 0; i < 60; ++i)
        l << msg(QStringLiteral("v%1").arg(i), kTeam, 100000 - i * 60'000LL, i % 2 ? "u1" : "me", im::MessageType::Text,
                 QStringLiteral("消息 %1。").arg(i) + QString(i % 4 * 15, QChar(0x597D)));
    f.h.nim.pages << im::Result<QList<im::Message>>::ok(l);
    f.list.setConversation(kTeam);
    f.h.select(ChatType::all, kTeam);
    f.settleFrames();
    VirtualRowList *rows = f.list.rows();
    QScrollBar *bar = rows->verticalScrollBar();
    // Away and back: the rows at the end are bound to recycled widgets.
    bar->setValue(bar->maximum() / 2);
    f.settleFrames();
    bar->setValue(bar->maximum());
    f.settleFrames();
    const int row = rows->rowCount() - 2;
    const MessagePtr revoked = f.list.messageAt(row);
    QVERIFY(rows->rowWidget(row));
    im::RevokeNotification n;
    n.messageRefer.conversationId = kTeam;
    n.messageRefer.messageClientId = revoked->messageClientId;
    n.messageRefer.createTime = revoked->createTime;
    n.revokeAccountId = QStringLiteral("u1");
    f.h.bloc->add(HistoryMessageRevoked{{n}});
    f.settleFrames();
    QCOMPARE(f.list.rowOf(revoked->messageClientId), -1);
    for (int r = 0; r < rows->rowCount(); ++r)
        if (QWidget *w = rows->rowWidget(r))
            for (auto *t : w->findChildren<TextMessageContent *>())
                QVERIFY2(!t->plainText().startsWith(revoked->text.left(6)), qPrintable(t->plainText()));
    QVERIFY(builtRowsShowWhatFreshRowsShow(f) > 3);
}

void TestMessageList::nearTopAsksForOlderPage()
{
    ListFixture f;
    f.openWith(10);
    const int asked = f.h.nim.count("getMessageList");
    f.list.rows()->verticalScrollBar()->setValue(50);
    f.settleFrames();
    QVERIFY(f.h.nim.count("getMessageList") > asked);
}

// With an opaque background a row added at the end moves the shown rows by a scroll of their
// pixels: the rows already shown are not painted again, and the screen shows what a full
// repaint of the list shows.
void TestMessageList::rowsMovedByTheirPixelsShowAsRepainted()
{
    VirtualRowList list;
    list.setBackground(QColor(0xF5, 0xF5, 0xF5));
    list.setContentMargins(0, 6, 0);
    list.resize(300, 200);
    std::vector<QPointer<ColorRow>> rows;
    list.setFactory([&rows](int row, int, QWidget *parent) {
        auto *w = new ColorRow(row, parent);
        rows.push_back(w);
        return w;
    });
    list.resetRows(3, true);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    test_support::settle();
    for (int added = 1; added <= 6; ++added) {
        for (auto &r : rows)
            if (r)
                r->paints = 0;
        list.insertRows(list.rowCount(), 1);
        list.scrollToEnd();
        test_support::settle();
        QTest::qWait(20);
        QCOMPARE(list.distanceFromEnd(), 0);
        // Once the rows fill the view, only the new row is painted (and at most one cut at the top),
        // and the new row once: the scroll's exposed strip paints it, not its showing again.
        if (list.distanceFromTop() > 45) {
            auto *newest = dynamic_cast<ColorRow *>(list.rowWidget(list.rowCount() - 1));
            QVERIFY(newest);
            if (newest->height() < list.distanceFromTop())
                QCOMPARE(newest->paints, 1);
            int painted = 0;
            for (int r = 0; r + 1 < list.rowCount(); ++r)
                if (auto *w = dynamic_cast<ColorRow *>(list.rowWidget(r)); w && w->paints > 0)
                    ++painted;
            QVERIFY2(painted <= 1, qPrintable(QStringLiteral("%1 rows shown before painted again").arg(painted)));
        }
        const QImage screen = list.windowHandle()->screen()->grabWindow(list.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(screen.size(), fresh.size());
        // The whole list: the scroll bar, opaque and repainted alone for each row, paints all it covers.
        QVERIFY2(screen == fresh, qPrintable(QStringLiteral("after row %1").arg(added)));
    }
}

void TestMessageList::messageIntoAFullChatPaintsItsRowOnce()
{
    // Paint events by receiver: the new row's widgets are painted once each, by the scroll that
    // brings them in, and the rows already shown are moved by their pixels, not painted again.
    struct PaintCounter : QObject {
        QHash<QObject *, int> paints;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints[o];
            return false;
        }
    } counter;
    ListFixture f;
    f.openWith(60);
    QVERIFY(f.list.rows()->distanceFromTop() > 500);
    // Texts of other lengths than the rows before: a row that takes a widget a row left
    // behind lays its bubble out anew.
    const QStringList texts{QStringLiteral("一条比之前的都长一些的消息"), QStringLiteral("短"), QStringLiteral("又是一条长一些的消息")};
    for (int i = 0; i < 6; ++i) {
        const QString id = QStringLiteral("new%1").arg(i);
        qApp->installEventFilter(&counter);
        f.h.bloc->add(HistoryIncomingMessage{{msg(id, kTeam, 300000 + i, "u1", im::MessageType::Text, texts[i % 3])}});
        f.settleFrames();
        QTest::qWait(20);
        qApp->removeEventFilter(&counter);
        VirtualRowList *rows = f.list.rows();
        QCOMPARE(rows->distanceFromEnd(), 0);
        QWidget *added = rows->rowWidget(rows->rowCount() - 1);
        QVERIFY(added);
        QStringList twice;
        for (auto it = counter.paints.cbegin(); it != counter.paints.cend(); ++it) {
            auto *w = qobject_cast<QWidget *>(it.key());
            if (w && it.value() > 1 && (w == added || added->isAncestorOf(w)))
                twice << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        }
        QVERIFY2(twice.isEmpty(), qPrintable(twice.join(QStringLiteral(", "))));
        QVERIFY(counter.paints.value(added->findChild<TextMessageContent *>()) == 1);
        for (int r = 0; r + 3 < rows->rowCount(); ++r)
            if (QWidget *old = rows->rowWidget(r))
                QVERIFY2(!counter.paints.contains(old), qPrintable(QStringLiteral("row %1 painted again").arg(r)));
        counter.paints.clear();
    }
}

void TestMessageList::tenThousandMessages()
{
    ListFixture f;
    f.openWith(10000);
    QCOMPARE(f.list.rows()->rowCount(), 10000);
    QVERIFY(f.list.rows()->builtRowCount() < 60);
    f.h.bloc->add(HistoryIncomingMessage{{msg("tail", kTeam, 200000)}});
    f.settleFrames();
    QCOMPARE(f.list.rows()->rowCount(), 10001);
    QCOMPARE(f.list.rows()->distanceFromEnd(), 0);
}

void TestMessageList::invitationCardTapOpensItsDialog_data()
{
    QTest::addColumn<QString>("attachment");
    QTest::addColumn<bool>("group");
    QTest::newRow("group invite") << R"({"type":"group_invite","action":"invite","tid":"t9","group_name":"开黑群",)"
                                     R"("member_count":12,"inviter_name":"Ann","text":"邀请你"})" << true;
    QTest::newRow("merchant team") << R"({"type":"merchant_team","action":"invite","invite_id":5,)"
                                      R"("team_name":"Team","owner_name":"Owner"})" << false;
}

void TestMessageList::invitationCardTapOpensItsDialog()
{
    QFETCH(QString, attachment);
    QFETCH(bool, group);
    QStringList calls; // the dialogs' backend calls, scripted
    ProfileServices services;
    services.getTeamInviteStatus = [&calls](qint64 id) -> QCoro::Task<Result<int>> {
        calls << QStringLiteral("inviteStatus:%1").arg(id);
        co_return Result<int>::success(0);
    };
    ProfileServices::install(std::move(services));
    ListFixture f;
    im::Message card = msg("card", kTeam, 100000, "pexo_system", im::MessageType::Custom, "");
    card.attachment.raw = attachment;
    f.h.nim.pages << im::Result<QList<im::Message>>::ok({card});
    f.list.setConversation(kTeam);
    f.h.select(ChatType::all, kTeam);
    f.settleFrames();
    QWidget *row = f.list.rows()->rowWidget(0);
    QVERIFY(row);
    auto *tapped = row->findChild<QWidget *>(QStringLiteral("inviteCard"));
    QVERIFY(tapped);
    QTest::mouseClick(tapped, Qt::LeftButton);
    f.settleFrames();
    if (group) {
        auto *d = f.list.findChild<GroupInviteConfirmDialog *>();
        QVERIFY(d);
        d->close();
    } else {
        auto *d = f.list.findChild<TeamInviteConfirmDialog *>();
        QVERIFY(d);
        QCOMPARE(calls, QStringList{"inviteStatus:5"});
        d->close();
    }
    ProfileServices::reset();
}

void TestMessageList::scrollBarInBandsLooksAsPaintedWhole_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("thirds");
    QTest::addColumn<bool>("addedAfterwards");
    QTest::addColumn<int>("switchedTo");
    // Tall and short handles, at the ends and between, and after the range changed.
    QTest::newRow("tall handle") << 40 << 1 << false << 0;
    QTest::newRow("short handle at the top") << 400 << 0 << false << 0;
    QTest::newRow("short handle in the middle") << 400 << 1 << false << 0;
    QTest::newRow("short handle at the end") << 400 << 3 << false << 0;
    QTest::newRow("short handle moved by added rows") << 400 << 3 << true << 0;
    QTest::newRow("another chat of 12 at its end") << 400 << 3 << false << 12;
    QTest::newRow("another chat of 40 at its end") << 400 << 3 << false << 40;
    QTest::newRow("another chat of 300 at its end") << 400 << 3 << false << 300;
    QTest::newRow("another chat of 300 from the top") << 400 << 0 << false << 300;
}

// The bar is painted a band of lines at a time (Qt threads a tall gradient): on the screen it
// shows what the style paints in one go.
void TestMessageList::scrollBarInBandsLooksAsPaintedWhole()
{
    QFETCH(int, rows);
    QFETCH(int, thirds);
    QFETCH(bool, addedAfterwards);
    QFETCH(int, switchedTo);
    VirtualRowList list;
    list.setFactory([](int, int, QWidget *parent) { return new FixedRow(50, parent); });
    list.resize(300, 430);
    list.resetRows(rows);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QScrollBar *bar = list.verticalScrollBar();
    bar->setValue(bar->maximum() * thirds / 3);
    test_support::settle();
    if (addedAfterwards) {
        list.insertRows(rows, 30);
        test_support::settle();
    }
    if (switchedTo > 0) {
        // As a chat switch does: the model empty, then the other chat's first page at its end.
        list.resetRows(0);
        test_support::settle();
        list.resetRows(switchedTo, true);
        test_support::settle();
    }
    QVERIFY(bar->isVisible() && bar->height() > 300);

    struct OptionOf : QScrollBar {
        using QScrollBar::initStyleOption;
    };
    QStyleOptionSlider opt;
    (bar->*&OptionOf::initStyleOption)(&opt);
    opt.subControls = QStyle::SC_All;
    // On a screen of two device pixels per point too (the bands are clipped in device pixels).
    const qreal dpr = bar->devicePixelRatioF();
    QImage whole((QSizeF(bar->size()) * dpr).toSize(), QImage::Format_RGB32);
    whole.setDevicePixelRatio(dpr);
    whole.fill(Qt::magenta);
    {
        QPainter p(&whole);
        bar->style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, bar);
    }
    // What the window's backing store holds: the screen's pixels, in device pixels.
    QImage shown = static_cast<const QImage *>(list.backingStore()->paintDevice())->convertToFormat(QImage::Format_RGB32);
    shown = shown.copy(QRectF(QPointF(bar->mapTo(&list, QPoint(0, 0))) * dpr, QSizeF(bar->size()) * dpr).toRect());
    shown.setDevicePixelRatio(dpr);
    QCOMPARE(shown, whole);
}

PEXO_TEST_MAIN(TestMessageList)
#include "test_message_list.moc"

