/*
 * Sets up what the conversation screens need to run without a real SDK or server.
 * ConversationNimService answers the SDK operations from fields that a test sets, and
 * ConversationEnvFixture wires it, the data cache and recording backend lambdas into a
 * ConversationEnv, then logs the SDK in. ConversationFixture adds the fake clock, which has to be
 * in place before the rest is built. Tests fill `serverList` or `known`, publish login states, let
 * pending work run with settle() or advance(), and compare `calls`, `backendCalls` and the row
 * ids.
 */
#pragma once

// The conversation screens over a scripted IM SDK and a scripted backend: a business data
// cache (BizFixture), NimService logged in, and a ConversationEnv over them.

#include "biz_fixture.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"

#include <QHash>

// The scripted SDK with the conversation operations the conversation screens use.
class ConversationNimService : public ScriptedNimService {
public:
    QList<im::Conversation> serverList;      // what the paged read answers
    // The default of -1 matches no real offset, so no page fails.
    int failPageAt = -1;                      // the offset whose page fails
    qint64 listDelayMs = 0;                   // each page waits this long (fake clock)
    int stickTopCode = 200;
    int muteCode = 200;
    int deleteCode = 200;
    int clearHistoryCode = 200;
    QHash<QString, im::Conversation> known;   // what getConversation finds
    bool createFails = false;
    QList<std::pair<QString, qint64>> inserted; // (conversation id, time) of local inserts

    // Serves `serverList` in pages of 100 and reads it at the time of the request. With 250
    // conversations, offset 0 returns 100 rows and next offset 100; offset 200 returns the last
    // 50, next offset 250 and `finished`. An empty list is finished on the first page.
    ConversationNimService()
    {
        onConversationPage = [this](int offset) {
            if (offset == failPageAt)
                return im::Result<im::ConversationListResult>::fail(500, QStringLiteral("page failed"));
            im::ConversationListResult r;
            const int end = std::min<int>(offset + 100, serverList.size());
            for (int i = offset; i < end; ++i)
                r.conversationList << serverList[i];
            r.offset = end;
            r.finished = end >= serverList.size();
            return im::Result<im::ConversationListResult>::ok(r);
        };
    }

    // Like the mute, delete and clear operations below, this only notes the call and reports the
    // configured code: 200 succeeds, another value fails with that code and "refused". The stored
    // conversations stay as they are, so a test has to deliver the resulting change itself.
    QCoro::Task<im::Result<>> stickTopConversation(QString id, bool stickTop) override
    {
        calls << "stickTop:" + id + ":" + (stickTop ? "1" : "0");
        co_return stickTopCode == 200 ? im::Result<>::ok() : im::Result<>::fail(stickTopCode, QStringLiteral("refused"));
    }
    // Shares `muteCode` with the team variant, so both kinds of mute succeed or fail together.
    QCoro::Task<im::Result<>> setP2PMessageMuteMode(QString accountId, im::P2PMessageMuteMode mode) override
    {
        calls << "p2pMute:" + accountId + ":" + QString::number(int(mode));
        co_return muteCode == 200 ? im::Result<>::ok() : im::Result<>::fail(muteCode, QStringLiteral("refused"));
    }
    QCoro::Task<im::Result<>> setTeamMessageMuteMode(QString teamId, im::TeamMessageMuteMode mode) override
    {
        calls << "teamMute:" + teamId + ":" + QString::number(int(mode));
        co_return muteCode == 200 ? im::Result<>::ok() : im::Result<>::fail(muteCode, QStringLiteral("refused"));
    }
    QCoro::Task<im::Result<>> deleteConversation(QString id) override
    {
        calls << "deleteConversation:" + id;
        co_return deleteCode == 200 ? im::Result<>::ok() : im::Result<>::fail(deleteCode, QStringLiteral("refused"));
    }
    QCoro::Task<im::Result<>> clearHistoryMessage(QString conversationId) override
    {
        calls << "clearHistory:" + conversationId;
        co_return clearHistoryCode == 200 ? im::Result<>::ok() : im::Result<>::fail(clearHistoryCode, QStringLiteral("refused"));
    }
    QCoro::Task<im::Result<im::Conversation>> getConversation(QString id) override
    {
        calls << "getConversation:" + id;
        if (known.contains(id))
            co_return im::Result<im::Conversation>::ok(known.value(id));
        co_return im::Result<im::Conversation>::fail(404, QStringLiteral("not found"));
    }
    // A created conversation goes into `known`, so a later getConversation() finds it; an existing
    // entry with the same id is replaced by the bare new record. With `createFails` set, `known`
    // is left untouched.
    QCoro::Task<im::Result<im::Conversation>> createConversation(QString id) override
    {
        calls << "createConversation:" + id;
        if (createFails)
            co_return im::Result<im::Conversation>::fail(500, QStringLiteral("refused"));
        im::Conversation c;
        c.conversationId = id;
        // The middle part of the id decides the type: "me|2|77" is a team conversation, "me|1|u5"
        // a P2P one.
        c.type = id.contains(QStringLiteral("|2|")) ? im::ConversationType::Team : im::ConversationType::P2P;
        known.insert(id, c);
        co_return im::Result<im::Conversation>::ok(c);
    }
    // The id and time given as arguments replace those in the message, so the returned record
    // agrees with the entry in `inserted`.
    QCoro::Task<im::Result<im::Message>> insertMessageToLocal(QString id, qint64 time, im::Message m) override
    {
        calls << "insertMessageToLocal:" + id;
        inserted << std::make_pair(id, time);
        m.conversationId = id;
        m.createTime = time;
        co_return im::Result<im::Message>::ok(m);
    }

protected:
    // The page is built after the wait, so changes made to `serverList` or `failPageAt` during the
    // delay show in the answer. `limit` has no effect; the page size is fixed in
    // onConversationPage.
    QCoro::Task<im::Result<im::ConversationListResult>> getConversationPage(int offset, int limit) override
    {
        calls << "getConversationList:" + QString::number(offset);
        const qint64 wait = listDelayMs > 0 ? listDelayMs : -1;
        co_await utils::delay(wait);
        Q_UNUSED(limit);
        co_return onConversationPage(offset);
    }
};

// One IM conversation record.
inline im::Conversation imConversation(const QString &id, qint64 lastTime = 0, bool pinned = false, int unread = 0,
                                       bool mute = false, qint64 createTime = 1)
{
    im::Conversation c;
    c.conversationId = id;
    c.type = id.contains(QStringLiteral("|2|")) ? im::ConversationType::Team : im::ConversationType::P2P;
    c.stickTop = pinned;
    c.unreadCount = unread;
    c.mute = mute;
    c.createTime = createTime;
    // A time of 0 means a conversation without a last message. Otherwise the time is written to
    // the message and to its reference, so that the two agree, and the text is derived from it:
    // 500 gives "msg@500".
    if (lastTime > 0) {
        im::LastMessage m;
        m.createTime = lastTime;
        m.messageRefer.createTime = lastTime;
        m.text = QStringLiteral("msg@") + QString::number(lastTime);
        c.lastMessage = m;
    }
    // Takes what follows the second bar as the name: "me|1|u5" gives "u5".
    c.name = id.section(QLatin1Char('|'), 2);
    return c;
}

// The scripted services and the installed environment, on the real clock.
struct ConversationEnvFixture {
    ConversationNimService nim;
    FakeBackend backend;
    std::optional<User> me;
    std::unique_ptr<BizDataProvider> biz;
    // Starts as false and is separate from the SDK login in the constructor, so a test publishes
    // true itself when the screens should see a login.
    utils::ReplaySubject<bool> imLogin{false};
    utils::ReplaySubject<AuthStatus> authStatus{AuthStatus::authenticated};
    ConversationEnv env;
    QStringList backendCalls;
    std::function<Result<Unit>(QString)> backendAnswer = [](QString) { return Result<Unit>::success(Unit{}); };
    std::optional<QString> updateGroupThrows;

    ConversationEnvFixture()
    {
        User u;
        u.id = 1;
        u.accid = QStringLiteral("me");
        u.nickname = QStringLiteral("Me");
        u.role = UserRole::player;
        me = u;
        BizSession s;
        s.currentUser = [this] { return me; };
        s.updateUser = [](User) {};
        s.forceLogoutWithBan = [] {};
        biz = std::make_unique<BizDataProvider>(nim, backend.ports(), s);
        env.nim = &nim;
        env.biz = biz.get();
        env.imLoginState = [this] { return imLogin.stream().distinct(); };
        env.authStatus = [this] { return authStatus.stream(); };
        env.currentUser = [this] { return me; };
        env.updateGroupFlag = [this](QString tid, QString key, bool v) -> QCoro::Task<> {
            backendCalls << "updateGroup:" + tid + ":" + key + "=" + (v ? "true" : "false");
            // The call is noted before the throw, so a refused update still appears in
            // `backendCalls`.
            if (updateGroupThrows)
                throw AppException(*updateGroupThrows);
            co_return;
        };
        // Builds one recording lambda per action. The answer is chosen by action name, not by
        // argument: leaveGroup("t1") is noted as "leaveGroup:t1" and asks
        // backendAnswer("leaveGroup"), so a test can refuse a single action.
        auto call = [this](QString name) {
            return [this, name](QString arg) -> QCoro::Task<Result<Unit>> {
                backendCalls << name + ":" + arg;
                co_return backendAnswer(name);
            };
        };
        env.blacklistAdd = call(QStringLiteral("blacklistAdd"));
        env.blacklistRemove = call(QStringLiteral("blacklistRemove"));
        env.deleteFriend = call(QStringLiteral("deleteFriend"));
        env.leaveGroup = call(QStringLiteral("leaveGroup"));
        env.dismissGroup = call(QStringLiteral("dismissGroup"));
        env.muteAll = [this](QString tid, bool mute) -> QCoro::Task<Result<Unit>> {
            backendCalls << "muteAll:" + tid + ":" + (mute ? "true" : "false");
            co_return backendAnswer(QStringLiteral("muteAll"));
        };
        // The probe is kept until settle() has let the login run, so the SDK is set up before the
        // test body starts.
        auto p = probe(nim.loginSDK(QStringLiteral("me"), []() -> QCoro::Task<QString> { co_return QStringLiteral("tok"); }));
        settle();
    }

    void settle(int rounds = 3) { test_support::settle(rounds); }
};

// Exists for the order of construction. As the first base of ConversationFixture it installs the
// fake clock before ConversationEnvFixture builds its services and starts the login, and removes
// it after they are gone. A plain member would come too late.
struct FakeClockHolder {
    utils::ScopedFakeClock clock;
};

// The same on the fake clock.
struct ConversationFixture : FakeClockHolder, ConversationEnvFixture {
    void advance(qint64 ms)
    {
        clock.clock.advance(ms);
        test_support::settle();
    }
};

// The ids of a state's rows, in order.
inline QStringList rowIds(const ConversationRows &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r->conversationId();
    return out;
}
