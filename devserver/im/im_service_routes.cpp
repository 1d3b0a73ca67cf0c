// The IM service inside the devserver: accounts from the backend's users, the token
// endpoint and the /_dev/im/ control hooks.

#include "im/im_service.h"

#include "dev_server.h"
#include "im/im_state.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>

namespace devserver {

namespace {

// A column the table lacks reads as an empty string, the same as a null one, so callers need not
// know which columns exist.
QString field(const QSqlQuery &q, const char *name)
{
    const int i = q.record().indexOf(QLatin1String(name));
    return i < 0 ? QString() : q.value(i).toString();
}

// Anything but an array gives an empty list, and elements that are not strings are dropped.
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const auto &e : v.toArray()) {
        if (e.isString())
            out.append(e.toString());
    }
    return out;
}

// Turns the result of a send into a reply: code 0 carries the message, any other code is passed on
// with its error text.
ApiReply outcome(const ImSendOutcome &o)
{
    if (o.code != 0)
        return ApiReply::error(o.code, o.error);
    return ApiReply::ok(o.message);
}

} // namespace

// The loader is in place before the routes are registered, so no request handled here can arrive
// without it.
ImService::ImService(DevServer &server, QObject *parent) : QObject(parent), m_server(&server)
{
    m_config.systemAccount = server.config().systemAccount;
    m_config.links = server.config().links;
    init();
    // Finds an account in the backend's users table by accid. A failed query and a missing row
    // both come back as nullopt, so the caller sees an unknown account either way.
    s->accountLoader = [this](const QString &accid) -> std::optional<ImAccount> {
        QSqlQuery q(m_server->db());
        q.prepare(QStringLiteral("SELECT * FROM users WHERE accid = ?"));
        q.addBindValue(accid);
        if (!q.exec() || !q.next())
            return std::nullopt;
        // The extension carries the backend's own id and role as numbers. The two optional fields
        // are left out when empty, so a user without a vanity number has no such key rather than a
        // 0.
        QJsonObject ext{{"id", q.value(q.record().indexOf("id")).toLongLong()},
                        {"role", field(q, "role").toInt()}};
        if (!field(q, "name_initial").isEmpty())
            ext.insert("name_initial", field(q, "name_initial"));
        if (!field(q, "vanity_number").isEmpty())
            ext.insert("vanity_number", field(q, "vanity_number").toLongLong());
        return ImAccount{accid, field(q, "nickname"), field(q, "avatar"), field(q, "sign"),
                         QString::fromUtf8(QJsonDocument(ext).toJson(QJsonDocument::Compact))};
    };
    registerRoutes();
}

// The token endpoint is registered as an API call that requires a session; the others are dev
// hooks. The handlers keep this, so the service has to live as long as the server may call them.
void ImService::registerRoutes()
{
    using M = QHttpServerRequest::Method;
    m_server->registerApi(M::Get, QStringLiteral("/auth/imtoken"), Auth::Required, [this](const ApiRequest &r) {
        // A request without a session and an account that gets no token end in the same error,
        // because both leave the token empty.
        const QString token = r.session ? mintToken(r.session->accid) : QString();
        if (token.isEmpty())
            return ApiReply::error(500, QStringLiteral("IM账号不存在"));
        return ApiReply::ok(QJsonObject{{"token", token}});
    });

    // A body that is not a JSON object reads as an empty one, so missing fields turn up below as
    // empty strings or zeros.
    auto body = [](const ApiRequest &r) { return r.body.toObject(); };

    m_server->registerDev(M::Post, QStringLiteral("/im/send"), [this, body](const ApiRequest &r) {
        const auto b = body(r);
        // A teamId decides the conversation type and wins over "to" when both are given.
        const QString teamId = b.value("teamId").toString();
        const int type = teamId.isEmpty() ? imwire::kP2P : imwire::kTeam;
        const QString target = teamId.isEmpty() ? b.value("to").toString() : teamId;
        const QString kind = b.value("type").toString(QStringLiteral("text"));
        // Any type other than "custom" is sent as text.
        const int messageType = kind == QLatin1String("custom") ? imwire::kCustom : imwire::kText;
        const QString from = b.value("from").toString();
        // Without a sender the system account speaks. This path passes on neither the type nor the
        // serverExtension of the request.
        if (from.isEmpty() || from == systemAccount())
            return outcome(sendSystemMessage(type, target, b.value("text").toString(),
                                             b.value("attachment").toString()));
        return outcome(sendAsUser(from, type, target, messageType, b.value("text").toString(),
                                  b.value("attachment").toString(), b.value("serverExtension").toString()));
    });
    m_server->registerDev(M::Post, QStringLiteral("/im/notify"), [this, body](const ApiRequest &r) {
        const auto b = body(r);
        const QString from = b.value("from").toString();
        // Checked here because postCustomNotification returns without a word when an account is
        // unknown. An empty sender is allowed and stands for the system account.
        if (!hasAccount(b.value("to").toString()) || (!from.isEmpty() && !hasAccount(from)))
            return ApiReply::error(404, QStringLiteral("账号不存在"));
        postCustomNotification(b.value("to").toString(), b.value("content").toString(), from);
        return ApiReply::ok();
    });
    m_server->registerDev(M::Post, QStringLiteral("/im/broadcast"), [this, body](const ApiRequest &r) {
        postBroadcastNotification(body(r).value("content").toString());
        return ApiReply::ok();
    });
    m_server->registerDev(M::Post, QStringLiteral("/im/team/create"), [this, body](const ApiRequest &r) {
        const auto b = body(r);
        NewTeam draft;
        draft.owner = b.value("owner").toString();
        draft.name = b.value("name").toString();
        draft.members = strings(b.value("members"));
        draft.serverExtension = b.value("serverExtension").toString();
        const QString tid = createTeam(draft);
        // createTeam tells failure by an empty id.
        if (tid.isEmpty())
            return ApiReply::error(404, QStringLiteral("账号不存在"));
        return ApiReply::ok(QJsonObject{{"tid", tid}});
    });
    m_server->registerDev(M::Post, QStringLiteral("/im/team/members"), [this, body](const ApiRequest &r) {
        const auto b = body(r);
        const QString tid = b.value("tid").toString();
        const QString op = b.value("operator").toString();
        if (!team(tid))
            return ApiReply::error(803, QStringLiteral("群不存在"));
        const auto add = strings(b.value("add"));
        const auto remove = strings(b.value("remove"));
        // Additions go first, so an account named in both lists is added and then removed. An
        // empty list makes no call.
        if (!add.isEmpty())
            addTeamMembers(tid, op, add);
        if (!remove.isEmpty())
            removeTeamMembers(tid, op, remove);
        return ApiReply::ok();
    });
    // Registers a hook that needs nothing but an accid. The handler copies body and fn, since it
    // is called long after this function has returned.
    auto control = [this, body](const QString &path, std::function<void(const QString &)> fn) {
        m_server->registerDev(QHttpServerRequest::Method::Post, path, [body, fn](const ApiRequest &r) {
            const QString accid = body(r).value("accid").toString();
            if (accid.isEmpty())
                return ApiReply::error(414, QStringLiteral("缺少accid"));
            fn(accid);
            return ApiReply::ok();
        });
    };
    control(QStringLiteral("/im/drop"), [this](const QString &a) { dropConnections(a); });
    control(QStringLiteral("/im/stall"), [this](const QString &a) { stallConnections(a, true); });
    control(QStringLiteral("/im/unstall"), [this](const QString &a) { stallConnections(a, false); });
    control(QStringLiteral("/im/kick"), [this](const QString &a) { kick(a); });
    control(QStringLiteral("/im/release"), [this](const QString &a) { releaseAnswers(a); });
    // Needs an op besides the accid, so it cannot go through control().
    m_server->registerDev(M::Post, QStringLiteral("/im/hold"), [this, body](const ApiRequest &r) {
        const auto b = body(r);
        const QString accid = b.value("accid").toString();
        const QString op = b.value("op").toString();
        if (accid.isEmpty() || op.isEmpty())
            return ApiReply::error(414, QStringLiteral("缺少accid或op"));
        holdAnswers(accid, op);
        return ApiReply::ok();
    });
    // Worlds at scale for the benches: many conversations, or a long history, stored in one commit
    // and dated in the past (a second apart), so live messages come after all of it.
    auto seeded = [this](int count, const std::function<void(int)> &unit) {
        // For 100 units the base lies 160 seconds back and unit 99 is dated 61 seconds ago, which
        // leaves a minute between the seeded past and now. The LL keeps the product out of int
        // range trouble.
        const qint64 base = QDateTime::currentMSecsSinceEpoch() - 1000LL * (count + 60);
        // Shared, so that the clock's copy of the pointer sees each new time the loop sets.
        auto at = std::make_shared<qint64>(base);
        setSeedClock([at] { return *at; });
        inOneCommit([&] {
            for (int i = 0; i < count; ++i) {
                *at = base + 1000LL * i;
                unit(i);
            }
        });
        // Taken off after the commit: left in place, it would go on answering the time of the last
        // unit.
        setSeedClock({});
    };
    m_server->registerDev(M::Post, QStringLiteral("/im/seed/teams"), [this, body, seeded](const ApiRequest &r) {
        const auto b = body(r);
        const QString owner = b.value("owner").toString();
        const QString member = b.value("member").toString();
        const int count = b.value("count").toInt();
        if (!hasAccount(owner) || !hasAccount(member))
            return ApiReply::error(404, QStringLiteral("账号不存在"));
        // A missing or non-numeric count reads as 0 and is refused here too.
        if (count < 1 || count > 100000)
            return ApiReply::error(414, QStringLiteral("count 必须在 1 到 100000 之间"));
        QJsonArray tids;
        // The team and its first message fall in the same unit and so share one clock value.
        // References can be captured because seeded() runs the units before it returns.
        seeded(count, [&](int i) {
            NewTeam t;
            t.owner = owner;
            t.name = QStringLiteral("订单群 %1").arg(i);
            t.members = QStringList{member};
            const QString tid = createTeam(t);
            tids.append(tid);
            sendAsUser(owner, imwire::kTeam, tid, imwire::kText, QStringLiteral("第 %1 单，请接单").arg(i));
        });
        return ApiReply::ok(QJsonObject{{"tids", tids}});
    });
    m_server->registerDev(M::Post, QStringLiteral("/im/seed/history"), [this, body, seeded](const ApiRequest &r) {
        const auto b = body(r);
        const QString from = b.value("from").toString();
        const QString teamId = b.value("teamId").toString();
        const int type = teamId.isEmpty() ? imwire::kP2P : imwire::kTeam;
        const QString target = teamId.isEmpty() ? b.value("to").toString() : teamId;
        const int count = b.value("count").toInt();
        if (!hasAccount(from))
            return ApiReply::error(404, QStringLiteral("账号不存在"));
        if (count < 1 || count > 100000)
            return ApiReply::error(414, QStringLiteral("count 必须在 1 到 100000 之间"));
        // One text for all of them when given (of any length: the past holds what it holds).
        const QString text = b.value("text").toString();
        int stored = 0;
        // The target is not checked beforehand; a refused send just does not count, so stored can
        // be lower than count.
        seeded(count, [&](int i) {
            if (sendAsUser(from, type, target, imwire::kText, text.isEmpty() ? QStringLiteral("历史消息 %1").arg(i) : text)
                    .code == 0)
                ++stored;
        });
        return ApiReply::ok(QJsonObject{{"stored", stored}});
    });
    m_server->registerDev(M::Post, QStringLiteral("/im/conversation-sync"), [this, body](const ApiRequest &r) {
        const auto b = body(r);
        const QString mode = b.value("mode").toString();
        // "normal" matches no branch that assigns and passes the last test, so this initial value
        // stands. Any other word, an empty one included, is refused.
        ConversationSyncMode m = ConversationSyncMode::Normal;
        if (mode == QLatin1String("delay"))
            m = ConversationSyncMode::Delay;
        else if (mode == QLatin1String("fail"))
            m = ConversationSyncMode::Fail;
        else if (mode == QLatin1String("never"))
            m = ConversationSyncMode::Never;
        else if (mode != QLatin1String("normal"))
            return ApiReply::error(414, QStringLiteral("mode 必须是 normal、delay、fail 或 never"));
        // delayMs is passed on whatever the mode, as 0 when missing.
        setConversationSyncMode(m, b.value("delayMs").toInt());
        return ApiReply::ok();
    });
}

} // namespace devserver
