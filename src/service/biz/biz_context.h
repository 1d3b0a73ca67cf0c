#pragma once

// What the parts of the business data cache share: the IM wrapper, the backend and
// sign-in ports, the session generation that clear() raises, the parsed conversation
// ids and the change streams.

#include "api/nim/nim_service.h"

#include <QDebug>
#include "domain/entities/user.h"
#include "service/biz/biz_data_models.h"
#include "utils/bloc.h"
#include "utils/result.h"
#include "utils/stream.h"

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The backend calls of the cache. Answers carry the envelope's raw "data"; the cache
// decodes them itself so that a wrongly typed answer is logged and changes nothing.
struct BizBackend {
    // GET /user/profile/accid/{accid}
    std::function<QCoro::Task<Result<QJsonValue>>(QString accid)> getUserProfile;
    // POST /users/batch-profile {"accids": [...]}: an object keyed by account id
    std::function<QCoro::Task<Result<QJsonValue>>(QStringList accids)> batchProfile;
    // GET /groups/tid/{tid}
    std::function<QCoro::Task<Result<QJsonValue>>(QString tid)> getGroupByTid;
    // GET /orders/active-conversations: a list of objects with "tid"
    std::function<QCoro::Task<Result<QJsonValue>>()> getActiveConversations;
    // GET /friends/requests/unread-count
    std::function<QCoro::Task<Result<int>>()> getUnreadRequestCount;
    // POST /notifications/mark-seen {"type": "friend_request"}
    std::function<QCoro::Task<Result<Unit>>()> markFriendRequestsSeen;

    // Fills the ports left empty with ones that answer a failure.
    static BizBackend completed(BizBackend b);
};

// What the cache needs of the sign-in state.
struct BizSession {
    std::function<std::optional<User>()> currentUser;
    // Started, not awaited.
    std::function<void(User)> updateUser;
    std::function<void()> forceLogoutWithBan;
};

// Parsed conversation ids "own|type|target", kept in insertion order.
class ConversationIdCache {
public:
    std::optional<ConversationCachItem> item(const QString &conversationId);
    // The first parsed team conversation of ownAccountId for the team, else own + "|2|" + team.
    std::optional<QString> teamConversationId(const QString &ownAccountId, const QString &teamId) const;
    void clear();

private:
    QHash<QString, ConversationCachItem> m_items;
    // Team conversation ids by team, in the order they were first parsed: a changed row asks
    // for its team's id on every event, so it must not walk every conversation.
    QHash<QString, QStringList> m_teamIds;
};

class BizContext {
public:
    BizContext(NimService &nim, BizBackend backend, BizSession session);
    ~BizContext();
    BizContext(const BizContext &) = delete;
    BizContext &operator=(const BizContext &) = delete;

    // Valid while the cache lives and no clear() happened since it was taken.
    struct Guard {
        utils::LifetimeGuard alive;
        quint64 generation;
        const BizContext *context;
        bool ok() const { return bool(alive) && context->generation == generation; }
    };
    Guard guard() const { return Guard{m_alive.guard(), generation, this}; }

    // Every load started before this point drops its result.
    void startNextSession()
    {
        cleared = true;
        ++generation;
    }

    std::optional<User> currentUser() const;
    QString ownAccountId() const;

    NimService &nim;
    BizBackend backend;
    BizSession session;
    quint64 generation = 0;
    bool cleared = false;
    ConversationIdCache conversations;

    utils::PublishSubject<QString> userUpdated;
    utils::PublishSubject<QString> groupUpdated;
    utils::PublishSubject<QString> orderUpdated;
    utils::PublishSubject<QString> orderCardArrived;
    utils::PublishSubject<QString> mentionUpdated;
    utils::PublishSubject<Unit> activeTidsUpdated;
    utils::PublishSubject<Unit> friendListChanged;
    utils::PublishSubject<int> friendRequestUnread;

private:
    utils::Lifetime m_alive;
};

namespace biz {

extern const QString kLog;

qint64 nowMs();
bool nonEmpty(const std::optional<QString> &s);
QString errorText(const std::exception &e);
void warn(const QString &text);

// Runs a task without waiting for it; an escaping error becomes a log line.
void detach(const char *what, QCoro::Task<> task);

// The IM service could not be asked: not linked now (asked again once linked) or the session
// is over. Not a fault of the client's.
bool notLinked(int code);

// True for a success; otherwise logs what was asked, of whom, and the code (a warning unless
// the IM service could not be asked).
template <class T>
bool imSucceeded(const im::Result<T> &r, const char *what, const QString &subject)
{
    if (r.isSuccess())
        return true;
    const QString line = kLog + QString::fromLatin1(what) + " failed: " + subject + ", code=" + QString::number(r.code)
                         + ", details=" + r.errorDetails;
    if (notLinked(r.code))
        qDebug().noquote() << line;
    else
        warn(line);
    return false;
}

} // namespace biz
