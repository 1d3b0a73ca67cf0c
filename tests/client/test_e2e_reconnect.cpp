// The merchant's client through the production start-up while its IM link fails: what
// happens during the gap shows where it shows live once the link is back (the list rows, the
// open chat, its header), and the merchant's own message sent meanwhile ends sent once, never
// falsely failed, and stays in the history. The link's time-outs are shortened so each wait
// stays short.

#include "test_main.h"
#include "await_task.h"
#include "e2e_client.h"
#include "skipping_clock.h"
#include "im/im_service.h"
#include "api/nim/nim_service.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/history_bloc.h"
#include "service/network_service.h"

#include <im_client.h>

#include <QLabel>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace test_support;

namespace {

// Restarted: the devserver's process stopped and started again on its port and database;
// its link was stalled first, so what happened before the stop reached the merchant only in
// the server's store.
enum class Fault { Dropped, ShortStall, LongStall, Restarted };

} // namespace

// Must stand at global scope and before the test class: QTest's `addColumn<Fault>` and QFETCH
// carry the value by its registered meta type.
Q_DECLARE_METATYPE(Fault)

class TestE2eReconnect : public QObject {
    Q_OBJECT
    QTemporaryDir m_serverDir; // the devserver's database and uploads, across its restart
    // Set in initTestCase and released in cleanupTestCase; c() dereferences it unchecked, so
    // helpers work only between those two.
    std::unique_ptr<E2eClient> m_client;
    // The player on a client of its own, for what only a signed-in sender can do (a revoke).
    QTemporaryDir m_playerDir;
    // Has to go before m_client, since its token provider reaches the devserver through c().
    std::unique_ptr<im::Client> m_player;
    // The demo order group: the rounds flip its order status and its member list, so its state
    // carries over from one round to the next.
    QString m_tid;
    QString m_hallTid; // the @ lines' team
    // Shared by both tests, so the texts of each round are unique; its parity also decides which
    // way the order and the team change.
    int m_round = 0;
    // Only grows, also across a server restart, so a round compares it with the value it read at
    // its start.
    int m_versionChecks = 0;
    int m_tokenRequests = 0; // every login and reconnect asks for one
    std::shared_ptr<SkippingClock> m_clock = std::make_shared<SkippingClock>(); // the SDK's
    QHash<QString, QList<im::SendingState>> m_sendStates; // by client id, as the SDK reported them

    E2eClient &c() { return *m_client; }
    QString me() const { return demo::kMerchant; }

    // Reads the open chat's history state, not its widgets, because the sending state and both
    // message ids are needed. Gives nullopt when no list is open. The first match is enough, as
    // the round number makes each text unique.
    std::optional<im::Message> ownMessage(const QString &text)
    {
        ChatMessageList *list = c().messageList();
        if (!list)
            return std::nullopt;
        const auto &rows = list->history().state().all.messages;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].isSelf && rows[i].text == text)
                return rows[i];
        return std::nullopt;
    }

    // Finds the duplicates that ownMessage would hide by stopping at its first match.
    int ownMessageCount(const QString &text)
    {
        ChatMessageList *list = c().messageList();
        if (!list)
            return 0;
        const auto &rows = list->history().state().all.messages;
        int n = 0;
        for (int i = 0; i < rows.size(); ++i)
            n += rows[i].isSelf && rows[i].text == text;
        return n;
    }

    // The SDK client the application itself runs on, separate from m_player's, so time-outs and
    // delays set here leave the player's link alone.
    im::Client &merchantSdk() { return NimService::instance().sdk(); }
    im::ConnectStatus linkStatus() { return merchantSdk().loginService().connectStatus(); }

    // Calls a devserver link hook (stall, unstall, drop) with the merchant's account only; the
    // player must stay able to send and revoke during the gap.
    HttpResult im(const QString &hook)
    {
        return c().server().dev("POST", QStringLiteral("/im/") + hook, {{"accid", me()}});
    }

    // Empty while no chat is open or the label is missing or hidden, so a wait for "(3)" simply
    // goes on instead of crashing.
    QString headerCount()
    {
        QWidget *detail = c().chatDetail();
        auto *count = detail ? detail->findChild<QLabel *>(QStringLiteral("chatHeaderCount")) : nullptr;
        return count && count->isVisible() ? count->text() : QString();
    }

    // The devserver's answers to the client's version checks (the app_update broadcast's effect)
    // and to its IM token requests.
    void countVersionChecks()
    {
        // The observer belongs to the server running now, so this is called again after a restart.
        // The counters are not reset by it.
        c().server().server().setApiObserver([this](QHttpServerRequest::Method, const QString &path) {
            if (path == QLatin1String("/app/version"))
                ++m_versionChecks;
            else if (path == QLatin1String("/auth/imtoken"))
                ++m_tokenRequests;
        });
    }

    // Signs player 1 in on a second SDK client. The port is read once here, which holds through
    // the restart because the devserver comes back on the same one.
    bool playerLoggedIn()
    {
        im::InitOptions o;
        o.appKey = QStringLiteral("test-app-key");
        o.sdkRootDir = m_playerDir.path();
        o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(c().server().server().port()));
        m_player = std::make_unique<im::Client>();
        if (!runTask(m_player->initialize(o)))
            return false;
        im::LoginOption login;
        login.authType = im::AuthType::DynamicToken;
        login.forceMode = true;
        // Whichever devserver runs now.
        login.tokenProvider = [this](QString id) -> QCoro::Task<QString> {
            // Between stopServer and startServerAgain there is no server to mint a token, so an
            // attempt in that time gets an empty one.
            co_return c().serverUp() ? c().server().server().im().mintToken(id) : QString();
        };
        const auto r = runTask(m_player->loginService().login(demo::kPlayer1, {}, login));
        return r && r->isSuccess();
    }

    // Returns the message from the send's result, not the one created locally; the later revoke is
    // made with it.
    std::optional<im::Message> playerSendsToTeam(const QString &text)
    {
        auto m = m_player->messageService().createTextMessage(text);
        if (!m.isSuccess() || !m.data)
            return std::nullopt;
        const auto sent = runTask(m_player->messageService().sendMessage(*m.data, demo::team(demo::kPlayer1, m_tid)));
        if (!sent || !sent->isSuccess() || !sent->data)
            return std::nullopt;
        return sent->data->message;
    }

    // Going through another conversation makes the order chat open anew instead of staying as it
    // is. It also clears the hall row's @ line, which each round needs as its starting state. If
    // the first opening fails, the second is skipped and the reason stays in failed.
    bool reopenOrderChat(QString *failed)
    {
        // Through the team of the @ lines (which reads the newest away) and back.
        return c().openConversation(demo::team(me(), m_hallTid), failed)
               && c().openConversation(demo::team(me(), m_tid), failed);
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QVERIFY(m_serverDir.isValid());
        const QString dir = m_serverDir.path();
        m_client = std::make_unique<E2eClient>([dir](devserver::DevServerConfig &config) {
            config.databasePath = dir + QStringLiteral("/devserver.db");
            config.uploadsDir = dir + QStringLiteral("/uploads");
        });
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        im::Client *sdk = &NimService::instance().sdk();
        // Set before the sign-in so that the first link already uses them. The rounds that wait
        // for the status to leave Connected depend on the short heartbeat and ping.
        im::LinkTimeouts t;
        t.heartbeatMs = 150;
        t.pingMs = 400;
        t.requestMs = 800;
        t.connectMs = 800;
        t.tokenMs = 400;
        sdk->setLinkTimeouts(t);
        // The same 100 ms whatever the attempt's number, so repeated failures don't stretch the
        // wait. networkBackReconnectsAtOnce replaces it and puts this value back.
        sdk->setReconnectDelay([](int) { return 100; });
        // Lets networkBackReconnectsAtOnce move through a 60 second back-off without spending that
        // time.
        sdk->setScheduler(m_clock);
        // Keeps the whole sequence of states per message, so a Failed that is later replaced by
        // Succeeded can still be found.
        connect(&sdk->messageService(), &im::MessageService::sendMessageStatus, this,
                [this](const im::Message &m) { m_sendStates[m.messageClientId] << m.sendingState; });
        countVersionChecks();
        QString failed;
        QVERIFY2(c().signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
        m_tid = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY(!m_tid.isEmpty());
        // A team of its own for the @ lines (the demo's teams hold mentions far up their history).
        const HttpResult team = c().server().dev(
            "POST", QStringLiteral("/im/team/create"),
            {{"owner", demo::kPlayer2}, {"name", QStringLiteral("提醒群")}, {"members", QJsonArray{me()}}});
        m_hallTid = team.data().toObject().value(QStringLiteral("tid")).toString();
        QVERIFY2(!m_hallTid.isEmpty(), team.body.constData());
        QVERIFY(c().sendTeamText(demo::kPlayer2, m_hallTid, QStringLiteral("欢迎")).code() == 0);
        // The row has to exist before reopenOrderChat can open this conversation.
        QVERIFY(waitUntil([&] { return c().rowOf(demo::team(me(), m_hallTid)).has_value(); }));
        QVERIFY(playerLoggedIn());
        QVERIFY2(reopenOrderChat(&failed), qPrintable(failed));
        // The baseline the first round departs from: status 进行中 here and three members below,
        // which round 1 turns into 验收中 and four.
        QVERIFY(waitUntil([&] { return c().orderStatusLabel() == QStringLiteral("进行中"); }));
        QVERIFY(waitUntil([&] { return headerCount() == QStringLiteral("(3)"); }));
    }

    // The player goes first: its token provider would otherwise call c() on a client that is gone.
    void cleanupTestCase()
    {
        m_player.reset();
        m_client.reset();
    }

    void gapEventsShowOnceTheLinkIsBack_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("link dropped") << Fault::Dropped;
        QTest::newRow("link stalled, shorter than the heartbeat") << Fault::ShortStall;
        QTest::newRow("link stalled until the probe gives up") << Fault::LongStall;
        QTest::newRow("devserver restarted") << Fault::Restarted;
    }

    // Each round brings both links up and notes the starting values, stalls the merchant's link,
    // lets events happen and a message be typed, applies the fault, then waits until everything
    // shows. The checks after that look for duplicates, a false failure and what remains once the
    // chat is reopened.
    void gapEventsShowOnceTheLinkIsBack()
    {
        QFETCH(Fault, fault);
        ++m_round;
        const QString tag = QString::number(m_round);
        const QString peerRow = demo::p2p(me(), demo::kPlayer1);
        const QString hallRow = demo::team(me(), m_hallTid);
        const QString p2pText = QStringLiteral("离线私聊 ") + tag;
        const QString teamText = QStringLiteral("离线群消息 ") + tag;
        const QString revokedText = QStringLiteral("将撤回 ") + tag;
        const QString mentionText = QStringLiteral("@星辰商家 离线提醒 ") + tag;
        const QString ownText = QStringLiteral("sent in the gap ") + tag; // typed: keys of ASCII text
        // The order's status and the team's members go back and forth between the rounds.
        const bool odd = m_round % 2 == 1;
        QString failed;
        QVERIFY2(reopenOrderChat(&failed), qPrintable(failed));
        // Round 1 is odd: the card carries status 3, player 2 is added, and the header must read
        // 验收中 and (4). Round 2 is even: status 1, player 2 removed, 进行中 and (3). Every round thus
        // expects a change from the one before.
        const QString status = odd ? QStringLiteral("验收中") : QStringLiteral("进行中");
        const QString members = odd ? QStringLiteral("(4)") : QStringLiteral("(3)");
        QVERIFY(waitUntil([&] { return linkStatus() == im::ConnectStatus::Connected; }));
        // The player's client keeps the SDK's own time-outs and reconnect delay, so its return
        // after a fault gets an explicit limit.
        QVERIFY(waitUntil([&] { return m_player->loginService().connectStatus() == im::ConnectStatus::Connected; }, 5000));
        // Sent while the link is whole and then seen in the chat; otherwise its absence at the end
        // would prove nothing about the revoke.
        const auto toRevoke = playerSendsToTeam(revokedText);
        QVERIFY(toRevoke);
        QVERIFY(waitUntil([&] { return c().shownMessageTexts().contains(revokedText); }));
        // A mention left from an earlier round would satisfy the later @ line check at once, so
        // the row must first be free of it.
        QVERIFY2(waitUntil([&] { return c().rowOf(hallRow) && !c().rowOf(hallRow)->lineIsMention; }),
                 qPrintable(c().rowOf(hallRow) ? c().rowOf(hallRow)->line : QStringLiteral("no hall row")));
        // A missing row or an empty badge counts as 0. The one-to-one chat is never opened here,
        // so its unread count grows from round to round; with 2 before, the round must end on 3.
        const int badgeBefore = c().rowOf(peerRow) ? c().rowOf(peerRow)->badge.toInt() : 0;
        const int versionChecksBefore = m_versionChecks;

        // What the merchant misses live.
        QVERIFY(im(QStringLiteral("stall")).code() == 0);
        // In the restart round this text is sent after the server is up again instead. It must go
        // out exactly once either way, since the badge may rise by only one.
        if (fault != Fault::Restarted)
            QVERIFY(c().sendText(demo::kPlayer1, me(), p2pText).code() == 0);
        QVERIFY(c().sendTeamText(demo::kPlayer1, m_tid, teamText).code() == 0);
        const HttpResult card = c().server().dev(
            "POST", QStringLiteral("/orders/card"),
            {{"order_no", demo::kOrderNo},
             {"action", odd ? QStringLiteral("acceptance_requested") : QStringLiteral("acceptance_rejected")},
             {"status", odd ? 3 : 1}});
        QVERIFY2(card.code() == 0, card.body.constData());
        QVERIFY(runTask(m_player->messageService().revokeMessage(*toRevoke))->isSuccess());
        // The merchant is named as operator, yet its own client can learn of the change only after
        // the gap, as its link is stalled.
        const HttpResult change = c().server().dev(
            "POST", QStringLiteral("/im/team/members"),
            {{"tid", m_tid}, {"operator", me()}, {odd ? "add" : "remove", QJsonArray{demo::kPlayer2}}});
        QVERIFY2(change.code() == 0, change.body.constData());
        const HttpResult mention = c().server().dev(
            "POST", QStringLiteral("/im/send"),
            {{"from", demo::kPlayer2},
             {"teamId", m_hallTid},
             {"text", mentionText},
             {"serverExtension", QStringLiteral(R"({"mentions":[{"accid":"%1"}]})").arg(me())}});
        QVERIFY2(mention.code() == 0, mention.body.constData());
        QVERIFY(c().server().dev("POST", QStringLiteral("/app_update_broadcast")).code() == 0);

        // Stopped before the typing, so the merchant's message is sent with no server running; in
        // the other rounds it goes into a stalled link.
        if (fault == Fault::Restarted)
            c().stopServer();
        // The merchant's own message, typed and sent during the gap.
        auto *field = c().shown("composerField");
        QVERIFY(field);
        field->setFocus();
        E2eClient::type(field, ownText);
        E2eClient::click(c().shown("sendButton"));
        // The row appears in the history before the server has confirmed anything. Its client id
        // is read now because m_sendStates is keyed by it.
        QVERIFY(waitUntil([&] { return ownMessage(ownText).has_value(); }));
        const QString ownId = ownMessage(ownText)->messageClientId;

        switch (fault) {
        case Fault::Dropped:
            // Follows the stall with no unstall: the link is cut while events are still held back.
            QVERIFY(im(QStringLiteral("drop")).code() == 0);
            break;
        case Fault::ShortStall:
            // Released without waiting for a status change, so the client may never notice that
            // the link was silent.
            QVERIFY(im(QStringLiteral("unstall")).code() == 0);
            break;
        case Fault::LongStall:
            // Releasing the stall earlier would turn this into the short case; the client must
            // first give the link up by itself.
            QVERIFY(waitUntil([&] { return linkStatus() != im::ConnectStatus::Connected; }));
            QVERIFY(im(QStringLiteral("unstall")).code() == 0);
            break;
        case Fault::Restarted:
            QVERIFY(waitUntil([&] { return linkStatus() != im::ConnectStatus::Connected; }));
            // With a reconnect delay of 100 ms, a full second leaves room for several attempts
            // that find no server.
            QTest::qWait(1000);
            QVERIFY(c().startServerAgain());
            // The server started again has no observer yet; without this the version check after
            // the restart would go uncounted.
            countVersionChecks();
            // Before the client is back (in this same turn): the restarted server's own news.
            QCOMPARE(c().server().server().im().sendAsUser(demo::kPlayer1, 1, me(), 0, p2pText).code, 0);
            break;
        }

        // Each condition has a name, so a time-out reports in failed which one was not met.
        const bool shown = waitSteps(
            {{"the link is back", [&] { return linkStatus() == im::ConnectStatus::Connected; }},
             {"the row shows the one-to-one text, its count and its time",
              [&] {
                  const auto row = c().rowOf(peerRow);
                  const QTime now = QTime::currentTime();
                  // Exactly one more than before: a text delivered both live and by the catch-up
                  // must not count twice. The previous minute is accepted too, as a text sent at
                  // 10:59 may be checked at 11:00; at midnight addSecs wraps round to 23:59.
                  return row && row->line.contains(p2pText) && row->badge.toInt() == badgeBefore + 1
                         && (row->time == now.toString(QStringLiteral("HH:mm"))
                             || row->time == now.addSecs(-60).toString(QStringLiteral("HH:mm")));
              }},
             {"the open chat shows the team text", [&] { return c().shownMessageTexts().contains(teamText); }},
             {"the revoked message is gone from the open chat",
              [&] { return !c().shownMessageTexts().contains(revokedText); }},
             {"the header shows the order's status", [&] { return c().orderStatusLabel() == status; }},
             {"the header counts the members", [&] { return headerCount() == members; }},
             {"the hall's row shows the @ line",
              [&] {
                  const auto row = c().rowOf(hallRow);
                  return row && row->lineIsMention && row->line.contains(QStringLiteral("@了你"));
              }},
             {"the broadcast had the version checked", [&] { return m_versionChecks > versionChecksBefore; }},
             {"the own message is sent",
              [&] {
                  const auto m = ownMessage(ownText);
                  // Succeeded is also what the later server lookup relies on, since that uses the
                  // message's server id.
                  return m && m->sendingState == im::SendingState::Succeeded;
              }}},
            &failed);
        QVERIFY2(shown, qPrintable(failed + QStringLiteral(" (header: ") + c().orderStatusLabel() + headerCount()
                                   + QStringLiteral(")\n") + c().describe()));
        // Once in the chat, once on the service, never reported failed.
        QCOMPARE(c().shownMessageTexts().count(teamText), 1);
        // A message sent again after the reconnect could show as a second row; one is the only
        // right count.
        QCOMPARE(c().shownMessageTexts().count(ownText), 1);
        // Looks through every state reported during the round, not just the last, so a brief
        // failure counts as well.
        QVERIFY2(!m_sendStates.value(ownId).contains(im::SendingState::Failed), qPrintable(ownText));
        const auto mine = ownMessage(ownText);
        // Asks the server's own store by server id, because a client showing the message as sent
        // does not prove it arrived.
        QVERIFY(c().server().server().im().teamMessageText(mine->messageServerId, me(), m_tid).has_value());

        // Still there, sent, after the chat is opened again.
        QVERIFY2(reopenOrderChat(&failed), qPrintable(failed));
        // Waits, because the reopened chat may still be loading its history.
        QVERIFY2(waitUntil([&] {
                     const auto m = ownMessage(ownText);
                     return m && m->sendingState == im::SendingState::Succeeded;
                 }),
                 qPrintable(c().describe()));
        QCOMPARE(ownMessageCount(ownText), 1);
        QVERIFY(!c().shownMessageTexts().contains(revokedText));
    }

    // The system says the network is back: the link waiting out a long back-off does not wait,
    // and what came meanwhile shows.
    void networkBackReconnectsAtOnce()
    {
        const QString text = QStringLiteral("网络恢复后 ") + QString::number(++m_round);
        // Long enough that a reconnect during the test can't come from the ordinary back-off
        // unnoticed. It must be in place before the drop, when the wait is chosen.
        merchantSdk().setReconnectDelay([](int) { return 60'000; });
        // A failing QVERIFY returns from the function early; the guard restores the short delay on
        // that path too.
        const auto restore = qScopeGuard([this] { merchantSdk().setReconnectDelay([](int) { return 100; }); });
        QVERIFY(waitUntil([&] { return linkStatus() == im::ConnectStatus::Connected; }));
        NetworkService &network = NetworkService::instance();
        // Reported first, so that the later ethernet is a change from no network to a network.
        network.onConnectivityChanged({ConnectivityResult::none});
        QVERIFY(im(QStringLiteral("drop")).code() == 0);
        QVERIFY(waitUntil([&] { return linkStatus() == im::ConnectStatus::Waiting; }));
        // Sent while the merchant has no link, so it can show only after a reconnect.
        QVERIFY(c().sendText(demo::kPlayer1, me(), text).code() == 0);
        // Nearly the whole back-off passes: no attempt, so no token asked for.
        const int tokensBefore = m_tokenRequests;
        // 59 steps of 1000 ms make 59,000 of the 60,000 ms. Small steps with a turn of the event
        // loop after each give anything falling due the chance to run and be noticed.
        for (int i = 0; i < 59; ++i) {
            m_clock->skip(1000);
            QTest::qWait(1);
        }
        QCOMPARE(linkStatus(), im::ConnectStatus::Waiting);
        // The status alone could be Waiting again after a failed attempt; an unchanged token count
        // rules out that one was made.
        QCOMPARE(m_tokenRequests, tokensBefore);

        network.onConnectivityChanged({ConnectivityResult::ethernet});
        QString failed;
        QVERIFY2(waitSteps({{"the link is back", [&] { return linkStatus() == im::ConnectStatus::Connected; }},
                            {"the row shows the text",
                             [&] {
                                 const auto row = c().rowOf(demo::p2p(me(), demo::kPlayer1));
                                 return row && row->line.contains(text);
                             }}},
                           &failed),
                 qPrintable(failed + QStringLiteral("\n") + c().describe()));
    }
};

// The moc include after it is needed because the Q_OBJECT class is defined in this .cpp and not in
// a header.
PEXO_TEST_MAIN(TestE2eReconnect)
#include "test_e2e_reconnect.moc"
