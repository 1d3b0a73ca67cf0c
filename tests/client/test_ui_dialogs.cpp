/*
 * Drives dialogs, loading dots and the loading wrapper with real widgets and simulated clicks and
 * keys, then checks visibility, texts, notices and results. The actions behind the dialogs are
 * coroutines supplied by each case: some end or throw at once, others wait on a Gate until the
 * case opens it. settle() runs the queued steps before anything is read, and a shared Await
 * carries a coroutine's result back. Cases that depend on time create a fake clock before their
 * widgets.
 */
#include "test_main.h"
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "ui/base_dialog.h"
#include "presentation/home/change_password_dialog.h"
#include "presentation/home/logout_dialog.h"
#include "ui/login_input.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "utils/bloc.h"
#include "ui/loading.h"

using test_support::settle;

namespace {
template <class T>
T *find(QWidget *root, const char *name)
{
    auto *w = root->findChild<T *>(name);
    // Ends the test program with the missing name, so callers use the result without a null check.
    if (!w)
        qFatal("missing widget %s", name);
    return w;
}

QDialog *topLoader(QWidget *window)
{
    // A loader that was closed can still be a child of the window, so only a visible one counts.
    // Null means that no loader is showing.
    for (auto *d : window->findChildren<QDialog *>("loadingDialog"))
        if (d->isVisible())
            return d;
    return nullptr;
}

// Completes when resumed by hand, so a test controls when an action ends.
// The awaiter may be copied by the task's await_transform, so the state is shared.
struct Gate {
    struct State {
        std::coroutine_handle<> waiter;
        bool opened = false;
    };
    std::shared_ptr<State> s = std::make_shared<State>();
    bool await_ready() const { return s->opened; }
    // Room for one waiter: a second coroutine suspending here would replace the first handle,
    // which would then not be resumed.
    void await_suspend(std::coroutine_handle<> h) { s->waiter = h; }
    void await_resume() {}
    void open()
    {
        // Set before resuming, so that code run by the resume passes the gate without suspending
        // again. The handle is taken out first, so a second open() cannot resume a coroutine that
        // has moved on.
        s->opened = true;
        if (auto h = std::exchange(s->waiter, {}))
            h.resume();
    }
};

template <class T>
struct Await {
    // Empty until the task delivers. When T is itself an optional, the outer level says that the
    // task ended and the inner one whether it produced a value.
    std::optional<T> value;
    bool done = false;
};

template <class T>
void start(QCoro::Task<T> task, std::shared_ptr<Await<T>> out)
{
    // The task and the result are passed as parameters because the coroutine keeps its parameters
    // in its own frame. Captures would live in the lambda object, which is gone once this
    // statement ends, while the coroutine may still be suspended.
    [](QCoro::Task<T> t, std::shared_ptr<Await<T>> o) -> QCoro::Task<> {
        o->value = co_await t;
        o->done = true;
    }(std::move(task), out);
}
} // namespace

class TestUiDialogs : public QObject {
    Q_OBJECT
private slots:
    void widthIsClamped_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("card");
        QTest::newRow("360") << 360 << 360;
        QTest::newRow("600") << 600 << 600;
        // Above the limit, so the card stays at 600; the row before shows that 600 itself is
        // allowed.
        QTest::newRow("800") << 800 << 600;
    }
    void widthIsClamped()
    {
        QFETCH(int, requested);
        QFETCH(int, card);
        BaseDialog d({std::nullopt, requested, false, {}}, nullptr);
        QCOMPARE(d.cardWidth(), card);
        QCOMPARE(d.card()->width(), card);
    }

    void headerParts()
    {
        // Without a title there is neither a divider nor a title label, yet the close button can
        // stand alone.
        BaseDialog closeOnly({std::nullopt, 280, true, {}}, nullptr);
        QVERIFY(closeOnly.hasCloseButton());
        QVERIFY(!closeOnly.hasDivider());
        QVERIFY(!closeOnly.findChild<QLabel *>("dialogTitle"));
        BaseDialog titled({QStringLiteral("修改密码"), 400, false, {}}, nullptr);
        QVERIFY(titled.hasDivider());
        QVERIFY(!titled.hasCloseButton());
        // Plain text keeps markup in a title from being interpreted.
        QCOMPARE(find<QLabel>(&titled, "dialogTitle")->textFormat(), Qt::PlainText);
    }

    void dismissibleOnlyWhenAllowed()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        BaseDialog d({QStringLiteral("t"), 360, true, {}}, &window);
        d.setDismissible(false);
        d.open();
        // The dialog covers the whole window, so this point near the corner hits the layer around
        // the card.
        QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(d.isVisible());
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
        // The close glyph closes at any time.
        QTest::mouseClick(find<QWidget>(&d, "dialogClose"), Qt::LeftButton);
        QVERIFY(!d.isVisible());
    }

    // The layer is drawn in the window, dimming it, whether or not a compositor runs.
    void backdropShowsTheWindow()
    {
        QWidget window;
        window.resize(800, 600);
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, QColor(240, 40, 40));
        window.setPalette(pal);
        window.show();
        BaseDialog d({QStringLiteral("t"), 360, true, {}}, &window);
        d.open();
        // A child widget, not a window of its own, which is why grabbing the parent below includes
        // the layer.
        QVERIFY(!d.isWindow());
        QCOMPARE(d.geometry(), window.rect());
        // The corner is clear of the card. The window's own red is 240 and its green 40: an
        // undimmed layer fails the upper limits, and an opaque black one fails the lower limit on
        // red. Half black would give about 120 and 20.
        const QColor corner = window.grab().toImage().pixelColor(5, 5);
        // Dimmed, and still the window's red.
        QVERIFY2(corner.red() > 40 && corner.red() < 200 && corner.green() < 30, qPrintable(corner.name()));
    }

    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        QTest::newRow("confirm") << "confirmOk" << true;
        QTest::newRow("cancel") << "confirmCancel" << false;
        // Dismissing the question counts as a refusal, the same answer as the cancel button.
        QTest::newRow("tap outside") << "outside" << false;
    }
    void confirmAnswers()
    {
        QFETCH(QString, action);
        QFETCH(bool, answer);
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto result = std::make_shared<Await<bool>>();
        QWidget *context = &window;
        // The coroutine stays suspended in showConfirm() until a click answers it. The result is
        // shared with it and is ready only after the second settle().
        utils::fireAndForget("test", [context, result]() -> QCoro::Task<> {
            const bool answer = co_await BaseDialog::showConfirm(context, QStringLiteral("确定删除？"), QStringLiteral("删除"));
            result->value = answer;
            result->done = true;
        });
        settle();
        auto *dlg = window.findChild<BaseDialog *>("confirmDialog");
        QVERIFY(dlg);
        QCOMPARE(find<QPushButton>(dlg, "confirmOk")->text(), QStringLiteral("确定"));
        if (action == "outside")
            QTest::mouseClick(dlg, Qt::LeftButton, {}, QPoint(3, 3));
        else
            QTest::mouseClick(find<QPushButton>(dlg, action.toUtf8().constData()), Qt::LeftButton);
        settle();
        QVERIFY(result->done);
        QCOMPARE(*result->value, answer);
    }

    void dotOpacity_data()
    {
        QTest::addColumn<int>("dot");
        QTest::addColumn<qreal>("t");
        QTest::addColumn<qreal>("opacity");
        QTest::newRow("dot0 start") << 0 << 0.0 << 0.3;
        QTest::newRow("dot0 peak") << 0 << 0.25 << 1.0;
        // Halfway down the fall from the peak at 0.25 to the rest at 0.5: the middle of 1.0 and
        // 0.3 is 0.65.
        QTest::newRow("dot0 falling") << 0 << 0.375 << 0.65;
        QTest::newRow("dot0 rest") << 0 << 0.5 << 0.3;
        QTest::newRow("dot1 before") << 1 << 0.1 << 0.3;
        // Each dot runs the same pulse 0.2 later than the one before it, so the peaks lie at 0.25,
        // 0.45 and 0.65.
        QTest::newRow("dot1 peak") << 1 << 0.45 << 1.0;
        QTest::newRow("dot2 peak") << 2 << 0.65 << 1.0;
        // The last dot's pulse is shifted by 0.4, so it comes to rest at 0.5 + 0.4 = 0.9.
        QTest::newRow("dot2 end") << 2 << 0.9 << 0.3;
        QTest::newRow("all rest") << 1 << 0.95 << 0.3;
    }
    void dotOpacity()
    {
        QFETCH(int, dot);
        QFETCH(qreal, t);
        QFETCH(qreal, opacity);
        QVERIFY(qAbs(DotLoading::dotOpacity(dot, t) - opacity) < 1e-9);
    }

    // Dots behind a page that is not shown (a list's, once its rows came) schedule nothing.
    void dotsTickOnlyWhileShown()
    {
        utils::ScopedFakeClock clock;
        QStackedWidget stack;
        auto *dots = new DotLoading(6, 4, Qt::gray);
        auto *rows = new QWidget;
        stack.addWidget(dots);
        stack.addWidget(rows);
        // The dots are the stack's current page, but the stack has not been shown, so being
        // current is not enough to tick.
        QVERIFY(!dots->ticking());
        stack.show();
        QVERIFY(dots->ticking());
        // Several periods pass, so the dots must schedule their next tick again each time.
        clock.clock.advance(5 * DotLoading::kTickMs);
        QVERIFY(dots->ticking());
        stack.setCurrentWidget(rows);
        QVERIFY(!dots->ticking());
        // Looks at the clock itself: a timer left behind would still wake the loop even if the
        // dots called themselves stopped.
        QCOMPARE(clock.clock.pendingTimers(), 0);
        stack.setCurrentWidget(dots);
        QVERIFY(dots->ticking());
    }

    // Dots shown but out of their parent's view (a row a list keeps aside) stop at their next
    // tick, and their next paint, once in view again, starts them.
    void dotsOutOfViewStopUntilPainted()
    {
        utils::ScopedFakeClock clock;
        QWidget view;
        view.resize(200, 100);
        auto *dots = new DotLoading(6, 4, Qt::gray, &view);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(dots->ticking());
        // Puts the right edge 10 pixels left of the view. The dots are not hidden by this, so no
        // hide event tells them to stop; they find out at their next tick.
        dots->move(-dots->width() - 10, 0);
        clock.clock.advance(DotLoading::kTickMs);
        QVERIFY(!dots->ticking());
        QCOMPARE(clock.clock.pendingTimers(), 0);
        dots->move(10, 10);
        // Paints at once instead of queueing an update, so the dots are ticking again by the next
        // check.
        view.repaint();
        QVERIFY(dots->ticking());
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("reported failure loses its prefix") << 0 << "余额不足";
        // An AppException gives its message as it was made, so one that begins with these words
        // keeps them.
        QTest::newRow("message itself starting with the prefix") << 1 << "Exception: x";
        // Another exception type keeps the same words too, since here they belong to its own text.
        QTest::newRow("other error keeps its whole text") << 2 << "Exception: boom";
    }
    void errorTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        std::exception_ptr e;
        if (kind == 0)
            e = std::make_exception_ptr(AppException(QStringLiteral("余额不足")));
        else if (kind == 1)
            e = std::make_exception_ptr(AppException(QStringLiteral("Exception: x")));
        else
            e = std::make_exception_ptr(std::runtime_error("Exception: boom"));
        QCOMPARE(utils::errorNoticeText(e), text);
    }

    void runWithLoadingShowsErrorAndYieldsNone()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        NoticeRecorder notices;
        auto result = std::make_shared<Await<std::optional<int>>>();
        start(utils::runWithLoading(&window, []() -> QCoro::Task<int> {
                  // The co_return after the throw is not reached, but it makes this lambda a
                  // coroutine. The exception is then stored in the task and appears where the task
                  // is awaited, instead of escaping from the call.
                  throw AppException(QStringLiteral("操作太频繁"));
                  co_return 1;
              }),
              result);
        settle();
        QVERIFY(result->done);
        // The outer optional is filled because the wrapper ended normally; the inner one is empty
        // because the action failed.
        QVERIFY(!result->value->has_value());
        QCOMPARE(notices.texts, QStringList{"操作太频繁"});
        QCOMPARE(notices.kinds.first(), utils::NoticeKind::failure);
        QCOMPARE(notices.durations.first(), 4000);
    }

    void runWithLoadingClosesOnlyItsOwnLoader()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        Gate gate;
        QPointer<BaseDialog> other;
        auto result = std::make_shared<Await<std::optional<int>>>();
        start(utils::runWithLoading(
                  &window,
                  [&]() -> QCoro::Task<int> {
                      co_await gate;
                      co_return 42;
                  },
                  true),
              result);
        settle();
        // The action is held at the gate, so its loader must be showing now.
        QDialog *loader = topLoader(&window);
        QVERIFY(loader);
        // Another dialog opens above the loader while the action runs.
        other = new BaseDialog({QStringLiteral("other"), 360, true, {}}, &window);
        other->open();
        // Ends the action while the other dialog lies on top. A wrapper that closed the topmost
        // dialog would take away the wrong one and leave its loader standing.
        gate.open();
        settle();
        QVERIFY(result->done);
        QCOMPARE(result->value->value(), 42);
        QVERIFY(!topLoader(&window));
        QVERIFY(other && other->isVisible());
        delete other;
    }

    void changePasswordChecksAndCountdown()
    {
        // Declared before the window so that the dialog's countdown runs on it and is destroyed
        // first.
        utils::ScopedFakeClock clock;
        QWidget window;
        window.resize(1080, 720);
        window.show();
        QStringList calls;
        // Read by the send action at each call, so one dialog can go through a failed send and
        // then a good one.
        bool failSend = false;
        ChangePasswordDialog::Actions actions;
        actions.phone = QStringLiteral("13800000000");
        actions.sendSmsCode = [&](QString phone) -> QCoro::Task<> {
            calls << "send(" + phone + ")";
            if (failSend)
                throw AppException(QStringLiteral("发送太频繁"));
            co_return;
        };
        actions.resetPassword = [&](QString phone, QString code, QString pw) -> QCoro::Task<> {
            calls << "reset(" + phone + "," + code + "," + pw + ")";
            co_return;
        };
        auto *dlg = new ChangePasswordDialog(actions, &window);
        dlg->open();
        NoticeRecorder notices;

        failSend = true;
        QTest::mouseClick(dlg->sendButton(), Qt::LeftButton);
        settle();
        // The user gets a fixed text for a failed send, not the exception's message. No countdown
        // starts and the button stays enabled, so another try is possible at once.
        QCOMPARE(notices.texts, QStringList{"发送验证码失败"});
        QCOMPARE(dlg->countdown(), 0);
        QVERIFY(dlg->sendButton()->isEnabled());

        failSend = false;
        QTest::mouseClick(dlg->sendButton(), Qt::LeftButton);
        settle();
        // The countdown stands at 60 as soon as the send succeeds. One second later the button
        // shows 59, and the 59000 ms after that bring it to 0.
        QCOMPARE(dlg->countdown(), 60);
        clock.clock.advance(1000);
        settle();
        QCOMPARE(dlg->sendButton()->text(), QStringLiteral("59秒"));
        QVERIFY(!dlg->sendButton()->isEnabled());
        clock.clock.advance(59000);
        settle();
        // At zero the button gets its first text back.
        QCOMPARE(dlg->countdown(), 0);
        QCOMPARE(dlg->sendButton()->text(), QStringLiteral("发送验证码"));
        // A finished countdown must not leave its ticks behind; at most one timer may be pending.
        QCOMPARE(clock.clock.pendingTimers() <= 1, true);

        // Checks in order; the first failing one stops the submission.
        auto *code = find<LoginInput>(dlg, "codeInput");
        auto *pw = find<LoginInput>(dlg, "passwordInput");
        auto *confirm = find<LoginInput>(dlg, "confirmInput");
        // All three inputs are empty, so every check would fail; the notice shows that the code's
        // length is looked at first.
        QTest::mouseClick(dlg->submitButton(), Qt::LeftButton);
        settle();
        QCOMPARE(notices.texts.last(), QStringLiteral("验证码应该为6位"));
        // The surrounding spaces do not count: the code passes as six characters and reaches the
        // reset action as 123456.
        QTest::keyClicks(code->field(), " 123456 ");
        QTest::keyClicks(pw->field(), "12345");
        // Both passwords are equal but have five characters, so the length check is the one that
        // stops this submission.
        QTest::keyClicks(confirm->field(), "12345");
        QTest::mouseClick(dlg->submitButton(), Qt::LeftButton);
        settle();
        QCOMPARE(notices.texts.last(), QStringLiteral("密码至少6位"));
        // The password now has six characters and the confirmation still five, which leaves the
        // mismatch as the first failure.
        QTest::keyClicks(pw->field(), "6");
        QTest::mouseClick(dlg->submitButton(), Qt::LeftButton);
        settle();
        QCOMPARE(notices.texts.last(), QStringLiteral("两次密码输入不一致"));
        QTest::keyClicks(confirm->field(), "6");
        // A successful reset may delete the dialog, so the later checks go through a guarded
        // pointer. It accepts a deleted or a hidden dialog, and deleting a null pointer does
        // nothing.
        QPointer<ChangePasswordDialog> guard(dlg);
        QTest::mouseClick(dlg->submitButton(), Qt::LeftButton);
        settle();
        // The last call is the reset with the phone, the trimmed code and the new password, in
        // that order.
        QCOMPARE(calls.last(), QStringLiteral("reset(13800000000,123456,123456)"));
        QCOMPARE(notices.texts.last(), QStringLiteral("密码修改成功"));
        QVERIFY(!guard || !guard->isVisible());
        delete guard;
    }

    void changePasswordWithoutPhoneSendsNothing()
    {
        QWidget window;
        window.show();
        int sends = 0;
        // The phone is empty and the reset action is left unset, because this case does not
        // submit.
        ChangePasswordDialog dlg({QString(), [&](QString) -> QCoro::Task<> {
                                      ++sends;
                                      co_return;
                                  },
                                  {}},
                                 &window);
        dlg.open();
        QTest::mouseClick(dlg.sendButton(), Qt::LeftButton);
        settle();
        // The click had its chance to run in settle(), so a count of 0 means the action was held
        // back for want of a phone number.
        QCOMPARE(sends, 0);
        QCOMPARE(find<QLabel>(&dlg, "phoneText")->text(), QString());
    }

    void logoutDialog()
    {
        QWidget window;
        window.show();
        Gate gate;
        // The action waits at the gate, which holds the dialog in its loading state long enough to
        // be looked at.
        QPointer<LogoutDialog> dlg = new LogoutDialog(
            [&]() -> QCoro::Task<> {
                co_await gate;
            },
            &window);
        dlg->open();
        QTest::mouseClick(dlg->logoutButton(), Qt::LeftButton);
        settle();
        QVERIFY(dlg->isLoading());
        // Disabled while the action runs, so a second click cannot start another logout.
        QVERIFY(!dlg->logoutButton()->isEnabled());
        gate.open();
        settle();
        // The dialog closes itself once the action has ended; the case does not close it.
        QVERIFY(!dlg->isVisible());
        delete dlg;
    }
};

PEXO_TEST_MAIN(TestUiDialogs)
#include "test_ui_dialogs.moc"
