/*
 * Answers a NimService's SDK calls inside the test process. A typical override appends a line to
 * calls, may pause in wait(), and returns what its handler gives, so a test sets the handlers,
 * drives the service and reads calls and lastSent. getConversation and keptTeam read the copy and
 * kept tables instead and log nothing, while logout and clearUnreadCountByIds log and report
 * success without a handler. The probe functions run a coroutine and keep its result or exception
 * in a shared TaskProbe for the test to inspect.
 */
#pragma once

// NimService over a scripted IM SDK, for the tests of NimService and of what uses it: every SDK
// call it makes is recorded and answered by a replaceable handler, optionally after a delay on
// the shared clock. The SDK's events are the signals of sdk()'s services, a client that never
// connects: a test emits them as the SDK would.

#include "api/nim/nim_service.h"
#include "utils/clock.h"

#include <im_client.h>

#include <QHash>
#include <QStringList>

#include <functional>

class ScriptedNimService : public NimService {
public:
    // The line is added before any waiting, so a test can see a call here while its answer is
    // still pending.
    QStringList calls;   // "name:arg" per call, in order
    // Takes effect in the calls that go through wait(): initialize, login, getUserList,
    // checkFriend, checkBlock and getTeamInfo. The others answer without it.
    qint64 delayMs = 0;  // every call waits this long first (fake clock)

    // In the delayed calls the handler is invoked after the wait, so one replaced in the meantime
    // gives the answer. A handler must not be left empty, since the overrides call it unchecked.
    std::function<im::Result<>()> onInitialize = [] { return im::Result<>::ok(); };
    std::function<im::Result<>(QString)> onLogin = [](QString) { return im::Result<>::ok(); };
    std::function<im::Result<im::LoginStatus>()> onLoginStatus = [] { return im::Result<im::LoginStatus>::ok(im::LoginStatus::LoggedIn); };
    std::function<im::Result<im::ConversationListResult>(int)> onConversationPage = [](int) {
        return im::Result<im::ConversationListResult>::ok({});
    };
    // The default hands text and raw back unchanged in a Custom message, so a test can follow them
    // from here to lastSent.
    std::function<im::Result<im::Message>(QString, QString)> onCreateCustom = [](QString text, QString raw) {
        im::Message m;
        m.messageType = im::MessageType::Custom;
        m.text = text;
        m.attachment.raw = raw;
        return im::Result<im::Message>::ok(m);
    };
    std::function<im::Result<im::SendResult>(im::Message, QString)> onSend = [](im::Message m, QString) {
        return im::Result<im::SendResult>::ok(im::SendResult{m});
    };
    std::function<im::Result<QList<im::User>>(QStringList)> onGetUserList = [](QStringList) {
        return im::Result<QList<im::User>>::ok({});
    };
    // The default gives each requested id an explicit false rather than an empty map, so the ids
    // "a" and "b" yield {a: false, b: false}. onCheckBlock does the same.
    std::function<im::Result<QMap<QString, bool>>(QStringList)> onCheckFriend = [](QStringList ids) {
        QMap<QString, bool> m;
        for (const auto &id : ids)
            m[id] = false;
        return im::Result<QMap<QString, bool>>::ok(m);
    };
    std::function<im::Result<QMap<QString, bool>>(QStringList)> onCheckBlock = [](QStringList ids) {
        QMap<QString, bool> m;
        for (const auto &id : ids)
            m[id] = false;
        return im::Result<QMap<QString, bool>>::ok(m);
    };
    std::function<im::Result<QStringList>(QStringList)> onSubscribe = [](QStringList) { return im::Result<QStringList>::ok({}); };
    std::function<im::Result<QStringList>(QStringList)> onUnsubscribe = [](QStringList) { return im::Result<QStringList>::ok({}); };
    // Unlike the other handlers this one fails by default, so a test that needs a team has to
    // supply it.
    std::function<im::Result<im::Team>(QString)> onGetTeamInfo = [](QString) { return im::Result<im::Team>::fail(404); };
    std::function<im::Result<QList<im::TeamMember>>(QString, QStringList)> onGetMembersByIds = [](QString, QStringList) {
        return im::Result<QList<im::TeamMember>>::ok({});
    };
    std::function<im::Result<im::TeamMemberListResult>(QString, im::TeamMemberQueryOption)> onGetMembers =
        [](QString, im::TeamMemberQueryOption) { return im::Result<im::TeamMemberListResult>::ok({}); };

    // Matches by prefix, so the colon matters: "getTeamMemberList" also counts the
    // getTeamMemberListByIds lines, while "getTeamMemberList:" counts the plain call alone.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const auto &c : calls)
            if (c.startsWith(prefix))
                ++n;
        return n;
    }

    // The SDK's copy of conversations, as getConversation reads it; an id it lacks fails.
    QHash<QString, im::Conversation> copy;
    QCoro::Task<im::Result<im::Conversation>> getConversation(QString id) override
    {
        if (copy.contains(id))
            co_return im::Result<im::Conversation>::ok(copy.value(id));
        co_return im::Result<im::Conversation>::fail(404, QStringLiteral("not found"));
    }
    QCoro::Task<im::Result<im::Message>> createCustomMessage(QString text, QString raw) override
    {
        calls << "createCustomMessage:" + text;
        co_return onCreateCustom(text, raw);
    }
    QCoro::Task<im::Result<im::SendResult>> sendMessage(QString conversationId, im::Message m) override
    {
        calls << "sendMessage:" + conversationId;
        // Stored before onSend runs, so a send that the handler fails is still visible here.
        lastSent = m;
        co_return onSend(m, conversationId);
    }
    QCoro::Task<im::Result<QList<im::User>>> getUserList(QStringList ids) override
    {
        calls << "getUserList:" + ids.join(',');
        co_await wait();
        co_return onGetUserList(ids);
    }
    QCoro::Task<im::Result<QMap<QString, bool>>> checkFriend(QStringList ids) override
    {
        calls << "checkFriend:" + ids.join(',');
        co_await wait();
        co_return onCheckFriend(ids);
    }
    QCoro::Task<im::Result<QMap<QString, bool>>> checkBlock(QStringList ids) override
    {
        calls << "checkBlock:" + ids.join(',');
        co_await wait();
        co_return onCheckBlock(ids);
    }
    QCoro::Task<im::Result<QStringList>> subscribeUserStatus(QStringList ids) override
    {
        calls << "subscribe:" + ids.join(',');
        co_return onSubscribe(ids);
    }
    QCoro::Task<im::Result<QStringList>> unsubscribeUserStatus(QStringList ids) override
    {
        calls << "unsubscribe:" + ids.join(',');
        co_return onUnsubscribe(ids);
    }
    QCoro::Task<im::Result<im::Team>> getTeamInfo(QString teamId) override
    {
        calls << "getTeamInfo:" + teamId;
        co_await wait();
        co_return onGetTeamInfo(teamId);
    }
    QCoro::Task<im::Result<QList<im::TeamMember>>> getTeamMemberListByIds(QString teamId, QStringList ids) override
    {
        // Two arguments make two colon-separated parts: team t1 with members a and b is logged as
        // "getTeamMemberListByIds:t1:a,b".
        calls << "getTeamMemberListByIds:" + teamId + ":" + ids.join(',');
        co_return onGetMembersByIds(teamId, ids);
    }
    // The teams the device keeps, as keptTeam answers them.
    QHash<QString, im::KeptTeam> kept;
    // A plain function, not a coroutine: it answers at once from the table, and nullopt means the
    // team has no entry.
    std::optional<im::KeptTeam> keptTeam(const QString &teamId) override
    {
        if (const auto it = kept.constFind(teamId); it != kept.constEnd())
            return *it;
        return std::nullopt;
    }
    QCoro::Task<im::Result<im::TeamMemberListResult>> getTeamMemberList(QString teamId, im::TeamMemberQueryOption o) override
    {
        calls << "getTeamMemberList:" + teamId;
        co_return onGetMembers(teamId, o);
    }

    QString lastToken;
    im::Message lastSent;

protected:
    QCoro::Task<im::Result<>> initialize(im::InitOptions) override
    {
        calls << "initialize";
        co_await wait();
        co_return onInitialize();
    }
    QCoro::Task<im::Result<>> login(QString accountId, SdkTokenProvider provider) override
    {
        calls << "login:" + accountId;
        // Cleared first, so a login without a provider, or one whose provider throws, does not
        // leave the previous login's token behind.
        lastToken.clear();
        // The token is fetched before the delay and before onLogin. An exception from the provider
        // leaves through this task, and onLogin is then not called.
        if (provider)
            lastToken = co_await provider(accountId);
        co_await wait();
        co_return onLogin(accountId);
    }
    QCoro::Task<im::Result<im::LoginStatus>> getLoginStatus() override
    {
        calls << "getLoginStatus";
        co_return onLoginStatus();
    }
    QCoro::Task<im::Result<>> logout() override
    {
        calls << "logout";
        co_return im::Result<>::ok();
    }
    QCoro::Task<im::Result<im::ConversationListResult>> getConversationPage(int offset, int) override
    {
        // Logged under the name getConversationList, which is what a test has to search for. The
        // second argument is neither logged nor passed to the handler.
        calls << "getConversationList:" + QString::number(offset);
        co_return onConversationPage(offset);
    }
    QCoro::Task<im::Result<>> clearUnreadCountByIds(QStringList ids) override
    {
        calls << "clearUnread:" + ids.join(',');
        co_return im::Result<>::ok();
    }
    // With delayMs at 250 this is delay(250); zero and negative values are both passed on as -1.
    utils::DelayAwaiter wait() const { return utils::delay(delayMs > 0 ? delayMs : -1); }
};

#include <exception>
#include <memory>
#include <optional>

// Starts a task now and keeps its outcome for the test to inspect later.
template <class T>
struct TaskProbe {
    // Stays empty while the task is pending and when it throws, so read done and error before
    // relying on it.
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    // Rethrows the stored exception to reach its what() text. The result is empty both without an
    // error and for an exception not derived from std::exception; error itself tells these apart.
    QString errorText() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
        }
        return {};
    }
};

template <class T>
std::shared_ptr<TaskProbe<T>> probe(QCoro::Task<T> task)
{
    auto p = std::make_shared<TaskProbe<T>>();
    // The lambda captures nothing and takes the task and the probe as parameters, because
    // parameters are moved into the coroutine frame while captures would die with the temporary
    // lambda. The frame's shared pointer keeps the probe alive even if the test drops its own.
    [](QCoro::Task<T> t, std::shared_ptr<TaskProbe<T>> p) -> QCoro::Task<> {
        try {
            p->value = co_await std::move(t);
        } catch (...) {
            p->error = std::current_exception();
        }
        // Set last on both paths, so once done is true either value or error is already filled in.
        // It may be true as soon as probe returns, if the task never suspended.
        p->done = true;
    }(std::move(task), p);
    return p;
}

// A task without a result has nothing to put in an optional, so completion is recorded as true in
// a TaskProbe<bool>; after an exception value stays empty and is not false.
inline std::shared_ptr<TaskProbe<bool>> probe(QCoro::Task<> task)
{
    auto p = std::make_shared<TaskProbe<bool>>();
    [](QCoro::Task<> t, std::shared_ptr<TaskProbe<bool>> p) -> QCoro::Task<> {
        try {
            co_await std::move(t);
            p->value = true;
        } catch (...) {
            p->error = std::current_exception();
        }
        p->done = true;
    }(std::move(task), p);
    return p;
}
