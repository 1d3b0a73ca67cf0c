#include "test_main.h"
#include "await_task.h"
#include "app/app_tray.h"
#include "app/single_instance.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QUuid>
#include <QtTest>

#include <qcoro/qcorotask.h>

class TestSingleInstance : public QObject {
    Q_OBJECT

    static QString freshKey() { return QStringLiteral("pexo-test-") + QUuid::createUuid().toString(QUuid::Id128); }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void secondStartAsksTheFirstToTheFront()
    {
        const QString key = freshKey();
        SingleInstance first(key);
        QVERIFY(first.tryBecomeFirst());
        QSignalSpy focus(&first, &SingleInstance::focusRequested);

        SingleInstance second(key);
        QVERIFY(!second.tryBecomeFirst());
        QCOMPARE(test_support::await(runAsSecondInstance(second)), 0);
        QTRY_COMPARE(focus.count(), 1);
    }

    void anotherRequestIsIgnored()
    {
        const QString key = freshKey();
        SingleInstance first(key);
        QVERIFY(first.tryBecomeFirst());
        QSignalSpy focus(&first, &SingleInstance::focusRequested);

        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        QVERIFY(socket.waitForConnected(1000));
        socket.write("open /etc/passwd\n");
        socket.flush();
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(focus.count(), 0);
    }

    void failedFocusStillExitsWithZero()
    {
        SingleInstance lonely(freshKey());
        const QString error = test_support::await(lonely.requestFocus());
        QVERIFY(!error.isEmpty());
        QCOMPARE(test_support::await(runAsSecondInstance(lonely)), 0);
    }

    void lockIsReleasedWithTheProcessObject()
    {
        const QString key = freshKey();
        {
            SingleInstance first(key);
            QVERIFY(first.tryBecomeFirst());
        }
        SingleInstance next(key);
        QVERIFY(next.tryBecomeFirst());
    }

    // A crashed client leaves its lock file behind (older clients wrote their process id into
    // it); the next start takes it over.
    void lockFileLeftByACrashIsTakenOver()
    {
        const QString key = freshKey();
        const QString path = QDir::temp().filePath(key + QStringLiteral(".lock"));
        QFile left(path);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write("2147483646\npexo\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        left.close();
        {
            SingleInstance next(key);
            QVERIFY(next.tryBecomeFirst());
            SingleInstance other(key);
            QVERIFY(!other.tryBecomeFirst());
        }
        QFile::remove(path);
    }

    // The real client started a second time brings the first to the front and exits with 0.
    void secondClientProcessExitsWithZero()
    {
        const QString exe = QStringLiteral(QT_TESTCASE_BUILDDIR) + QStringLiteral("/../src/pexo");
        if (!QFileInfo::exists(exe))
            QSKIP("client executable not built");
        const QString key = freshKey();
        SingleInstance first(key);
        QVERIFY(first.tryBecomeFirst());
        QSignalSpy focus(&first, &SingleInstance::focusRequested);

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PEXO_INSTANCE_KEY"), key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(env);
        client.start(exe, {});
        QVERIFY(client.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 20000);
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(focus.count(), 1);
    }

    void trayDoubleClick_data()
    {
        QTest::addColumn<QList<qint64>>("presses");
        QTest::addColumn<QList<bool>>("shows");
        QTest::newRow("499 ms") << QList<qint64>{0, 499} << QList<bool>{false, true};
        QTest::newRow("500 ms") << QList<qint64>{0, 500} << QList<bool>{false, false};
        QTest::newRow("three quick") << QList<qint64>{0, 100, 200} << QList<bool>{false, true, false};
        QTest::newRow("fourth pairs") << QList<qint64>{0, 100, 200, 300} << QList<bool>{false, true, false, true};
    }

    void trayDoubleClick()
    {
        QFETCH(QList<qint64>, presses);
        QFETCH(QList<bool>, shows);
        TrayClickTracker tracker;
        for (int i = 0; i < presses.size(); ++i)
            QCOMPARE(tracker.press(presses[i]), shows[i]);
    }

    void trayMenuKeys()
    {
        int shown = 0;
        int exits = 0;
        AppTray tray(AppTray::Actions{[&] { ++shown; }, [&] { ++exits; }});
        tray.onMenuItem(QStringLiteral("show"));
        tray.onMenuItem(QStringLiteral("other"));
        tray.onMenuItem(QStringLiteral("exit"));
        QCOMPARE(shown, 1);
        QCOMPARE(exits, 1);
    }
};

PEXO_TEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
