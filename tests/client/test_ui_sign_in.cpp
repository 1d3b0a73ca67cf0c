/*
 * Exercises sign-in at two levels. Table-driven tests call the check functions directly and
 * compare the first message that comes back, and widget tests drive a real LoginPage with
 * synthetic mouse and key events. The page owns a FakeSignInPort, while the test keeps a raw
 * pointer to read the recorded call strings and to push new states. An event goes from a widget
 * through the form's checks and ends either as a notice, collected by NoticeRecorder, or as a call
 * on the port. A state the page should open with is written to port->s before the page is built;
 * later changes go through set() or switchScreen().
 */
#include "test_main.h"
#include <QApplication>
#include <QTest>

#include "presentation/auth/agreement_checkbox.h"
#include "presentation/auth/login_page.h"
#include "ui/sign_in_checks.h"
#include "presentation/auth/sign_in_forms.h"
#include "focus_walk.h"
#include "test_support.h"
#include "ui_fakes.h"

#include <QLineEdit>

using test_support::settle;
namespace checks = sign_in_checks;

namespace {
// Stands for "no message" in the expected column. QString comparison treats null and empty as
// equal, so a check that returned an empty text would count as passed too.
const QString kOk;
// Flattens the optional so that passing and failing checks fit the same QString column.
QString orOk(const std::optional<QString> &m)
{
    return m.value_or(kOk);
}

// Looks up a child by type and object name together; a widget with the right name but another type
// counts as missing. qFatal ends the whole test program, so callers may use the result without a
// null check. QVERIFY is no option here, since it returns without a value on failure.
template <class T>
T *find(QWidget *root, const char *name)
{
    auto *w = root->findChild<T *>(name);
    if (!w)
        qFatal("missing widget %s", name);
    return w;
}

// Sends one key event per character to the inner line edit, so the text takes the same editing
// path as real typing. Nothing is cleared first.
void typeInto(QWidget *root, const char *input, const QString &text)
{
    auto *in = find<LoginInput>(root, input);
    QTest::keyClicks(in->field(), text);
}

// The position is in the widget's own coordinates, hence the centre of rect() and not of
// geometry().
void clickAt(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}
} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills a table, and the
// slot of the same name without the suffix then runs once per row. The widget tests each build
// their own port and page, so no sign-in state passes from one to the next.
class TestUiSignIn : public QObject {
    Q_OBJECT
private slots:
    // Input checks, first failing one wins.
    void passwordLoginChecks_data()
    {
        // Column names and types have to match the QFETCH lines of the test function; a mismatch
        // shows up at run time, not when compiling.
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("message");
        // Phone, password and agreement are all wrong here, yet the phone message is expected,
        // which pins the phone as the first check.
        QTest::newRow("all empty") << "" << "" << false << checks::kBadPhone;
        QTest::newRow("10 digits") << "1380000000" << "secret1" << true << checks::kBadPhone;
        // Two blanks in front and one behind make 14 characters; trimming brings them back to the
        // 11 that pass.
        QTest::newRow("trimmed phone passes") << "  13800000000 " << "secret1" << true << kOk;
        // Ten digits and a letter are 11 characters and pass, so the check goes by length and does
        // not insist on digits.
        QTest::newRow("letters pass") << "1380000000a" << "secret1" << true << kOk;
        // Five characters fail and the six of the next row pass, which puts the lower limit at
        // six.
        QTest::newRow("short password") << "13800000000" << "12345" << true << checks::kShortPassword;
        // Unlike the phone, the password is not trimmed: six blanks count as six characters.
        QTest::newRow("six blanks pass") << "13800000000" << "      " << true << kOk;
        QTest::newRow("not agreed") << "13800000000" << "secret1" << false << checks::kNotAgreed;
    }
    void passwordLoginChecks()
    {
        QFETCH(QString, phone);
        QFETCH(QString, password);
        QFETCH(bool, checked);
        QFETCH(QString, message);
        // Rows that should pass carry the empty kOk, so one comparison covers both outcomes.
        QCOMPARE(orOk(checks::passwordLogin(phone, password, checked)), message);
    }

    void smsLoginChecks_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("message");
        // Phone, code and agreement are all wrong; the phone is reported first.
        QTest::newRow("bad phone first") << "1" << "1" << false << checks::kBadPhone;
        // Together with the code of 7 below, this fixes the length at exactly six: 5 and 7 fail, 6
        // passes.
        QTest::newRow("code of 5") << "13800000000" << "12345" << true << checks::kBadCode;
        // Eight characters with the blanks, six after trimming.
        QTest::newRow("code with blanks") << "13800000000" << " 123456 " << true << kOk;
        QTest::newRow("code of 7") << "13800000000" << "1234567" << true << checks::kBadCode;
        QTest::newRow("not agreed") << "13800000000" << "123456" << false << checks::kNotAgreed;
    }
    void smsLoginChecks()
    {
        QFETCH(QString, phone);
        QFETCH(QString, code);
        QFETCH(bool, checked);
        QFETCH(QString, message);
        QCOMPARE(orOk(checks::smsLogin(phone, code, checked)), message);
    }

    void registerChecks_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("message");
        // From this row on, one more input is right each time, so the rows walk through the checks
        // in order: phone, code, password length, match, agreement.
        QTest::newRow("phone") << "" << "" << "" << "" << false << checks::kBadPhone;
        QTest::newRow("code") << "13800000000" << "12" << "" << "" << false << checks::kBadCode;
        // Both passwords are equal but have five characters, and the box is unticked; the length
        // is reported before the agreement.
        QTest::newRow("password") << "13800000000" << "123456" << "12345" << "12345" << false << checks::kShortPassword;
        // Neither password is trimmed before the comparison, so "secret" and "secret " differ by
        // the last blank.
        QTest::newRow("trailing blank differs")
            << "13800000000" << "123456" << "secret" << "secret " << true << checks::kMismatch;
        // Registration has a message constant of its own for the missing agreement, separate from
        // the one both logins use.
        QTest::newRow("own agreement text")
            << "13800000000" << "123456" << "secret" << "secret" << false << checks::kNotAgreedRegister;
        QTest::newRow("ok") << "13800000000" << "123456" << "secret" << "secret" << true << kOk;
    }
    void registerChecks()
    {
        QFETCH(QString, phone);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(bool, checked);
        QFETCH(QString, message);
        QCOMPARE(orOk(checks::registerAccount(phone, code, password, confirm, checked)), message);
    }

    void forgotAndChangeChecks_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        // The same inputs go to two functions, so a row carries one expected message for each.
        QTest::addColumn<QString>("forgot");
        QTest::addColumn<QString>("change");
        // The messages differ because changePassword takes no phone: its first check is the code,
        // while forgotPassword stops at the phone.
        QTest::newRow("all bad") << "" << "" << "" << "x" << checks::kBadPhone << checks::kBadCode;
        // The code passes in both functions once trimmed, so both go on to the password, which has
        // five characters.
        QTest::newRow("code with blanks, short pw")
            << "13800000000" << " 123456 " << "12345" << "12345" << checks::kShortPassword << checks::kShortPassword;
        // The passwords differ in the case of the last letter, so the comparison is
        // case-sensitive.
        QTest::newRow("mismatch") << "13800000000" << "123456" << "secret" << "secreT" << checks::kMismatch
                                  << checks::kMismatch;
        QTest::newRow("ok") << "13800000000" << "123456" << "secret" << "secret" << kOk << kOk;
    }
    void forgotAndChangeChecks()
    {
        QFETCH(QString, phone);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, forgot);
        QFETCH(QString, change);
        QCOMPARE(orOk(checks::forgotPassword(phone, code, password, confirm)), forgot);
        QCOMPARE(orOk(checks::changePassword(code, password, confirm)), change);
    }

    void agreementUrls_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << "https://pexo.example" << "https://pexo.example/uploads/html/user_agreement.html";
        // Plain http is accepted as well, and the port stays in the result.
        QTest::newRow("http") << "http://127.0.0.1:18480" << "http://127.0.0.1:18480/uploads/html/user_agreement.html";
        // A refused scheme gives an empty URL, whose toString() is the empty string expected here.
        QTest::newRow("file refused") << "file:///etc" << "";
        QTest::newRow("script refused") << "javascript:alert(1)//" << "";
    }
    void agreementUrls()
    {
        QFETCH(QString, site);
        QFETCH(QString, expected);
        QCOMPARE(AgreementCheckbox::agreementUrl(site, AgreementCheckbox::kUserAgreementPath).toString(), expected);
    }

    // Widget flows on the real forms.
    void passwordFormSubmitsTrimmedPhone()
    {
        // The page takes over the port through the unique_ptr on the next line. The raw pointer
        // stays usable for as long as the page lives and must not be deleted here.
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.resize(1080, 720);
        page.show();
        NoticeRecorder notices;
        auto *form = page.form();
        QCOMPARE(form->objectName(), QStringLiteral("passwordLoginForm"));
        auto *submit = find<AuthSubmitButton>(form, "authSubmit");

        clickAt(submit); // empty inputs: only the phone message
        // Comparing the whole list, not just its last entry, also proves that one click gave a
        // single notice.
        QCOMPARE(notices.texts, QStringList{checks::kBadPhone});

        typeInto(form, "phoneInput", " 13800000000 ");
        typeInto(form, "passwordInput", "secret1");
        // Return goes to the inner line edit, where a user would press it after typing the
        // password.
        QTest::keyClick(find<LoginInput>(form, "passwordInput")->field(), Qt::Key_Return);
        QVERIFY(port->calls.isEmpty()); // Enter submits nothing
        // Phone and password are valid by now, so the unticked agreement is what stops this
        // submit.
        clickAt(submit);
        QCOMPARE(notices.texts.last(), checks::kNotAgreed);
        QVERIFY(port->calls.isEmpty());

        clickAt(find<QWidget>(form, "agreementBox"));
        // The list holds just this entry, so neither of the earlier failed submits reached the
        // port. The number in the call is the new value: 1 for ticked.
        QCOMPARE(port->calls, QStringList{"userAgreed(1)"});
        clickAt(submit);
        // The blanks typed round the phone are gone from the call, so the form trims the value it
        // sends and not just the one it checks.
        QCOMPARE(port->calls.last(), QStringLiteral("loginWithPassword(13800000000,secret1)"));
        // Still the two notices from the failed submits; the successful one adds none.
        QCOMPARE(notices.texts.size(), 2);
    }

    void eyeTogglesVisibility()
    {
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        auto *pw = find<LoginInput>(page.form(), "passwordInput");
        QVERIFY(pw->isObscured());
        clickAt(find<QWidget>(page.form(), "passwordEye"));
        // The argument is the new value of the obscured flag, 0 for readable text.
        QCOMPARE(port->calls, QStringList{"toggleObscure(0)"});
        QVERIFY(!pw->isObscured());
    }

    void loadingDisablesButtons()
    {
        auto *port = new FakeSignInPort;
        // Set before the page exists, so the page opens with the SMS form and no switch is needed.
        port->s.screen = SignInScreen::smsLogin;
        port->s.checked = true;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        auto *send = find<SendCodeButton>(page.form(), "sendCode");
        auto *submit = find<AuthSubmitButton>(page.form(), "authSubmit");
        // The changes are made on a copy and handed over whole with set(); the widgets are read
        // right after it, without waiting for events.
        auto s = port->s;
        s.isLoading = true;
        port->set(s);
        // While loading, both buttons are disabled, and the submit button also reports itself as
        // loading.
        QVERIFY(submit->isLoading());
        QVERIFY(!submit->isEnabled());
        QVERIFY(!send->isEnabled());
        s.isLoading = false;
        // Loading has ended, so the submit button works again; the countdown alone keeps the send
        // button disabled and supplies its text, 59 giving "59秒".
        s.smsCountdown = 59;
        port->set(s);
        QCOMPARE(send->text(), QStringLiteral("59秒"));
        QVERIFY(!send->isEnabled());
        QVERIFY(submit->isEnabled());
        s.smsCountdown = 0;
        port->set(s);
        // At zero the usual label is back and the button is enabled although no phone has been
        // typed. The phone is checked when the button is clicked, as smsFormFlow shows.
        QCOMPARE(send->text(), QStringLiteral("发送验证码"));
        QVERIFY(send->isEnabled());
    }

    void smsFormFlow()
    {
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        NoticeRecorder notices;
        clickAt(find<QWidget>(page.form(), "toSmsLink"));
        QCOMPARE(page.form()->objectName(), QStringLiteral("smsLoginForm"));
        // Fetched after the switch, because page.form() now answers with the SMS form; a pointer
        // taken earlier would belong to the password form.
        auto *form = page.form();
        clickAt(find<SendCodeButton>(form, "sendCode"));
        QCOMPARE(notices.texts, QStringList{checks::kBadPhone});
        // The trailing blank here and the leading one in the code below must both be missing from
        // the recorded calls.
        typeInto(form, "phoneInput", "13800000000 ");
        clickAt(find<SendCodeButton>(form, "sendCode"));
        // The agreement is still unticked at this point, so asking for a code depends on the phone
        // but not on the agreement.
        QCOMPARE(port->calls.last(), QStringLiteral("sendSmsCode(13800000000)"));
        typeInto(form, "codeInput", " 123456");
        clickAt(find<QWidget>(form, "agreementBox"));
        clickAt(find<AuthSubmitButton>(form, "authSubmit"));
        QCOMPARE(port->calls.last(), QStringLiteral("loginWithSms(13800000000,123456)"));
    }

    // Typed text belongs to one showing of a form: after going to the SMS form and back, the phone
    // input must be empty.
    void switchingFormsEmptiesInputs()
    {
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        typeInto(page.form(), "phoneInput", "13800000000");
        port->switchScreen(SignInScreen::smsLogin);
        port->switchScreen(SignInScreen::passwordLogin);
        // page.form() is asked again, since the form that was typed into need not be the one now
        // shown.
        QCOMPARE(find<LoginInput>(page.form(), "phoneInput")->text(), QString());
    }

    void registerFormFlow()
    {
        auto *port = new FakeSignInPort;
        port->s.screen = SignInScreen::registerAccount;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        NoticeRecorder notices;
        auto *form = page.form();
        QCOMPARE(form->objectName(), QStringLiteral("registerForm"));
        typeInto(form, "phoneInput", "13800000000");
        typeInto(form, "codeInput", "123456");
        typeInto(form, "passwordInput", "secret");
        typeInto(form, "confirmInput", "secret");
        clickAt(find<AuthSubmitButton>(form, "authSubmit"));
        // The other four inputs are valid, so the agreement is the one check left to fail.
        QCOMPARE(notices.texts, QStringList{checks::kNotAgreedRegister});
        clickAt(find<QWidget>(form, "agreementBox"));
        clickAt(find<AuthSubmitButton>(form, "authSubmit"));
        // The confirmation serves the check alone; the call carries phone, code and the password
        // once.
        QCOMPARE(port->calls.last(), QStringLiteral("register(13800000000,123456,secret)"));
        // "去登录" leads to the SMS form.
        auto links = form->findChildren<LinkText *>("link");
        // The links share the object name "link", so the wanted one is picked by its text. The
        // check below must come before the iterator is used.
        auto it = std::find_if(links.begin(), links.end(), [](LinkText *l) { return l->text() == "去登录"; });
        QVERIFY(it != links.end());
        clickAt(*it);
        // Registration leads back to the SMS form, while the link of the reset form leads to the
        // password form.
        QCOMPARE(port->s.screen, SignInScreen::smsLogin);
    }

    void forgotFormFlow()
    {
        auto *port = new FakeSignInPort;
        port->s.screen = SignInScreen::forgotPassword;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        auto *form = page.form();
        // Uses findChild directly because the widget is expected to be absent, and find() would
        // end the program. Without an agreement the submit below needs no tick first.
        QVERIFY(!form->findChild<QWidget *>("agreementCheckbox"));
        typeInto(form, "phoneInput", "13800000000");
        typeInto(form, "codeInput", "123456");
        typeInto(form, "passwordInput", "newpass");
        typeInto(form, "confirmInput", "newpass");
        clickAt(find<AuthSubmitButton>(form, "authSubmit"));
        // As with registration, the new password is passed once, without its confirmation.
        QCOMPARE(port->calls.last(), QStringLiteral("resetPassword(13800000000,123456,newpass)"));
        auto links = form->findChildren<LinkText *>("link");
        auto it = std::find_if(links.begin(), links.end(), [](LinkText *l) { return l->text() == "返回登录"; });
        clickAt(*it);
        QCOMPARE(port->s.screen, SignInScreen::passwordLogin);
    }

    // Error and success are optional texts in the state; the page turns them into notices when a
    // new one arrives.
    void stateTextsBecomeNotices()
    {
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        NoticeRecorder notices;
        auto s = port->s;
        s.error = QStringLiteral("密码错误");
        port->set(s);
        port->set(s); // the same text again shows nothing new
        // The error has to be reset explicitly, since set() is given the complete state and the
        // copy would otherwise still carry it.
        s.error.reset();
        s.success = QStringLiteral("密码修改成功");
        port->set(s);
        // Three states were set but two notices are expected, because the repeated error counts
        // once. The kinds below run parallel to the texts.
        QCOMPARE(notices.texts, (QStringList{"密码错误", "密码修改成功"}));
        QCOMPARE(notices.kinds, (QList<utils::NoticeKind>{utils::NoticeKind::failure, utils::NoticeKind::success}));
    }

    // The reset's success text stays in the state; later failures must not bring it back.
    void aSuccessTextShowsOnce()
    {
        // The success text is not reset anywhere in this test, so all five states carry it, yet it
        // may appear once in the notices.
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        NoticeRecorder notices;
        auto s = port->s;
        s.success = QStringLiteral("密码修改成功");
        s.screen = SignInScreen::passwordLogin;
        port->set(s);
        s.isLoading = true; // a later sign-in starts
        port->set(s);
        s.isLoading = false;
        s.error = QStringLiteral("登录失败，请检查手机号和密码");
        port->set(s);
        // With the error cleared, the old success text is the only text left in the state. This is
        // the step where it could wrongly show again.
        s.error.reset();
        port->set(s);
        s.error = QStringLiteral("密码错误");
        port->set(s);
        QCOMPARE(notices.texts, (QStringList{"密码修改成功", "登录失败，请检查手机号和密码", "密码错误"}));
        QCOMPARE(notices.kinds, (QList<utils::NoticeKind>{utils::NoticeKind::success, utils::NoticeKind::failure,
                                                          utils::NoticeKind::failure}));
    }

    void passwordsAreMaskedWithBullets_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("input");
        QTest::newRow("sign-in password") << "password" << "passwordInput";
        QTest::newRow("new password") << "forgot" << "passwordInput";
        QTest::newRow("confirmation") << "forgot" << "confirmInput";
    }
    void passwordsAreMaskedWithBullets()
    {
        QFETCH(QString, screen);
        QFETCH(QString, input);
        auto *port = new FakeSignInPort;
        // The row value "password" needs no branch, as the page opens with the password form by
        // default.
        if (screen == QLatin1String("forgot"))
            port->s.screen = SignInScreen::forgotPassword;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        typeInto(page.form(), qPrintable(input), "abc1");
        // displayText() returns what the field shows, not what it holds: the four characters
        // "abc1" become four bullets. The mask character usually comes from the style, so it is
        // compared exactly.
        QCOMPARE(find<LoginInput>(page.form(), qPrintable(input))->field()->displayText(), QStringLiteral("••••"));
    }

    // Each form's Tab order runs through all its controls top to bottom and round again; each
    // stop is on screen where a click reaches it and shows the focus.
    void tabOrderOfEachForm_data()
    {
        // The enum travels as an int and is cast back in the test function.
        QTest::addColumn<int>("screen");
        QTest::addColumn<QStringList>("stops");
        // A stop is written as its name, followed by a colon and its text if it shows one. The
        // inputs all appear as QLineEdit, so the lists fix their places but do not tell them
        // apart.
        const QStringList agreement{"agreementBox", "LinkText:《用户协议》", "LinkText:《隐私政策》"};
        QTest::newRow("password") << int(SignInScreen::passwordLogin)
                                  << (QStringList{"QLineEdit", "QLineEdit", "passwordEye", "toSmsLink:切换到验证码登录"}
                                      + agreement + QStringList{"authSubmit", "LinkText:注册新账号", "LinkText:忘记密码？"});
        QTest::newRow("sms") << int(SignInScreen::smsLogin)
                             << (QStringList{"QLineEdit", "QLineEdit", "sendCode", "toPasswordLink:切换到密码登录"} + agreement
                                 + QStringList{"authSubmit", "LinkText:注册新账号", "LinkText:忘记密码？"});
        // With the three agreement stops this makes twelve, the longest of the four lists.
        QTest::newRow("register") << int(SignInScreen::registerAccount)
                                  << (QStringList{"QLineEdit", "QLineEdit", "sendCode", "QLineEdit", "passwordEye", "QLineEdit",
                                                  "confirmEye"}
                                      + agreement + QStringList{"authSubmit", "LinkText:去登录"});
        // No agreement stops here, in line with forgotFormFlow: nine stops in all.
        QTest::newRow("reset") << int(SignInScreen::forgotPassword)
                               << QStringList{"QLineEdit", "QLineEdit", "sendCode", "QLineEdit", "passwordEye",
                                              "QLineEdit", "confirmEye", "authSubmit", "LinkText:返回登录"};
    }
    void tabOrderOfEachForm()
    {
        QFETCH(int, screen);
        QFETCH(QStringList, stops);
        // A blinking caret changes the look of a focused field over time. The setting belongs to
        // the application and stays in force for the tests that run later.
        QApplication::setCursorFlashTime(0); // a steady caret
        auto *port = new FakeSignInPort;
        port->s.screen = SignInScreen(screen);
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.resize(1080, 720);
        page.show();
        // Without an active window QApplication has no focus widget, and the focus checks below
        // would fail.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // The page opens in its first input; Tab goes on from there.
        QCOMPARE(QApplication::focusWidget(), find<LoginInput>(page.form(), "phoneInput")->field());
        QList<test_support::TabStop> walked = test_support::walkTabOrder(&page);
        QStringList names = test_support::namesOf(walked);
        // The walk starts after the first input and ends where it came round to it.
        QCOMPARE(names.first(), stops.at(1));
        // The walk reports the first input last, so it is moved to the front. Nine stops arrive as
        // 2 to 9 and then 1, and become 1 to 9 like the expected list.
        names.prepend(names.takeLast());
        QCOMPARE(names, stops);
        // Problems are gathered for the whole walk and printed together, so one run shows all of
        // them.
        const QStringList bad = test_support::badStops(walked);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
        // Backwards the same stops, in the opposite order.
        QList<test_support::TabStop> back = test_support::walkTabOrder(&page, 40, Qt::Key_Backtab);
        // Compares the length of the backward lap, for example ten stops for the password form.
        QCOMPARE(back.size(), stops.size());
    }

    // Space, Enter and Return press the painted controls and the buttons; the keyboard stays in
    // the form across a switch, and a sent code request hands it to the code input.
    void keysPressTheControls()
    {
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.resize(1080, 720);
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // Keys are sent to the window, which passes them to whatever has the focus, as a real
        // keyboard does. Sending them to a widget would bypass the focus under test.
        QWindow *window = page.windowHandle();
        // Presses Tab until the wanted control has the focus. The part before the colon is
        // compared, so "toSmsLink" matches "toSmsLink:切换到验证码登录". A control that already has the
        // focus gets no key press. The limit of 20 covers two laps of the ten-stop forms used here
        // and turns an unreachable control into a failed check, not an endless loop.
        auto focusOn = [&](const char *name) {
            for (int i = 0; i < 20 && test_support::stopName(QApplication::focusWidget()).section(':', 0, 0) != name; ++i)
                QTest::keyClick(window, Qt::Key_Tab);
            return test_support::stopName(QApplication::focusWidget()).section(':', 0, 0) == name;
        };
        QVERIFY(focusOn("passwordEye"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(port->calls.last(), QStringLiteral("toggleObscure(0)"));
        QVERIFY(focusOn("agreementBox"));
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(port->calls.last(), QStringLiteral("userAgreed(1)"));
        // Qt tells the keypad's Enter apart from Return, so it is tried on its own. The second
        // press unticks the box again, hence the 0.
        QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(port->calls.last(), QStringLiteral("userAgreed(0)"));

        // A request parks the keyboard on the form: a second Enter reaches no other control.
        // Enter on the button runs its checks, as a click does.
        NoticeRecorder notices;
        QVERIFY(focusOn("authSubmit"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(notices.texts, QStringList{checks::kBadPhone});
        // Copied after the key presses above, so that set() keeps what they changed.
        auto s = port->s;
        s.isLoading = true;
        port->set(s);
        // A disabled button cannot keep the focus, so the form itself holds it during the request.
        QCOMPARE(QApplication::focusWidget(), page.form());
        // Counted just before the key press, so that a call caused by it would show in the next
        // comparison.
        const int calls = int(port->calls.size());
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(port->calls.size(), calls);
        s.isLoading = false;
        port->set(s);
        // Once the request ends, the focus returns to the button that started it.
        QCOMPARE(test_support::stopName(QApplication::focusWidget()), QStringLiteral("authSubmit"));

        QVERIFY(focusOn("toSmsLink"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(page.form()->objectName(), QStringLiteral("smsLoginForm"));
        // The switch puts the focus in the new form's first input, so the phone can be typed below
        // without clicking or tabbing first.
        QCOMPARE(QApplication::focusWidget(), find<LoginInput>(page.form(), "phoneInput")->field());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("13800000000"));
        QVERIFY(focusOn("sendCode"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(port->calls.last(), QStringLiteral("sendSmsCode(13800000000)"));
        // Taken afresh because the screen has changed since the last copy; setting the old copy
        // would bring back the password form.
        s = port->s;
        // The countdown starting to run tells the form that a code is on its way, and the focus
        // moves to where it will be typed.
        s.smsCountdown = 60;
        port->set(s);
        QCOMPARE(QApplication::focusWidget(), find<LoginInput>(page.form(), "codeInput")->field());
    }

    // The tick lives in the port's state and not in one form, so it carries over to the
    // registration form, unlike typed text, which a switch empties.
    void agreementTickSurvivesSwitch()
    {
        auto *port = new FakeSignInPort;
        LoginPage page{std::unique_ptr<SignInPort>(port)};
        page.show();
        clickAt(find<QWidget>(page.form(), "agreementBox"));
        port->switchScreen(SignInScreen::registerAccount);
        QVERIFY(find<AgreementCheckbox>(page.form(), "agreementCheckbox")->isTicked());
    }
};

// Widgets need a full QApplication, so this main is used and not the guiless one. The moc include
// below is needed because the Q_OBJECT class is declared in a .cpp.
PEXO_TEST_MAIN(TestUiSignIn)
#include "test_ui_sign_in.moc"
