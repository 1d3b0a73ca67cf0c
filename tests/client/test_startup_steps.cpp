// Each start-up step runs inside its own boundary: one that fails is logged and the
// steps after it still run.

#include "test_main.h"
#include "app/startup.h"
#include "await_task.h"

#include <QtTest>

#include <stdexcept>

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
        keep.reserve(std::size_t(names.size()));
        std::vector<StartupStep> steps;
        for (const QString &name : names) {
            keep.push_back(name.toLatin1());
            const bool fails = name == failing;
            steps.push_back({keep.back().constData(), [&ran, name, fails, how]() -> QCoro::Task<> {
                                 ran << name;
                                 if (fails && how == QLatin1String("error"))
                                     throw std::runtime_error("disk full");
                                 if (fails)
                                     throw 42;
                                 co_return;
                             }});
        }
        if (!failing.isEmpty()) {
            const QString line = QStringLiteral("[main] start-up step ") + failing
                + (how == QLatin1String("error") ? QStringLiteral(" failed: disk full") : QStringLiteral(" failed"));
            QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        }
        test_support::await(runStartupSteps(std::move(steps)));
        QCOMPARE(ran, names);
    }
};

PEXO_TEST_GUILESS_MAIN(TestStartupSteps)
#include "test_startup_steps.moc"
