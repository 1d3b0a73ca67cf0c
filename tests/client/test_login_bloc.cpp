/*
 * Drives a LoginBloc with events and checks the state it holds afterwards, with no network and no
 * real waiting. A scripted authentication double records each call and answers 500 ms later on a
 * fake clock, so a test picks the outcome, adds an event, looks at the in-flight state, then moves
 * the clock to see the result. init() builds the clock, the double and the bloc afresh for each
 * run, and cleanup() drops them in reverse. The same clock times the SMS countdown, so request
 * delay and one-second ticks add up on one timeline.
 */
#include "test_main.h"
#include "presentation/auth/bloc/login_bloc.h"
#include "test_support.h"
#include "utils/clock.h"
#include "utils/result.h"

#include <QTest>

#include <stdexcept>

namespace {

// Answers after kDelayMs on the shared clock, with the configured outcome.
class FakeAuth : public AuthActions {
public:
    // Tests advance by exactly this much to finish a request, and add whole seconds on top when
    // they count ticks.
    static constexpr qint64 kDelayMs = 500;

    // reported throws AppException carrying message; other throws a plain std::runtime_error, for
    // which the bloc is expected to show a general network text.
    enum class Outcome { ok, reported, other };
    Outcome outcome = Outcome::ok;
    QString message;
    QStringList calls;
    // Stays empty until sendSmsCode() runs, so a comparison with false also proves that the call
    // was made.
    std::optional<bool> lastCheck;

    QCoro::Task<> login(QString phone, QString code) override
    {
        // Recorded before the first suspension, so the entry exists even while the answer is still
        // pending.
        calls << QStringLiteral("login %1 %2").arg(phone, code);
        co_await answer();
    }
    QCoro::Task<> loginWithPassword(QString phone, QString password) override
    {
        calls << QStringLiteral("password %1 %2").arg(phone, password);
        co_await answer();
    }
    QCoro::Task<> registerUser(QString phone, QString code, QString password) override
    {
        calls << QStringLiteral("register %1 %2 %3").arg(phone, code, password);
        co_await answer();
    }
    QCoro::Task<> resetPassword(QString phone, QString code, QString newPassword) override
    {
        calls << QStringLiteral("reset %1 %2 %3").arg(phone, code, newPassword);
        co_await answer();
    }
    QCoro::Task<> sendSmsCode(QString phone, bool check) override
    {
        calls << QStringLiteral("sms %1").arg(phone);
        // Set before the wait, which lets checkFlagPerScreen() read it straight after add()
        // without moving the clock.
        lastCheck = check;
        co_await answer();
    }

private:
    QCoro::Task<> answer()
    {
        // Copied before the wait, so changing outcome or message while a request is pending
        // affects the next call and not this one.
        const Outcome o = outcome;
        const QString m = message;
        co_await utils::delay(kDelayMs);
        if (o == Outcome::reported)
            throw AppException(m);
        if (o == Outcome::other)
            throw std::runtime_error("socket closed");
    }
};

} // namespace

// Lets QTest store a LoginScreen in a data column. The macro has to stand at global scope, outside
// the anonymous namespace.
Q_DECLARE_METATYPE(LoginScreen)

class TestLoginBloc : public QObject {
    Q_OBJECT

    std::unique_ptr<utils::ScopedFakeClock> m_clock;
    // Shared with the bloc. The test keeps its own reference to script outcomes and read calls, so
    // the fake outlives a bloc that is destroyed early.
    std::shared_ptr<FakeAuth> m_auth;
    std::unique_ptr<LoginBloc> m_bloc;

    // Moves the clock, then settles, so that the state is up to date before the caller checks it.
    void advance(qint64 ms)
    {
        m_clock->clock.advance(ms);
        test_support::settle();
    }

private slots:
    void init()
    {
        // The clock comes first, so that fake time is in place before the bloc can start a timer.
        m_clock = std::make_unique<utils::ScopedFakeClock>();
        m_auth = std::make_shared<FakeAuth>();
        m_bloc = std::make_unique<LoginBloc>(m_auth);
    }

    void cleanup()
    {
        // The bloc goes before the clock that its timers depend on. This does nothing when
        // destroyedWhileRequestRuns() has already emptied the pointer.
        m_bloc.reset();
        m_auth.reset();
        m_clock.reset();
    }

    void initialState()
    {
        const LoginState s = m_bloc->state();
        QCOMPARE(s.screen, LoginScreen::passwordLogin);
        QVERIFY(!s.isLoading && !s.error && !s.success && !s.checked);
        QCOMPARE(s.smsCountdown, 0);
        QVERIFY(s.obscurePassword && s.obscureConfirm);
    }

    void copyWithClearFlagsWin()
    {
        LoginState s;
        s = s.copyWith({.error = QStringLiteral("a"), .success = QStringLiteral("b")});
        QCOMPARE(s.error, std::optional<QString>(QStringLiteral("a")));
        // Each clear flag meets a value it has to beat: "c" in the same call for error, and the
        // stored "b" for success.
        const LoginState cleared = s.copyWith({.error = QStringLiteral("c"), .clearError = true, .clearSuccess = true});
        QVERIFY(!cleared.error && !cleared.success);
        // Absent arguments keep the values.
        QCOMPARE(s.copyWith({}), s);
    }

    void countdownAfterSuccessfulSend()
    {
        m_bloc->add(SendSmsCode{.phone = QStringLiteral("13800000000")});
        // The countdown shows 60 as soon as the event is added, before any answer.
        QCOMPARE(m_bloc->state().smsCountdown, 60);
        advance(FakeAuth::kDelayMs);
        // Still 60 until the first tick.
        QCOMPARE(m_bloc->state().smsCountdown, 60);
        QVERIFY(m_bloc->countdownRunning());
        advance(1000);
        QCOMPARE(m_bloc->state().smsCountdown, 59);
        // 58 more ticks take 59 down to 1; one tick is still due, so the timer must be running.
        advance(58'000);
        QCOMPARE(m_bloc->state().smsCountdown, 1);
        QVERIFY(m_bloc->countdownRunning());
        advance(1000);
        QCOMPARE(m_bloc->state().smsCountdown, 0);
        QVERIFY(!m_bloc->countdownRunning());
        // Reaching 0 has to end the timer as well, or it would go on firing with nothing left to
        // count.
        QCOMPARE(m_clock->clock.pendingTimers(), 0);
    }

    void failedSendKeepsPrefix()
    {
        m_auth->outcome = FakeAuth::Outcome::reported;
        m_auth->message = QStringLiteral("手机号格式错误");
        m_bloc->add(SendSmsCode{.phone = QStringLiteral("1")});
        QCOMPARE(m_bloc->state().smsCountdown, 60);
        advance(FakeAuth::kDelayMs);
        // The 60 shown while the request was pending is withdrawn when the send fails.
        QCOMPARE(m_bloc->state().smsCountdown, 0);
        // A failed send shows the "Exception: " prefix, unlike the submissions in
        // submissionErrors(), which expect the bare message.
        QCOMPARE(m_bloc->state().error, std::optional<QString>(QStringLiteral("Exception: 手机号格式错误")));
        QVERIFY(!m_bloc->countdownRunning());
        QVERIFY(!m_bloc->state().isLoading);
    }

    void checkFlagPerScreen_data()
    {
        QTest::addColumn<LoginScreen>("screen");
        QTest::addColumn<bool>("check");
        QTest::newRow("password") << LoginScreen::passwordLogin << false;
        QTest::newRow("sms") << LoginScreen::smsLogin << true;
        QTest::newRow("register") << LoginScreen::register_ << false;
        QTest::newRow("forgot") << LoginScreen::forgotPassword << true;
    }

    void checkFlagPerScreen()
    {
        QFETCH(LoginScreen, screen);
        QFETCH(bool, check);
        // In the password row the bloc is already on this screen, so the switch changes nothing.
        m_bloc->add(SwitchScreen{.screen = screen});
        m_bloc->add(SendSmsCode{.phone = QStringLiteral("13800000000")});
        QCOMPARE(m_auth->lastCheck, std::optional<bool>(check));
    }

    void submissionErrors_data()
    {
        QTest::addColumn<int>("kind"); // 0 sms, 1 password, 2 register, 3 reset
        // Held as int because Outcome, unlike LoginScreen, is not declared as a metatype;
        // submissionErrors() casts it back.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        const int rep = int(FakeAuth::Outcome::reported);
        const int other = int(FakeAuth::Outcome::other);
        QTest::newRow("sms message") << 0 << rep << "验证码错误" << "验证码错误";
        // An empty message falls back to a text that depends on the form, so each kind has such a
        // row.
        QTest::newRow("sms empty") << 0 << rep << "" << "登录失败，请检查手机号和验证码";
        QTest::newRow("password empty") << 1 << rep << "" << "登录失败，请检查手机号和密码";
        QTest::newRow("password message") << 1 << rep << "密码错误" << "密码错误";
        QTest::newRow("register empty") << 2 << rep << "" << "注册失败，请稍后重试";
        QTest::newRow("reset empty") << 3 << rep << "" << "密码重置失败，请稍后重试";
        // A message that itself begins with "Exception: " must keep that part; stripping
        // repeatedly would leave just "x".
        QTest::newRow("prefix removed once") << 1 << rep << "Exception: x" << "Exception: x";
        // An error that is not an AppException gives the same network text for kinds 1 and 3, not
        // the text of the form.
        QTest::newRow("other error") << 1 << other << "" << "网络异常，请检查网络连接";
        QTest::newRow("other error reset") << 3 << other << "" << "网络异常，请检查网络连接";
    }

    void submissionErrors()
    {
        QFETCH(int, kind);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        m_auth->outcome = FakeAuth::Outcome(outcome);
        m_auth->message = message;
        const QString p = QStringLiteral("13800000000");
        switch (kind) {
        case 0:
            m_bloc->add(LoginWithSms{.phone = p, .code = QStringLiteral("123456")});
            break;
        case 1:
            m_bloc->add(LoginWithPassword{.phone = p, .password = QStringLiteral("secret1")});
            break;
        case 2:
            m_bloc->add(Register{.phone = p, .code = QStringLiteral("123456"), .password = QStringLiteral("secret1")});
            break;
        // Kind 3, the password reset.
        default:
            m_bloc->add(ResetPassword{.phone = p, .code = QStringLiteral("123456"), .newPassword = QStringLiteral("s")});
        }
        // add() sets isLoading before it returns; a failure must clear it again, or the form would
        // stay busy.
        QVERIFY(m_bloc->state().isLoading);
        advance(FakeAuth::kDelayMs);
        QVERIFY(!m_bloc->state().isLoading);
        QCOMPARE(m_bloc->state().error, std::optional<QString>(expected));
    }

    void successfulSignInSetsNoText()
    {
        m_bloc->add(LoginWithPassword{.phone = QStringLiteral("1"), .password = QStringLiteral("2")});
        advance(FakeAuth::kDelayMs);
        QVERIFY(!m_bloc->state().isLoading && !m_bloc->state().error && !m_bloc->state().success);
        QCOMPARE(m_auth->calls, QStringList{QStringLiteral("password 1 2")});
    }

    void successfulResetSwitchesToPasswordForm()
    {
        m_bloc->add(SwitchScreen{.screen = LoginScreen::forgotPassword});
        // Both fields are made visible first, so the check after the reset proves that they were
        // hidden again and did not just keep their defaults.
        m_bloc->add(ToggleObscure{.field = 0});
        m_bloc->add(ToggleObscure{.field = 1});
        QVERIFY(!m_bloc->state().obscurePassword && !m_bloc->state().obscureConfirm);
        m_bloc->add(ResetPassword{.phone = QStringLiteral("1"), .code = QStringLiteral("2"), .newPassword = QStringLiteral("3")});
        advance(FakeAuth::kDelayMs);
        const LoginState s = m_bloc->state();
        QCOMPARE(s.screen, LoginScreen::passwordLogin);
        QCOMPARE(s.success, std::optional<QString>(QStringLiteral("密码修改成功")));
        QVERIFY(s.obscurePassword && s.obscureConfirm && !s.isLoading);

        // The success text survives a later submission; only a switch clears it.
        m_bloc->add(LoginWithPassword{.phone = QStringLiteral("1"), .password = QStringLiteral("2")});
        QVERIFY(m_bloc->state().success);
        advance(FakeAuth::kDelayMs);
        // The screen is already passwordLogin, yet the event still clears the success text.
        m_bloc->add(SwitchScreen{.screen = LoginScreen::passwordLogin});
        QVERIFY(!m_bloc->state().success);
    }

    void switchingToTheSameScreenPublishesNothing()
    {
        int states = 0;
        auto sub = m_bloc->stream().listen([&](const LoginState &) { ++states; });
        m_bloc->add(SwitchScreen{.screen = LoginScreen::passwordLogin});
        test_support::settle();
        QCOMPARE(states, 0);
        m_bloc->add(UserAgreed{.value = true});
        m_bloc->add(SwitchScreen{.screen = LoginScreen::smsLogin});
        test_support::settle();
        // One state for the agreement and one for the switch; the earlier switch to the current
        // screen added none.
        QCOMPARE(states, 2);
        // The agreement survives screen switches.
        QVERIFY(m_bloc->state().checked);
    }

    void countdownSurvivesScreenSwitch()
    {
        m_bloc->add(SwitchScreen{.screen = LoginScreen::smsLogin});
        m_bloc->add(SendSmsCode{.phone = QStringLiteral("1")});
        // 500 ms for the answer plus three seconds covers three ticks, 60 down to 57.
        advance(FakeAuth::kDelayMs + 3000);
        QCOMPARE(m_bloc->state().smsCountdown, 57);
        m_bloc->add(SwitchScreen{.screen = LoginScreen::register_});
        QCOMPARE(m_bloc->state().smsCountdown, 57);
        advance(1000);
        QCOMPARE(m_bloc->state().smsCountdown, 56);
    }

    void closeStopsTheCountdown()
    {
        m_bloc->add(SendSmsCode{.phone = QStringLiteral("1")});
        advance(FakeAuth::kDelayMs + 1000);
        QCOMPARE(m_bloc->state().smsCountdown, 59);
        m_bloc->close();
        QVERIFY(!m_bloc->countdownRunning());
        // Five more ticks would fall in this span; the count stays at 59, and the last state
        // remains readable after close().
        advance(5000);
        QCOMPARE(m_bloc->state().smsCountdown, 59);
    }

    void resultAfterCloseIsDropped()
    {
        m_bloc->add(LoginWithPassword{.phone = QStringLiteral("1"), .password = QStringLiteral("2")});
        m_bloc->close();
        advance(FakeAuth::kDelayMs);
        // The answer was due by now, but a closed bloc takes no new state, so isLoading keeps the
        // value it had at close().
        QVERIFY(m_bloc->state().isLoading);
    }

    void destroyedWhileRequestRuns()
    {
        // Makes the answer fall due as an exception after the bloc is gone, while m_auth still
        // owns the fake. Neither a countdown nor a request timer may be left over.
        m_auth->outcome = FakeAuth::Outcome::reported;
        m_bloc->add(SendSmsCode{.phone = QStringLiteral("1")});
        m_bloc.reset();
        advance(FakeAuth::kDelayMs);
        QCOMPARE(m_clock->clock.pendingTimers(), 0);
    }
};

// The generated moc file is included below because the Q_OBJECT class is defined in this .cpp and
// not in a header.
PEXO_TEST_GUILESS_MAIN(TestLoginBloc)
#include "test_login_bloc.moc"
