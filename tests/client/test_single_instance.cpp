/*
 * Tests that one client runs per instance key, with SingleInstance objects inside this process and
 * with the built client started as a child process. The first to call tryBecomeFirst() gets the
 * lock and emits focusRequested when a later start asks for it; the later one gets false, sends
 * its request and ends with 0. Each of these cases makes a fresh key, which also names the lock
 * file, so cases do not meet each other or a client in use. The last cases cover the tray's double
 * click and menu.
 */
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
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <vector>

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
        // Both objects live in one process, so the lock must tell two holders apart even there,
        // which a lock owned by the process as a whole would not.
        QVERIFY(!second.tryBecomeFirst());
        QCOMPARE(test_support::await(runAsSecondInstance(second)), 0);
        // The signal may come a little after the second one has its exit code, so this waits for
        // it.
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
        // The first instance closes the connection. Waiting for that makes sure the request was
        // dealt with before the count is read; otherwise a zero could just mean "not yet".
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(focus.count(), 0);
    }

    void failedFocusStillExitsWithZero()
    {
        SingleInstance lonely(freshKey());
        // Nothing listens under this fresh key, so the request returns an error text, and the
        // second start must end with 0 all the same.
        const QString error = test_support::await(lonely.requestFocus());
        QVERIFY(!error.isEmpty());
        QCOMPARE(test_support::await(runAsSecondInstance(lonely)), 0);
    }

    void lockIsReleasedWithTheProcessObject()
    {
        const QString key = freshKey();
        {
            // The inner scope destroys the first holder, and with it the lock, before the next one
            // tries.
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
        // Must be the path that SingleInstance derives from the key, or the case would test an
        // unrelated file.
        const QString path = QDir::temp().filePath(key + QStringLiteral(".lock"));
        QFile left(path);
        QVERIFY(left.open(QIODevice::WriteOnly));
        // The file exists with content, but no one holds a lock on it, so its presence alone must
        // not count as a running client.
        left.write("2147483646\npexo\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        left.close();
        {
            SingleInstance next(key);
            QVERIFY(next.tryBecomeFirst());
            // The lock taken over has to work like a new one and keep the next start out.
            SingleInstance other(key);
            QVERIFY(!other.tryBecomeFirst());
        }
        // Removed by hand, since this case put the file there.
        QFile::remove(path);
    }

    // The real client started a second time brings the first to the front and exits with 0. Its
    // line is in the log file of its data folder, and on the terminal only when asked for.
    void secondClientProcessExitsWithZero_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::newRow("terminal quiet") << false;
        QTest::newRow("PEXO_LOG_STDERR=1") << true;
    }
    void secondClientProcessExitsWithZero()
    {
        QFETCH(bool, asked);
        const QString exe = QStringLiteral(QT_TESTCASE_BUILDDIR) + QStringLiteral("/../src/pexo");
        if (!QFileInfo::exists(exe))
            QSKIP("client executable not built");
        const QString key = freshKey();
        SingleInstance first(key);
        QVERIFY(first.tryBecomeFirst());
        QSignalSpy focus(&first, &SingleInstance::focusRequested);

        QTemporaryDir home;
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Ties the child to the key held by first, so it meets this test and not a client the user
        // has open.
        env.insert(QStringLiteral("PEXO_INSTANCE_KEY"), key);
        // Lets the child run on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // An inherited pattern could change the form of the lines compared below.
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        // The variable is removed when not asked for, because the environment of the test run may
        // already have it.
        if (asked)
            env.insert(QStringLiteral("PEXO_LOG_STDERR"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("PEXO_LOG_STDERR"));
        client.setProcessEnvironment(env);
        client.start(exe, {});
        QVERIFY(client.waitForStarted(5000));
        // Waits with the event loop running: first has to answer the child from this same process,
        // and a blocking wait would hold up that answer.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 20000);
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(focus.count(), 1);

        // Follows from XDG_DATA_HOME set above, so the log lands in the temporary folder and goes
        // away with it.
        QFile log(home.filePath(QStringLiteral("data/pexo/log/pexo.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Led by its time, level and category.
        const QList<QByteArray> lines = log.readAll().split('\n');
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QByteArray &l) { return l.endsWith(" default: App is already running"); }));
        // Looks for the bare text as a whole line, and checks both ways: there when asked for,
        // absent when not.
        QCOMPARE(client.readAllStandardError().split('\n').contains("App is already running"), asked);
    }

    // Something that is not a lock of ours at the lock's path (a folder, a link that would have
    // the client create or lock a file where it points) is never used: the guard holds its lock
    // in the user's own runtime folder instead, and still lets one start through.
    void unusableLockPathIsNotFollowed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a missing file") << "missing";
        QTest::newRow("link to a file") << "file";
    }
    void unusableLockPathIsNotFollowed()
    {
        QFETCH(QString, kind);
        QTemporaryDir elsewhere;
        const QString key = freshKey();
        const QString path = QDir::temp().filePath(key + QStringLiteral(".lock"));
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            if (kind == QLatin1String("file")) {
                QFile file(target);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("keep");
            }
            // For "missing" the target was not created, so the link points nowhere, and opening it
            // with the create flag would make the target.
            QVERIFY(QFile::link(target, path));
        }
        {
            // Covers one message, and the case fails if that message does not come. Each start
            // therefore needs its own call.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[SingleInstance\\] lock path unusable"));
            SingleInstance first(key);
            QVERIFY(first.tryBecomeFirst());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[SingleInstance\\] lock path unusable"));
            SingleInstance second(key);
            // The second start meets the same unusable path and must arrive at the same fallback
            // lock, or both would run.
            QVERIFY(!second.tryBecomeFirst());
        }
        if (kind == QLatin1String("file")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The content shows that the client did not write through the link.
            QCOMPARE(file.readAll(), QByteArray("keep"));
        } else if (kind == QLatin1String("missing")) {
            QVERIFY(!QFileInfo::exists(target));
        }
        // A folder needs rmdir; for the links, remove() deletes the link itself and not its
        // target.
        if (kind == QLatin1String("folder"))
            QDir().rmdir(path);
        else
            QFile::remove(path);
    }

    // With the temporary folder set to the user's runtime folder, the fallback lock must not be
    // the blocked path itself: one start still runs, and the next is the second.
    void blockedLockPathInTheRuntimeFolderStillLetsOneRun()
    {
        QTemporaryDir runtime;
        // Open to the owner alone, as a runtime folder has to be.
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner));
        const QByteArray oldTmp = qgetenv("TMPDIR");
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // Both variables name one folder, so the usual lock path and the fallback lie side by
        // side.
        qputenv("TMPDIR", runtime.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString key = freshKey();
        QVERIFY(QDir().mkpath(QDir(runtime.path()).filePath(key + QStringLiteral(".lock"))));
        // The starting values are the opposite of what is expected. The results are kept and
        // checked after the environment is restored, because a failing QVERIFY returns from the
        // function at once.
        bool firstRuns = false;
        bool secondRuns = true;
        {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[SingleInstance\\] lock path unusable"));
            SingleInstance first(key);
            firstRuns = first.tryBecomeFirst();
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[SingleInstance\\] lock path unusable"));
            SingleInstance second(key);
            secondRuns = second.tryBecomeFirst();
        }
        qputenv("TMPDIR", oldTmp);
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        // qputenv() with a null array leaves the variable set but empty, so one that was not set
        // before has to be unset.
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        if (oldRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        QVERIFY(firstRuns);
        QVERIFY(!secondRuns);
    }

    // Second starts of the real client, several at the same instant, end whatever the running
    // instance does with their request; none is left running without a window.
    void secondClientProcessesAlwaysExit_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<int>("starts");
        QTest::newRow("answers") << "answers" << 5;
        // The lock is taken but no server answers, so each start has to give up on its request and
        // still end.
        QTest::newRow("holds the lock but does not listen") << "silent" << 5;
        QTest::newRow("lock path is a folder") << "folder" << 1;
    }
    void secondClientProcessesAlwaysExit()
    {
        QFETCH(QString, running);
        QFETCH(int, starts);
        const QString exe = QStringLiteral(QT_TESTCASE_BUILDDIR) + QStringLiteral("/../src/pexo");
        if (!QFileInfo::exists(exe))
            QSKIP("client executable not built");
        const QString key = freshKey();
        const QString lockPath = QDir::temp().filePath(key + QStringLiteral(".lock"));
        std::unique_ptr<SingleInstance> first;
        // Stays -1 in the rows where a real SingleInstance holds the lock.
        int silentLock = -1;
        if (running == QLatin1String("silent")) {
            // Takes the lock file directly to imitate a running client without a server. O_CLOEXEC
            // keeps the descriptor out of the child processes, which would otherwise share the
            // lock.
            silentLock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(silentLock >= 0);
            // LOCK_NB makes a lock that is already taken fail the case and not hang it.
            QCOMPARE(::flock(silentLock, LOCK_EX | LOCK_NB), 0);
        } else {
            if (running == QLatin1String("folder")) {
                QVERIFY(QDir().mkpath(lockPath));
                // Needed for first, which runs in this process; the children print their warnings
                // in their own.
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[SingleInstance\\] lock path unusable"));
            }
            first = std::make_unique<SingleInstance>(key);
            QVERIFY(first->tryBecomeFirst());
        }
        int focused = 0;
        // In the "silent" row there is no first, so there is no signal to count.
        if (first)
            connect(first.get(), &SingleInstance::focusRequested, this, [&focused] { ++focused; });

        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PEXO_INSTANCE_KEY"), key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data"))); // where the log file goes
        std::vector<std::unique_ptr<QProcess>> clients;
        for (int i = 0; i < starts; ++i) {
            // All clients are started before the first wait, so their starts overlap.
            clients.push_back(std::make_unique<QProcess>());
            clients.back()->setProcessEnvironment(env);
            clients.back()->start(exe, {});
        }
        for (const auto &client : clients) {
            // Keeps the event loop turning, so first can answer the clients that are still
            // waiting. The 20 seconds apply to each client anew.
            QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 20000);
            QCOMPARE(client->error(), QProcess::UnknownError); // started, and not crashed
            QCOMPARE(client->exitStatus(), QProcess::NormalExit);
            QCOMPARE(client->exitCode(), 0);
        }
        // One signal for each start: 5 in the "answers" row and 1 in the "folder" row.
        if (first)
            QTRY_COMPARE(focused, starts);
        // Closed after the clients have ended, so the lock was held through all of their starts.
        if (silentLock >= 0)
            ::close(silentLock);
        // Gives up the lock before its path is cleared away.
        first.reset();
        if (running == QLatin1String("folder"))
            QDir().rmdir(lockPath);
        else
            QFile::remove(lockPath);
    }

    void trayDoubleClick_data()
    {
        QTest::addColumn<QList<qint64>>("presses");
        QTest::addColumn<QList<bool>>("shows");
        QTest::newRow("499 ms") << QList<qint64>{0, 499} << QList<bool>{false, true};
        // The limit is exclusive: 499 ms after the first press is a double click, 500 ms is two
        // single ones.
        QTest::newRow("500 ms") << QList<qint64>{0, 500} << QList<bool>{false, false};
        // The press at 200 is 100 ms after the one before, but that one has already completed a
        // pair, so a new pair begins here. In the next row the press at 300 completes it.
        QTest::newRow("three quick") << QList<qint64>{0, 100, 200} << QList<bool>{false, true, false};
        QTest::newRow("fourth pairs") << QList<qint64>{0, 100, 200, 300} << QList<bool>{false, true, false, true};
    }

    void trayDoubleClick()
    {
        QFETCH(QList<qint64>, presses);
        QFETCH(QList<bool>, shows);
        // The press times are handed in, so the case needs no real waiting.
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
        // A key that is not known runs neither action, so both counts end at 1 after three calls.
        tray.onMenuItem(QStringLiteral("other"));
        tray.onMenuItem(QStringLiteral("exit"));
        QCOMPARE(shown, 1);
        QCOMPARE(exits, 1);
    }
};

PEXO_TEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
