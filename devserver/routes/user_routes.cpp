/*
 * Serves the signed-in user's own account: reading it, choosing a role once and editing the
 * profile. The account is taken from the session, so no request can name another one. Both
 * changing routes check their input completely before the first write, store field by field
 * through the user store, and then sync the account to IM.
 */
#include "routes/user_routes.h"

#include "im/cache_sync.h"
#include "dev_server.h"
#include "routes/request_helpers.h"
#include "stores/user_store.h"

#include <QJsonObject>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

constexpr int kBadRequest = 1000;
constexpr int kBadRole = 1108;
constexpr int kRoleAlreadyChosen = 1109;
constexpr int kBadProfileValue = 1110;
constexpr int kMaxNickname = 36;
constexpr int kMaxSign = 140;

// Looks at the start of the text only, and case counts. An empty text matches none of the
// prefixes, so an avatar can be replaced through the profile route but not cleared.
bool isMediaLocation(const QString &url)
{
    return url.startsWith(QLatin1String("/uploads/")) || url.startsWith(QLatin1String("https://"))
           || url.startsWith(QLatin1String("http://"));
}

} // namespace

void registerUserRoutes(DevServer &server)
{
    DevServer *s = &server;

    s->registerApi(M::Get, QStringLiteral("/user/me"), Auth::Required, [s](const ApiRequest &req) {
        const QJsonObject user = s->userInfo(req.session->userId);
        // An empty object means the session's user could not be read, and the client is told to
        // sign in again.
        if (user.isEmpty())
            return ApiReply::error(401, QStringLiteral("登录已过期，请重新登录"), 401);
        return ApiReply::ok(user);
    });

    s->registerApi(M::Post, QStringLiteral("/auth/role/select"), Auth::Required, [s](const ApiRequest &req) {
        const auto role = body::integer(req.body, QStringLiteral("role"));
        // Only 1 and 2 can be chosen, which keeps staff roles out of reach here. A missing value
        // or a fraction such as 1.5 reads as absent and gets the same refusal.
        if (!role || (*role != 1 && *role != 2))
            return ApiReply::error(kBadRole, QStringLiteral("请选择打手或商家"));
        const auto user = user_store::byId(s->db(), req.session->userId);
        if (!user)
            return ApiReply::error(401, QStringLiteral("登录已过期，请重新登录"), 401);
        // The choice is open only while both fields are 0. Because role_changed is tested too, it
        // stays closed even if the role is later set back to 0.
        if (user->role != 0 || user->roleChanged != 0)
            return ApiReply::error(kRoleAlreadyChosen, QStringLiteral("角色已选择，不能修改"));
        user_store::setField(s->db(), user->id, QStringLiteral("role"), int(*role));
        user_store::setField(s->db(), user->id, QStringLiteral("role_changed"), 1);
        syncUserToIm(*s, user->accid);
        return ApiReply::ok();
    });

    s->registerApi(M::Post, QStringLiteral("/user/profile/update"), Auth::Required, [s](const ApiRequest &req) {
        const auto nickname = body::text(req.body, QStringLiteral("nickname"));
        const auto sign = body::text(req.body, QStringLiteral("sign"));
        const auto avatar = body::text(req.body, QStringLiteral("avatar"));
        // Any one of the three is enough. A member that is not text reads as absent, so it is
        // passed over when another one is usable.
        if (!nickname && !sign && !avatar)
            return ApiReply::error(kBadRequest, QStringLiteral("请求参数有误"));
        // Emptiness is judged after trimming but length before it: 36 characters plus a trailing
        // space count as 37 and are refused, although the stored name is trimmed.
        if (nickname && (nickname->trimmed().isEmpty() || body::characterCount(*nickname) > kMaxNickname))
            return ApiReply::error(kBadProfileValue, nickname->trimmed().isEmpty() ? QStringLiteral("昵称不能为空")
                                                                                   : QStringLiteral("昵称最多36个字"));
        if (sign && body::characterCount(*sign) > kMaxSign)
            return ApiReply::error(kBadProfileValue, QStringLiteral("签名最多140个字"));
        if (avatar && !isMediaLocation(*avatar))
            return ApiReply::error(kBadProfileValue, QStringLiteral("头像地址无效"));
        const qint64 id = req.session->userId;
        if (nickname)
            user_store::setField(s->db(), id, QStringLiteral("nickname"), nickname->trimmed());
        // An empty sign is accepted and clears the stored one.
        if (sign)
            user_store::setField(s->db(), id, QStringLiteral("sign"), *sign);
        if (avatar)
            user_store::setField(s->db(), id, QStringLiteral("avatar"), *avatar);
        // The sync is given just the accid, so it has to come after the new values are stored.
        syncUserToIm(*s, req.session->accid);
        return ApiReply::ok();
    });
}

} // namespace devserver
