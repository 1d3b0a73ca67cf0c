// Pure rules of the update road: version order, manifest decoding, package URL
// rules, ZIP entry names and the current.json text.

#include "test_main.h"
#include "service/update/update_info.h"
#include "service/update/update_service.h"
#include "service/update/update_version.h"
#include "service/update/update_zip.h"
#include "utils/result.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

// Checks the update rules that need no running service, mostly as tables: a _data slot fills the
// rows and the slot of the same name runs once per row. They follow an offered update along its
// way: its version is ordered against the running one, its manifest is decoded into UpdateInfo,
// its package URL and ZIP entry names are allowed or refused, and the text of current.json is
// formed. The calls are static or free functions on plain values, so rows share no state and their
// order does not matter.
class TestUpdateVersion : public QObject {
    Q_OBJECT

private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.2.3" << "1.2.3" << 0;
        // As text "1.2.10" would sort before "1.2.3"; as numbers 10 is greater than 3.
        QTest::newRow("numeric parts") << "1.2.10" << "1.2.3" << 1;
        QTest::newRow("numeric parts reversed") << "1.2.3" << "1.2.10" << -1;
        QTest::newRow("missing part is 0") << "1.2" << "1.2.0" << 0;
        // Four parts are compared, so a difference of 5 against 9 in the fifth leaves the versions
        // equal.
        QTest::newRow("fifth part ignored") << "1.2.3.4.5" << "1.2.3.4.9" << 0;
        QTest::newRow("fourth part counts") << "1.2.3.5" << "1.2.3.4" << 1;
        // A part that is no number counts as 0, and missing parts are filled with 0, so "beta"
        // becomes 0.0.0.0.
        QTest::newRow("letters count 0") << "beta" << "0.0.0.0" << 0;
        QTest::newRow("letters below any version") << "beta" << "0.0.1" << -1;
        QTest::newRow("mixed part counts 0") << "1.x.3" << "1.0.3" << 0;
        QTest::newRow("empty") << "" << "0" << 0;
        QTest::newRow("major decides") << "2.0" << "1.99.99.99" << 1;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(update_version::compare(a, b), expected);
        // Swapping the arguments must flip the sign. Together with the line above this pins the
        // results to exactly -1, 0 and 1, not just to their sign.
        QCOMPARE(update_version::compare(b, a), -expected);
    }

    // The version decides first and the build breaks a tie. That is why 1.2.10 build 1 is an
    // update over build 10, while 1.2.2 build 99 is not.
    void shouldUpdate_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<qint64>("offeredBuild");
        QTest::addColumn<bool>("expected");
        // The running client is 1.2.3 build 10.
        QTest::newRow("same version, larger build") << "1.2.3" << qint64(11) << true;
        QTest::newRow("same version, same build") << "1.2.3" << qint64(10) << false;
        QTest::newRow("same version, smaller build") << "1.2.3" << qint64(9) << false;
        QTest::newRow("1.2.10 build 1") << "1.2.10" << qint64(1) << true;
        QTest::newRow("1.2.3.0 equals 1.2.3") << "1.2.3.0" << qint64(10) << false;
        QTest::newRow("older version, larger build") << "1.2.2" << qint64(99) << false;
    }
    void shouldUpdate()
    {
        QFETCH(QString, offered);
        QFETCH(qint64, offeredBuild);
        QFETCH(bool, expected);
        QCOMPARE(update_version::shouldUpdate(offered, offeredBuild, QStringLiteral("1.2.3"), 10), expected);
    }

    // The fifth part is ignored, so 1.2.3.4.5 and 1.2.3.4.9 tie although 5 is below 9; build 11
    // against 10 is then an update, and 10 against 10 is not.
    void fifthPartLeavesBuildToDecide()
    {
        QVERIFY(update_version::shouldUpdate("1.2.3.4.5", 11, "1.2.3.4.9", 10));
        QVERIFY(!update_version::shouldUpdate("1.2.3.4.5", 10, "1.2.3.4.9", 10));
    }

    // Stricter than compare(), which still gives letters, empty text and a fifth part a meaning.
    // Accepted here are one to four parts of ASCII digits, each fitting a signed 64-bit integer.
    void safeVersionText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("safe");
        QTest::newRow("one part") << "1" << true;
        QTest::newRow("four parts") << "1.2.3.4" << true;
        QTest::newRow("five parts") << "1.2.3.4.5" << false;
        QTest::newRow("parent dirs") << "../../x" << false;
        QTest::newRow("backslash") << "1\\..\\2" << false;
        QTest::newRow("letters") << "1.2-beta" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing dot") << "1.2." << false;
        // A regular expression ending in $ would also match before a final newline, so this row
        // demands a match of the whole text.
        QTest::newRow("newline") << "1.2\n" << false;
        QTest::newRow("sign") << "+1.2" << false;
        QTest::newRow("space") << " 1.2" << false;
        // An Arabic-Indic digit: a digit to Unicode, but not one of 0 to 9.
        QTest::newRow("non-ASCII digit") << QStringLiteral("\u0661.2") << false;
        // This is 2^63 - 1, the largest value that fits; the row below is one more and is refused.
        QTest::newRow("part at the 64-bit limit") << "9223372036854775807.1" << true;
        QTest::newRow("part too large for its integer") << "9223372036854775808.1" << false;
        QTest::newRow("part of twenty nines") << "1.99999999999999999999" << false;
    }
    void safeVersionText()
    {
        QFETCH(QString, version);
        QFETCH(bool, safe);
        QCOMPARE(update_version::isSafeVersionText(version), safe);
    }

    // Text that is not a whole number gives 0 instead of an error, and "3.5" is not cut down to 3.
    // Manifests are stricter: there a build given as text is refused.
    void buildNumberText()
    {
        QCOMPARE(update_version::parseBuildNumber("37"), 37);
        QCOMPARE(update_version::parseBuildNumber("abc"), 0);
        QCOMPARE(update_version::parseBuildNumber(""), 0);
        QCOMPARE(update_version::parseBuildNumber("3.5"), 0);
    }

    void manifest_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // Left without its closing brace so that rows can append optional fields before ending the
        // object.
        const QByteArray base = R"({"version":"1.4.2","build_number":37,"zip_url":"https://h/p.zip",)"
                                R"("zip_size":10,"zip_md5":"ABCDEF","release_notes":"notes")";
        QTest::newRow("complete") << base + "}" << true;
        QTest::newRow("forced") << base + R"(,"force_update":true})" << true;
        // changed_files may be missing, but when present it has to be a list; the next row shows
        // the refusal.
        QTest::newRow("changed files list") << base + R"(,"changed_files":["a","b"]})" << true;
        QTest::newRow("changed files not a list") << base + R"(,"changed_files":"a"})" << false;
        QTest::newRow("force not a bool") << base + R"(,"force_update":"yes"})" << false;
        QTest::newRow("no release notes")
            << QByteArray(R"({"version":"1.4.2","build_number":37,"zip_url":"https://h/p.zip","zip_size":10,)"
                          R"("zip_md5":"ab"})")
            << false;
        QTest::newRow("build as text")
            << QByteArray(R"({"version":"1.4.2","build_number":"37","zip_url":"u","zip_size":10,"zip_md5":"ab",)"
                          R"("release_notes":""})")
            << false;
        // JSON has one number type, so 3.5 passes a mere check for a number and needs a separate
        // one for whole values.
        QTest::newRow("build not integral")
            << QByteArray(R"({"version":"1.4.2","build_number":3.5,"zip_url":"u","zip_size":10,"zip_md5":"ab",)"
                          R"("release_notes":""})")
            << false;
        QTest::newRow("negative build")
            << QByteArray(R"({"version":"1.4.2","build_number":-1,"zip_url":"u","zip_size":10,"zip_md5":"ab",)"
                          R"("release_notes":""})")
            << false;
        QTest::newRow("version escaping")
            << QByteArray(R"({"version":"../../x","build_number":1,"zip_url":"u","zip_size":10,"zip_md5":"ab",)"
                          R"("release_notes":""})")
            << false;
        QTest::newRow("version part too large for its integer")
            << QByteArray(R"({"version":"1.99999999999999999999","build_number":1,"zip_url":"u","zip_size":10,)"
                          R"("zip_md5":"ab","release_notes":""})")
            << false;
        QTest::newRow("size as text")
            << QByteArray(R"({"version":"1.4.2","build_number":1,"zip_url":"u","zip_size":"10","zip_md5":"ab",)"
                          R"("release_notes":""})")
            << false;
    }
    void manifest()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const QJsonObject obj = QJsonDocument::fromJson(json).object();
        // A typo in a row would give an empty object, which would be refused for the wrong reason
        // and let an invalid row pass.
        QVERIFY(!obj.isEmpty());
        bool parsed = false;
        try {
            const UpdateInfo info = UpdateInfo::fromJson(obj);
            // Set before the comparisons, so it records that decoding succeeded whatever the
            // values are.
            parsed = true;
            QCOMPARE(info.version, QStringLiteral("1.4.2"));
            QCOMPARE(info.buildNumber, 37);
            QCOMPARE(info.zipSize, 10);
            // The checksum keeps the upper case it had in the manifest.
            QCOMPARE(info.zipMd5, QStringLiteral("ABCDEF"));
            QCOMPARE(info.folderName(), QStringLiteral("1.4.2.37"));
            // A missing force_update means false. The accepted row that has the field sets it to
            // true, so its presence equals the expected value.
            QCOMPARE(info.forceUpdate, json.contains("force_update"));
        } catch (const AppException &e) {
            QVERIFY2(!valid, qPrintable(e.message()));
        }
        // Needed for invalid rows that are accepted by mistake: the row whose changed_files is no
        // list shares all other values with the valid ones and would pass every comparison above.
        QCOMPARE(parsed, valid);
    }

    // These rows pass true as the second argument, which permits plain http to this machine alone.
    // A private network address is still another host, and ftp stays refused even on loopback.
    void packageUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://cdn.example.com/p.zip" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/p.zip" << true;
        QTest::newRow("http localhost") << "http://localhost/p.zip" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]/p.zip" << true;
        QTest::newRow("http other host") << "http://example.com/p.zip" << false;
        QTest::newRow("http private address") << "http://192.168.1.2/p.zip" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1/p.zip" << false;
        QTest::newRow("relative") << "/p.zip" << false;
        QTest::newRow("empty") << "" << false;
    }
    void packageUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(UpdateService::isAllowedPackageUrl(QUrl(url), true), allowed);
    }

    // With the flag false plain http is refused on loopback too. The scheme decides, not the host:
    // https to the same address is still allowed.
    void packageUrlWithoutLoopbackHttp()
    {
        QVERIFY(!UpdateService::isAllowedPackageUrl(QUrl("http://127.0.0.1/p.zip"), false));
        QVERIFY(UpdateService::isAllowedPackageUrl(QUrl("https://127.0.0.1/p.zip"), false));
    }

    // entryNameProblem() returns a description of what is wrong, so an empty text means the name
    // is accepted. Backslashes count as separators and a colon is refused anywhere, because names
    // harmless on one system can be absolute paths, drives or streams on Windows.
    void entryName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "pexo.exe" << true;
        QTest::newRow("nested") << "lib/plugins/a.dll" << true;
        QTest::newRow("folder") << "lib/" << true;
        QTest::newRow("dot segment") << "./a" << true;
        QTest::newRow("parent") << "../evil" << false;
        QTest::newRow("absolute") << "/abs" << false;
        QTest::newRow("inner parent") << "a/../../b" << false;
        // This resolves to b inside the target folder, yet any parent segment is refused, so no
        // path needs to be resolved to decide.
        QTest::newRow("harmless parent is refused too") << "a/../b" << false;
        QTest::newRow("backslash parent") << "..\\evil" << false;
        QTest::newRow("backslash absolute") << "\\abs" << false;
        QTest::newRow("drive letter") << "C:/Windows/x" << false;
        QTest::newRow("drive relative") << "c:x" << false;
        QTest::newRow("unc") << "\\\\server\\share\\x" << false;
        QTest::newRow("stream") << "pexo.exe:evil" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("only slash") << "/" << false;
        QTest::newRow("control") << QString("a\nb") << false;
    }
    void entryName()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(update_zip::entryNameProblem(name).isEmpty(), safe);
    }

    // The exact bytes matter here, including the key order: QJsonObject sorts its keys and would
    // put updated_at before version.
    void currentJsonText()
    {
        // Single digits show the zero padding: 9:05:04 becomes 09:05:04. The time is written
        // without a zone or offset.
        const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 4, 321));
        QCOMPARE(UpdateService::currentJsonText("1.4.2.37", t),
                 QByteArray(R"({"version":"1.4.2.37","updated_at":"2026-03-07T09:05:04.321"})"));
        // Whole seconds still carry three digits of milliseconds, so the text keeps one length for
        // the time.
        const QDateTime whole(QDate(2026, 12, 31), QTime(23, 59, 59, 0));
        QCOMPARE(UpdateService::currentJsonText("1.0.0", whole),
                 QByteArray(R"({"version":"1.0.0","updated_at":"2026-12-31T23:59:59.000"})"));
    }
};

PEXO_TEST_GUILESS_MAIN(TestUpdateVersion)
#include "test_update_version.moc"
