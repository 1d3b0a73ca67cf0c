// The update and version dialogs: texts, forced mode, progress and the
// restart, against a loopback package server and a temporary install root.

#include "test_main.h"
#include "await_task.h"
#include "update_fixtures.h"

#include "presentation/update/update_dialog.h"
#include "presentation/update/version_info_dialog.h"
#include "service/update/update_service.h"
#include "test_support.h"
#include "utils/clock.h"
#include "ui/notice.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace update_fixtures;

// Drives the update and version dialogs with clicks, keys and direct calls, and checks their
// texts, buttons and notices and what the install leaves on disk. A test that needs the service
// calls useService first, which builds a temporary install root and an UpdateService whose process
// start and exit are only recorded in m_started and m_exits; info then serves a small package and
// describes it. init and cleanup give each test its own window and empty records, while one
// package server lasts for the whole run. The wait before a restart is stepped on a fake clock,
// but downloads take real time.
class TestUpdateDialog : public QObject {
    Q_OBJECT

    PackageServer *m_server = nullptr;
    // Not released in cleanup but replaced by the next useService, so the folders outlive the
    // service that works in them.
    std::unique_ptr<InstallRoot> m_root;
    std::unique_ptr<QWidget> m_window;
    // Program and arguments go into one flat list, so one start with two arguments gives three
    // entries.
    QStringList m_started;
    QList<int> m_exits;
    QStringList m_failureNotices;

    // Without the launcher file the install itself still succeeds and only the restart fails,
    // which is how the failure tests reach that late stage.
    void useService(bool withLauncher)
    {
        m_root = std::make_unique<InstallRoot>();
        // Opening for writing is enough to create the file, and the temporary QFile closes it
        // again at once. It can stay empty because startDetached below never runs it.
        if (withLauncher)
            QFile(m_root->root + "/" + QString::fromLatin1(update_layout::kLauncherName)).open(QIODevice::WriteOnly);
        UpdateEnvironment env;
        env.executablePath = m_root->addVersion("1.0.0.1");
        env.tempDir = m_root->temp;
        env.platformVersion = [] { return QPair<QString, QString>("1.2.3", "10"); };
        // Any fixed number would do; the restart tests expect it back as the value after
        // --wait-pid.
        env.processId = 777;
        env.startDetached = [this](const QString &program, const QStringList &args, const QString &) {
            m_started << program << args;
            return true;
        };
        // Recording the code instead of exiting keeps the test process alive, so a test can check
        // that an exit was or was not asked for.
        env.exitProcess = [this](int code) { m_exits << code; };
        UpdateService::resetInstance(std::move(env));
    }

    // An empty md5 means the real digest of the package. A digest passed in is used as it is,
    // which lets a test make the file check fail.
    UpdateInfo info(bool forced, const QString &md5 = {})
    {
        const QByteArray zip = makeZip({{clientName(), "new"}});
        // The running test's name is part of the file name, so packages of different test
        // functions do not replace each other on the shared server.
        const QString name = QStringLiteral("dlg-%1.zip").arg(QString::fromLatin1(QTest::currentTestFunction()));
        m_server->serve(name, zip);
        UpdateInfo i;
        i.version = "1.5.0";
        i.buildNumber = 7;
        i.zipUrl = m_server->url(name);
        i.zipSize = zip.size();
        i.zipMd5 = md5.isEmpty() ? md5Hex(zip) : md5;
        i.releaseNotes = "<b>修复</b> 若干问题";
        i.forceUpdate = forced;
        return i;
    }

    // Searches the whole widget tree by object name and gives null when there is no such widget,
    // so a test can tell a missing widget from a hidden one.
    template <class T>
    static T *child(QWidget *w, const char *name)
    {
        return w->findChild<T *>(QString::fromLatin1(name));
    }
    // Accepts null as not shown. isHidden looks at the widget's own state, so the answer does not
    // depend on whether its parents are visible.
    static bool shown(QWidget *w) { return w && !w->isHidden(); }

private slots:
    void initTestCase()
    {
        m_server = new PackageServer;
        QVERIFY(m_server->port() != 0);
        connect(&utils::NoticeBus::instance(), &utils::NoticeBus::requested, this,
                [this](const QString &text, utils::NoticeKind kind, int ms) {
                    // Both kind and duration must match. A failure notice with another duration is
                    // not recorded, and the list comparisons in the tests then fail.
                    if (kind == utils::NoticeKind::failure && ms == 5000)
                        m_failureNotices << text;
                });
    }
    void cleanupTestCase() { delete m_server; }

    void init()
    {
        m_started.clear();
        m_exits.clear();
        m_failureNotices.clear();
        m_window = std::make_unique<QWidget>();
        // The window must be clearly wider than the 480 pixel card, since the tests click at (3,
        // 3) and expect to hit the area beside it.
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        // The window goes first, then settle lets pending work run while the test's own service
        // still exists, and only then is the service replaced.
        m_window.reset();
        test_support::settle();
        UpdateService::resetInstance();
    }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays
        // in KB, and 1023.999 rounds to 1024.0.
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("52428800") << qint64(52428800) << "50.0 MB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(UpdateDialog::formatSize(bytes), text);
    }

    void offerTexts()
    {
        useService(true);
        QPointer<UpdateDialog> dlg = UpdateDialog::open(m_window.get(), info(false));
        // The shown version joins version and build number with a dot: "1.5.0" and 7 give 1.5.0.7.
        QCOMPARE(child<QLabel>(dlg, "dialogTitle")->toolTip(), QStringLiteral("发现新版本 1.5.0.7"));
        QCOMPARE(dlg->cardWidth(), 480);
        QCOMPARE(child<QLabel>(dlg, "notesTitle")->text(), QStringLiteral("更新内容："));
        QLabel *notes = child<QLabel>(dlg, "releaseNotes");
        QCOMPARE(notes->text(), QStringLiteral("<b>修复</b> 若干问题"));
        // With plain text the tags in the notes appear as typed characters and are not rendered as
        // markup.
        QCOMPARE(notes->textFormat(), Qt::PlainText);
        // The test package is far below 1024 bytes. The space before B matters, because "1.0 KB"
        // also ends in B.
        QVERIFY(child<QLabel>(dlg, "packageSize")->text().endsWith(" B"));
        QVERIFY(!child<QLabel>(dlg, "forcedText"));
        QVERIFY(dlg->hasCloseButton());
        QVERIFY(shown(child<QPushButton>(dlg, "laterButton")));
        QVERIFY(shown(child<QPushButton>(dlg, "updateButton")));
        QVERIFY(!shown(child<QWidget>(dlg, "progressBox")));
        QVERIFY(dlg->isDismissible());

        // A click beside the card closes a dialog that is not forced.
        QTest::mouseClick(dlg, Qt::LeftButton, {}, QPoint(3, 3));
        test_support::settle();
        // A closed dialog may already be deleted, which clears the QPointer, or may just be
        // hidden; either counts as closed.
        QVERIFY(!dlg || !dlg->isVisible());
    }

    void laterCloses()
    {
        useService(true);
        QPointer<UpdateDialog> dlg = UpdateDialog::open(m_window.get(), info(false));
        QTest::mouseClick(child<QPushButton>(dlg, "laterButton"), Qt::LeftButton);
        test_support::settle();
        QVERIFY(!dlg || !dlg->isVisible());
    }

    void forcedIsNotDismissible()
    {
        useService(true);
        QPointer<UpdateDialog> dlg = UpdateDialog::open(m_window.get(), info(true));
        QCOMPARE(child<QLabel>(dlg, "forcedText")->text(), QStringLiteral("此版本为强制更新，必须更新后才能继续使用"));
        QVERIFY(!dlg->hasCloseButton());
        QVERIFY(!shown(child<QPushButton>(dlg, "laterButton")));
        QVERIFY(shown(child<QPushButton>(dlg, "updateButton")));
        QVERIFY(!dlg->isDismissible());
        QTest::mouseClick(dlg, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::keyClick(dlg, Qt::Key_Escape);
        // Third way out after the click and the Escape key: reject called from code must be
        // refused as well.
        dlg->reject();
        test_support::settle();
        QVERIFY(dlg && dlg->isVisible());
        // The dialog refused to close, so the test has to delete it itself.
        delete dlg;
    }

    void installThenRestart()
    {
        // Set up before the service and the dialog, so that the wait before the restart is
        // measured on this clock and passes only through advance.
        utils::ScopedFakeClock fake;
        useService(true);
        QPointer<UpdateDialog> dlg = UpdateDialog::open(m_window.get(), info(false));
        QTest::mouseClick(child<QPushButton>(dlg, "updateButton"), Qt::LeftButton);
        // The updating state must be set within the click itself. Tests that wait for isUpdating
        // to turn false rely on this, or they would pass before the download began.
        QVERIFY(dlg->isUpdating());
        QCOMPARE(dlg->statusText(), QStringLiteral("准备下载..."));
        QVERIFY(shown(child<QWidget>(dlg, "progressBox")));
        QVERIFY(!shown(child<QPushButton>(dlg, "updateButton")));
        QVERIFY(!shown(child<QPushButton>(dlg, "laterButton")));
        QVERIFY(!dlg->isDismissible());
        QTest::mouseClick(dlg, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(dlg->isVisible());

        // This waits in real time for the loopback download and the install. The fake clock stands
        // still meanwhile, so the restart cannot come too early.
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusText(), QStringLiteral("更新完成，准备重启应用..."), 1000);
        QCOMPARE(dlg->progress(), 1.0);
        // The bar counts in thousandths, so a progress of 1.0 is the value 1000.
        QCOMPARE(child<QProgressBar>(dlg, "updateProgress")->value(), 1000);
        QCOMPARE(child<QLabel>(dlg, "updateStatus")->text(), QStringLiteral("更新完成，准备重启应用..."));
        QVERIFY(m_root->currentJson().startsWith("{\"version\":\"1.5.0.7\""));

        // Pins the delay to exactly 1000 ms: nothing has started after 999, and one more
        // millisecond starts the launcher.
        fake.clock.advance(999);
        test_support::settle();
        QVERIFY(m_started.isEmpty());
        fake.clock.advance(1);
        test_support::settle();
        QCOMPARE(m_started, QStringList({m_root->root + "/" + QString::fromLatin1(update_layout::kLauncherName),
                                         "--wait-pid", "777"}));
        QCOMPARE(m_exits, QList<int>({0}));
        delete dlg;
    }

    void restartFailureShowsNotice()
    {
        utils::ScopedFakeClock fake;
        useService(false);
        QPointer<UpdateDialog> dlg = UpdateDialog::open(m_window.get(), info(true));
        dlg->startUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusText(), QStringLiteral("更新完成，准备重启应用..."), 1000);
        // Must be registered before the clock moves, since the warning is logged during settle.
        // QTest also fails the test if the announced message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^重启应用失败: 启动器不存在: "));
        fake.clock.advance(1000);
        test_support::settle();
        const QString expected = "重启失败: Exception: 启动器不存在: " + m_root->root + "/"
            + QString::fromLatin1(update_layout::kLauncherName);
        QCOMPARE(dlg->statusText(), expected);
        QCOMPARE(m_failureNotices, QStringList({expected}));
        // After a failed restart the dialog leaves the updating state and offers the update button
        // again, although the install itself was completed.
        QVERIFY(!dlg->isUpdating());
        QVERIFY(shown(child<QPushButton>(dlg, "updateButton")));
        QVERIFY(m_exits.isEmpty());
        delete dlg;
    }

    void md5MismatchOffersAgain()
    {
        useService(true);
        QPointer<UpdateDialog> dlg =
            UpdateDialog::open(m_window.get(), info(false, "00000000000000000000000000000000"));
        QTest::ignoreMessage(QtWarningMsg, "Update failed: 文件校验失败，MD5 不匹配");
        dlg->startUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isUpdating(), 1000);
        QCOMPARE(m_failureNotices, QStringList({"更新失败: Exception: 文件校验失败，MD5 不匹配"}));
        QVERIFY(shown(child<QPushButton>(dlg, "updateButton")));
        QVERIFY(shown(child<QPushButton>(dlg, "laterButton")));
        QVERIFY(dlg->isDismissible());
        // The digest is checked before current.json is written, so a mismatch leaves the root
        // without one.
        QVERIFY(m_root->currentJson().isEmpty());
        delete dlg;
    }

    void closedDuringDownloadInstallsWithoutRestart()
    {
        utils::ScopedFakeClock fake;
        useService(true);
        QPointer<UpdateDialog> dlg = UpdateDialog::open(m_window.get(), info(false));
        dlg->startUpdate();
        // The close button still works during an update, unlike a click beside the card, which
        // installThenRestart shows to be ignored.
        QWidget *close = child<QWidget>(dlg, "dialogClose");
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg, 1000); // deleted on close
        QTRY_VERIFY_WITH_TIMEOUT(m_root->currentJson().startsWith("{\"version\":\"1.5.0.7\""), 1000);
        // Five times the restart delay, so a restart that was merely late would show up here.
        fake.clock.advance(5000);
        test_support::settle();
        QVERIFY(m_started.isEmpty());
        QVERIFY(m_exits.isEmpty());
    }

    // Once the install has switched current.json, closing the dialog in the last second before
    // the restart no longer holds it back; a restart that fails then is told over the window.
    void closedBeforeTheRestartStillRestarts_data()
    {
        QTest::addColumn<bool>("withLauncher");
        QTest::newRow("restarts") << true;
        QTest::newRow("restart fails") << false;
    }
    void closedBeforeTheRestartStillRestarts()
    {
        QFETCH(bool, withLauncher);
        utils::ScopedFakeClock fake;
        useService(withLauncher);
        QPointer<UpdateDialog> dlg = UpdateDialog::open(m_window.get(), info(false));
        dlg->startUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(dlg->statusText(), QStringLiteral("更新完成，准备重启应用..."), 1000);
        QVERIFY(m_root->currentJson().startsWith("{\"version\":\"1.5.0.7\""));
        // Half of the delay: the dialog is closed at 500 ms, and the second advance of 500
        // completes the 1000.
        fake.clock.advance(500);
        test_support::settle();
        QWidget *close = child<QWidget>(dlg, "dialogClose");
        QVERIFY(close);
        QWidget *top = close->window();
        // Sent to the native window at the button's mapped position, so Qt has to find the widget
        // under the pointer itself. A click sent straight to the button would succeed even if
        // something covered it.
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, close->mapTo(top, close->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg, 1000); // deleted on close
        // Only the row without a launcher logs this warning; announcing it in the other row would
        // make that row fail.
        if (!withLauncher)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^重启应用失败: 启动器不存在: "));
        fake.clock.advance(500);
        test_support::settle();
        const QString launcher = m_root->root + "/" + QString::fromLatin1(update_layout::kLauncherName);
        if (withLauncher) {
            QCOMPARE(m_started, QStringList({launcher, "--wait-pid", "777"}));
            QCOMPARE(m_exits, QList<int>({0}));
        } else {
            QVERIFY(m_exits.isEmpty());
            // The dialog is gone by now, so the notice bus is the only place where this test can
            // see the error.
            QCOMPARE(m_failureNotices, QStringList({"重启失败: Exception: 启动器不存在: " + launcher}));
        }
    }

    void versionInfo()
    {
        useService(true);
        // Opened before initVersion has run, so the service has no version yet and the dialog
        // shows the text for unknown.
        QPointer<VersionInfoDialog> before = VersionInfoDialog::open(m_window.get());
        QCOMPARE(child<QLabel>(before, "versionText")->text(), QStringLiteral("当前版本: 未知"));
        QCOMPARE(before->cardWidth(), 280);
        QVERIFY(before->hasCloseButton());
        QVERIFY(!child<QLabel>(before, "dialogTitle"));
        QTest::mouseClick(child<QPushButton>(before, "versionOk"), Qt::LeftButton);
        test_support::settle();
        QVERIFY(!before || !before->isVisible());

        // initVersion reads the pair from platformVersion, and "1.2.3" with "10" becomes 1.2.3.10.
        // It must finish before the second dialog is opened.
        test_support::await(UpdateService::instance().initVersion());
        QPointer<VersionInfoDialog> after = VersionInfoDialog::open(m_window.get());
        QCOMPARE(child<QLabel>(after, "versionText")->text(), QStringLiteral("当前版本: 1.2.3.10"));
        delete after;
    }
};

PEXO_TEST_MAIN(TestUpdateDialog)
#include "test_update_dialog.moc"
