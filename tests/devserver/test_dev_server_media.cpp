// Uploads and the media folder: real image sizes, served bytes, safe names, the body cap.

#include "test_main.h"
#include "devserver_fixture.h"
#include "stores/media_store.h"
#include "test_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::RequestOptions;

namespace {

// Uploads files to a running devserver, fetches them back by the url in the reply, and compares
// bytes, size, checksum and content type. init() gives every test a new server and a user whose
// token, kept in auth, goes with the uploads, while the fetches through raw() are given no token.
// Tests that need a real picture get one from encodedImage(), which draws and encodes it in
// memory. Tests of size limits start a server of their own with small caps, and need a user
// created there, because a token belongs to the server that issued it. The file name rows skip the
// network and call MediaStore::safeFileName() directly.
QByteArray encodedImage(int w, int h, const char *format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save() needs a device that is open for writing. If no writer exists for the format,
    // bytes stays empty, which imageUpload() checks for.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests, apart from init() and cleanup(), which wrap each one,
// and those ending in _data, which supply the rows for the test of the same name.
class TestDevServerMedia : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServerFixture> f;
    RequestOptions auth;

private slots:
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        // Clears whatever options were left by the test before, then takes the token of a user on
        // the new server.
        auth = {};
        auth.token = f->createUser(QStringLiteral("13800003333")).token;
    }
    void cleanup() { f.reset(); }

    void imageUpload_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QByteArray>("mime");
        QTest::newRow("png") << QByteArray("PNG") << QByteArray("image/png");
        QTest::newRow("jpeg") << QByteArray("JPG") << QByteArray("image/jpeg");
    }
    void imageUpload()
    {
        QFETCH(QByteArray, format);
        QFETCH(QByteArray, mime);
        // Width and height differ so that swapping them in the reply would be noticed.
        const QByteArray bytes = encodedImage(37, 21, format.constData());
        QVERIFY(!bytes.isEmpty());
        // The space and the non-ASCII characters must survive the multipart header, as the reply
        // is expected to return the name unchanged.
        const auto r = f->upload(QStringLiteral("/upload/image"), bytes, QStringLiteral("截图 1.") + QString::fromLatin1(format.toLower()), auth);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.code(), 0);
        const QJsonObject d = r.data().toObject();
        QCOMPARE(d.value(QStringLiteral("width")).toInt(), 37);
        QCOMPARE(d.value(QStringLiteral("height")).toInt(), 21);
        QCOMPARE(d.value(QStringLiteral("size")).toInt(), bytes.size());
        QCOMPARE(d.value(QStringLiteral("md5")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        QCOMPARE(d.value(QStringLiteral("name")).toString(), QStringLiteral("截图 1.") + QString::fromLatin1(format.toLower()));
        const QString url = d.value(QStringLiteral("url")).toString();
        QVERIFY(url.startsWith(QStringLiteral("/uploads/images/")));

        const auto served = f->raw("GET", url);
        QCOMPARE(served.status, 200);
        // Equal bytes mean the stored file is the one sent. A JPEG that was decoded and encoded
        // again would differ.
        QCOMPARE(served.body, bytes);
        QCOMPARE(served.header("Content-Length").toLongLong(), bytes.size());
        QVERIFY(served.header("Content-Type").startsWith(mime));
    }

    void notAnImageRefused()
    {
        // The name ends in .png, so the refusal has to come from looking at the content.
        const auto r = f->upload(QStringLiteral("/upload/image"), "plain text, not pixels", QStringLiteral("a.png"), auth);
        QCOMPARE(r.code(), 1202);
        QVERIFY(!r.message().isEmpty());
    }

    void uploadsNeedASession()
    {
        const auto r = f->upload(QStringLiteral("/upload/doc"), "x", QStringLiteral("a.txt"));
        QCOMPARE(r.status, 401);
    }

    void missingFilePart()
    {
        // The request is signed in and has content, but the file sits in a form part called
        // "other", so the route finds no file to store.
        const auto r = f->upload(QStringLiteral("/upload/doc"), "x", QStringLiteral("a.txt"), auth, "other");
        QVERIFY(r.code() != 0);
    }

    void docUploadKeepsASafeName()
    {
        const QByteArray bytes = "<html><script>alert(1)</script></html>";
        // The directory steps in the client's name must be dropped, leaving only the last
        // component.
        const auto r = f->upload(QStringLiteral("/upload/doc"), bytes, QStringLiteral("../../evil.html"), auth);
        QCOMPARE(r.code(), 0);
        const QJsonObject d = r.data().toObject();
        QCOMPARE(d.value(QStringLiteral("name")).toString(), QStringLiteral("evil.html"));
        QCOMPARE(d.value(QStringLiteral("size")).toInt(), bytes.size());
        const auto served = f->raw("GET", d.value(QStringLiteral("url")).toString());
        QCOMPARE(served.body, bytes);
        // Uploaded pages never run in the API's origin.
        QCOMPARE(served.header("Content-Type"), QByteArray("application/octet-stream"));
    }

    // Long names keep their start and extension; the middle goes, never half a surrogate pair.
    void safeFileName_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        // One emoji takes two UTF-16 units, and QString sizes and cuts count units.
        const QString emoji = QStringLiteral("😀");
        const QString ellipsis = QStringLiteral("…");
        QTest::newRow("short") << QStringLiteral("战绩.pdf") << QStringLiteral("战绩.pdf");
        // 116 + 4 = 120 units is exactly the limit, so the name stays untouched.
        QTest::newRow("exactly 120") << QString(116, 'a') + ".pdf" << QString(116, 'a') + ".pdf";
        // The extension takes 4 of the 120 units and the ellipsis 1, leaving 115. The start gets
        // two thirds rounded down, 76, and the end the other 39.
        QTest::newRow("165 with extension") << QString(100, 'A') + QString(61, 'B') + ".pdf"
                                            << QString(76, 'A') + ellipsis + QString(39, 'B') + ".pdf";
        // With no extension to keep, 119 units are left to share: 79 for the start and 40 for the
        // end.
        QTest::newRow("no extension") << QString(100, 'A') + QString(65, 'B')
                                      << QString(79, 'A') + ellipsis + QString(40, 'B');
        // The 105 units from the dot on are too long to count as an extension, so the cut is the
        // one for a plain name. The 79 units of the start are 60 A, the dot and 18 B.
        QTest::newRow("long suffix is no extension") << QString(60, 'A') + "." + QString(104, 'B')
                                                     << QString(60, 'A') + "." + QString(18, 'B') + ellipsis
                                                            + QString(40, 'B');
        // The directory part goes first, which leaves 134 units, still over the limit. The rest is
        // cut 76 and 39 around the ellipsis.
        QTest::newRow("path and long name") << QStringLiteral("C:\\docs/") + QString(130, 'x') + ".zip"
                                            << QString(76, 'x') + ellipsis + QString(39, 'x') + ".zip";
        // Both cuts would fall inside a pair. The start of 76 units shrinks to 75, "a" and 37
        // emoji, and the end of 39 shrinks to 38, or 19 emoji. The result is 75 + 1 + 38 + 4 = 118
        // units.
        QTest::newRow("surrogate pairs at both cuts") << QStringLiteral("a") + emoji.repeated(82) + ".txt"
                                                      << QStringLiteral("a") + emoji.repeated(37) + ellipsis
                                                             + emoji.repeated(19) + ".txt";
    }
    void safeFileName()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        const QString name = MediaStore::safeFileName(given);
        QCOMPARE(name, expected);
        QVERIFY(name.size() <= 120);
        QVERIFY(!name.at(0).isLowSurrogate());
        // Checks pairs in both directions, so neither a first half without its second nor a second
        // half without its first can slip through.
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (name.at(i).isHighSurrogate())
                QVERIFY(i + 1 < name.size() && name.at(i + 1).isLowSurrogate());
            if (name.at(i).isLowSurrogate())
                QVERIFY(i > 0 && name.at(i - 1).isHighSurrogate());
        }
    }

    void longDocNameKeepsItsStart()
    {
        const QString given = QStringLiteral("王者荣耀赛季总结") + QString(153, 'x') + QStringLiteral(".pdf");
        // 8 + 153 + 4 = 165 keeps the name above the limit. Should someone shorten it, this fails
        // before the test loses its point.
        QCOMPARE(given.size(), 165);
        const auto r = f->upload(QStringLiteral("/upload/doc"), "%PDF-1.4", given, auth);
        QCOMPARE(r.code(), 0);
        const QString name = r.data().toObject().value(QStringLiteral("name")).toString();
        QVERIFY2(name.startsWith(QStringLiteral("王者荣耀赛季总结")), qPrintable(name));
        QVERIFY2(name.endsWith(QStringLiteral(".pdf")), qPrintable(name));
        // The upload route must shorten names as safeFileName() does: 76 units of start, the
        // ellipsis, 39 of end and the extension.
        QCOMPARE(name.size(), 120);
    }

    void avatarUpload()
    {
        const QByteArray bytes = encodedImage(64, 64, "PNG");
        const auto r = f->upload(QStringLiteral("/user/avatar/upload"), bytes, QStringLiteral("me.png"), auth);
        QCOMPARE(r.code(), 0);
        const QString url = r.data().toObject().value(QStringLiteral("url")).toString();
        QVERIFY(url.startsWith(QStringLiteral("/uploads/avatars/")));
        QCOMPARE(f->raw("GET", url).body, bytes);
    }

    void outsideTheFolderIsNotServed_data()
    {
        QTest::addColumn<QString>("path");
        // The escaped slashes keep the steps upward hidden until the path is decoded, so the check
        // has to hold for the decoded path.
        QTest::newRow("encoded traversal") << "/uploads/..%2F..%2Fetc%2Fpasswd";
        QTest::newRow("missing") << "/uploads/images/none.png";
        // This folder exists and holds the agreement pages, yet asking for it gives 404 and no
        // listing.
        QTest::newRow("folder") << "/uploads/html";
        QTest::newRow("root") << "/uploads/";
    }
    void outsideTheFolderIsNotServed()
    {
        QFETCH(QString, path);
        QCOMPARE(f->raw("GET", path).status, 404);
    }

    void agreementPagesAreServed()
    {
        const auto r = f->raw("GET", QStringLiteral("/uploads/html/user_agreement.html"));
        QCOMPARE(r.status, 200);
        // The server's own pages keep their HTML type, whereas an uploaded .html file is served as
        // application/octet-stream.
        QVERIFY(r.header("Content-Type").startsWith("text/html"));
        QCOMPARE(f->raw("GET", QStringLiteral("/uploads/html/privacy_policy.html")).status, 200);
    }

    // The media path the client gives a user or a group without a picture of its own.
    void defaultAvatarIsServed()
    {
        const auto r = f->raw("GET", QStringLiteral("/uploads/avatar/header_default.png"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), QByteArray("image/png"));
        const QImage served = QImage::fromData(r.body);
        QVERIFY(!served.isNull());
        // Compares pixel dimensions with the client's copy of the picture. If that copy could not
        // be read its size would be 0 x 0, and the test would fail too.
        QCOMPARE(served.size(), QImage(QStringLiteral(PEXO_CLIENT_DEFAULT_AVATAR)).size());
    }

    // Uploads are written to disk as they arrive: past the cap of bodies held in memory by
    // default, and up to the upload cap; other bodies keep the memory cap.
    void uploadsPastTheMemoryCap_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("over 16 MiB") << qint64(16 * 1024 * 1024 + 4096);
    }
    void uploadsPastTheMemoryCap()
    {
        QFETCH(qint64, bytes);
        // The pattern repeats every 253 bytes, which does not divide evenly into blocks of a power
        // of two. A block that is lost, doubled or out of place therefore changes the data.
        QByteArray data(bytes, '\0');
        for (qint64 i = 0; i < bytes; ++i)
            data[i] = char((i * 7) % 253);
        const auto r = f->upload(QStringLiteral("/upload/doc"), data, QStringLiteral("big.bin"), auth);
        QCOMPARE(r.status, 200);
        const QJsonObject d = r.data().toObject();
        QCOMPARE(qint64(d.value(QStringLiteral("size")).toDouble()), bytes);
        QCOMPARE(d.value(QStringLiteral("md5")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
        QCOMPARE(f->raw("GET", d.value(QStringLiteral("url")).toString()).body, data);
        // The link goes on with the next request.
        QCOMPARE(f->get(QStringLiteral("/user/me"), auth).status, 200);
    }

    void uploadCap()
    {
        auto config = DevServerFixture::defaultConfig();
        config.maxUploadBytes = 1024 * 1024;
        DevServerFixture capped(config);
        QVERIFY(capped.started());
        RequestOptions as;
        as.token = capped.createUser(QStringLiteral("13800003334")).token;
        // The file alone equals the cap, and the multipart framing around it takes the body over.
        const auto over = capped.upload(QStringLiteral("/upload/doc"), QByteArray(1024 * 1024, 'a'), QStringLiteral("big.bin"), as);
        QCOMPARE(over.status, 413);
        QCOMPARE(over.message(), QStringLiteral("上传内容过大"));
        // Leaving 4096 bytes free gives the framing room within the same cap.
        const auto under = capped.upload(QStringLiteral("/upload/doc"), QByteArray(1024 * 1024 - 4096, 'a'),
                                         QStringLiteral("big.bin"), as);
        QCOMPARE(under.status, 200);
        // A body held in memory keeps its own cap.
        const auto json = capped.api("POST", QStringLiteral("/user/profile"), QByteArray(17 * 1024 * 1024, ' '), as);
        QCOMPARE(json.status, 413);
    }

    // An uploaded file is served as it is read: one larger than all a link may have waiting for
    // its peer still arrives whole, with its length declared.
    void downloadPastTheLinkOutputBound()
    {
        auto config = DevServerFixture::defaultConfig();
        config.maxBodyBytes = 1024 * 1024;
        config.links.maxOutputBytes = 1024 * 1024; // 3 MiB with the room for three bodies
        DevServerFixture small(config);
        QVERIFY(small.started());
        RequestOptions as;
        as.token = small.createUser(QStringLiteral("13800003335")).token;
        // 4 MiB is more than the 3 MiB noted above, so the file cannot wait in the output all at
        // once. The 5 extra bytes make the last block a short one.
        QByteArray data(4 * 1024 * 1024 + 5, '\0');
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char((i * 13) % 251);
        // The upload itself is four times maxBodyBytes and must still pass, because uploads are
        // measured against their own cap.
        const auto up = small.upload(QStringLiteral("/upload/doc"), data, QStringLiteral("big.bin"), as);
        QCOMPARE(up.status, 200);
        const auto got = small.raw("GET", up.data().toObject().value(QStringLiteral("url")).toString());
        QCOMPARE(got.status, 200);
        QCOMPARE(got.header("Content-Length"), QByteArray::number(data.size()));
        // Comparing sizes first makes a download that was cut short fail with two plain numbers.
        QCOMPARE(got.body.size(), data.size());
        QVERIFY(got.body == data);
    }

    // A client's own copy of the mark the front hands a request on with names no body.
    void forgedSpoolMarkIsIgnored()
    {
        // Sends an empty body with the mark set by hand. raw() is given the full path with
        // /api/v1, unlike upload(), which takes the route without it.
        const auto r = f->raw("POST", QStringLiteral("/api/v1/upload/doc"), QByteArray(),
                              {{"X-Pexo-Handed", "1"},
                               {"Content-Type", "multipart/form-data; boundary=x"}});
        QVERIFY(r.code() != 0);
    }
};

PEXO_TEST_GUILESS_MAIN(TestDevServerMedia)
#include "test_dev_server_media.moc"
