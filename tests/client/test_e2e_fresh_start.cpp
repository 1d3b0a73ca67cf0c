// A first start on a fresh profile: until the user signs in, the client makes no document or
// picture cache folders and leaves the IM layer alone, while the device id is made and stored
// right after the preference store opens, before any request; the sign-in then keeps that
// device id, makes the folders, and sets up and logs in the IM layer.

#include "test_main.h"
#include "api/nim/nim_service.h"
#include "e2e_client.h"
#include "service/storage_service.h"
#include "service/update/update_service.h"
#include "test_support.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

using namespace test_support;

class TestE2eFreshStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void deviceAndImWaitForTheSignIn()
    {
        E2eClient client;
        QVERIFY2(client.startFailure().isEmpty(), qPrintable(client.startFailure()));
        // Past the steps that follow the first frame: reading the version is one of them.
        QTRY_VERIFY_WITH_TIMEOUT(UpdateService::instance().currentVersionString() != QStringLiteral("未知"), 1000);
        settle();
        const QString prefs =
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
        const QString imDeviceFile = qEnvironmentVariable("HOME") + QStringLiteral("/im/im/device_id");
        const QString downloads =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/download");
        const QString pictures =
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/media");
        QVERIFY(!NimService::instance().isInitialized());
        QVERIFY(!QFile::exists(imDeviceFile));
        QVERIFY(!QFileInfo::exists(pictures));
        QVERIFY(!QFileInfo::exists(downloads));
        // The device id is on disk from the start, whether or not a request went out yet; the
        // sign-in keeps the same.
        const auto fileText = [&prefs] {
            QFile f(prefs);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const std::optional<QString> carried = StorageService::instance().getDeviceId();
        QVERIFY(carried && carried->size() == 32);
        QVERIFY(fileText().contains(("device_id=" + *carried).toUtf8()));

        QString failed;
        QVERIFY2(client.signIn(demo::kPlayer1Phone, demo::kPassword, &failed), qPrintable(failed));
        QVERIFY(NimService::instance().isInitialized());
        QVERIFY(QFile::exists(imDeviceFile));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(downloads).isDir(), 1000);
        const std::optional<QString> id = StorageService::instance().getDeviceId();
        QVERIFY(id && !id->isEmpty());
        QCOMPARE(*id, *carried);
        QTRY_VERIFY_WITH_TIMEOUT(fileText().contains(("device_id=" + *id).toUtf8()), 1000);
    }
};

PEXO_TEST_MAIN(TestE2eFreshStart)
#include "test_e2e_fresh_start.moc"
