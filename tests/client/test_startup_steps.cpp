// Each start-up step runs inside its own boundary: one that fails is logged and the
// steps after it still run. The update check comes 3 s after start however long they take.

#include "test_main.h"
#include "app/startup.h"
#include "await_task.h"
#include "presentation/update/update_dialog.h"
#include "presentation/pexo_app.h"
#include "service/update/update_service.h"
#include "test_support.h"
#include "utils/clock.h"

#include <QJsonObject>
#include <QTest>

#include <stdexcept>

// Runs named coroutine steps through runStartupSteps, and drives the update check on a fake clock.
// The first test turns each data row into steps that record their names and may throw, then
// compares the record with the full list. The second replaces the UpdateService instance with one
// that has a local version and manifest, schedules the check beside a slow step, and moves time by
// hand. The clock must be faked before anything is scheduled, as the waits are measured on it.
class TestStartupSteps : public QObject {
    Q_OBJECT
private slots:
    void aFailingStepDoesNotSkipTheNext_data()
    {
        QTest::addColumn<QString>("failing"); // the step that fails, "" for none
        QTest::addColumn<QString>("how");     // "error", "other" or "" for none
        QTest::newRow("none fails") << "" << "";
        QTest::newRow("the file service fails") << "FileService.init" << "error";
        QTest::newRow("the first step fails") << "StorageService.init" << "error";
        QTest::newRow("the last step fails") << "NetworkService.init" << "error";
        QTest::newRow("a step throws something else") << "FileService.init" << "other";
    }
    void aFailingStepDoesNotSkipTheNext()
    {
        QFETCH(QString, failing);
        QFETCH(QString, how);
        const QStringList names{"StorageService.init", "UpdateService.initVersion", "FileService.init", "NetworkService.init"};
        QStringList ran;
        std::vector<QByteArray> keep; // the steps' names outlive the run
        // Room for all names up front, so that no push_back moves the byte arrays while steps hold
        // pointers into them.
        keep.reserve(std::size_t(names.size()));
        std::vector<StartupStep> steps;
        for (const QString &name : names) {
            keep.push_back(name.toLatin1());
            const bool fails = name == failing;
            // The loop's values are captured by copy because the step runs after the loop has
            // ended; only ran is shared by all steps.
            steps.push_back({keep.back().constData(), [&ran, name, fails, how]() -> QCoro::Task<> {
                                 ran << name;
                                 if (fails && how == QLatin1String("error"))
                                     throw std::runtime_error("disk full");
                                 if (fails)
                                     throw 42;
                                 // The one coroutine keyword in the lambda: through it a throw
                                 // above ends up in the task and surfaces when that is awaited.
                                 co_return;
                             }});
        }
        if (!failing.isEmpty()) {
            // "FileService.init" with "error" gives "[main] start-up step FileService.init failed:
            // disk full"; with "other" the line ends at "failed", since an int carries no message.
            // A line that never arrives fails the test.
            const QString line = QStringLiteral("[main] start-up step ") + failing
                + (how == QLatin1String("error") ? QStringLiteral(" failed: disk full") : QStringLiteral(" failed"));
            QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        }
        test_support::await(runStartupSteps(std::move(steps)));
        QCOMPARE(ran, names);
    }
    void updateCheckComesThreeSecondsAfterStartDuringSlowSteps()
    {
        utils::ScopedFakeClock clock;
        int fetches = 0;
        UpdateEnvironment env;
        env.platformVersion = [] { return QPair<QString, QString>("1.0.0", "1"); };
        // Version 2.0.0 against the platform's 1.0.0 makes the check end in a dialog.
        env.fetchManifest = [&fetches]() -> QCoro::Task<Result<QJsonValue>> {
            ++fetches;
            const QJsonObject manifest{{"version", "2.0.0"}, {"build_number", 1},      {"zip_url", "https://h/p.zip"},
                                       {"zip_size", 1},      {"zip_md5", "abcd"},      {"release_notes", ""},
                                       {"force_update", false}};
            co_return Result<QJsonValue>::success(manifest);
        };
        UpdateService &updates = UpdateService::resetInstance(std::move(env));
        PexoApp window(PexoApp::Pages{});
        scheduleStartupUpdateCheck(window, updates);
        // A start-up step that takes 5 s, as a slow disk or network would.
        std::vector<StartupStep> steps;
        steps.push_back({"StorageService.init", []() -> QCoro::Task<> { co_await utils::delay(5000); }});
        bool stepsDone = false;
        utils::fireAndForget("test", [&stepsDone, s = std::move(steps)]() mutable -> QCoro::Task<> {
            co_await runStartupSteps(std::move(s));
            stepsDone = true;
        });
        // 2999 ms is one short of the check; 1 more makes 3000, with the step still waiting; 2000
        // more completes its 5000.
        clock.clock.advance(2999);
        test_support::settle();
        QCOMPARE(fetches, 0);
        clock.clock.advance(1);
        test_support::settle();
        QVERIFY(!stepsDone);
        QCOMPARE(fetches, 1);
        QVERIFY(window.findChild<UpdateDialog *>());
        clock.clock.advance(2000);
        test_support::settle();
        QVERIFY(stepsDone);
        // Drops the environment whose fetchManifest refers to the local counter.
        UpdateService::resetInstance();
    }
};

PEXO_TEST_MAIN(TestStartupSteps)
#include "test_startup_steps.moc"
