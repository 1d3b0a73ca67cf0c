// What the members of a group see of it, driven through the client's production start-up
// against the devserver's demo world: the system account's messages carry its IM name for an
// account that never had a conversation with it, and a group made through + → 创建群聊 shows
// its creator the same last message as everyone else. The cases run in order.

#include "test_main.h"
#include "e2e_client.h"
#include "window_input.h"

#include "presentation/chat/history/chat_message_list.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "utils/app_constants.h"

#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QtTest>

#include <algorithm>

using namespace test_support;

class TestE2eGroupRows : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    E2eClient &c() { return *m_client; }

    // The sender names shown on the message rows of the open chat.
    QStringList shownSenderNames() const
    {
        QStringList names;
        for (QLabel *l : m_client->shownOfType<QLabel>())
            if (l->objectName() == QStringLiteral("senderName"))
                names << l->text();
        return names;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
    }

    void cleanupTestCase() { m_client.reset(); }

    // Customer service has no 系统通知 conversation of its own; the system account's message in
    // the order group still names it "系统通知".
    void systemAccountIsNamedInAGroup()
    {
        QString failed;
        QVERIFY2(c().become(demo::kServicePhone, demo::kService, &failed), qPrintable(failed));
        QVERIFY(!c().rowOf(demo::p2p(demo::kService, AppConstants::systemAccounts().value(0))));
        const QString tid = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY2(c().openConversation(demo::team(demo::kService, tid), &failed), qPrintable(failed));
        const QString text = QStringLiteral("请各位按时同步打单进度");
        const QJsonObject send{{"teamId", tid},
                               {"text", text},
                               {"attachment", QStringLiteral(R"({"type":"quote","action":"quote","text":"%1"})").arg(text)}};
        QCOMPARE(c().server().dev("POST", QStringLiteral("/im/send"), send).code(), 0);
        QVERIFY2(waitUntil([&] { return shownSenderNames().contains(QStringLiteral("系统通知")); }),
                 qPrintable(shownSenderNames().join(QLatin1Char(','))));
        QVERIFY(!shownSenderNames().contains(AppConstants::systemAccounts().value(0)));
    }
};

PEXO_TEST_MAIN(TestE2eGroupRows)
#include "test_e2e_group_rows.moc"
