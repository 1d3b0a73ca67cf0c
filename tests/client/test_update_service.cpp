// Version checks, their timers and flags, the install layout and the restart.

#include "test_main.h"
#include "await_task.h"
#include "update_fixtures.h"

#include "service/update/update_service.h"
#include "test_support.h"
#include "utils/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace update_fixtures;

namespace {

// Runs UpdateService against a faked environment: a running version 1.2.3 with a settable build
// text, a canned manifest answer and a count of fetches. A test sets the answer, takes a fresh
// service from service(), then awaits a check or moves a fake clock, and reads the returned info,
// the hasUpdate flag and updateInfo(). The restart tests work in an InstallRoot and replace the
// exit hook with a recorder. Expected log lines are registered before the call that writes them,
// because QtTest fails a test whose registered message does not arrive.
QJsonObject manifest(const QString &version, qint64 build)
{
    // An odd build is marked as forced: build 11 gives force_update true, build 10 gives false.
    return QJsonObject{{"version", version},       {"build_number", build},     {"zip_url", "https://h/p.zip"},
                       {"zip_size", 1234},         {"zip_md5", "abcd"},         {"release_notes", "修复"},
                       {"force_update", build % 2 == 1}};
}

} // namespace

class TestUpdateService : public QObject {
    Q_OBJECT

    int m_fetches = 0;
    // Read when a manifest is fetched, not when the service is built, so a test may change it
    // between two checks on the same service.
    Result<QJsonValue> m_answer = Result<QJsonValue>::failure("unset");
    // Text rather than a number, so a test can also report a build that does not parse.
    QString m_buildText = "10";

    // Restarts the fetch count and puts a new service in place. The two hooks set here overwrite
    // whatever the caller gave; other fields of env, such as executablePath or exitProcess, go
    // through unchanged.
    UpdateService &service(UpdateEnvironment env = {})
    {
        m_fetches = 0;
        env.platformVersion = [this] { return QPair<QString, QString>("1.2.3", m_buildText); };
        env.fetchManifest = [this]() -> QCoro::Task<Result<QJsonValue>> {
            // Counted before the answer is looked at, so a failed fetch counts as well.
            ++m_fetches;
            // A copy: QCoro's co_return moves from a non-const lvalue.
            Result<QJsonValue> answer = m_answer;
            co_return answer;
        };
        return UpdateService::resetInstance(std::move(env));
    }

private slots:
    // QtTest runs this before each test function and each data row, so an answer or build text set
    // by one does not leak into the next.
    void init()
    {
        m_buildText = "10";
        m_answer = Result<QJsonValue>::failure("unset");
    }

    // The version text is a placeholder until initVersion() has read the platform version; then
    // the build is joined on as a further part, 1.2.3 and 10 giving 1.2.3.10.
    void versionStringBeforeAndAfterInit()
    {
        UpdateService &s = service();
        QCOMPARE(s.currentVersionString(), QStringLiteral("未知"));
        QTest::ignoreMessage(QtInfoMsg, "当前版本: 1.2.3.10");
        test_support::await(s.initVersion());
        QCOMPARE(s.currentVersionString(), QStringLiteral("1.2.3.10"));
    }

    void buildNumberNotIntegerCountsZero()
    {
        // The text counts as 0 as a whole; the 7 after the letter is not picked out.
        m_buildText = "x7";
        UpdateService &s = service();
        QTest::ignoreMessage(QtInfoMsg, "当前版本: 1.2.3.0");
        test_support::await(s.initVersion());
        QCOMPARE(s.currentVersionString(), QStringLiteral("1.2.3.0"));
    }

    // The running client is 1.2.3 build 10 in each row. A refused manifest and one that is merely
    // not newer both give found = false; the expected log text tells them apart.
    void check_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("failureLog"); // empty: no failure logged

        QTest::newRow("newer build") << QJsonValue(manifest("1.2.3", 11)) << true << "";
        QTest::newRow("same build") << QJsonValue(manifest("1.2.3", 10)) << false << "";
        // Parts compare as numbers, so 10 beats 3 and the smaller build 1 does not hold the update
        // back.
        QTest::newRow("newer version") << QJsonValue(manifest("1.2.10", 1)) << true << "";
        // 1.2 reads as 1.2.0, which is below the running 1.2.3, so the larger build 99 does not
        // help.
        QTest::newRow("1.2 equals 1.2.0 older build") << QJsonValue(manifest("1.2", 99)) << false << "";
        // The rows with a broken field offer 1.2.4, which would be newer if accepted, so an empty
        // result has to come from the refusal and not from the comparison.
        QJsonObject noNotes = manifest("1.2.4", 1);
        noNotes.remove("release_notes");
        QTest::newRow("no release notes") << QJsonValue(noNotes) << false
                                          << "Check update failed: 数据解析失败: 字段 release_notes 缺失或类型错误";
        QJsonObject textBuild = manifest("1.2.4", 1);
        textBuild["build_number"] = "1";
        QTest::newRow("build as text") << QJsonValue(textBuild) << false
                                       << "Check update failed: 数据解析失败: 字段 build_number 缺失或类型错误";
        // The version becomes part of a folder name under versions, so text that could climb out
        // of it is refused before any comparison matters.
        QTest::newRow("escaping version") << QJsonValue(manifest("../../x", 1)) << false
                                          << "Check update failed: 版本号格式无效: ../../x";
        QTest::newRow("version part too large for its integer")
            << QJsonValue(manifest("1.99999999999999999999", 1)) << false
            << "Check update failed: 版本号格式无效: 1.99999999999999999999";
        QTest::newRow("not an object") << QJsonValue(QJsonArray{1}) << false
                                       << "Check update failed: 数据解析失败: 版本信息不是对象";
    }
    void check()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(bool, found);
        QFETCH(QString, failureLog);
        m_answer = Result<QJsonValue>::success(answer);
        UpdateService &s = service();
        // Rows without an expected failure register nothing, since an empty message that is not
        // logged would itself fail the test.
        if (!failureLog.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(failureLog));
        const auto info = test_support::await(s.checkUpdate());
        // QCOMPARE returns from the function on a mismatch, so the dereference below is reached
        // only when info holds a value.
        QCOMPARE(info.has_value(), found);
        if (found)
            QCOMPARE(*info, UpdateInfo::fromJson(answer.toObject()));
        // One fetch per check, also for a refused manifest: there is no second try.
        QCOMPARE(m_fetches, 1);
    }

    // A failed fetch reaches the caller as an empty result, not as an exception; its text goes to
    // the log behind the same prefix as a decoding failure.
    void checkTransportFailure()
    {
        m_answer = Result<QJsonValue>::failure("网络连接失败");
        UpdateService &s = service();
        QTest::ignoreMessage(QtWarningMsg, "Check update failed: 网络连接失败");
        QVERIFY(!test_support::await(s.checkUpdate()));
    }

    // The same manifest, build 11, is offered twice. Against build 10 it is an update; once the
    // platform reports 11 it is not. A version kept from the first check would make the second one
    // succeed too.
    void checkReadsRunningVersionAgain()
    {
        m_answer = Result<QJsonValue>::success(manifest("1.2.3", 11));
        UpdateService &s = service();
        QVERIFY(test_support::await(s.checkUpdate()));
        m_buildText = "11";
        QVERIFY(!test_support::await(s.checkUpdate()));
    }

    void startupCheckPublishesFlag()
    {
        UpdateService &s = service();
        QList<bool> flags;
        utils::Subscription sub = s.hasUpdate.stream().listen([&](bool v) { flags << v; });
        test_support::settle();
        // The listener gets the current value on its own, before any check has run.
        QCOMPARE(flags, QList<bool>({false}));

        m_answer = Result<QJsonValue>::success(manifest("1.2.3", 10));
        QVERIFY(!test_support::await(s.checkUpdateOnStartup()));
        test_support::settle();
        // Still one entry: a check that leaves the flag at false publishes nothing new.
        QCOMPARE(flags, QList<bool>({false}));
        QVERIFY(!s.updateInfo());

        m_answer = Result<QJsonValue>::success(manifest("1.3.0", 1));
        const auto found = test_support::await(s.checkUpdateOnStartup());
        QVERIFY(found);
        test_support::settle();
        QCOMPARE(flags, QList<bool>({false, true}));
        QCOMPARE(s.updateInfo()->version, QStringLiteral("1.3.0"));

        // A later empty check keeps both.
        m_answer = Result<QJsonValue>::failure("offline");
        QTest::ignoreMessage(QtWarningMsg, "Check update failed: offline");
        QVERIFY(!test_support::await(s.checkUpdateOnStartup()));
        test_support::settle();
        QVERIFY(s.hasUpdate.value());
        QCOMPARE(s.updateInfo()->version, QStringLiteral("1.3.0"));
    }

    // The outcome is read from the flag and updateInfo(). Build 3 is odd, so the manifest is
    // forced and the log says true.
    void broadcastCheck()
    {
        UpdateService &s = service();
        m_answer = Result<QJsonValue>::success(manifest("1.4.0", 3));
        QTest::ignoreMessage(QtInfoMsg, "收到应用更新广播通知，触发更新检查");
        QTest::ignoreMessage(QtInfoMsg, "检测到新版本: 1.4.0, 强制更新: true");
        test_support::await(s.checkUpdateFromBroadcast());
        QVERIFY(s.hasUpdate.value());
        QCOMPARE(s.updateInfo()->buildNumber, 3);
    }

    void periodicCheckEveryEightHours()
    {
        // Stands before the service starts its timer, so the timer runs on fake time and the
        // interval costs no real waiting.
        utils::ScopedFakeClock fake;
        UpdateService &s = service();
        m_answer = Result<QJsonValue>::success(manifest("1.2.3", 10));
        test_support::await(s.initVersion());
        // Stops one millisecond short to show that nothing fires early; the step of 1 below then
        // lands exactly on the interval.
        fake.clock.advance(UpdateService::kAutoCheckIntervalMs - 1);
        test_support::settle();
        QCOMPARE(m_fetches, 0);
        QTest::ignoreMessage(QtInfoMsg, "定时任务: 检查应用更新");
        fake.clock.advance(1);
        test_support::settle();
        QCOMPARE(m_fetches, 1);
        // One ignoreMessage covers one message, so the second round needs its own.
        QTest::ignoreMessage(QtInfoMsg, "定时任务: 检查应用更新");
        fake.clock.advance(UpdateService::kAutoCheckIntervalMs);
        test_support::settle();
        QCOMPARE(m_fetches, 2);

        // A second initVersion restarts the timer instead of adding one.
        test_support::await(s.initVersion());
        fake.clock.advance(UpdateService::kAutoCheckIntervalMs);
        test_support::settle();
        // With two timers running, both would be due at this moment and the count would be 4.
        QCOMPARE(m_fetches, 3);
        UpdateService::resetInstance(); // stops the timer before the fake clock goes
    }

    // The callback receives the found update, and the flag is set as well. initVersion() is not
    // called here, so the periodic timer adds no fetches.
    void startupCheckAfterThreeSeconds()
    {
        utils::ScopedFakeClock fake;
        UpdateService &s = service();
        m_answer = Result<QJsonValue>::success(manifest("2.0.0", 1));
        QList<UpdateInfo> opened;
        s.scheduleStartupCheck([&](const UpdateInfo &info) { opened << info; });
        fake.clock.advance(UpdateService::kStartupCheckDelayMs - 1);
        test_support::settle();
        QCOMPARE(m_fetches, 0);
        fake.clock.advance(1);
        test_support::settle();
        QCOMPARE(m_fetches, 1);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().version, QStringLiteral("2.0.0"));
        QVERIFY(s.hasUpdate.value());
        UpdateService::resetInstance();
    }

    // The root lies two folders above the executable's own folder when that sits inside versions;
    // otherwise it is the executable's folder itself. A folder such as bin is therefore not
    // stripped.
    void installLayout_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("root");
        QTest::newRow("inside versions") << "/opt/pexo/versions/1.4.2.37/pexo" << "/opt/pexo";
        QTest::newRow("at the root") << "/opt/pexo/pexo" << "/opt/pexo";
        QTest::newRow("other layout") << "/opt/pexo/bin/pexo" << "/opt/pexo/bin";
    }
    void installLayout()
    {
        QFETCH(QString, exe);
        QFETCH(QString, root);
        UpdateEnvironment env;
        env.executablePath = exe;
        UpdateService &s = service(env);
        QCOMPARE(s.appDirectory(), root);
        QCOMPARE(s.versionDirectory("1.5.0", 2), root + "/versions/1.5.0.2");
    }

    void restartWithoutLauncher()
    {
        InstallRoot r;
        int exits = 0;
        UpdateEnvironment env;
        env.executablePath = r.addVersion("1.0.0.1");
        // A recorder instead of a real exit, which would end the test process.
        env.exitProcess = [&](int) { ++exits; };
        UpdateService &s = service(env);
        const QString launcher = r.root + "/" + QString::fromLatin1(update_layout::kLauncherName);
        QTest::ignoreMessage(QtWarningMsg, qPrintable("重启应用失败: 启动器不存在: " + launcher));
        QString message;
        try {
            s.restartApp();
        } catch (const AppException &e) {
            message = e.message();
        }
        // The exception carries the bare reason; the prefix about the failed restart appears in
        // the log alone.
        QCOMPARE(message, "启动器不存在: " + launcher);
        QCOMPARE(exits, 0);
    }

    void restartHandsOverToLauncher()
    {
        InstallRoot r;
        const QString launcher = r.root + "/" + QString::fromLatin1(update_layout::kLauncherName);
        // An empty file is enough, because the start is faked below and the launcher just has to
        // exist.
        QFile(launcher).open(QIODevice::WriteOnly);
        QStringList started;
        QList<int> exits;
        UpdateEnvironment env;
        env.executablePath = r.addVersion("1.0.0.1");
        env.processId = 4242;
        env.startDetached = [&](const QString &program, const QStringList &args, const QString &dir) {
            // Program, arguments and working folder go into one flat list, so a single comparison
            // also checks their order.
            started << program << args << dir;
            return true;
        };
        env.exitProcess = [&](int code) { exits << code; };
        UpdateService &s = service(env);
        QTest::ignoreMessage(QtInfoMsg, qPrintable("启动 Launcher: " + launcher));
        QTest::ignoreMessage(QtInfoMsg, "退出当前应用");
        s.restartApp();
        // The launcher gets the id of the process to wait for and starts in the install root, not
        // in the version's folder.
        QCOMPARE(started, QStringList({launcher, "--wait-pid", "4242", r.root}));
        QCOMPARE(exits, QList<int>({0}));
    }

#ifdef Q_OS_UNIX
    void restartStartsRealLauncher()
    {
        InstallRoot r;
        const QString launcher = r.root + "/" + QString::fromLatin1(update_layout::kLauncherName);
        {
            // The inner scope closes the file before the launch: the script must be flushed, and a
            // file still open for writing may not be executable.
            QFile f(launcher);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script writes its arguments to a temporary name and then renames it, so the wait
            // below cannot find args.txt half written.
            f.write("#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" "
                    "\"$d/args.txt\"\n");
        }
        QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        int exits = 0;
        UpdateEnvironment env;
        env.executablePath = r.addVersion("1.0.0.1");
        env.exitProcess = [&](int) { ++exits; };
        UpdateService &s = service(env);
        s.restartApp();
        QCOMPARE(exits, 1);
        // The launcher runs detached and may finish after restartApp() has returned, hence the
        // polling.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(r.root + "/args.txt"), 1000);
        QFile args(r.root + "/args.txt");
        QVERIFY(args.open(QIODevice::ReadOnly));
        // No processId was set in env, so the id handed over is that of this test process.
        QCOMPARE(args.readAll(), "--wait-pid\n" + QByteArray::number(QCoreApplication::applicationPid()) + "\n");
    }

    // The file exists and passes the check for a missing launcher, but without the execute bit the
    // start itself fails. The application must then keep running: an exception, and no exit.
    void restartFailsWhenLauncherCannotStart()
    {
        InstallRoot r;
        const QString launcher = r.root + "/" + QString::fromLatin1(update_layout::kLauncherName);
        QFile f(launcher);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner); // not executable
        int exits = 0;
        UpdateEnvironment env;
        env.executablePath = r.addVersion("1.0.0.1");
        env.exitProcess = [&](int) { ++exits; };
        UpdateService &s = service(env);
        QTest::ignoreMessage(QtWarningMsg, qPrintable("重启应用失败: 启动 Launcher 失败: " + launcher));
        bool thrown = false;
        try {
            s.restartApp();
        } catch (const AppException &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QCOMPARE(exits, 0);
    }
#endif
};

// The class with Q_OBJECT lives in a .cpp file, so the moc output has to be included below it or
// the build lacks its meta-object code.
PEXO_TEST_GUILESS_MAIN(TestUpdateService)
#include "test_update_service.moc"
