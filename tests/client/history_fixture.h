/*
 * Drives a chat history bloc whose outside calls are scripted and recorded. The IM fake logs a
 * call and then answers from fields the test has set: queued pages, result codes and delays. The
 * fixture wires that fake, the backend fake and the current user into the data provider and the
 * bloc. A test sets the answers first, then adds an event, settles or advances the clock, and
 * reads the rows of a tab.
 */
#pragma once

// A HistoryBloc over a scripted IM SDK, the real cache over a scripted backend, a fixed
// signed-in user and the fake clock.

#include "api/nim/nim_service.h"
#include "biz_fixture.h"
#include "presentation/chat/history/history_bloc.h"
#include "service/biz/biz_data_provider.h"

#include <QJsonDocument>

// The message calls the history needs, scripted per test.
class HistoryNimService : public ScriptedNimService {
public:
    // Pages answered in order; an empty queue answers an empty page.
    QList<im::Result<QList<im::Message>>> pages;
    QList<im::MessageListOption> pageQueries;
    qint64 pageDelayMs = 0;
    qint64 tipDelayMs = 0;
    // Zero means success; another value becomes the failure code of the matching call.
    int revokeCode = 0, deleteCode = 0, clearCode = 0;
    QList<QPair<QString, im::Message>> inserted;  // conversation id, tip
    // Runs parallel to inserted: the entry at index i is the creation time requested for the tip
    // at index i.
    QList<qint64> insertedTimes;
    int nextId = 1;

    QCoro::Task<im::Result<QList<im::Message>>> getMessageList(im::MessageListOption o) override
    {
        calls << "getMessageList:" + o.conversationId;
        pageQueries << o;
        // The answer is fixed when asked, whatever arrives while it travels.
        const auto answer = pages.isEmpty() ? im::Result<QList<im::Message>>::ok({}) : pages.takeFirst();
        const int wait = pageDelayMs > 0 ? pageDelayMs : -1;
        co_await utils::delay(wait);
        co_return answer;
    }
    QCoro::Task<im::Result<im::Message>> createTextMessage(QString text) override
    {
        calls << "createTextMessage:" + text;
        im::Message m;
        // Ids run new1, new2 and so on, so created messages can be told apart from each other and
        // from the m-prefixed ones page() makes by default.
        m.messageClientId = QStringLiteral("new%1").arg(nextId++);
        m.text = text;
        co_return im::Result<im::Message>::ok(m);
    }
    QCoro::Task<im::Result<im::Message>> createTipMessage(QString text) override
    {
        calls << "createTipMessage:" + text;
        const qint64 wait = tipDelayMs > 0 ? tipDelayMs : -1;
        co_await utils::delay(wait);
        im::Message m;
        m.messageType = im::MessageType::Tip;
        m.text = text;
        co_return im::Result<im::Message>::ok(m);
    }
    QCoro::Task<im::Result<>> revokeMessage(im::Message m) override
    {
        calls << "revokeMessage:" + m.messageClientId;
        co_return revokeCode ? im::Result<>::fail(revokeCode, "nope") : im::Result<>::ok();
    }
    QCoro::Task<im::Result<>> deleteMessage(im::Message m) override
    {
        calls << "deleteMessage:" + m.messageClientId;
        co_return deleteCode ? im::Result<>::fail(deleteCode) : im::Result<>::ok();
    }
    QCoro::Task<im::Result<>> clearHistoryMessage(QString conversationId) override
    {
        calls << "clearHistoryMessage:" + conversationId;
        co_return clearCode ? im::Result<>::fail(clearCode) : im::Result<>::ok();
    }
    QCoro::Task<im::Result<im::Message>> insertMessageToLocal(QString conversationId, qint64 createTime, im::Message m) override
    {
        calls << "insertMessageToLocal:" + conversationId;
        inserted << qMakePair(conversationId, m);
        insertedTimes << createTime;
        co_return im::Result<im::Message>::ok(m);
    }
};

inline im::Message msg(const QString &clientId, const QString &conv, qint64 time, const QString &sender = "u1",
                       im::MessageType type = im::MessageType::Text, const QString &text = "hi")
{
    im::Message m;
    m.messageClientId = clientId;
    m.messageServerId = "s-" + clientId;
    m.conversationId = conv;
    m.createTime = time;
    m.senderId = sender;
    // "me" is the accid of the fixture's signed-in user, so passing it as sender makes an own
    // message.
    m.isSelf = sender == "me";
    m.sendingState = im::SendingState::Succeeded;
    m.messageType = type;
    m.text = text;
    return m;
}

// Ids and times both count down from newest: page("c", 3, 100) gives m100, m99, m98 with creation
// times 100, 99, 98. Use another prefix or range for a second page, or its ids will repeat.
inline QList<im::Message> page(const QString &conv, int n, qint64 newest, const QString &prefix = "m")
{
    QList<im::Message> l;
    for (int i = 0; i < n; ++i)  // newest first, as the IM service answers
        l << msg(prefix + QString::number(newest - i), conv, newest - i);
    return l;
}

struct HistoryFixture {
    // Members are destroyed in reverse order, so the bloc and the provider go before the fakes
    // they were built with, and the fake clock goes last. Keep that order when adding members.
    utils::ScopedFakeClock clock;
    HistoryNimService nim;
    FakeBackend backend;
    std::optional<User> me;
    QStringList deleteForAllCalls;
    std::unique_ptr<BizDataProvider> biz;
    std::unique_ptr<HistoryBloc> bloc;

    HistoryFixture()
    {
        User u;
        u.id = 1;
        u.accid = "me";
        u.nickname = "Me";
        u.role = UserRole::player;
        me = u;
        BizSession s;
        // Reads me at call time, so a test can change or reset the user after construction. The
        // callbacks hold this, so the fixture must stay where it was built.
        s.currentUser = [this] { return me; };
        s.updateUser = [](User) {};
        s.forceLogoutWithBan = [] {};
        biz = std::make_unique<BizDataProvider>(nim, backend.ports(), s);
        HistoryPorts ports;
        ports.currentUser = [this] { return me; };
        ports.deleteMessageForAll = [this](QString key, QString id) -> QCoro::Task<Result<Unit>> {
            // Recorded as key#id, so one string shows both arguments.
            deleteForAllCalls << key + "#" + id;
            co_return Result<Unit>::success(Unit{});
        };
        bloc = std::make_unique<HistoryBloc>(nim, *biz, ports);
    }

    void settle() { test_support::settle(); }
    void advance(qint64 ms)
    {
        // Moving the clock comes first, so that the settling afterwards can run work that has just
        // become due.
        clock.clock.advance(ms);
        test_support::settle();
    }
    const TabHistory &tab(ChatType t) const { return bloc->state().tabFor(t); }
    QStringList ids(ChatType t) const
    {
        // Keeps the order of the rows, so a comparison checks the sorting as well as the content.
        QStringList l;
        for (const auto &m : tab(t).messages.rows())
            l << m->messageClientId;
        return l;
    }
    void select(ChatType t, const QString &conv)
    {
        bloc->add(HistorySelectEvent{t, conv});
        settle();
    }
};
