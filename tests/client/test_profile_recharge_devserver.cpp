// The profile's recharge port through the production wiring against a devserver: when the
// answer of a recharge is lost on the way, sending it again with its key credits once.

#include "test_main.h"
#include "api/http_client.h"
#include "await_task.h"
#include "devserver_fixture.h"
#include "presentation/profile/profile_services.h"
#include "production_client.h"
#include "service/auth/auth_service.h"
#include "stores/user_store.h"
#include "stores/wallet_ledger.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using test_support::DevServerFixture;

class TestProfileRechargeDevserver : public QObject {
    Q_OBJECT
    std::unique_ptr<DevServerFixture> m_server;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        m_server = test_support::startDemoWorld(m_dir.path());
        QVERIFY(m_server->started());
        // Customer service may recharge a merchant.
        const User user = test_support::await(
            AuthService::instance().loginWithPassword(QStringLiteral("13800000004"), QStringLiteral("pexo123456")));
        QVERIFY(!user.accid.isEmpty());
    }

    void lostAnswerRetriedWithItsKeyCreditsOnce()
    {
        const QSqlDatabase db = m_server->server().db();
        const auto merchant = devserver::user_store::byPhone(db, QStringLiteral("13800000001"));
        QVERIFY(merchant);
        const qint64 before = devserver::wallet_ledger::balanceCents(db, merchant->accid);
        const qsizetype lines = devserver::wallet_ledger::movements(db, merchant->accid).size();

        // The recharge is made, but its answer comes after the client gave up on it.
        ApiConfig shortWait = HttpClient::instance().config();
        shortWait.timeoutMs = 200;
        HttpClient::reset(shortWait);
        QCOMPARE(m_server->dev("POST", "/inject", {{"path", "/admin/wallet/recharge"}, {"delay_ms", 400}}).code(),
                 0);
        const auto recharge = ProfileServices::current().adminRecharge;
        QVERIFY(recharge);
        const QString key = QStringLiteral("3f0c1d52-7a0e-4f43-9b57-2f4d1c0a9e61");
        const Result<double> lost = test_support::await(recharge(merchant->id, 1234, key));
        QVERIFY(lost.isFailure());
        QCOMPARE(devserver::wallet_ledger::balanceCents(db, merchant->accid), before + 1234);

        const Result<double> retried = test_support::await(recharge(merchant->id, 1234, key));
        QVERIFY2(retried.isSuccess(), qPrintable(retried.isFailure() ? retried.message() : QString()));
        QCOMPARE(qRound64(retried.data() * 100), before + 1234);
        QCOMPARE(devserver::wallet_ledger::balanceCents(db, merchant->accid), before + 1234);
        QCOMPARE(devserver::wallet_ledger::movements(db, merchant->accid).size(), lines + 1);

        // Another recharge has a key of its own and credits again.
        const Result<double> next = test_support::await(
            recharge(merchant->id, 1234, QStringLiteral("8d2b6e0f-1c4a-4b7e-a3d9-5e6f7a8b9c0d")));
        QVERIFY(next.isSuccess());
        QCOMPARE(devserver::wallet_ledger::balanceCents(db, merchant->accid), before + 2468);
    }
};

PEXO_TEST_MAIN(TestProfileRechargeDevserver)
#include "test_profile_recharge_devserver.moc"
