// The install road against a loopback package server and a temporary install root.

#include "test_main.h"
#include "await_task.h"
#include "update_fixtures.h"

#include "service/update/update_layout.h"
#include "service/update/update_service.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace update_fixtures;

namespace {

// Runs whole installs through UpdateService::downloadAndUpdate and checks the reported steps, the
// version folders and current.json. A test makes an InstallRoot, points a fresh service at it with
// serviceFor, serves a package and describes it with infoFor, and then lets install wait for the
// result while it collects the progress calls. The root is created before the service in each test
// and must stay alive during the install. The data tables cover which old versions are removed and
// which inputs must fail without changing anything.
struct Step {
    double fraction;
    QString text;
};

// On failure ok is false and the reason is found in the text of the last step, so steps must keep
// the order of the calls.
struct Run {
    bool ok = false;
    QList<Step> steps;
};

} // namespace

class TestUpdateInstall : public QObject {
    Q_OBJECT

    PackageServer *m_server = nullptr;

    UpdateService &serviceFor(const InstallRoot &r, const QString &running, qint64 maxUnpacked = qint64(1) << 30)
    {
        UpdateEnvironment env;
        env.executablePath = r.addVersion(running);
        env.tempDir = r.temp;
        env.platformVersion = [] { return QPair<QString, QString>("1.0.0", "1"); };
        env.maxUnpackedBytes = maxUnpacked;
        return UpdateService::resetInstance(std::move(env));
    }

    // Size and digest are taken from the real bytes, so the result describes a valid package; a
    // test that wants a failure changes single fields afterwards.
    UpdateInfo infoFor(const QString &version, qint64 build, const QByteArray &zip, const QString &name)
    {
        m_server->serve(name, zip);
        UpdateInfo info;
        info.version = version;
        info.buildNumber = build;
        info.zipUrl = m_server->url(name);
        info.zipSize = zip.size();
        info.zipMd5 = md5Hex(zip);
        info.releaseNotes = QStringLiteral("修复若干问题");
        return info;
    }

    Run install(UpdateService &service, const UpdateInfo &info)
    {
        Run run;
        // The callback holds a reference to the local run. That works because await returns only
        // when the task has finished, before run goes out of scope.
        run.ok = test_support::await(service.downloadAndUpdate(
            info, [&run](double f, const QString &t) { run.steps.append(Step{f, t}); }));
        return run;
    }

    // Covers a file at the top, an explicit folder entry, a larger file inside that folder and a
    // small text file. The marker lets a test recognise which package the client came from.
    QByteArray clientPackage(const QByteArray &marker = "new client")
    {
        return makeZip({{clientName(), marker}, {"lib/", {}}, {"lib/core.dat", QByteArray(100000, 'x')},
                        {"readme.txt", "hello"}});
    }

private slots:
    void initTestCase()
    {
        m_server = new PackageServer;
        QVERIFY(m_server->port() != 0);
    }
    void cleanupTestCase() { delete m_server; }

    void installsNewVersion()
    {
        InstallRoot r;
        UpdateService &service = serviceFor(r, "1.0.0.1");
        const QByteArray zip = clientPackage();
        UpdateInfo info = infoFor("1.0.0", 2, zip, "ok.zip");
        info.zipMd5 = info.zipMd5.toUpper(); // either case passes

        const Run run = install(service, info);
        QVERIFY(run.ok);

        // Fixed steps in order, download steps between "准备下载..." and "校验文件...".
        QStringList fixed;
        // The number of download steps depends on how the data arrives, so they are split off and
        // checked by rule, while the other six are compared exactly.
        QList<Step> downloads;
        for (const Step &s : run.steps) {
            if (s.text.startsWith(QStringLiteral("下载中... ")))
                downloads.append(s);
            else
                fixed << s.text;
        }
        QCOMPARE(fixed, QStringList({"准备下载...", "校验文件...", "解压文件...", "更新配置...", "清理临时文件...",
                                     "更新完成"}));
        QVERIFY(!downloads.isEmpty());
        QCOMPARE(downloads.last().text, QStringLiteral("下载中... 100.0%"));
        // The download fills the first 70 percent of the bar, so 100.0% downloaded is an overall
        // fraction of 0.7.
        QCOMPARE(downloads.last().fraction, 0.7);
        static const QRegularExpression pct(QStringLiteral("^下载中\\.\\.\\. \\d+\\.\\d%$"));
        double last = 0;
        for (const Step &s : downloads) {
            QVERIFY2(pct.match(s.text).hasMatch(), qPrintable(s.text));
            // Progress may stand still but must not go back, and no download step may pass 0.7,
            // where the file check begins.
            QVERIFY(s.fraction >= last && s.fraction <= 0.7);
            last = s.fraction;
        }
        // Counted from the end because the number of download steps varies. The last five steps
        // are check, unpack, config, clean up and done, at 0.7, 0.75, 0.9, 0.95 and 1.0, so size()
        // - 5 is the check.
        const QList<double> fractions{run.steps.first().fraction, run.steps.at(run.steps.size() - 5).fraction};
        QCOMPARE(fractions, QList<double>({0.0, 0.7}));
        QCOMPARE(run.steps.at(run.steps.size() - 4).fraction, 0.75);
        QCOMPARE(run.steps.at(run.steps.size() - 3).fraction, 0.9);
        QCOMPARE(run.steps.at(run.steps.size() - 2).fraction, 0.95);
        QCOMPARE(run.steps.last().fraction, 1.0);

        // The package content is in place, nothing half-unpacked is left, the package is gone.
        QFile exe(r.versionDir("1.0.0.2") + "/" + clientName());
        QVERIFY(exe.open(QIODevice::ReadOnly));
        QCOMPARE(exe.readAll(), QByteArray("new client"));
#ifndef Q_OS_WIN
        // Outside Windows the unpacked client needs the execute permission, or it could not be
        // started after the update.
        QVERIFY(exe.permissions() & QFile::ExeOwner);
#endif
        QCOMPARE(QFileInfo(r.versionDir("1.0.0.2") + "/lib/core.dat").size(), 100000);
        QCOMPARE(r.versionFolders(), QStringList({"1.0.0.1", "1.0.0.2"}));
        QCOMPARE(r.outsideEntries(), QStringList());

        // Fixes the key order, the absence of spaces and a time with three digits of milliseconds
        // and no zone suffix.
        static const QRegularExpression json(
            QStringLiteral(R"(^\{"version":"1\.0\.0\.2","updated_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"\}$)"));
        const QByteArray text = r.currentJson();
        QVERIFY2(json.match(QString::fromUtf8(text)).hasMatch(), text.constData());
    }

    // A link planted under the old fixed package name in the shared temporary folder is
    // neither followed nor overwritten, and nothing of the download stays there.
    void plantedLinkInTheTemporaryFolderIsNotFollowed()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need privileges on Windows");
#else
        InstallRoot r;
        UpdateService &service = serviceFor(r, "1.0.0.1");
        const QString victim = r.tmp.path() + "/victim.txt";
        {
            // The inner scope closes the file, so its content is on disk before the install runs.
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        QVERIFY(QFile::link(victim, r.temp + "/update_1.0.0.2.zip"));
        const Run run = install(service, infoFor("1.0.0", 2, clientPackage(), "planted.zip"));
        QVERIFY(run.ok);
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
        // The planted link is the one entry that may remain. The System filter lists it even if
        // its target were gone.
        QCOMPARE(QDir(r.temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"update_1.0.0.2.zip"});
#endif
    }

    void currentJsonUsesLocalClockTime()
    {
        // The moment is built from local time and written back as local time, so the expected text
        // holds in any time zone. Month, day and hour have one digit here, which shows that they
        // are padded: 9:05 becomes 09:05.
        utils::ScopedFakeClock fake(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4, 321)).toMSecsSinceEpoch());
        InstallRoot r;
        UpdateService &service = serviceFor(r, "1.0.0.1");
        QVERIFY(install(service, infoFor("1.0.0", 2, clientPackage(), "clock.zip")).ok);
        QCOMPARE(r.currentJson(), QByteArray(R"({"version":"1.0.0.2","updated_at":"2026-03-07T09:05:04.321"})"));
    }

    void replacesStaleFolderOfSameVersion()
    {
        InstallRoot r;
        UpdateService &service = serviceFor(r, "1.0.0.1");
        r.addVersion("1.0.0.2"); // left by an earlier install whose restart failed
        // With the old client removed, the file read below can only come from the new package.
        QFile::remove(r.versionDir("1.0.0.2") + "/" + clientName());
        QVERIFY(install(service, infoFor("1.0.0", 2, clientPackage("fresh"), "again.zip")).ok);
        QFile exe(r.versionDir("1.0.0.2") + "/" + clientName());
        QVERIFY(exe.open(QIODevice::ReadOnly));
        QCOMPARE(exe.readAll(), QByteArray("fresh"));
        QCOMPARE(r.versionFolders(), QStringList({"1.0.0.1", "1.0.0.2"}));
    }

    void followsRedirectToAcceptedAddress()
    {
        InstallRoot r;
        UpdateService &service = serviceFor(r, "1.0.0.1");
        UpdateInfo info = infoFor("1.0.0", 2, clientPackage(), "target.zip");
        // The real address has to be handed to the redirect before the next line overwrites it.
        // Size and digest still describe target.zip, the file that is finally received.
        m_server->redirect("hop.zip", info.zipUrl.toUtf8());
        info.zipUrl = m_server->url("hop.zip");
        QVERIFY(install(service, info).ok);
        QVERIFY(QFileInfo::exists(r.versionDir("1.0.0.2") + "/" + clientName()));
    }

    void cleansOldVersions_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("install"); // version; build is 1
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("oldest removed") << QStringList{"1.0.0.1", "1.0.0.2"} << "1.0.0.3" << "1.0.0.4"
                                        << QStringList{"1.0.0.2", "1.0.0.3", "1.0.0.4.1"};
        QTest::newRow("running oldest kept") << QStringList{"1.0.0.2", "1.0.0.3"} << "1.0.0.1" << "1.0.0.4"
                                             << QStringList{"1.0.0.1", "1.0.0.2", "1.0.0.3", "1.0.0.4.1"};
        QTest::newRow("new and running kept below three newer")
            << QStringList{"2.0.0.1", "2.0.0.2", "2.0.0.3"} << "1.0.0.1" << "1.5.0"
            << QStringList{"1.0.0.1", "1.5.0.1", "2.0.0.1", "2.0.0.2", "2.0.0.3"};
        // A folder name that is not a number ranks below the numbered ones, so beta is the one
        // beyond the newest three.
        QTest::newRow("beta removed first") << QStringList{"beta", "1.0.0.2"} << "1.0.0.3" << "1.0.0.4"
                                            << QStringList{"1.0.0.2", "1.0.0.3", "1.0.0.4.1"};
        QTest::newRow("nothing to remove") << QStringList{} << "1.0.0.1" << "1.0.1" << QStringList{"1.0.0.1", "1.0.1.1"};
    }
    void cleansOldVersions()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, running);
        QFETCH(QString, install);
        QFETCH(QStringList, remaining);

        InstallRoot r;
        for (const QString &v : existing)
            r.addVersion(v);
        UpdateService &service = serviceFor(r, running);
        // this-> is needed because the fetched column install hides the method of the same name.
        QVERIFY(this->install(service, infoFor(install, 1, clientPackage(), QString("clean-%1.zip").arg(install))).ok);
        QStringList expected = remaining;
        expected.sort();
        QCOMPARE(r.versionFolders(), expected);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");     // empty: the served package
        QTest::addColumn<QString>("md5");     // empty: the package's digest
        QTest::addColumn<qint64>("sizeDelta");
        QTest::addColumn<qint64>("maxUnpacked");
        QTest::addColumn<QString>("expected");

        const QByteArray good = makeZip({{clientName(), "client"}});
        const qint64 big = qint64(1) << 30;
        QTest::newRow("wrong md5") << good << "2.0.0" << "" << "0123456789abcdef0123456789abcdef" << qint64(0) << big
                                   << "更新失败: Exception: 文件校验失败，MD5 不匹配";
        // The client must lie at the top of the package; the copy under bin/ does not count.
        QTest::newRow("no client") << makeZip({{"other.exe", "x"}, {"bin/" + clientName(), "y"}}) << "2.0.0" << ""
                                   << "" << qint64(0) << big << "更新失败: Exception: 解压失败：主程序文件不存在";
        QTest::newRow("parent entry") << makeZip({{clientName(), "c"}, {"../evil", "x"}}) << "2.0.0" << "" << ""
                                      << qint64(0) << big
                                      << "更新失败: Exception: 解压失败：安装包含有非法路径: ../evil (含有 .. 路径段)";
        QTest::newRow("absolute entry") << makeZip({{clientName(), "c"}, {"/abs", "x"}}) << "2.0.0" << "" << ""
                                        << qint64(0) << big
                                        << "更新失败: Exception: 解压失败：安装包含有非法路径: /abs (绝对路径)";
        // The parent segment is refused wherever it stands in the path, not only at the start.
        QTest::newRow("inner parent entry")
            << makeZip({{clientName(), "c"}, {"a/../../b", "x"}}) << "2.0.0" << "" << "" << qint64(0) << big
            << "更新失败: Exception: 解压失败：安装包含有非法路径: a/../../b (含有 .. 路径段)";
        // Expected on each platform, also where C: would be an ordinary folder name.
        QTest::newRow("drive letter entry")
            << makeZip({{clientName(), "c"}, {"C:/evil", "x"}}) << "2.0.0" << "" << "" << qint64(0) << big
            << "更新失败: Exception: 解压失败：安装包含有非法路径: C:/evil (盘符路径)";
        // The mode is octal: 0120000 marks a symbolic link and 0777 is its permissions. The
        // entry's content is the link target.
        QTest::newRow("link entry") << makeZip({{clientName(), "c"}, {"link", "/etc/passwd", 0120777}}) << "2.0.0"
                                    << "" << "" << qint64(0) << big << "更新失败: Exception: 解压失败：安装包含有链接: link";
        // 5000 bytes unpacked against a limit of 4096. The announced size is correct, so only the
        // unpacked size can cause the failure.
        QTest::newRow("too large unpacked")
            << makeZip({{clientName(), QByteArray(5000, 'z')}}) << "2.0.0" << "" << "" << qint64(0) << qint64(4096)
            << "更新失败: Exception: 解压失败：安装包解压后超过大小上限";
        QTest::newRow("not a zip") << QByteArray("this is no zip at all") << "2.0.0" << "" << "" << qint64(0) << big
                                   << "更新失败: Exception: 解压失败：安装包格式无效";
        // The message quotes the version alone, without the build number 7 that failures passes
        // along.
        QTest::newRow("version escaping") << good << "../../x" << "" << "" << qint64(0) << big
                                          << "更新失败: Exception: 版本号格式无效: ../../x";
        // Plain http is refused for this host, while the loopback server's addresses are accepted
        // in the other tests.
        QTest::newRow("http to another host") << good << "2.0.0" << "http://example.com/p.zip" << "" << qint64(0) << big
                                              << "更新失败: Exception: 下载地址不安全: http://example.com/p.zip";
        QTest::newRow("file url") << good << "2.0.0" << "file:///etc/hostname" << "" << qint64(0) << big
                                  << "更新失败: Exception: 下载地址不安全: file:///etc/hostname";
        // The announced size is one byte too small, and the message names that announced size as
        // the limit that was passed.
        QTest::newRow("package larger than announced") << good << "2.0.0" << "" << "" << qint64(-1) << big
                                                       << QString("更新失败: Exception: 文件大小不匹配: 超过 %1 字节")
                                                              .arg(good.size() - 1);
        // The announced size is ten bytes too large, so the download ends early and the message
        // gives both the expected and the actual size.
        QTest::newRow("package smaller than announced")
            << good << "2.0.0" << "" << "" << qint64(10) << big
            << QString("更新失败: Exception: 文件大小不匹配: 期望 %1 字节，实际 %2 字节").arg(good.size() + 10).arg(good.size());
        // "missing" and "redirect" in the url column are keywords that failures turns into server
        // addresses; other values that are not empty are used as the address itself.
        QTest::newRow("http error") << good << "2.0.0" << "missing" << "" << qint64(0) << big
                                    << "更新失败: Exception: 下载失败: HTTP 404";
        QTest::newRow("redirect to file")
            << good << "2.0.0" << "redirect" << "" << qint64(0) << big
            << "更新失败: Exception: 下载地址重定向不安全: file:///etc/hostname";
    }
    void failures()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, md5);
        QFETCH(qint64, sizeDelta);
        QFETCH(qint64, maxUnpacked);
        QFETCH(QString, expected);

        InstallRoot r;
        r.addVersion("1.0.0.2");
        r.addVersion("1.0.0.3");
        UpdateService &service = serviceFor(r, "1.0.0.1", maxUnpacked);
        const QByteArray before = R"({"version":"1.0.0.1","updated_at":"2026-01-01T00:00:00.000"})";
        // A known current.json is in place beforehand, so any rewrite, even with the same version,
        // would show in the comparison below.
        r.writeCurrentJson(before);
        // The row's tag gives each package its own name, with spaces replaced to suit an address:
        // "wrong md5" becomes wrong-md5.zip.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + ".zip";
        UpdateInfo info = infoFor(version, 7, zip, name);
        if (url == "missing")
            info.zipUrl = m_server->url("does-not-exist.zip");
        else if (url == "redirect") {
            // infoFor has already served a package under this name. The address in info stays the
            // same and now answers with the redirect.
            m_server->redirect(name, "file:///etc/hostname");
        } else if (!url.isEmpty())
            info.zipUrl = url;
        if (!md5.isEmpty())
            info.zipMd5 = md5;
        info.zipSize += sizeDelta;

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Update failed: "));
        const Run run = install(service, info);
        QVERIFY(!run.ok);
        // The first step is reported before the input is judged, so even a bad version or address
        // shows it. A failure then sets the fraction back to 0.0.
        QCOMPARE(run.steps.first().text, QStringLiteral("准备下载..."));
        QCOMPARE(run.steps.last().fraction, 0.0);
        QCOMPARE(run.steps.last().text, expected);

        // Nothing changed: same folders (no half-unpacked one), same current.json, no package left.
        QCOMPARE(r.versionFolders(), QStringList({"1.0.0.1", "1.0.0.2", "1.0.0.3"}));
        QCOMPARE(r.currentJson(), before);
        QCOMPARE(r.outsideEntries(), QStringList());
        // Hidden entries are listed too, so a leftover work folder with a leading dot would not be
        // missed.
        QStringList rootEntries = QDir(r.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        rootEntries.sort();
        QCOMPARE(rootEntries, QStringList({"current.json", "versions"}));
    }
};

// These tests open no widgets, so the variant without a GUI is enough.
PEXO_TEST_GUILESS_MAIN(TestUpdateInstall)
#include "test_update_install.moc"
