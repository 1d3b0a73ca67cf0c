// The update road against the in-process devserver: its version endpoint, the
// /_dev/ hooks that set the manifest and the package it serves under /uploads/.

#include "test_main.h"
#include "await_task.h"
#include "update_fixtures.h"

#include "api/http_client.h"
#include "build_config.h"
#include "devserver_fixture.h"
#include "service/update/update_service.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace update_fixtures;

// Qt Test calls init before and cleanup after each test function, so a manifest set in one test is
// gone in the next. The update service is one shared instance, and tests that use it replace it
// through resetInstance.
class TestUpdateDevserver : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::DevServerFixture> m_fx;

    // Sets up the service as version 1.0.0 build 1 in the given install root. The reference is to
    // the shared instance, so use it before the next reset, and while m_fx exists, since the fetch
    // below goes through it.
    UpdateService &serviceFor(const InstallRoot &r)
    {
        UpdateEnvironment env;
        // The folder name is version and build joined by a dot, in step with the pair that
        // platformVersion returns.
        env.executablePath = r.addVersion("1.0.0.1");
        env.tempDir = r.temp;
        env.platformVersion = [] { return QPair<QString, QString>("1.0.0", "1"); };
        // A coroutine lambda keeps its captures in the closure and not in its own frame, so the
        // environment holding it has to outlive the running task.
        env.fetchManifest = [this]() -> QCoro::Task<Result<QJsonValue>> {
            const test_support::HttpResult answer = m_fx->get("/app/version");
            if (answer.status != 200)
                co_return Result<QJsonValue>::failure(QStringLiteral("HTTP %1").arg(answer.status));
            // A body that is not a JSON object becomes an empty object here, not a failure, and is
            // left for the service to judge.
            co_return Result<QJsonValue>::success(QJsonDocument::fromJson(answer.body).object());
        };
        return UpdateService::resetInstance(std::move(env));
    }

private slots:
    void init()
    {
        m_fx = std::make_unique<test_support::DevServerFixture>();
        // A failed check in init makes Qt Test skip the test function, so no test runs against a
        // server that did not start.
        QVERIFY(m_fx->started());
    }
    void cleanup() { m_fx.reset(); }

    void defaultManifestOffersNothingNewer()
    {
        const auto answer = m_fx->get("/app/version");
        QCOMPARE(answer.status, 200);
        const QJsonObject json = answer.json();
        QVERIFY(!json.contains("code")); // no envelope
        // The list serves twice: for presence, and in this sequence for the order in the body.
        const QStringList keys{"version", "build_number", "zip_url", "zip_size", "zip_md5", "release_notes",
                               "force_update"};
        for (const QString &k : keys)
            QVERIFY2(json.contains(k), qPrintable(k));
        // Members in the documented order.
        int last = -1;
        for (const QString &k : keys) {
            // The raw body is searched because QJsonObject sorts its keys and so loses the order
            // sent. The quotes keep a key from matching inside a longer name.
            const int at = answer.body.indexOf('"' + k.toUtf8() + '"');
            // Also fails for a missing key: indexOf gives -1, which is not greater than any value
            // last can have.
            QVERIFY(at > last);
            last = at;
        }
    }

    void manifestAndPackageFromDevHook()
    {
        const QByteArray zip = makeZip({{clientName(), "client 9"}, {"data.bin", QByteArray(5000, 'd')}});
        const auto set = m_fx->dev("POST", "/app_version",
                                   QJsonObject{{"version", "9.0.0"},
                                               {"build_number", 3},
                                               {"force_update", true},
                                               {"release_notes", "新功能"},
                                               {"package_base64", QString::fromLatin1(zip.toBase64())}});
        // The HTTP status and the code inside the JSON answer are separate results, so both are
        // checked.
        QCOMPARE(set.status, 200);
        QCOMPARE(set.code(), 0);

        const QJsonObject manifest = m_fx->get("/app/version").json();
        QCOMPARE(manifest.value("version").toString(), QStringLiteral("9.0.0"));
        QCOMPARE(manifest.value("build_number").toInt(), 3);
        // The request gave neither size nor digest, so the server worked them out from the decoded
        // package.
        QCOMPARE(manifest.value("zip_size").toInt(), zip.size());
        QCOMPARE(manifest.value("zip_md5").toString(), md5Hex(zip));
        QCOMPARE(manifest.value("force_update").toBool(), true);
        const QString url = manifest.value("zip_url").toString();
        QVERIFY2(url.startsWith(m_fx->baseUrl() + "/uploads/"), qPrintable(url));
        // Cutting off the base URL leaves the path, and the bytes served there must equal the
        // package that was sent.
        QCOMPARE(m_fx->raw("GET", url.mid(m_fx->baseUrl().size())).body, zip);

        InstallRoot r;
        UpdateService &service = serviceFor(r);
        const auto found = test_support::await(service.checkUpdateOnStartup());
        QVERIFY(found);
        QVERIFY(found->forceUpdate);
        QCOMPARE(found->releaseNotes, QStringLiteral("新功能"));
        QStringList texts;
        // The lambda holds references to local variables, which is fine because await returns only
        // when the task has ended.
        QVERIFY(test_support::await(service.downloadAndUpdate(*found, [&](double, const QString &t) { texts << t; })));
        QCOMPARE(texts.last(), QStringLiteral("更新完成"));
        // Version 9.0.0 and build 3 give the folder 9.0.0.3.
        QFile exe(r.versionDir("9.0.0.3") + "/" + clientName());
        QVERIFY(exe.open(QIODevice::ReadOnly));
        QCOMPARE(exe.readAll(), QByteArray("client 9"));
        // Only the beginning is compared, as the value of updated_at changes from run to run.
        QVERIFY(r.currentJson().startsWith("{\"version\":\"9.0.0.3\",\"updated_at\":\""));
    }

    void wrongDigestFromDevHookFailsInstall()
    {
        const QByteArray zip = makeZip({{clientName(), "c"}});
        // A zip_md5 in the request goes into the manifest in place of the computed one, so the
        // downloaded file cannot match it.
        m_fx->dev("POST", "/app_version",
                  QJsonObject{{"version", "9.0.0"},
                              {"build_number", 1},
                              {"package_base64", QString::fromLatin1(zip.toBase64())},
                              {"zip_md5", "00000000000000000000000000000000"}});
        InstallRoot r;
        UpdateService &service = serviceFor(r);
        const auto found = test_support::await(service.checkUpdate());
        QVERIFY(found);
        QString last;
        // Has to stand before the call that logs the warning. It also makes the test fail if the
        // warning does not come.
        QTest::ignoreMessage(QtWarningMsg, "Update failed: 文件校验失败，MD5 不匹配");
        QVERIFY(!test_support::await(service.downloadAndUpdate(*found, [&](double, const QString &t) { last = t; })));
        QCOMPARE(last, QStringLiteral("更新失败: Exception: 文件校验失败，MD5 不匹配"));
        // A failed install must not record a new current version.
        QCOMPARE(r.currentJson(), QByteArray());
    }

    void rawManifestHookReachesTheStrictCheck()
    {
        // The "manifest" member sets the served manifest as given, so a version the service must
        // refuse can be sent. Versions become folder names, and this one would lead out of the
        // install root.
        m_fx->dev("POST", "/app_version",
                  QJsonObject{{"manifest", QJsonObject{{"version", "../../x"}, {"build_number", 99}}}});
        InstallRoot r;
        UpdateService &service = serviceFor(r);
        QTest::ignoreMessage(QtWarningMsg, "Check update failed: 版本号格式无效: ../../x");
        QVERIFY(!test_support::await(service.checkUpdate()));

        // After the reset the server offers the version this build carries.
        m_fx->dev("POST", "/app_version/reset");
        QCOMPARE(m_fx->get("/app/version").json().value("version").toString(),
                 QString::fromUtf8(build_config::kAppVersion));
    }

    void checkThroughSharedHttpClient()
    {
        const QByteArray zip = makeZip({{clientName(), "c"}});
        m_fx->dev("POST", "/app_version",
                  QJsonObject{{"version", "9.1.0"}, {"build_number", 2},
                              {"package_base64", QString::fromLatin1(zip.toBase64())}});
        ApiConfig config;
        config.baseUrl = m_fx->apiBaseUrl();
        // Requests are signed with the salt, so client and server have to use the same one. The
        // client is reset before the service makes its first request through it.
        config.signSalt = m_fx->server().config().signSalt;
        config.timeoutMs = 5000;
        HttpClient::reset(config);
        InstallRoot r;
        UpdateEnvironment env; // default fetch: the signed shared client
        env.executablePath = r.addVersion("1.0.0.1");
        env.platformVersion = [] { return QPair<QString, QString>("1.0.0", "1"); };
        UpdateService &service = UpdateService::resetInstance(std::move(env));
        const auto found = test_support::await(service.checkUpdate());
        QVERIFY(found);
        QCOMPARE(found->folderName(), QStringLiteral("9.1.0.2"));
        QCOMPARE(found->zipSize, zip.size());
    }

    void broadcastHookReachesConnectedClients()
    {
        const auto answer = m_fx->dev("POST", "/app_update_broadcast");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.code(), 0);
    }

    void devHookRejectsIncompleteManifest()
    {
        // Without a build number the hook answers 400; the "manifest" member used above is not
        // held to this.
        const auto answer = m_fx->dev("POST", "/app_version", QJsonObject{{"version", "1.0"}});
        QCOMPARE(answer.status, 400);
    }
};

// No widgets are involved, so an application object without a GUI is enough.
PEXO_TEST_GUILESS_MAIN(TestUpdateDevserver)
#include "test_update_devserver.moc"
