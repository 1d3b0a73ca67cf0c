// The merchant's client through the production start-up while its IM link fails: what
// happens during the gap shows where it shows live once the link is back (the list row, the
// open chat, its order header), and the merchant's own message sent meanwhile ends sent,
// never falsely failed. The link's time-outs are shortened so each wait stays short.

#include "test_main.h"
#include "e2e_client.h"
#include "api/nim/nim_sdk_client.h"
#include "im/im_service.h"
#include "api/nim/nim_service.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/history_bloc.h"

#include <im_client.h>

#include <QLabel>
#include <QLoggingCategory>
#include <QtTest>

using namespace test_support;

namespace {

enum class Fault { Dropped, ShortStall, LongStall };

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestE2eReconnect : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    QString m_tid;
    int m_round = 0;

    E2eClient &c() { return *m_client; }
    QString me() const { return demo::kMerchant; }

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

    im::ConnectStatus linkStatus()
    {
        return dynamic_cast<NimSdkClient &>(NimService::instance().sdk()).client().loginService().connectStatus();
    }

    HttpResult im(const QString &hook)
    {
        return c().server().dev("POST", QStringLiteral("/im/") + hook, {{"accid", me()}});
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        auto *sdk = dynamic_cast<NimSdkClient *>(&NimService::instance().sdk());
        QVERIFY(sdk);
        im::LinkTimeouts t;
        t.heartbeatMs = 150;
        t.pingMs = 400;
        t.requestMs = 800;
        t.connectMs = 800;
        t.tokenMs = 400;
        sdk->client().setLinkTimeouts(t);
        sdk->client().setReconnectDelay([](int) { return 100; });
        QString failed;
        QVERIFY2(c().signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
        m_tid = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY(!m_tid.isEmpty());
        QVERIFY2(c().openConversation(demo::team(me(), m_tid), &failed), qPrintable(failed));
        QVERIFY(waitUntil([&] { return c().orderStatusLabel() == QStringLiteral("进行中"); }));
    }

    void cleanupTestCase() { m_client.reset(); }

    void gapEventsShowOnceTheLinkIsBack_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("link dropped") << Fault::Dropped;
        QTest::newRow("link stalled, shorter than the heartbeat") << Fault::ShortStall;
        QTest::newRow("link stalled until the probe gives up") << Fault::LongStall;
    }

    void gapEventsShowOnceTheLinkIsBack()
    {
        QFETCH(Fault, fault);
        ++m_round;
        const QString tag = QString::number(m_round);
        const QString peerRow = demo::p2p(me(), demo::kPlayer1);
        const QString p2pText = QStringLiteral("离线私聊 ") + tag;
        const QString teamText = QStringLiteral("离线群消息 ") + tag;
        const QString ownText = QStringLiteral("sent in the gap ") + tag; // typed: keys of ASCII text
        // The order's status goes back and forth between the rounds.
        const bool acceptance = m_round % 2 == 1;
        const QString status = acceptance ? QStringLiteral("验收中") : QStringLiteral("进行中");
        QVERIFY(waitUntil([&] { return linkStatus() == im::ConnectStatus::Connected; }));
        const int badgeBefore = c().rowOf(peerRow) ? c().rowOf(peerRow)->badge.toInt() : 0;

        QVERIFY(im(QStringLiteral("stall")).code() == 0);
        QVERIFY(c().sendText(demo::kPlayer1, me(), p2pText).code() == 0);
        QVERIFY(c().sendTeamText(demo::kPlayer1, m_tid, teamText).code() == 0);
        const HttpResult card = c().server().dev(
            "POST", QStringLiteral("/orders/card"),
            {{"order_no", demo::kOrderNo},
             {"action", acceptance ? QStringLiteral("acceptance_requested") : QStringLiteral("acceptance_rejected")},
             {"status", acceptance ? 3 : 1}});
        QVERIFY2(card.code() == 0, card.body.constData());
        auto *field = c().shown("composerField");
        QVERIFY(field);
        field->setFocus();
        E2eClient::type(field, ownText);
        E2eClient::click(c().shown("sendButton"));
        QVERIFY(waitUntil([&] { return ownMessage(ownText).has_value(); }));

        switch (fault) {
        case Fault::Dropped:
            QVERIFY(im(QStringLiteral("drop")).code() == 0);
            break;
        case Fault::ShortStall:
            QVERIFY(im(QStringLiteral("unstall")).code() == 0);
            break;
        case Fault::LongStall:
            QVERIFY(waitUntil([&] { return linkStatus() != im::ConnectStatus::Connected; }));
            QVERIFY(im(QStringLiteral("unstall")).code() == 0);
            break;
        }

        QString failed;
        const bool shown = waitSteps(
            {{"the link is back", [&] { return linkStatus() == im::ConnectStatus::Connected; }},
             {"the row shows the one-to-one text and its count",
              [&] {
                  const auto row = c().rowOf(peerRow);
                  return row && row->line.contains(p2pText) && row->badge.toInt() == badgeBefore + 1;
              }},
             {"the open chat shows the team text", [&] { return c().shownMessageTexts().contains(teamText); }},
             {"the header shows the order's status", [&] { return c().orderStatusLabel() == status; }},
             {"the own message is sent",
              [&] {
                  const auto m = ownMessage(ownText);
                  return m && m->sendingState == im::SendingState::Succeeded;
              }}},
            &failed);
        QVERIFY2(shown, qPrintable(failed + QStringLiteral("\n") + c().describe()));
        // Once in the chat, once on the service.
        QCOMPARE(c().shownMessageTexts().count(teamText), 1);
        QCOMPARE(c().shownMessageTexts().count(ownText), 1);
        const auto mine = ownMessage(ownText);
        QVERIFY(c().server().server().im().teamMessageText(mine->messageServerId, me(), m_tid).has_value());
    }
};

PEXO_TEST_MAIN(TestE2eReconnect)
#include "test_e2e_reconnect.moc"
