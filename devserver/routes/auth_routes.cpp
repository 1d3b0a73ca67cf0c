/*
 * Registers code and password sign-in, registration, password reset, logout and the sending of SMS
 * codes. Where a code is needed, the phone, the password rules and the account lookup come before
 * sms_codes::consume, and accounts or sessions change only after it returns Ok. Successful
 * sign-ins and registrations end in signInAnswer, which opens the session. Password sign-in and
 * reset share one in-memory FailureLog: failures add up per phone, and a correct password or a
 * completed reset wipes them.
 */
#include "routes/auth_routes.h"

#include "im/cache_sync.h"
#include "stores/database.h"
#include "dev_server.h"
#include "password_hash.h"
#include "routes/request_helpers.h"
#include "stores/sms_codes.h"
#include "stores/user_store.h"

#include <QHash>
#include <QJsonObject>
#include <QSqlQuery>

#include <memory>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

constexpr int kWrongCode = 1101;
constexpr int kUnknownPhone = 1102;
constexpr int kPhoneTaken = 1103;
constexpr int kWrongPassword = 1104;
constexpr int kBadPhone = 1105;
constexpr int kBadPassword = 1106;
constexpr int kTooManyAttempts = 1107;

constexpr int kMaxFailures = 5;
constexpr qint64 kFailureWindowSecs = 600;
constexpr int kMinPasswordLength = 6;
constexpr int kMaxPasswordLength = 64;

// Failed password sign-ins per phone, to slow down guessing.
struct FailureLog {
    struct Entry {
        int count = 0;
        // Time of the failure that opened the current window, not of the latest one.
        qint64 first = 0;
    };
    QHash<QString, Entry> byPhone;

    bool blocked(const QString &phone, qint64 now) const
    {
        const auto it = byPhone.constFind(phone);
        // The block ends with the window, not a fixed time after the last failure. If the first
        // failure is at 1000 and the fifth at 1200, the phone is blocked up to 1599 and free again
        // at 1600.
        return it != byPhone.cend() && now - it->first < kFailureWindowSecs && it->count >= kMaxFailures;
    }
    void fail(const QString &phone, qint64 now)
    {
        Entry &e = byPhone[phone];
        // An expired window restarts here with a count of 0, which the increment below makes 1. A
        // phone not seen before has first at 0, so it takes this path as well once the clock reads
        // 600 or more.
        if (now - e.first >= kFailureWindowSecs)
            e = {0, now};
        ++e.count;
    }
    void clear(const QString &phone) { byPhone.remove(phone); }
};

ApiReply signInAnswer(DevServer &server, qint64 userId)
{
    const QString token = server.createSession(userId);
    // An empty token means no session was created, so no user data is sent.
    if (token.isEmpty())
        return ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
    QJsonObject data;
    data.insert(QStringLiteral("session_token"), token);
    data.insert(QStringLiteral("user_info"), server.userInfo(userId));
    return ApiReply::ok(data);
}

// Returns the reply to send when the phone is refused, or nothing when the handler may go on;
// checkPassword works the same way.
std::optional<ApiReply> checkPhone(const QString &phone)
{
    if (!user_store::isValidPhone(phone))
        return ApiReply::error(kBadPhone, QStringLiteral("请输入正确的手机号"));
    return std::nullopt;
}

std::optional<ApiReply> checkPassword(const std::optional<QString> &password)
{
    // A missing password gets the same answer as a short one. Lengths of 6 and 64 both pass,
    // counted in UTF-16 units, so a character outside the basic plane counts as two.
    if (!password || password->size() < kMinPasswordLength)
        return ApiReply::error(kBadPassword, QStringLiteral("密码至少6位"));
    if (password->size() > kMaxPasswordLength)
        return ApiReply::error(kBadPassword, QStringLiteral("密码不能超过64位"));
    return std::nullopt;
}

ApiReply wrongCode(sms_codes::Check check)
{
    return ApiReply::error(kWrongCode, sms_codes::refusal(check));
}

} // namespace

void registerAuthRoutes(DevServer &server)
{
    DevServer *s = &server;
    // Shared by the password sign-in and reset handlers, whose copies keep it alive. It is not
    // written to the database, so a restart forgets the failures.
    auto failures = std::make_shared<FailureLog>();

    s->registerApi(M::Post, QStringLiteral("/auth/sms/send"), Auth::None, [s](const ApiRequest &req) {
        const QString phone = body::text(req.body, QStringLiteral("phone")).value_or(QString()).trimmed();
        if (auto bad = checkPhone(phone))
            return *bad;
        // Clients that want a code only for an existing account set this flag. Left out, it reads
        // as false and an unregistered phone gets a code too, which registration needs.
        const bool check = body::flag(req.body, QStringLiteral("check")).value_or(false);
        if (check && !user_store::byPhone(s->db(), phone))
            return ApiReply::error(kUnknownPhone, QStringLiteral("该手机号未注册"));
        sms_codes::record(s->db(), phone, sms_codes::kDevelopmentCode, s->nowSecs());
        return ApiReply::ok();
    });

    s->registerApi(M::Post, QStringLiteral("/auth/login"), Auth::None, [s](const ApiRequest &req) {
        const QString phone = body::text(req.body, QStringLiteral("phone")).value_or(QString()).trimmed();
        const QString code = body::text(req.body, QStringLiteral("code")).value_or(QString()).trimmed();
        if (auto bad = checkPhone(phone))
            return *bad;
        // Looked up before the code is consumed, so an unregistered phone is told so whatever code
        // came with it.
        const auto user = user_store::byPhone(s->db(), phone);
        if (!user)
            return ApiReply::error(kUnknownPhone, QStringLiteral("该手机号未注册"));
        if (const auto check = sms_codes::consume(s->db(), phone, code, s->nowSecs()); check != sms_codes::Check::Ok)
            return wrongCode(check);
        return signInAnswer(*s, user->id);
    });

    s->registerApi(M::Post, QStringLiteral("/auth/login/password"), Auth::None, [s, failures](const ApiRequest &req) {
        const QString phone = body::text(req.body, QStringLiteral("phone")).value_or(QString()).trimmed();
        const auto password = body::text(req.body, QStringLiteral("password"));
        if (auto bad = checkPhone(phone))
            return *bad;
        const qint64 now = s->nowSecs();
        // While blocked, even the right password is refused. These attempts return before fail()
        // and so are not counted.
        if (failures->blocked(phone, now))
            return ApiReply::error(kTooManyAttempts, QStringLiteral("密码错误次数过多，请稍后再试"));
        const auto user = user_store::byPhone(s->db(), phone);
        // One answer for an unknown phone and a wrong password, so accounts cannot be probed.
        if (!user || !password || user->passwordHash.isEmpty() || !verifyPassword(*password, user->passwordHash)) {
            // Unknown phones are counted too, so they run into the same block as registered ones.
            failures->fail(phone, now);
            return ApiReply::error(kWrongPassword, QStringLiteral("手机号或密码错误"));
        }
        failures->clear(phone);
        return signInAnswer(*s, user->id);
    });

    s->registerApi(M::Post, QStringLiteral("/auth/register"), Auth::None, [s](const ApiRequest &req) {
        const QString phone = body::text(req.body, QStringLiteral("phone")).value_or(QString()).trimmed();
        const QString code = body::text(req.body, QStringLiteral("code")).value_or(QString()).trimmed();
        const auto password = body::text(req.body, QStringLiteral("password"));
        if (auto bad = checkPhone(phone))
            return *bad;
        // Settled before the code is touched, so a password of the wrong length is refused without
        // reaching consume.
        if (auto bad = checkPassword(password))
            return *bad;
        if (user_store::byPhone(s->db(), phone))
            return ApiReply::error(kPhoneTaken, QStringLiteral("该手机号已注册"));
        if (const auto check = sms_codes::consume(s->db(), phone, code, s->nowSecs()); check != sms_codes::Check::Ok)
            return wrongCode(check);
        NewUser u;
        u.phone = phone;
        u.password = *password;
        QString error;
        const auto id = user_store::insert(s->db(), u, &error);
        // Any failed insert is answered with the phone-taken code; the text comes from the store
        // if it gave one, else it is a general message.
        if (!id)
            return ApiReply::error(kPhoneTaken, error.isEmpty() ? QStringLiteral("注册失败，请稍后重试") : error);
        // The new record is read back because the sync needs its accid, which is not set on u
        // here.
        if (const auto user = user_store::byId(s->db(), *id))
            syncUserToIm(*s, user->accid, false);
        return signInAnswer(*s, *id);
    });

    s->registerApi(M::Post, QStringLiteral("/auth/password/reset"), Auth::None, [s, failures](const ApiRequest &req) {
        const QString phone = body::text(req.body, QStringLiteral("phone")).value_or(QString()).trimmed();
        const QString code = body::text(req.body, QStringLiteral("code")).value_or(QString()).trimmed();
        const auto password = body::text(req.body, QStringLiteral("new_password"));
        if (auto bad = checkPhone(phone))
            return *bad;
        if (auto bad = checkPassword(password))
            return *bad;
        const auto user = user_store::byPhone(s->db(), phone);
        if (!user)
            return ApiReply::error(kUnknownPhone, QStringLiteral("该手机号未注册"));
        if (const auto check = sms_codes::consume(s->db(), phone, code, s->nowSecs()); check != sms_codes::Check::Ok)
            return wrongCode(check);
        user_store::setPassword(s->db(), user->id, *password);
        // Lifts a block on the phone, so the new password can be used at once instead of after the
        // window ends.
        failures->clear(phone);
        // Other sign-ins end with the old password; the session that asked (if any) stays.
        s->revokeSessions(user->id, req.session && req.session->userId == user->id ? req.session->token : QString());
        return ApiReply::ok();
    });

    s->registerApi(M::Post, QStringLiteral("/auth/logout"), Auth::None, [s](const ApiRequest &req) {
        // Without a session there is nothing to revoke and the answer is still ok, so signing out
        // twice does no harm.
        if (req.session)
            s->revokeSession(req.session->token);
        return ApiReply::ok();
    });
}

} // namespace devserver
