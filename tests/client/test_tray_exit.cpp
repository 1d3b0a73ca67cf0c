// "退出" in the tray, and a close request on a desktop without a tray, end the client's
// event loop whatever is open over the window. Each case runs the real application loop.

#include "test_main.h"
#include "app/app_tray.h"
#include "presentation/pexo_app.h"
#include "ui/base_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace {

constexpr int kGuardMs = 1000; // only reached when the loop did not end

PexoApp::Pages pages()
{
    PexoApp::Pages p;
    p.login = [](PexoApp &) { return new QWidget; };
    return p;
}

// Runs the application loop with first queued; a loop that does not end by itself is
// ended by the guard with 1.
int runLoop(std::function<void()> first)
{
    QTimer::singleShot(0, qApp, std::move(first));
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(kGuardMs);
    return QCoreApplication::exec();
}

} // namespace

class TestTrayExit : public QObject {
    Q_OBJECT
private slots:
    void exitEndsTheClient_data()
    {
        QTest::addColumn<QString>("open"); // what is open when "退出" is chosen
        QTest::newRow("the window alone") << "nothing";
        QTest::newRow("the window hidden in the tray") << "hidden";
        QTest::newRow("a dialog that cannot be dismissed") << "forced";
        QTest::newRow("a dialog in its own event loop") << "exec";
    }
    void exitEndsTheClient()
    {
        QFETCH(QString, open);
        QPointer<PexoApp> window = new PexoApp(pages());
        window->setPreventClose(true); // as while the tray runs
        window->showPage(AppPage::login);
        window->show();
        if (open == QLatin1String("hidden"))
            window->hide();
        QPointer<QDialog> dialog;
        if (open == QLatin1String("forced") || open == QLatin1String("exec")) {
            auto *d = new BaseDialog(BaseDialog::Options{QStringLiteral("发现新版本 1.2.0"), 420, false, {}}, window);
            d->setDismissible(false);
            dialog = d;
        }
        bool execReturned = false;
        AppTray tray(AppTray::Actions{[window] { showAndFocus(window); }, [window] { exitClient(window); }});

        const int code = runLoop([&] {
            if (open == QLatin1String("exec")) {
                QTimer::singleShot(0, qApp, [&] { tray.onMenuItem(QStringLiteral("exit")); });
                dialog->exec();
                execReturned = true;
                return;
            }
            if (dialog)
                dialog->open();
            tray.onMenuItem(QStringLiteral("exit"));
        });

        QCOMPARE(code, 0);
        QVERIFY(!window || !window->isVisible());
        QVERIFY(!dialog || !dialog->isVisible());
        if (open == QLatin1String("exec"))
            QVERIFY(execReturned);
        delete window.data();
    }

    // Both starts of the tray leave a desktop without a tray with a window whose close ends
    // the client; the one that looks for the tray on a worker answers on the GUI thread.
    void closeWithoutTrayEndsTheClient_data()
    {
        QTest::addColumn<bool>("offGuiThread");
        QTest::newRow("tray made at once") << false;
        QTest::newRow("tray looked for on a worker") << true;
    }
    void closeWithoutTrayEndsTheClient()
    {
        QFETCH(bool, offGuiThread);
        if (AppTray::available())
            QSKIP("this desktop has a system tray");
        auto *window = new PexoApp(pages());
        window->setPreventClose(true);
        window->showPage(AppPage::login);
        window->show();
        if (offGuiThread) {
            bool answered = false;
            bool onGuiThread = false;
            initTrayOffGuiThread(*window, [&](AppTray *tray) {
                answered = true;
                onGuiThread = QThread::currentThread() == qApp->thread() && tray == nullptr;
            });
            QTRY_VERIFY_WITH_TIMEOUT(answered, kGuardMs);
            QVERIFY(onGuiThread);
        } else {
            QVERIFY(initTray(*window) == nullptr);
        }

        const int code = runLoop([window] {
            QTest::mouseClick(window->captionButtons()->closeButton(), Qt::LeftButton);
        });

        QCOMPARE(code, 0);
        QVERIFY(!window->isVisible());
        delete window;
    }

    void windowGoneBeforeTheTrayLookEnds()
    {
        auto *window = new PexoApp(pages());
        bool answered = false;
        initTrayOffGuiThread(*window, [&](AppTray *) { answered = true; });
        delete window;
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kGuardMs));
        QCoreApplication::sendPostedEvents();
        QVERIFY(!answered);
    }
};

PEXO_TEST_MAIN(TestTrayExit)
#include "test_tray_exit.moc"
