// The audio, unzip and secret-service parts are plug-ins loaded on first use; a missing one is reported,
// never a crash.

#include "test_main.h"
#include "service/media/tip_sound_backend.h"
#include "service/optional_plugin.h"
#include "service/secret_store_backend.h"
#include "service/update/unzip_backend.h"

#include <QTest>

class TestOptionalPlugin : public QObject {
    Q_OBJECT
private slots:
    void load_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("offers"); // the interface it must offer, "" when missing
        QTest::newRow("unzip") << "pexo_unzip" << "unzip";
        QTest::newRow("tip sound") << "pexo_tip_sound" << "sound";
#ifndef Q_OS_WIN
        QTest::newRow("secret service") << "pexo_keychain" << "secrets";
#endif
        QTest::newRow("missing") << "pexo_not_built" << "";
    }
    void load()
    {
        QFETCH(QString, name);
        QFETCH(QString, offers);
        QString why;
        QObject *root = optional_plugin::load(name, &why);
        if (offers.isEmpty()) {
            QVERIFY(!root);
            QVERIFY2(why.contains(name), qPrintable(why));
            // Asked again, the same answer without another search.
            QString again;
            QVERIFY(!optional_plugin::load(name, &again));
            QCOMPARE(again, why);
            return;
        }
        QVERIFY2(root, qPrintable(why));
        if (offers == QLatin1String("unzip"))
            QVERIFY(qobject_cast<UnzipBackend *>(root));
        else if (offers == QLatin1String("secrets"))
            QVERIFY(qobject_cast<SecretStoreBackend *>(root));
        else
            QVERIFY(qobject_cast<TipSoundBackend *>(root));
        QCOMPARE(optional_plugin::load(name, nullptr), root);
    }
};

PEXO_TEST_GUILESS_MAIN(TestOptionalPlugin)
#include "test_optional_plugin.moc"
