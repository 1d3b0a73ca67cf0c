// The chat page's order slot: what the frame and the composer send reaches the page's order
// state holder, its status bars follow their tab's selection, and no bar outlives the holder.

#include "test_main.h"
#include "production_client.h"
#include "conversation_fixture.h"
#include "order_test_fakes.h"
#include "app/wiring/orders_wiring.h"
#include "presentation/chat/chat_detail.h"
#include "presentation/chat/composer/chat_input_bar.h"
#include "presentation/orders/order_chat_slot.h"
#include "presentation/pexo_app_blocs.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

struct SlotFixture : ConversationFixture {
    PexoAppBlocs blocs = test_support::graphFedBlocs(env);
    QStringList fetched;
    QList<Gate<Result<OrderDetail>>> answers;

    OrderBlocPorts orderPorts()
    {
        OrderBlocPorts p;
        p.getOrderByNo = [this](QString no) {
            fetched << no;
            answers << Gate<Result<OrderDetail>>();
            return waitFor(answers.last());
        };
        const auto unused = [](QString) -> QCoro::Task<Result<OrderDetail>> {
            co_return Result<OrderDetail>::failure(QStringLiteral("unused"));
        };
        p.cancelOrder = unused;
        p.requestAcceptance = unused;
        p.handleAcceptance = [](QString, bool) -> QCoro::Task<Result<OrderDetail>> {
            co_return Result<OrderDetail>::failure(QStringLiteral("unused"));
        };
        p.confirmModification = [](QString, bool) -> QCoro::Task<Result<std::optional<OrderDetail>>> {
            co_return Result<std::optional<OrderDetail>>::failure(QStringLiteral("unused"));
        };
        p.submitReview = [](QString, int) -> QCoro::Task<Result<Unit>> { co_return Result<Unit>::success({}); };
        p.cachedOrder = [](QString) { return std::nullopt; };
        p.upsertOrder = [](OrderDetail) {};
        p.markGroupMembershipInvalid = [](QString) {};
        return p;
    }

    static OrderStatusBarPorts barPorts()
    {
        OrderStatusBarPorts b = wiring::orderStatusBarPorts();
        b.viewer = [] { return std::optional<OrderViewer>(OrderViewer{"m1", UserRole::merchant}); };
        b.notice = [](QWidget *, QString, bool) {};
        return b;
    }

    ConversationModel team(const QString &tid, const QString &orderNo, qint64 lastTime = 10, int unread = 0)
    {
        const QString id = "me|2|" + tid;
        biz->upsertOrderSummary(id, orderNo, 1, false);
        return UnifiedConversation::fromNIM(
            std::make_shared<const im::Conversation>(imConversation(id, lastTime, false, unread)), *biz);
    }
    ConversationModel p2p(const QString &peer)
    {
        return UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation("me|1|" + peer, 10)),
                                            *biz);
    }
    void select(ChatType tab, ConversationModel m)
    {
        blocs.conversation().add(ConversationSelect{tab, std::move(m)});
        settle();
    }
};

} // namespace

class TestChatOrderSlot : public QObject {
    Q_OBJECT

private slots:
    void frameCallsReachTheHolder()
    {
        SlotFixture f;
        OrderChatSlot slot(ChatType::all, f.blocs, f.orderPorts(), SlotFixture::barPorts());
        slot.loadOrder(QStringLiteral("A"));
        f.settle();
        QCOMPARE(f.fetched, QStringList{"A"});
        QCOMPARE(slot.heldOrderNo(), QString());
        f.answers.last().release(Result<OrderDetail>::success(makeOrder("A", 1)));
        f.settle();
        QCOMPARE(slot.heldOrderNo(), QStringLiteral("A"));
        // The composer's order replaces it at once, without a fetch.
        slot.setOrder(makeOrder("B", 1));
        f.settle();
        QCOMPARE(slot.heldOrderNo(), QStringLiteral("B"));
        QCOMPARE(f.fetched, QStringList{"A"});
        slot.clearOrder();
        f.settle();
        QCOMPARE(slot.heldOrderNo(), QString());
    }

    // The bar shows the held order only while its own tab shows that order's team.
    void barFollowsItsTab()
    {
        SlotFixture f;
        OrderChatSlot slot(ChatType::ongoing, f.blocs, f.orderPorts(), SlotFixture::barPorts());
        QWidget column;
        auto *bar = qobject_cast<OrderStatusBar *>(slot.createStatusBar(&column));
        QVERIFY(bar);
        slot.setOrder(makeOrder("A", 1));
        f.settle();
        QVERIFY(!bar->header());
        f.select(ChatType::ongoing, f.team("t1", "A"));
        QVERIFY(bar->header());
        QCOMPARE(bar->header()->kind(), OrderStatus::inProgress);
        QVERIFY(bar->height() > 0);
        // The other tab's selection is not this bar's business.
        f.select(ChatType::all, f.p2p("x"));
        QVERIFY(bar->header());
        f.select(ChatType::ongoing, f.p2p("x"));
        QVERIFY(!bar->header());
        QCOMPARE(bar->height(), 0);
        // A bar built later starts from the current selection.
        f.select(ChatType::ongoing, f.team("t1", "A"));
        auto *second = qobject_cast<OrderStatusBar *>(slot.createStatusBar(&column));
        QVERIFY(second && second->header());
    }

    // A message into the team's chat hands the bar a new model of the same conversation and the
    // holder the same order again: the header keeps its buttons. A changed order still shows.
    void barRefillsOnlyAChangedOrder()
    {
        SlotFixture f;
        OrderChatSlot slot(ChatType::all, f.blocs, f.orderPorts(), SlotFixture::barPorts());
        QWidget column;
        auto *bar = qobject_cast<OrderStatusBar *>(slot.createStatusBar(&column));
        f.select(ChatType::all, f.team("t1", "A"));
        slot.setOrder(makeOrder("A", 1));
        f.settle();
        QVERIFY(bar->header());
        const QList<QPushButton *> buttons = bar->header()->actionButtons();
        QCOMPARE(buttons.size(), 2); // the merchant's cancel and modify
        QList<QPointer<QPushButton>> held(buttons.begin(), buttons.end());
        for (int message = 1; message <= 3; ++message) {
            f.select(ChatType::all, f.team("t1", "A", 10 + message, message));
            slot.setOrder(makeOrder("A", 1));
            f.settle();
        }
        QCOMPARE(bar->header()->actionButtons(), buttons);
        for (const auto &b : held)
            QVERIFY(b && b->isVisibleTo(bar));

        // Another merchant now: the viewer's modify and cancel go.
        OrderDetail changed = makeOrder("A", 1);
        changed.merchantAccid = QStringLiteral("m2");
        changed.playerAccid = QStringLiteral("p2");
        slot.setOrder(changed);
        f.settle();
        QVERIFY(bar->header());
        QVERIFY(bar->header()->actionButtons().isEmpty());
        // And back, from a message that changed nothing of the order's own.
        f.select(ChatType::all, f.team("t1", "A", 20, 4));
        slot.setOrder(makeOrder("A", 1));
        f.settle();
        QCOMPARE(bar->header()->actionButtons().size(), 2);
    }

    void barsGoWithTheSlot()
    {
        SlotFixture f;
        QWidget column;
        QPointer<QWidget> bar;
        {
            OrderChatSlot slot(ChatType::all, f.blocs, f.orderPorts(), SlotFixture::barPorts());
            bar = slot.createStatusBar(&column);
            f.select(ChatType::all, f.team("t1", "A"));
            slot.setOrder(makeOrder("A", 1));
            f.settle();
        }
        QVERIFY(!bar);
        // Later selections reach nothing that is gone.
        f.select(ChatType::all, f.team("t2", "B"));
        QVERIFY(column.findChildren<OrderStatusBar *>().isEmpty());
    }

    // "创建订单" in the composer: the dialog's order goes to the page's holder.
    void composerOrderReachesThePage()
    {
        SlotFixture f;
        ChatDetail detail(ChatType::all, f.blocs);
        detail.resize(800, 600);
        f.select(ChatType::all, f.p2p("x"));
        QVERIFY(detail.inputBar());
        auto *composer = detail.inputBar()->findChild<ChatInputBar *>();
        QVERIFY(composer);
        emit composer->orderCreated(makeOrder("N1", 1));
        f.settle();
        QCOMPARE(detail.orderSlot().heldOrderNo(), QStringLiteral("N1"));
    }
};

PEXO_TEST_MAIN(TestChatOrderSlot)
#include "test_chat_order_slot.moc"
