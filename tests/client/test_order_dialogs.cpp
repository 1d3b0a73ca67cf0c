// The order dialogs: confirmation, create and modify, settlement and arbitration.

#include "test_main.h"
#include "presentation/orders/dialogs/create_order_dialog.h"
#include "presentation/orders/dialogs/order_confirm_dialog.h"
#include "presentation/orders/dialogs/settlement_dialog.h"
#include "order_test_fakes.h"
#include "test_support.h"
#include "utils/bloc.h"
#include "utils/clock.h"

#include <QApplication>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Opens the order dialogs over a shown window, fills in their fields and checks what reaches the
// ports and what the dialog shows afterwards. Create and modify use a fake that records the
// arguments and holds each answer behind a gate, so the submitting state can be checked before the
// answer. The settlement tests build their port on the spot, mostly one that answers at once.
// Amounts are typed in yuan and arrive as whole hundredths, and deadlines are computed from the
// clock, which is faked where the exact text matters.
struct CreateCall {
    QString tid;
    qint64 amount = 0;
    qint64 deposit = 0;
    QString deadline;
    QString remark;
    // Identifies one creation attempt: a retry from the same dialog has to send it unchanged.
    QString key;
};

// An empty field means "not changed, not sent", which differs from a value of zero or an empty
// remark.
struct ModifyCall {
    std::optional<qint64> amount;
    std::optional<qint64> deposit;
    std::optional<QString> deadline;
    std::optional<QString> remark;
};

struct FakeOrderEndpoints {
    QList<CreateCall> creates;
    QList<ModifyCall> modifies;
    QList<Gate<Result<OrderDetail>>> createGates;
    QList<Gate<Result<std::optional<OrderDetail>>>> modifyGates;

    // The lambdas point at this fake, so it has to outlive the dialog; the tests declare it before
    // the dialog for that reason.
    CreateOrderPorts ports()
    {
        CreateOrderPorts p;
        p.create = [this](QString tid, qint64 a, qint64 d, QString deadline, QString remark, QString key) {
            creates << CreateCall{tid, a, d, deadline, remark, key};
            createGates << Gate<Result<OrderDetail>>();
            return waitFor(createGates.last());
        };
        // The order number is not recorded, since each test modifies a single order.
        p.modify = [this](QString, std::optional<qint64> a, std::optional<qint64> d, std::optional<QString> deadline,
                          std::optional<QString> remark) {
            modifies << ModifyCall{a, d, deadline, remark};
            modifyGates << Gate<Result<std::optional<OrderDetail>>>();
            return waitFor(modifyGates.last());
        };
        return p;
    }
};

// The form sends only the side that was typed in, so one of player and merchant stays empty.
struct SettleCall {
    bool arbitration = false;
    qint64 fee = 0;
    std::optional<qint64> player;
    std::optional<qint64> merchant;
};

} // namespace

class TestOrderDialogs : public QObject {
    Q_OBJECT

private:
    QWidget *window = nullptr;

private slots:
    void init()
    {
        window = new QWidget;
        window->resize(900, 700);
        // Showing the window creates the native handle that the full-width test sends its clicks
        // and keys through.
        window->show();
    }
    void cleanup()
    {
        // Also deletes a dialog that is still a child of the window, such as one opened by show().
        delete window;
        window = nullptr;
    }

    void confirmLayout_data()
    {
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("red");
        QTest::addColumn<uint>("color");
        // Without a colour argument the confirm button falls back to this opaque blue, written as
        // ARGB.
        QTest::newRow("plain") << false << false << 0xFF0066FFu;
        QTest::newRow("warning and red") << true << true << 0xFFF44336u;
    }
    void confirmLayout()
    {
        QFETCH(bool, warning);
        QFETCH(bool, red);
        OrderConfirmDialog dlg("取消订单", "确定要取消该订单吗？", "确认取消",
                               warning ? std::optional<QString>("取消后订单将进入仲裁流程") : std::nullopt,
                               red ? std::optional<QColor>(QColor::fromRgba(0xFFF44336)) : std::nullopt, window);
        QCOMPARE(dlg.warningLabel() != nullptr, warning);
        QTEST(uint(dlg.confirmColor().rgba()), "color");
        // Neither variant may be dismissed by other means, so the caller gets an explicit yes or
        // no.
        QVERIFY(!dlg.isDismissible());
        QCOMPARE(dlg.confirmButton()->text(), QStringLiteral("确认取消"));
        QCOMPARE(dlg.cancelButton()->text(), QStringLiteral("取消"));
    }

    void confirmAnswers_data()
    {
        QTest::addColumn<int>("how");   // 0 confirm, 1 cancel, 2 click beside then cancel
        QTest::addColumn<bool>("answer");
        QTest::newRow("confirm") << 0 << true;
        QTest::newRow("cancel") << 1 << false;
        QTest::newRow("beside does not close") << 2 << false;
    }
    void confirmAnswers()
    {
        QFETCH(int, how);
        // Empty until the dialog closes, so "not answered yet" can be told from the answer false.
        std::optional<bool> answer;
        // Starts the awaiting call without blocking the test, which can then press the buttons
        // itself.
        utils::fireAndForget("test", [&]() -> QCoro::Task<> {
            answer = co_await OrderConfirmDialog::show(window, "t", "m", "ok");
        });
        // show() hands back only the answer, so the dialog has to be found among the window's
        // children.
        auto *dlg = window->findChild<OrderConfirmDialog *>();
        QVERIFY(dlg);
        QTRY_VERIFY(dlg->isVisible());
        if (how == 2) {
            // The point near the dialog's corner lies beside the card. Settling afterwards gives a
            // mistaken close time to happen before the check.
            QTest::mouseClick(dlg, Qt::LeftButton, {}, QPoint(3, 3));
            test_support::settle();
            QVERIFY(dlg->isVisible());
            QVERIFY(!answer);
        }
        (how == 0 ? dlg->confirmButton() : dlg->cancelButton())->click();
        QTRY_VERIFY(answer.has_value());
        QTEST(*answer, "answer");
    }

    void createSendsTheForm()
    {
        // With a faked clock the deadline can be compared to the second.
        utils::ScopedFakeClock clock;
        FakeOrderEndpoints api;
        CreateOrderDialog dlg("T9", std::nullopt, api.ports(), window);
        dlg.open();
        QCOMPARE(dlg.hoursField()->text(), QStringLiteral("24"));
        dlg.amountField()->setText("0.5");
        // An emptied hours field falls back to the preset 24, so the deadline is now plus 86400
        // seconds.
        dlg.hoursField()->clear();
        // The remark is trimmed at both ends, but markup inside it is sent as typed.
        dlg.remarkField()->setPlainText("  <b>急</b>  ");
        dlg.submit();
        QCOMPARE(api.creates.size(), 1);
        const CreateCall c = api.creates.first();
        QCOMPARE(c.tid, QStringLiteral("T9"));
        QCOMPARE(c.amount, qint64(50));
        QCOMPARE(c.deposit, qint64(0));
        QCOMPARE(c.remark, QStringLiteral("<b>急</b>"));
        QCOMPARE(c.deadline, clock.clock.now().addSecs(24 * 3600).toString("yyyy-MM-dd HH:mm:ss"));
        // 36 characters is the length of a UUID with hyphens and without braces; it is expected in
        // lower case.
        QCOMPARE(c.key.size(), 36);
        QCOMPARE(c.key, c.key.toLower());
        // While the answer is pending the dialog can be neither sent again nor dismissed. The
        // release then closes it and leaves the new order as its result.
        QVERIFY(dlg.isSubmitting());
        QVERIFY(!dlg.submitButton()->isEnabled());
        QVERIFY(!dlg.isDismissible());
        api.createGates.last().release(Result<OrderDetail>::success(makeOrder("N1", 1)));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.resultOrder()->orderNo, QStringLiteral("N1"));
    }

    // Digits from a Chinese input method: "１２" hours is a 12 h order, not the usual day, and
    // "１２．５" yuan is 12.50, typed into the fields and sent by the button through the window.
    void createReadsFullWidthDigits()
    {
        utils::ScopedFakeClock clock;
        FakeOrderEndpoints api;
        CreateOrderDialog dlg("T9", std::nullopt, api.ports(), window);
        dlg.open();
        QTRY_VERIFY(dlg.isVisible());
        QWindow *win = window->windowHandle();
        const auto typeInto = [&](QWidget *field, const QString &text) {
            // The click goes to the window at the field's mapped position, so focus and keys take
            // the route they take for a user.
            QTest::mouseClick(win, Qt::LeftButton, {}, field->mapTo(window, field->rect().center()));
            QTRY_COMPARE(QApplication::focusWidget(), field);
            // Clears the preset first; otherwise the hours would read "24" with the typed digits
            // added to it.
            QTest::keyClick(win, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(win, Qt::Key_Backspace);
            // Full-width characters have no key code of their own, so each is sent as the text of
            // an unknown key.
            for (const QChar ch : text)
                QTest::sendKeyEvent(QTest::Click, win, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        };
        typeInto(dlg.amountField(), QStringLiteral("１２．５"));
        typeInto(dlg.hoursField(), QStringLiteral("１２"));
        // The field keeps the characters as typed; they are converted only when the form is read,
        // where 12.5 becomes 1250 hundredths and 12 hours becomes 43200 seconds.
        QCOMPARE(dlg.hoursField()->text(), QStringLiteral("１２"));
        QPushButton *submit = dlg.submitButton();
        QTest::mouseClick(win, Qt::LeftButton, {}, submit->mapTo(window, submit->rect().center()));
        QCOMPARE(api.creates.size(), 1);
        QCOMPARE(api.creates.first().amount, qint64(1250));
        QCOMPARE(api.creates.first().deadline, clock.clock.now().addSecs(12 * 3600).toString("yyyy-MM-dd HH:mm:ss"));
        // Ends the pending request while the dialog still exists.
        api.createGates.last().release(Result<OrderDetail>::success(makeOrder("N1", 1)));
    }

    // A retry after a failure carries the same key, so a lost answer cannot make two orders.
    void retryKeepsTheKey()
    {
        FakeOrderEndpoints api;
        CreateOrderDialog dlg("T9", std::nullopt, api.ports(), window);
        dlg.open();
        dlg.amountField()->setText("10");
        dlg.submit();
        api.createGates.last().release(Result<OrderDetail>::failure("网络异常"));
        QCOMPARE(dlg.errorText(), QStringLiteral("网络异常"));
        // A failure makes the form usable again with its contents kept, so the user can just press
        // submit once more.
        QVERIFY(!dlg.isSubmitting());
        QCOMPARE(dlg.amountField()->text(), QStringLiteral("10"));
        dlg.submit();
        QCOMPARE(api.creates.size(), 2);
        QCOMPARE(api.creates[0].key, api.creates[1].key);
        // Sending again removes the old error before the new answer is in.
        QVERIFY(dlg.errorText().isEmpty());
    }

    // The amount is checked before the port is called, so an empty one costs no request.
    void failingCheckSendsNothing()
    {
        FakeOrderEndpoints api;
        CreateOrderDialog dlg("T9", std::nullopt, api.ports(), window);
        dlg.open();
        dlg.submit();
        QCOMPARE(dlg.errorText(), QStringLiteral("请输入订单金额"));
        QVERIFY(api.creates.isEmpty());
    }

    void closedWhileSubmittingDropsTheAnswer()
    {
        FakeOrderEndpoints api;
        // On the heap, because it has to be deleted before its answer arrives.
        auto *dlg = new CreateOrderDialog("T9", std::nullopt, api.ports(), window);
        dlg->open();
        dlg->amountField()->setText("10");
        dlg->submit();
        dlg->done(QDialog::Rejected);
        delete dlg;
        // Resumes the waiting request after the dialog is gone; settle() then runs whatever is
        // left, none of which may touch the deleted dialog.
        api.createGates.last().release(Result<OrderDetail>::success(makeOrder("N1", 1)));
        test_support::settle();
    }

    // Modify mode: initial values, and only what changed is sent.
    void modifySendsTheChanges_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("deposit");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<bool>("sendsAmount");
        QTest::addColumn<bool>("sendsDeposit");
        QTest::addColumn<bool>("sendsRemark");
        // These are the very texts the dialog fills in, so setting them again counts as no change.
        QTest::newRow("untouched") << "100.0" << "20.0" << "原备注" << false << false << false;
        QTest::newRow("amount") << "120" << "20.0" << "原备注" << true << false << false;
        // Letters are read as 0, which differs from the original 20, so a zero deposit is sent.
        QTest::newRow("deposit letters is 0") << "100.0" << "abc" << "原备注" << false << true << false;
        QTest::newRow("remark emptied") << "100.0" << "20.0" << "" << false << false << true;
    }
    void modifySendsTheChanges()
    {
        utils::ScopedFakeClock clock;
        FakeOrderEndpoints api;
        OrderDetail o = makeOrder("A", 1);
        o.remark = "原备注";
        // 90 minutes and 10 seconds remain, shown as 1.5 hours. The odd seconds are lost in the
        // field, so the deadline sent is now plus 5400 seconds.
        o.deadline = clock.clock.now().addSecs(90 * 60 + 10).toString("yyyy-MM-dd HH:mm:ss");
        // Passing an order switches the dialog from creating to modifying.
        CreateOrderDialog dlg("T1", o, api.ports(), window);
        dlg.open();
        QCOMPARE(dlg.amountField()->text(), QStringLiteral("100.0"));
        QCOMPARE(dlg.depositField()->text(), QStringLiteral("20.0"));
        QCOMPARE(dlg.hoursField()->text(), QStringLiteral("1.5"));
        QFETCH(QString, amount);
        QFETCH(QString, deposit);
        QFETCH(QString, remark);
        dlg.amountField()->setText(amount);
        dlg.depositField()->setText(deposit);
        dlg.remarkField()->setPlainText(remark);
        dlg.submit();
        QCOMPARE(api.modifies.size(), 1);
        const ModifyCall m = api.modifies.first();
        QTEST(m.amount.has_value(), "sendsAmount");
        QTEST(m.deposit.has_value(), "sendsDeposit");
        QTEST(m.remark.has_value(), "sendsRemark");
        // The deadline is recomputed from now, so it is always sent.
        QCOMPARE(m.deadline, std::optional<QString>(clock.clock.now().addSecs(90 * 60).toString("yyyy-MM-dd HH:mm:ss")));
        // Success without an order still closes the dialog, but there is no result for the caller
        // to apply.
        api.modifyGates.last().release(Result<std::optional<OrderDetail>>::success(std::nullopt));
        QVERIFY(!dlg.isVisible());
        QVERIFY(!dlg.resultOrder());
    }

    void settlementForm()
    {
        QList<SettleCall> calls;
        Gate<Result<OrderDetail>> gate;
        SettlementPorts ports;
        ports.settle = [&](QString, bool arbitration, qint64 fee, std::optional<qint64> p, std::optional<qint64> m) {
            calls << SettleCall{arbitration, fee, p, m};
            return waitFor(gate);
        };
        int successes = 0;
        SettlementDialog dlg(makeOrder("A", 5), [&] { ++successes; }, ports, window);
        dlg.open();
        QVERIFY(!dlg.isDismissible());
        QCOMPARE(dlg.submitButton()->text(), QStringLiteral("提交结算"));
        // Typed key by key, so the field's input limits apply. The order's 100 plus its deposit of
        // 20 make 120; a fee of 10 and a share of 110 leave 0.00 for the merchant.
        QTest::keyClicks(dlg.feeField(), "10");
        QTest::keyClicks(dlg.shareField(), "110");
        QCOMPARE(dlg.remainingText(), QStringLiteral("商家结算 (自动计算): ¥0.00"));
        // The third decimal is refused, leaving 110.01. With the fee that is 120.01, one hundredth
        // over the total, so submitting gives an error and sends nothing.
        QTest::keyClicks(dlg.shareField(), ".015");
        QCOMPARE(dlg.shareField()->text(), QStringLiteral("110.01"));
        dlg.submit();
        QCOMPARE(dlg.errorText(), QStringLiteral("输入金额过大"));
        QVERIFY(calls.isEmpty());
        dlg.shareField()->setText("110");
        dlg.submit();
        QCOMPARE(calls.size(), 1);
        // Status 5 means an ordinary settlement; the arbitration test uses status 4 and expects
        // the flag set.
        QVERIFY(!calls[0].arbitration);
        QCOMPARE(calls[0].fee, qint64(1000));
        QCOMPARE(calls[0].player, std::optional<qint64>(11000));
        QVERIFY(!calls[0].merchant);
        // Cancelling is blocked while the settlement is on its way.
        QVERIFY(!dlg.cancelButton()->isEnabled());
        gate.release(Result<OrderDetail>::success(makeOrder("A", 6)));
        QCOMPARE(successes, 1);
        QCOMPARE(dlg.resultOrder()->status, 6);
    }

    // The card grows downwards: the fee's field stays where the pointer is while the remaining
    // line and then an error appear below it.
    void settlementKeepsItsPlaceWhileGrowing()
    {
        SettlementPorts ports;
        ports.settle = [](QString, bool, qint64, std::optional<qint64>, std::optional<qint64>)
            -> QCoro::Task<Result<OrderDetail>> { co_return Result<OrderDetail>::failure("拒绝"); };
        SettlementDialog dlg(makeOrder("A", 5), {}, ports, window);
        dlg.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const auto fieldTop = [&] { return dlg.feeField()->mapTo(&dlg, QPoint(0, 0)).y(); };
        // Both are measured before any input, as the baseline for the growth check.
        const int top = fieldTop();
        const int height = dlg.card()->height();
        QTest::keyClicks(dlg.feeField(), "10");
        // 10 plus 200 exceeds the total of 120, so the remaining line is followed by an error and
        // the port is not called.
        QTest::keyClicks(dlg.shareField(), "200");
        dlg.submit();
        QCOMPARE(dlg.errorText(), QStringLiteral("输入金额过大"));
        QCoreApplication::processEvents();
        // Applies pending layout changes now, so that the height and position read next are
        // current.
        dlg.layout()->activate();
        QVERIFY(dlg.card()->height() > height);
        QCOMPARE(fieldTop(), top);
    }

    void settlementChecks_data()
    {
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("error");
        QTest::newRow("both empty") << "" << "" << "请填写平台手续费";
        QTest::newRow("share empty") << "1" << "" << "请填写打手结算金额";
        // As doubles, 0.1 + 0.2 is slightly more than 0.3 and would be rejected as too much; in
        // hundredths, 10 + 20 equals 30 and the form is sent.
        QTest::newRow("tenths balance") << "0.1" << "0.2" << "";
    }
    void settlementChecks()
    {
        QFETCH(QString, fee);
        QFETCH(QString, share);
        int sent = 0;
        SettlementPorts ports;
        ports.settle = [&](QString, bool, qint64, std::optional<qint64>, std::optional<qint64>)
            -> QCoro::Task<Result<OrderDetail>> {
            ++sent;
            // Refusing keeps the dialog open, so its error text proves that the answer came back.
            co_return Result<OrderDetail>::failure("拒绝");
        };
        OrderDetail o = makeOrder("A", 5);
        o.amount = 0.3;
        o.deposit = 0;
        SettlementDialog dlg(o, {}, ports, window);
        dlg.open();
        dlg.feeField()->setText(fee);
        dlg.shareField()->setText(share);
        dlg.submit();
        QFETCH(QString, error);
        if (error.isEmpty()) {
            QCOMPARE(sent, 1);
            QTRY_COMPARE(dlg.errorText(), QStringLiteral("拒绝"));
        } else {
            QCOMPARE(sent, 0);
            QCOMPARE(dlg.errorText(), error);
        }
    }

    void arbitrationByMerchant()
    {
        QList<SettleCall> calls;
        SettlementPorts ports;
        ports.settle = [&](QString, bool arbitration, qint64 fee, std::optional<qint64> p, std::optional<qint64> m)
            -> QCoro::Task<Result<OrderDetail>> {
            calls << SettleCall{arbitration, fee, p, m};
            co_return Result<OrderDetail>::success(makeOrder("A", 6));
        };
        SettlementDialog dlg(makeOrder("A", 4), {}, ports, window);
        dlg.open();
        QCOMPARE(dlg.submitButton()->text(), QStringLiteral("提交裁决"));
        dlg.shareField()->setText("50");
        // Switching the side clears the typed share, since a player's 50 must not be taken for the
        // merchant's; the remaining line is empty until a new amount is entered.
        dlg.setByPlayerAmount(false);
        QVERIFY(dlg.shareField()->text().isEmpty());
        QCOMPARE(dlg.shareLabel(), QStringLiteral("商家结算金额"));
        QVERIFY(dlg.remainingText().isEmpty());
        // A fee of zero is a valid entry, unlike an empty field. With 120 for the merchant the
        // player is left with 0.00.
        dlg.feeField()->setText("0");
        dlg.shareField()->setText("120");
        QCOMPARE(dlg.remainingText(), QStringLiteral("打手金额 (自动计算): ¥0.00"));
        dlg.submit();
        QTRY_COMPARE(calls.size(), 1);
        QVERIFY(calls[0].arbitration);
        // Now the merchant's side is sent, as 12000 hundredths, and the player's stays empty.
        QVERIFY(!calls[0].player);
        QCOMPARE(calls[0].merchant, std::optional<qint64>(12000));
    }

    // Status 3 can be neither settled nor arbitrated, so the dialog shows an error with a close
    // button, and closing it gives no result.
    void settlementWrongStatus()
    {
        SettlementPorts ports;
        ports.settle = [](QString, bool, qint64, std::optional<qint64>, std::optional<qint64>)
            -> QCoro::Task<Result<OrderDetail>> { co_return Result<OrderDetail>::failure("x"); };
        SettlementDialog dlg(makeOrder("A", 3), {}, ports, window);
        dlg.open();
        QVERIFY(dlg.isStatusError());
        QVERIFY(dlg.hasCloseButton());
        dlg.closeStatusButton()->click();
        QVERIFY(!dlg.isVisible());
        QVERIFY(!dlg.resultOrder());
    }
};

PEXO_TEST_MAIN(TestOrderDialogs)
#include "test_order_dialogs.moc"
