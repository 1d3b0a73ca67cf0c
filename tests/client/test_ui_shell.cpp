/*
 * Tests the shell window's caption buttons, hiding and page switching, then the role, locked and
 * sign-in pages under simulated input. Most slots use fakes that answer at once, while the last
 * one runs the login page on a real LoginBloc. There a click travels from the form through
 * BlocPort as an event to the bloc, which calls FakeAuthActions. The new state comes back through
 * stateChanged, and the test checks the recorded calls, the notices and the button texts. Work is
 * asynchronous, so settle() has to come between an action and the check of its result.
 */
#include "test_main.h"
#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "presentation/auth/account_state_pages.h"
#include "presentation/auth/bloc/login_bloc.h"
#include "presentation/auth/login_page.h"
#include "presentation/auth/sign_in_forms.h"
#include "presentation/pexo_app.h"
#include "service/auth/auth_actions.h"
#include "test_support.h"
#include "ui_fakes.h"

using test_support::settle;

namespace {
// Sends the enter or leave event directly, so no real pointer has to move. sendEvent delivers
// before it returns and does not take the event over, which is why it can live on the stack.
void hover(QWidget *w, bool in)
{
    if (in) {
        // The three positions are the same point, given relative to the widget, its window and the
        // screen.
        QEnterEvent e(QPointF(5, 5), w->mapTo(w->window(), QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
}

// Fills in just the login, banned and locked pages, so a test using it should ask for no others.
// The login port is not kept for the test to reach.
PexoApp::Pages simplePages()
{
    PexoApp::Pages p;
    p.login = [](PexoApp &) { return new LoginPage(std::make_unique<FakeSignInPort>()); };
    p.banned = [](PexoApp &) { return new BannedPage; };
    p.locked = [](PexoApp &) { return new LockedPage([]() -> QCoro::Task<> { co_return; }); };
    return p;
}

// The forms' view of a real LoginBloc.
class BlocPort : public SignInPort {
public:
    explicit BlocPort(std::shared_ptr<AuthActions> auth) : bloc(std::move(auth))
    {
        // The new state is not passed along: the signal merely says that something changed, and
        // the listener reads state() for the values. The callback holds this, so the subscription
        // must not outlive the port.
        sub = bloc.stream().listen([this](const LoginState &) { emit stateChanged(); });
    }
    ~BlocPort() override { bloc.close(); }
    // Leaving out a default label lets a compiler that checks enum switches point at a value added
    // later. Until it is handled here, such a value would come out as forgotPassword.
    static SignInScreen view(LoginScreen s)
    {
        switch (s) {
        case LoginScreen::passwordLogin:
            return SignInScreen::passwordLogin;
        case LoginScreen::smsLogin:
            return SignInScreen::smsLogin;
        case LoginScreen::register_:
            return SignInScreen::registerAccount;
        case LoginScreen::forgotPassword:
            break;
        }
        return SignInScreen::forgotPassword;
    }
    // The inverse of view(), and the two must be changed together: registerAccount becomes
    // register_ here and view() turns it back into registerAccount.
    static LoginScreen model(SignInScreen s)
    {
        switch (s) {
        case SignInScreen::passwordLogin:
            return LoginScreen::passwordLogin;
        case SignInScreen::smsLogin:
            return LoginScreen::smsLogin;
        case SignInScreen::registerAccount:
            return LoginScreen::register_;
        case SignInScreen::forgotPassword:
            break;
        }
        return LoginScreen::forgotPassword;
    }
    SignInViewState state() const override
    {
        const auto &s = bloc.state();
        // Filled by position, so the order has to match the fields of SignInViewState. Two
        // neighbours of the same type could be swapped without a compile error.
        return {view(s.screen), s.isLoading,     s.error,           s.success,
                s.smsCountdown, s.checked,       s.obscurePassword, s.obscureConfirm};
    }
    // This and the following methods just queue an event and return nothing. The outcome,
    // including an error, is seen later through stateChanged and state().
    void switchScreen(SignInScreen s) override { bloc.add(SwitchScreen{model(s)}); }
    void userAgreed(bool c) override { bloc.add(UserAgreed{c}); }
    void sendSmsCode(const QString &p) override { bloc.add(SendSmsCode{p}); }
    void loginWithSms(const QString &p, const QString &c) override { bloc.add(LoginWithSms{p, c}); }
    void loginWithPassword(const QString &p, const QString &pw) override { bloc.add(LoginWithPassword{p, pw}); }
    void registerAccount(const QString &p, const QString &c, const QString &pw) override
    {
        bloc.add(Register{p, c, pw});
    }
    void resetPassword(const QString &p, const QString &c, const QString &pw) override
    {
        bloc.add(ResetPassword{p, c, pw});
    }
    void toggleObscure(int f) override { bloc.add(ToggleObscure{f}); }

    // Must stay ahead of sub: members are destroyed in reverse order, so the subscription goes
    // before the bloc it listens to.
    LoginBloc bloc;
    utils::Subscription sub;
};

// Stands in for the server calls. Each method notes its arguments before it can fail, so calls
// also lists the attempts that ended in an exception.
class FakeAuthActions : public AuthActions {
public:
    QStringList calls;
    // Being set is what makes a call fail, not the text: an empty QString still throws. reset()
    // makes calls succeed again.
    std::optional<QString> failWith;
    QCoro::Task<> login(QString phone, QString code) override
    {
        calls << "login(" + phone + "," + code + ")";
        co_await fail();
    }
    QCoro::Task<> loginWithPassword(QString phone, QString password) override
    {
        calls << "loginWithPassword(" + phone + "," + password + ")";
        co_await fail();
    }
    QCoro::Task<> registerUser(QString phone, QString code, QString password) override
    {
        calls << "register(" + phone + "," + code + "," + password + ")";
        co_await fail();
    }
    QCoro::Task<> resetPassword(QString phone, QString code, QString pw) override
    {
        calls << "reset(" + phone + "," + code + "," + pw + ")";
        co_await fail();
    }
    QCoro::Task<> sendSmsCode(QString phone, bool check) override
    {
        // The bool is formatted as a number, so a true check reads as 1 in the recorded call.
        calls << QStringLiteral("sendSmsCode(%1,%2)").arg(phone).arg(check);
        co_await fail();
    }

private:
    // The exception is stored in the task and comes out at the co_await in the calling method,
    // which passes it on to its own caller in the same way.
    QCoro::Task<> fail()
    {
        if (failWith)
            throw AppException(*failWith);
        // This also makes the function a coroutine, as there is no other co_ keyword in it.
        co_return;
    }
};
} // namespace

class TestUiShell : public QObject {
    Q_OBJECT
private slots:
    void captionButtons()
    {
        PexoApp app(simplePages());
        app.show();
        settle();
        QCOMPARE(app.size(), QSize(1080, 720));
        // The opening size is also the smallest one, so the window can grow but not shrink.
        QCOMPARE(app.minimumSize(), QSize(1080, 720));
        auto *buttons = app.captionButtons();
        QCOMPARE(buttons->closeButton()->size(), QSize(46, 32));
        QCOMPARE(buttons->maximizeButton()->kind(), CaptionButton::Kind::maximize);

        auto *close = buttons->closeButton();
        QCOMPARE(close->background(), QColor(Qt::transparent));
        hover(close, true);
        // The colours are written as alpha, red, green, blue. Close gets an opaque red and a white
        // glyph, whereas minimise below gets black at alpha 0x20, 32 of 255, and keeps its dark
        // glyph.
        QCOMPARE(close->background(), QColor::fromRgba(0xFFE81123));
        QCOMPARE(close->glyphColor(), QColor(Qt::white));
        hover(close, false);
        QCOMPARE(close->glyphColor(), QColor::fromRgba(0xFF1D2129));
        auto *min = buttons->minimizeButton();
        hover(min, true);
        QCOMPARE(min->background(), QColor::fromRgba(0x20000000));
        QCOMPARE(min->glyphColor(), QColor::fromRgba(0xFF1D2129));

        // Maximise swaps the middle glyph to restore, and back.
        app.showMaximized();
        settle();
        QCOMPARE(buttons->maximizeButton()->kind(), CaptionButton::Kind::restore);
        app.showNormal();
        settle();
        QCOMPARE(buttons->maximizeButton()->kind(), CaptionButton::Kind::maximize);
    }

    void closeHidesTheWindow()
    {
        PexoApp app(simplePages());
        app.show();
        QTest::mouseClick(app.captionButtons()->closeButton(), Qt::LeftButton);
        // Closing hides the window and leaves the object alive, so show() on the same app brings
        // it back.
        QVERIFY(!app.isVisible());
        app.show();
        QVERIFY(app.isVisible());
    }

    void pagesFollowTheDecision()
    {
        PexoApp app(simplePages());
        app.show();
        app.showPage(AppPage::login);
        // A QPointer turns null when its widget is destroyed, which is how the check below sees
        // that the old page is gone.
        QPointer<QWidget> login = app.page();
        QCOMPARE(login->objectName(), QStringLiteral("loginPage"));
        app.showPage(AppPage::login);
        QCOMPARE(app.page(), login.data()); // the same page stays
        app.showPage(AppPage::banned);
        // Deferred deletions are delivered by hand here, since the test has not returned to an
        // event loop that would carry them out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!login);
        QCOMPARE(app.page()->objectName(), QStringLiteral("bannedPage"));
        QCOMPARE(app.blocs().createdCount(), 0);
        // Pages stay under the caption strip.
        QCOMPARE(app.page()->geometry(), app.rect());
    }

    void roleSelection()
    {
        QWidget window;
        window.show();
        QList<int> sent;
        bool fail = true;
        auto *page = new RoleSelectionPage(
            [&](int role) -> QCoro::Task<> {
                // Noted before the throw, so the failed attempt counts as sent too. fail is
                // captured by reference, which lets the test switch the same handler to success
                // later.
                sent << role;
                if (fail)
                    throw AppException(QStringLiteral("角色已设置"));
                co_return;
            },
            &window);
        page->resize(1080, 720);
        page->show();
        QCOMPARE(page->selectedRole(), RoleSelectionPage::kPlayer);
        NoticeRecorder notices;
        QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
        settle();
        QCOMPARE(sent, QList<int>{RoleSelectionPage::kPlayer});
        // The notice is the page's own prefix followed by the exception's text, which starts with
        // "Exception: ".
        QCOMPARE(notices.texts, QStringList{"角色选择失败: Exception: 角色已设置"});
        // After a failure the page must be usable again, or the user could not retry.
        QVERIFY(page->confirmButton()->isEnabled());
        QVERIFY(!page->isBusy());

        fail = false;
        QTest::mouseClick(page->findChild<QWidget *>("merchantCard"), Qt::LeftButton);
        QCOMPARE(page->selectedRole(), RoleSelectionPage::kMerchant);
        QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
        settle();
        QCOMPARE(sent.last(), RoleSelectionPage::kMerchant);
        // Still the one notice from the failed attempt: success raises none.
        QCOMPARE(notices.texts.size(), 1);
    }

    void lockedPageSignsOut()
    {
        int logouts = 0;
        LockedPage page([&]() -> QCoro::Task<> {
            ++logouts;
            co_return;
        });
        page.show();
        auto *exit = page.findChild<QPushButton *>("lockedLogout");
        QCOMPARE(exit->text(), QStringLiteral("退出"));
        QTest::mouseClick(exit, Qt::LeftButton);
        settle();
        QCOMPARE(logouts, 1);
        // The button is usable again once the handler has finished, even though this handler does
        // not close the page.
        QVERIFY(exit->isEnabled());
    }

    // The forms against the real sign-in state holder.
    void realStateHolderFlow()
    {
        // Installed before the bloc exists, so that the countdown at the end follows this clock
        // and not real time.
        utils::ScopedFakeClock clock;
        auto auth = std::make_shared<FakeAuthActions>();
        // The page takes ownership on the next line, and the raw pointer is kept to read the
        // state. auth is shared, so the test can change failWith while the bloc is using it.
        auto *port = new BlocPort(auth);
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.resize(1080, 720);
        page.show();
        NoticeRecorder notices;

        // Password form: tick the box, fill in, submit.
        auto *form = page.form();
        QTest::mouseClick(form->findChild<QWidget *>("agreementBox"), Qt::LeftButton);
        settle();
        // Shows the full round trip: the click reached the bloc through userAgreed and the new
        // state can be read back.
        QVERIFY(port->state().checked);
        QTest::keyClicks(form->findChild<LoginInput *>("phoneInput")->field(), "13800000000");
        QTest::keyClicks(form->findChild<LoginInput *>("passwordInput")->field(), "secret1");
        // The optional now holds a value, so the login throws although no message is given.
        auth->failWith = QString();
        QTest::mouseClick(form->findChild<QWidget *>("authSubmit"), Qt::LeftButton);
        settle();
        QCOMPARE(auth->calls, QStringList{"loginWithPassword(13800000000,secret1)"});
        QCOMPARE(notices.texts, QStringList{"登录失败，请检查手机号和密码"});

        // SMS form: a failed code request shows its text unchanged and frees the button.
        QTest::mouseClick(form->findChild<QWidget *>("toSmsLink"), Qt::LeftButton);
        settle();
        // Switching screens changes the form, so the pointer is fetched again before its inputs
        // are looked up.
        form = page.form();
        QCOMPARE(form->objectName(), QStringLiteral("smsLoginForm"));
        QTest::keyClicks(form->findChild<LoginInput *>("phoneInput")->field(), "13900000000");
        auth->failWith = QStringLiteral("发送过于频繁");
        auto *send = form->findChild<SendCodeButton *>("sendCode");
        QTest::mouseClick(send, Qt::LeftButton);
        settle();
        QCOMPARE(auth->calls.last(), QStringLiteral("sendSmsCode(13900000000,1)"));
        QCOMPARE(notices.texts.last(), QStringLiteral("Exception: 发送过于频繁"));
        QCOMPARE(send->text(), QStringLiteral("发送验证码"));
        QVERIFY(send->isEnabled());

        // A successful request counts down on the clock.
        auth->failWith.reset();
        QTest::mouseClick(send, Qt::LeftButton);
        settle();
        // The count starts at 60 as soon as the request succeeds. Advancing the clock by 1000 ms
        // takes off one second and gives 59.
        QCOMPARE(send->text(), QStringLiteral("60秒"));
        clock.clock.advance(1000);
        settle();
        QCOMPARE(send->text(), QStringLiteral("59秒"));
        // During the countdown the button stays disabled, in contrast to the failed request above,
        // which freed it at once.
        QVERIFY(!send->isEnabled());
    }
};

PEXO_TEST_MAIN(TestUiShell)
#include "test_ui_shell.moc"
