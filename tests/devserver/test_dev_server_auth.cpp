// Sign-in, registration, password reset, sign-out, role choice and profile edits.

#include "test_main.h"
#include "devserver_fixture.h"
#include "stores/user_store.h"
#include "test_support.h"

#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::HttpResult;
using test_support::RequestOptions;

namespace {

// A valid number that has no account until a test creates one, so each test decides for itself
// whether the phone is known.
const QString kPhone = QStringLiteral("13912345678");

// Builds a request body from key and value pairs. A key given twice keeps its last value, because
// insert replaces the earlier one.
QJsonObject obj(std::initializer_list<std::pair<QString, QJsonValue>> items)
{
    QJsonObject o;
    for (const auto &[k, v] : items)
        o.insert(k, v);
    return o;
}

} // namespace

// Checks the account routes over HTTP on a server that init starts anew for each test and data
// row. The helpers wrap the common requests: sendCode has to run before a route can accept an SMS
// code, and tokenOf and bearer turn a sign-in answer into the options of later requests. Refusals
// are told apart by the code in the answer's envelope. Where a request changes an account,
// /user/me is often read afterwards to see what was really stored.
class TestDevServerAuth : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServerFixture> f;

    // With check set, a phone without an account is refused with 1102. Registration therefore
    // sends with false, as its phone has no account yet.
    HttpResult sendCode(const QString &phone, bool check)
    {
        return f->post(QStringLiteral("/auth/sms/send"), obj({{QStringLiteral("phone"), phone}, {QStringLiteral("check"), check}}));
    }

    // The code is sent first, because a registration without one is refused with 1101. The answer
    // to the send isn't looked at; if it fails, the registration fails after it.
    HttpResult registerUser(const QString &phone, const QString &password)
    {
        sendCode(phone, false);
        return f->post(QStringLiteral("/auth/register"), obj({{QStringLiteral("phone"), phone},
                                                              {QStringLiteral("code"), QStringLiteral("123456")},
                                                              {QStringLiteral("password"), password}}));
    }

    HttpResult passwordLogin(const QString &phone, const QString &password)
    {
        return f->post(QStringLiteral("/auth/login/password"),
                       obj({{QStringLiteral("phone"), phone}, {QStringLiteral("password"), password}}));
    }

    static RequestOptions bearer(const QString &token)
    {
        RequestOptions o;
        o.token = token;
        return o;
    }

    // An answer without a token, such as a refusal, gives an empty string.
    static QString tokenOf(const HttpResult &r)
    {
        return r.data().toObject().value(QStringLiteral("session_token")).toString();
    }

private slots:
    // A new server for each test and row matters here: the tests count on having no accounts, no
    // codes and no failed tries left over from the one before.
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
    }
    void cleanup() { f.reset(); }

    // The known column says whether the phone gets an account first. A malformed number is refused
    // with 1105 even when no check is asked for. A well-formed number without an account gives
    // 1102 with the check and a code without it.
    void smsSend_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("code");
        QTest::newRow("bad phone") << "12345" << false << false << 1105;
        QTest::newRow("unknown, checked") << kPhone << true << false << 1102;
        QTest::newRow("unknown, unchecked") << kPhone << false << false << 0;
        QTest::newRow("known, checked") << kPhone << true << true << 0;
    }
    void smsSend()
    {
        QFETCH(QString, phone);
        QFETCH(bool, check);
        QFETCH(bool, known);
        QFETCH(int, code);
        if (known)
            f->createUser(kPhone);
        const auto r = sendCode(phone, check);
        QCOMPARE(r.code(), code);
        if (code == 1102)
            QCOMPARE(r.message(), QStringLiteral("该手机号未注册"));
        // A refused send must not leave a code behind. The dev route answers 200 when it has one,
        // and that is expected exactly when the send gave code 0.
        const bool stored = f->dev("GET", QStringLiteral("/sms/last?phone=") + phone).status == 200;
        QCOMPARE(stored, code == 0);
    }

    void registerAnswersTheSignInPair()
    {
        const auto r = registerUser(kPhone, QStringLiteral("secret1"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.code(), 0);
        QVERIFY(!tokenOf(r).isEmpty());
        const QJsonObject u = r.data().toObject().value(QStringLiteral("user_info")).toObject();
        // Every key the client requires, with its kind.
        for (const char *key : {"id", "role", "status", "role_changed", "vanity_number", "team_id", "team_member_count"})
            QVERIFY2(u.value(QLatin1String(key)).isDouble(), key);
        // A missing key reads as undefined and fails the kind check, as null does. The key is
        // passed as the failure text, so the report names it.
        for (const char *key : {"phone", "accid", "nickname", "sign", "name_initial"})
            QVERIFY2(u.value(QLatin1String(key)).isString(), key);
        // The avatar may be null, as it is for an account without one, so only its presence is
        // asked for.
        QVERIFY(u.contains(QStringLiteral("avatar")));
        QCOMPARE(u.value(QStringLiteral("phone")).toString(), kPhone);
        // The default of -1 tells a real 0 from a missing field.
        QCOMPARE(u.value(QStringLiteral("role")).toInt(-1), 0);
        QCOMPARE(u.value(QStringLiteral("role_changed")).toInt(-1), 0);
        QCOMPARE(u.value(QStringLiteral("status")).toInt(), 1);

        const auto me = f->get(QStringLiteral("/user/me"), bearer(tokenOf(r)));
        // The objects are compared as a whole, so a field added to one of the two answers has to
        // appear in the other with the same value.
        QCOMPARE(me.data().toObject(), u);
    }

    // Each refusal row breaks one condition and keeps the others in order, so the code points to
    // that condition. The last row is the accepted case: blanks aren't trimmed from a password, so
    // six of them are long enough, while the five characters of "12345" give 1106.
    void registerRefusals_data()
    {
        QTest::addColumn<bool>("sendFirst");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("smsCode");
        QTest::addColumn<int>("code");
        QTest::newRow("no code sent") << false << false << "secret1" << "123456" << 1101;
        QTest::newRow("wrong code") << true << false << "secret1" << "654321" << 1101;
        QTest::newRow("short password") << true << false << "12345" << "123456" << 1106;
        QTest::newRow("phone taken") << true << true << "secret1" << "123456" << 1103;
        QTest::newRow("six blanks pass") << true << false << "      " << "123456" << 0;
    }
    void registerRefusals()
    {
        QFETCH(bool, sendFirst);
        QFETCH(bool, taken);
        QFETCH(QString, password);
        QFETCH(QString, smsCode);
        QFETCH(int, code);
        if (taken)
            f->createUser(kPhone);
        if (sendFirst)
            sendCode(kPhone, false);
        const auto r = f->post(QStringLiteral("/auth/register"), obj({{QStringLiteral("phone"), kPhone},
                                                                      {QStringLiteral("code"), smsCode},
                                                                      {QStringLiteral("password"), password}}));
        QCOMPARE(r.code(), code);
        // A refusal has to bring a text along, whichever code it carries.
        if (code != 0)
            QVERIFY(!r.message().isEmpty());
    }

    void smsLogin()
    {
        const auto user = f->createUser(kPhone, QStringLiteral("Kim"), 1);
        auto login = [&](const QString &code) {
            return f->post(QStringLiteral("/auth/login"), obj({{QStringLiteral("phone"), kPhone}, {QStringLiteral("code"), code}}));
        };
        sendCode(kPhone, true);
        // One wrong try must not use up the code, as the next line still signs in with it.
        QCOMPARE(login(QStringLiteral("000000")).code(), 1101);
        // Blanks around the code are ignored.
        const auto ok = login(QStringLiteral(" 123456 "));
        QCOMPARE(ok.code(), 0);
        QCOMPARE(ok.data().toObject().value(QStringLiteral("user_info")).toObject().value(QStringLiteral("accid")).toString(),
                 user.accid);
        // A code signs in once.
        QCOMPARE(login(QStringLiteral("123456")).code(), 1101);
        // No code was ever sent to this number, yet the answer is 1102 and not 1101, so the
        // missing account is reported ahead of the code.
        QCOMPARE(f->post(QStringLiteral("/auth/login"), obj({{QStringLiteral("phone"), QStringLiteral("13900000000")},
                                                             {QStringLiteral("code"), QStringLiteral("123456")}}))
                     .code(),
                 1102);
    }

    void smsCodeExpires()
    {
        f->createUser(kPhone);
        qint64 now = 2000000000;
        // The server's clock becomes a local variable held by reference, so time moves by an
        // assignment and the test doesn't have to wait.
        f->server().setTimeSource([&now] { return now; });
        RequestOptions o;
        // Each request is stamped from the replaced clock, so client and server agree on the time.
        o.ts = now;
        f->post(QStringLiteral("/auth/sms/send"), obj({{QStringLiteral("phone"), kPhone}, {QStringLiteral("check"), true}}), o);
        // This is one second past five minutes, by which time the code must no longer be accepted.
        now += 301;
        o.ts = now;
        const auto r = f->post(QStringLiteral("/auth/login"),
                               obj({{QStringLiteral("phone"), kPhone}, {QStringLiteral("code"), QStringLiteral("123456")}}), o);
        QCOMPARE(r.code(), 1101);
        // The lambda refers to a local variable, while the server lives on until cleanup, so the
        // source is taken out before that variable goes.
        f->server().setTimeSource({});
    }

    // Guessing is bounded: the fifth wrong try kills the code, so the right one comes too late.
    void smsCodeWrongTries_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("wrongTries");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("expectedMessage");
        // Both routes accept an SMS code, so the same three cases run on each, six rows in all.
        // Four wrong tries leave the code usable, five end it, and going on to 30 must not bring
        // it back.
        for (const char *route : {"/auth/login", "/auth/password/reset"}) {
            QTest::addRow("%s after 4 wrong tries", route) << route << 4 << 0 << QString();
            // The fifth wrong try is told the code died; the right code after it finds none.
            QTest::addRow("%s after 5 wrong tries", route) << route << 5 << 1101 << QStringLiteral("验证码错误或已过期");
            QTest::addRow("%s after 30 wrong tries", route) << route << 30 << 1101 << QStringLiteral("验证码错误或已过期");
        }
    }
    void smsCodeWrongTries()
    {
        QFETCH(QString, route);
        QFETCH(int, wrongTries);
        QFETCH(int, expectedCode);
        QFETCH(QString, expectedMessage);
        f->createUser(kPhone, QStringLiteral("Kim"), 1, QStringLiteral("secret1"));
        // The same body serves both routes, so the sign-in has to put up with a new_password it
        // has no use for.
        auto attempt = [&](const QString &code) {
            return f->post(route, obj({{QStringLiteral("phone"), kPhone},
                                       {QStringLiteral("code"), code},
                                       {QStringLiteral("new_password"), QStringLiteral("secret2")}}));
        };
        sendCode(kPhone, true);
        HttpResult last;
        for (int i = 0; i < wrongTries; ++i) {
            // The wrong codes count up from 100000 and reach 100029 at most, so none of them can
            // hit the right one.
            last = attempt(QStringLiteral("%1").arg(100000 + i));
            QCOMPARE(last.code(), 1101);
        }
        // Only in the rows with five tries is the last one the try that ends the code, and its
        // answer tells the user to fetch a new one. After four the code is still alive, and with
        // 30 it ended long before the last try.
        if (wrongTries == 5)
            QCOMPARE(last.message(), QStringLiteral("验证码错误次数过多，请重新获取"));
        const auto right = attempt(QStringLiteral("123456"));
        QCOMPARE(right.code(), expectedCode);
        if (expectedCode != 0)
            QCOMPARE(right.message(), expectedMessage);
        // A new code starts a fresh count.
        sendCode(kPhone, true);
        QCOMPARE(attempt(QStringLiteral("123456")).code(), 0);
    }

    // Takes the same course as smsCodeExpires and adds the wording: an expired code has a text of
    // its own, different from the one given when no code is left after too many tries.
    void smsCodeExpiredMessage()
    {
        f->createUser(kPhone);
        qint64 now = 2000000000;
        f->server().setTimeSource([&now] { return now; });
        RequestOptions o;
        o.ts = now;
        f->post(QStringLiteral("/auth/sms/send"), obj({{QStringLiteral("phone"), kPhone}, {QStringLiteral("check"), true}}), o);
        now += 301;
        o.ts = now;
        const auto r = f->post(QStringLiteral("/auth/login"),
                               obj({{QStringLiteral("phone"), kPhone}, {QStringLiteral("code"), QStringLiteral("123456")}}), o);
        QCOMPARE(r.code(), 1101);
        QCOMPARE(r.message(), QStringLiteral("验证码已过期，请重新获取"));
        f->server().setTimeSource({});
    }

    void passwordLoginOutcomes()
    {
        f->createUser(kPhone, QStringLiteral("Kim"), 2, QStringLiteral("secret1"));
        // This account is created without a password, so no password may open it.
        f->createUser(QStringLiteral("13900000001"), QStringLiteral("NoPw"), 2);
        QCOMPARE(passwordLogin(kPhone, QStringLiteral("secret1")).code(), 0);
        const auto wrong = passwordLogin(kPhone, QStringLiteral("secret2"));
        const auto unknown = passwordLogin(QStringLiteral("13900000009"), QStringLiteral("secret1"));
        const auto noPassword = passwordLogin(QStringLiteral("13900000001"), QStringLiteral("secret1"));
        QCOMPARE(wrong.code(), 1104);
        // The same answer whether or not the phone has an account.
        QCOMPARE(unknown.code(), 1104);
        QCOMPARE(unknown.message(), wrong.message());
        // An account without a password answers with the same code as a wrong password.
        QCOMPARE(noPassword.code(), 1104);
    }

    void passwordGuessingIsSlowedDown()
    {
        f->createUser(kPhone, QStringLiteral("Kim"), 2, QStringLiteral("secret1"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(passwordLogin(kPhone, QStringLiteral("guess%1").arg(i)).code(), 1104);
        // The sixth try carries the right password and is still refused, so the limit counts even
        // when the password matches. Its code differs from 1104, which lets a client tell having
        // to wait from a wrong password.
        QCOMPARE(passwordLogin(kPhone, QStringLiteral("secret1")).code(), 1107);
    }

    // A ban doesn't stop the sign-in itself. The answer still has code 0, and the client learns of
    // the ban from the status in user_info.
    void bannedAccountSignsInWithStatusZero()
    {
        const auto user = f->createUser(kPhone, QStringLiteral("Kim"), 2, QStringLiteral("secret1"));
        f->dev("POST", QStringLiteral("/users/ban"), obj({{QStringLiteral("accid"), user.accid}}));
        const auto r = passwordLogin(kPhone, QStringLiteral("secret1"));
        QCOMPARE(r.code(), 0);
        QCOMPARE(r.data().toObject().value(QStringLiteral("user_info")).toObject().value(QStringLiteral("status")).toInt(-1), 0);
    }

    void passwordReset()
    {
        const auto user = f->createUser(kPhone, QStringLiteral("Kim"), 2, QStringLiteral("secret1"));
        // This is a second session beside the one createUser opened, so the test can see the reset
        // treat the two differently.
        const QString other = tokenOf(passwordLogin(kPhone, QStringLiteral("secret1")));
        sendCode(kPhone, false);
        // The route also works without a token, as smsCodeWrongTries uses it. Here the token tells
        // the server which session asked for the change.
        const auto reset = f->post(QStringLiteral("/auth/password/reset"),
                                   obj({{QStringLiteral("phone"), kPhone}, {QStringLiteral("code"), QStringLiteral("123456")},
                                        {QStringLiteral("new_password"), QStringLiteral("newpass1")}}),
                                   bearer(user.token));
        QCOMPARE(reset.code(), 0);
        QCOMPARE(passwordLogin(kPhone, QStringLiteral("secret1")).code(), 1104);
        QCOMPARE(passwordLogin(kPhone, QStringLiteral("newpass1")).code(), 0);
        // The session that changed it stays; other sign-ins end.
        QCOMPARE(f->get(QStringLiteral("/user/me"), bearer(user.token)).status, 200);
        QCOMPARE(f->get(QStringLiteral("/user/me"), bearer(other)).status, 401);

        // No code was sent to this phone either, but the missing account is what gets reported.
        const auto unknown = f->post(QStringLiteral("/auth/password/reset"),
                                     obj({{QStringLiteral("phone"), QStringLiteral("13900000009")},
                                          {QStringLiteral("code"), QStringLiteral("123456")},
                                          {QStringLiteral("new_password"), QStringLiteral("newpass1")}}));
        QCOMPARE(unknown.code(), 1102);
    }

    void logout()
    {
        const auto user = f->createUser(kPhone);
        QCOMPARE(f->post(QStringLiteral("/auth/logout"), {}, bearer(user.token)).code(), 0);
        QCOMPARE(f->get(QStringLiteral("/user/me"), bearer(user.token)).status, 401);
        // Repeating it, or without any token, is harmless.
        QCOMPARE(f->post(QStringLiteral("/auth/logout"), {}, bearer(user.token)).code(), 0);
        QCOMPARE(f->api("POST", QStringLiteral("/auth/logout")).code(), 0);
    }

    // The role is a QJsonValue so that a row can send text in place of a number. From role 0 an
    // account may choose 1 or 2; role 3 and the text "2" give 1108, and an account that already
    // has a role gets 1109.
    void roleSelection_data()
    {
        QTest::addColumn<int>("initialRole");
        QTest::addColumn<QJsonValue>("role");
        QTest::addColumn<int>("code");
        QTest::newRow("merchant") << 0 << QJsonValue(2) << 0;
        QTest::newRow("player") << 0 << QJsonValue(1) << 0;
        QTest::newRow("service is not offered") << 0 << QJsonValue(3) << 1108;
        QTest::newRow("text") << 0 << QJsonValue(QStringLiteral("2")) << 1108;
        QTest::newRow("already chosen") << 1 << QJsonValue(2) << 1109;
    }
    void roleSelection()
    {
        QFETCH(int, initialRole);
        QFETCH(QJsonValue, role);
        QFETCH(int, code);
        const auto user = f->createUser(kPhone, QStringLiteral("Kim"), initialRole);
        const auto r = f->post(QStringLiteral("/auth/role/select"), obj({{QStringLiteral("role"), role}}), bearer(user.token));
        QCOMPARE(r.code(), code);
        // The profile is read back, so the check covers what was stored and not just what the
        // route answered.
        const QJsonObject me = f->get(QStringLiteral("/user/me"), bearer(user.token)).data().toObject();
        if (code == 0) {
            QCOMPARE(me.value(QStringLiteral("role")).toInt(), role.toInt());
            // A choice sets role_changed to 1, while a newly registered account has 0 there.
            QCOMPARE(me.value(QStringLiteral("role_changed")).toInt(), 1);
        } else {
            // A refused choice has to leave the role as it was.
            QCOMPARE(me.value(QStringLiteral("role")).toInt(), initialRole);
        }
    }

    // The key column names the field of /user/me to look at afterwards, and expected is its value;
    // in the refused rows that is the value from before. The first row sets the nickname but looks
    // at name_initial: zed must give Z, so the initial has to follow the new name.
    void profileUpdate_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("nickname") << obj({{QStringLiteral("nickname"), QStringLiteral("zed")}}) << 0 << "name_initial"
                                  << QJsonValue(QStringLiteral("Z"));
        QTest::newRow("sign") << obj({{QStringLiteral("sign"), QStringLiteral("你好")}}) << 0 << "sign"
                              << QJsonValue(QStringLiteral("你好"));
        QTest::newRow("avatar") << obj({{QStringLiteral("avatar"), QStringLiteral("/uploads/avatars/a.png")}}) << 0
                                << "avatar" << QJsonValue(QStringLiteral("/uploads/avatars/a.png"));
        // A body without any field is refused with 1000, while a field with an unacceptable value
        // gives 1110.
        QTest::newRow("empty body") << QJsonObject() << 1000 << "nickname" << QJsonValue(QStringLiteral("Kim"));
        QTest::newRow("blank nickname") << obj({{QStringLiteral("nickname"), QStringLiteral("  ")}}) << 1110 << "nickname"
                                        << QJsonValue(QStringLiteral("Kim"));
        // At 141 characters the sign is too long. The account was created without one, so it stays
        // empty.
        QTest::newRow("long sign") << obj({{QStringLiteral("sign"), QString(141, QLatin1Char('x'))}}) << 1110 << "sign"
                                   << QJsonValue(QString());
        // The refused value must not be stored. An account without an avatar shows null there, not
        // an empty string.
        QTest::newRow("script avatar") << obj({{QStringLiteral("avatar"), QStringLiteral("javascript:alert(1)")}}) << 1110
                                       << "avatar" << QJsonValue(QJsonValue::Null);
    }
    void profileUpdate()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, code);
        QFETCH(QString, key);
        QFETCH(QJsonValue, expected);
        const auto user = f->createUser(kPhone, QStringLiteral("Kim"), 2);
        QCOMPARE(f->post(QStringLiteral("/user/profile/update"), body, bearer(user.token)).code(), code);
        const QJsonObject me = f->get(QStringLiteral("/user/me"), bearer(user.token)).data().toObject();
        // QJsonValue compares kind as well as content, so null, an empty string and a missing key
        // don't pass for one another.
        QCOMPARE(me.value(key), expected);
    }

    // Leading blanks are skipped and only the first character after them counts, so "9号" gives #
    // although a Han character follows. Latin letters are put in upper case, Han characters give
    // the first letter of their pinyin, and other input, the empty name included, falls under #.
    void nameInitial_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("initial");
        QTest::newRow("latin") << "alice" << "A";
        QTest::newRow("leading blanks") << "  bob" << "B";
        QTest::newRow("han X") << "星辰商家" << "X";
        QTest::newRow("han D") << "打手阿杰" << "D";
        QTest::newRow("han K") << "客服小美" << "K";
        QTest::newRow("han A") << "阿强" << "A";
        QTest::newRow("han Z") << "张三" << "Z";
        QTest::newRow("han last boundary") << "座" << "Z";
        QTest::newRow("digit") << "9号" << "#";
        QTest::newRow("emoji") << "😀" << "#";
        QTest::newRow("empty") << "" << "#";
    }
    void nameInitial()
    {
        QFETCH(QString, nickname);
        QFETCH(QString, initial);
        // The store function is called directly, so the rule is tested without a request or an
        // account.
        QCOMPARE(user_store::nameInitialFor(nickname), initial);
    }

    void demoSeed()
    {
        auto config = DevServerFixture::defaultConfig();
        config.seed = QStringLiteral("demo");
        // This server runs beside the one from init, so the default configuration has to let two
        // of them start at the same time.
        DevServerFixture demo(config);
        QVERIFY(demo.started());
        const QStringList summary = demo.server().seedSummary();
        QVERIFY(summary.size() >= 6);
        // The first line of the summary has to show the demo password, and the sign-in below
        // proves that it works.
        QVERIFY(summary.first().contains(QStringLiteral("pexo123456")));
        const auto r = demo.post(QStringLiteral("/auth/login/password"),
                                 obj({{QStringLiteral("phone"), QStringLiteral("13800000004")},
                                      {QStringLiteral("password"), QStringLiteral("pexo123456")}}));
        QCOMPARE(r.code(), 0);
        // Role 3 can't be chosen through the role route, as roleSelection shows, so here it has to
        // come from the seed.
        QCOMPARE(r.data().toObject().value(QStringLiteral("user_info")).toObject().value(QStringLiteral("role")).toInt(), 3);
    }
};

PEXO_TEST_GUILESS_MAIN(TestDevServerAuth)
#include "test_dev_server_auth.moc"
