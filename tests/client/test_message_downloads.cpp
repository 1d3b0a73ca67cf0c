// Saving a document from its card when the link misbehaves: the body streams to disk with the
// card showing how far it is; a link that drops or stalls, a disk without room for what the
// answer declares and an error answer each end in a notice that says so, and nothing is left
// under the chosen name or beside it. A slow link that keeps delivering is not timed out.
// When the file cannot be written, the notice says why writing failed: a disk that fills up on
// the way, a read-only place (however little room it has left).

#include "test_main.h"
#include "presentation/chat/history/message/file_message_content.h"
#include "service/media/media_loader.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "ui/notice.h"
#include "utils/clock.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Answers the one request it gets with a head of its choosing, then sends the body a piece at
// a time as the test says, or breaks off.
class ScriptedMediaServer : public QTcpServer {
public:
    ScriptedMediaServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            m_client = nextPendingConnection();
            connect(m_client, &QTcpSocket::readyRead, m_client, [this] {
                m_request += m_client->readAll();
                if (m_request.contains("\r\n\r\n"))
                    m_requested = true;
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/uploads/docs/a.zip").arg(serverPort()); }
    bool requested() const { return m_requested; }
    // A declared length below 0: none, the body ends where the link is closed.
    void answer(int status, qint64 declared)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/zip\r\n";
        if (declared >= 0)
            head += "Content-Length: " + QByteArray::number(declared) + "\r\n\r\n";
        else
            head += "Connection: close\r\n\r\n";
        m_client->write(head);
        m_client->flush();
    }
    void send(const QByteArray &bytes)
    {
        m_client->write(bytes);
        m_client->flush();
    }
    void drop() { m_client->abort(); }
    void close()
    {
        m_client->flush();
        m_client->disconnectFromHost();
    }

private:
    QPointer<QTcpSocket> m_client;
    QByteArray m_request;
    bool m_requested = false;
};

constexpr qint64 kTimeoutMs = 15000;

// Where the test runs again inside a mount namespace of its own (a user namespace mounts without
// privileges): `full` a tmpfs of 256 KiB, `ro` one of 1 MiB filled up and made read-only.
constexpr char kMountsVariable[] = "PEXO_TEST_DOWNLOAD_MOUNTS";

QString mountScript(const QString &base)
{
    return QStringLiteral("mount -t tmpfs -o size=256k tmpfs '%1/full' && mount -t tmpfs -o size=1m tmpfs '%1/ro' && "
                          "(dd if=/dev/zero of='%1/ro/filler' bs=64k count=64 2>/dev/null; true) && "
                          "mount -o remount,ro '%1/ro' && exec \"$0\" \"$@\"")
        .arg(base);
}

} // namespace

class TestMessageDownloads : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void linkAndDiskFaults_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("notice");
        QTest::newRow("slow but steady") << "steady" << "下载成功";
        QTest::newRow("link drops") << "drop" << "下载失败：网络连接中断";
        QTest::newRow("link stalls") << "stall" << "下载失败：网络连接超时";
        QTest::newRow("no room for it") << "huge" << "下载失败：磁盘空间不足";
        QTest::newRow("not found") << "404" << "下载失败";
    }
    void linkAndDiskFaults()
    {
        QFETCH(QString, road);
        QFETCH(QString, notice);
        utils::ScopedFakeClock fake;
        MediaLoaderOptions options;
        options.timeoutMs = int(kTimeoutMs);
        MediaLoader loader(options);
        MediaLoader::install(&loader);
        ScriptedMediaServer server;
        QVERIFY(server.isListening());

        QTemporaryDir downloads;
        const QString path = downloads.filePath(QStringLiteral("录像.zip"));
        const auto previous = FileMessageContent::saveDialog();
        FileMessageContent::saveDialog() = [path](QWidget *, const QString &, const QString &) { return path; };
        NoticeRecorder notices;
        const auto restore = qScopeGuard([&] {
            FileMessageContent::saveDialog() = previous;
                MediaLoader::install(nullptr);
        });

        QWidget window;
        window.resize(400, 200);
        auto *card = new FileMessageContent(im::Message(), server.url(), QStringLiteral("录像.zip"), 0, &window);
        card->move(20, 20);
        card->resize(card->sizeHint());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<std::pair<qint64, qint64>> progress;
        connect(card, &FileMessageContent::downloadProgressed, this,
                [&progress](qint64 got, qint64 total) { progress.append({got, total}); });
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, card->geometry().center());
        QVERIFY(card->isDownloading());
        QTRY_VERIFY(server.requested());

        const QByteArray piece(64 * 1024, 'p');
        constexpr int kPieces = 6;
        if (road == QLatin1String("404")) {
            server.answer(404, 9);
            server.send("not found");
        } else if (road == QLatin1String("huge")) {
            server.answer(200, qint64(1) << 55);
            server.send(piece);
        } else {
            server.answer(200, piece.size() * kPieces);
            server.send(piece);
            QTRY_VERIFY(!progress.isEmpty());
            QCOMPARE(progress.last(), std::make_pair(qint64(piece.size()), qint64(piece.size() * kPieces)));
            QVERIFY(card->isDownloading());
            QVERIFY(!QFile::exists(path));
            if (road == QLatin1String("steady")) {
                // Far longer than the time-out in all, never that long without a byte.
                for (int i = 1; i < kPieces; ++i) {
                    fake.clock.advance(kTimeoutMs - 1000);
                    server.send(piece);
                    QTRY_COMPARE(progress.last().first, qint64(piece.size()) * (i + 1));
                }
            } else if (road == QLatin1String("drop")) {
                server.drop();
            } else {
                fake.clock.advance(kTimeoutMs - 1);
                test_support::settle();
                QVERIFY(notices.texts.isEmpty());
                fake.clock.advance(1);
            }
        }
        QTRY_VERIFY(!notices.texts.isEmpty());
        QCOMPARE(notices.texts, QStringList{notice});
        QVERIFY(!card->isDownloading());
        const QStringList left = QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden);
        if (road == QLatin1String("steady")) {
            QCOMPARE(left, QStringList{QStringLiteral("录像.zip")});
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), piece.repeated(kPieces));
        } else {
            QCOMPARE(left, QStringList());
        }
    }

    // What the notice says when the file cannot be written: why the write failed, not a guess
    // from the room left (a read-only place with little room said "磁盘空间不足").
    void writeFailures_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("notice");
        QTest::newRow("room enough") << "room" << "下载成功";
        QTest::newRow("the disk fills up on the way") << "full" << "下载失败：磁盘空间不足";
        QTest::newRow("a read-only place with little room") << "readOnly" << "下载失败：无法写入所选位置";
        QTest::newRow("a folder that is not there") << "missing" << "下载失败：无法写入所选位置";
    }
    void writeFailures()
    {
        QFETCH(QString, place);
        QFETCH(QString, notice);
        QTemporaryDir base;
        QString folder = base.path();
        if (place == QLatin1String("full") || place == QLatin1String("readOnly")) {
            const QByteArray mounts = qgetenv(kMountsVariable);
            if (mounts.isEmpty()) {
                // This row again, in a process that sees the two file systems as mounted.
                QDir().mkpath(base.filePath(QStringLiteral("full")));
                QDir().mkpath(base.filePath(QStringLiteral("ro")));
                QProcess inside;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QString::fromLatin1(kMountsVariable), base.path());
                inside.setProcessEnvironment(env);
                inside.setProcessChannelMode(QProcess::MergedChannels);
                inside.start(QStringLiteral("unshare"),
                             {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), mountScript(base.path()),
                              QCoreApplication::applicationFilePath(), QStringLiteral("test_message_downloads"),
                              QStringLiteral("writeFailures:") + QString::fromUtf8(QTest::currentDataTag())});
                if (!inside.waitForStarted(5000) || !inside.waitForFinished(60000))
                    QSKIP("unshare did not run");
                const QString out = QString::fromLocal8Bit(inside.readAll());
                if (out.contains(QLatin1String("unshare:")) || out.contains(QLatin1String("mount:")))
                    QSKIP(qPrintable(QStringLiteral("no mount namespace for the test: ") + out.left(200)));
                QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0, qPrintable(out));
                QVERIFY2(out.contains(QLatin1String("PASS   : TestMessageDownloads::writeFailures(")), qPrintable(out));
                return;
            }
            folder = QString::fromLocal8Bit(mounts) + (place == QLatin1String("full") ? QStringLiteral("/full") : QStringLiteral("/ro"));
            if (place == QLatin1String("readOnly")) {
                const QStorageInfo storage(folder);
                QVERIFY(storage.isReadOnly());
                QVERIFY2(storage.bytesAvailable() < 4 * 1024 * 1024, qPrintable(QString::number(storage.bytesAvailable())));
            }
        } else if (place == QLatin1String("missing")) {
            folder = base.filePath(QStringLiteral("gone"));
        }
        MediaLoader loader;
        MediaLoader::install(&loader);
        ScriptedMediaServer server;
        QVERIFY(server.isListening());
        const QString path = folder + QStringLiteral("/录像.zip");
        const auto previous = FileMessageContent::saveDialog();
        FileMessageContent::saveDialog() = [path](QWidget *, const QString &, const QString &) { return path; };
        NoticeRecorder notices;
        const auto restore = qScopeGuard([&] {
            FileMessageContent::saveDialog() = previous;
            MediaLoader::install(nullptr);
        });

        QWidget window;
        window.resize(400, 200);
        auto *card = new FileMessageContent(im::Message(), server.url(), QStringLiteral("录像.zip"), 0, &window);
        card->move(20, 20);
        card->resize(card->sizeHint());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, card->geometry().center());
        // Half a MiB, its length not declared: the room is only found short by writing.
        const QByteArray piece(64 * 1024, 'p');
        constexpr int kPieces = 8;
        if (place == QLatin1String("room") || place == QLatin1String("full")) {
            QTRY_VERIFY(server.requested());
            server.answer(200, -1);
            for (int i = 0; i < kPieces; ++i)
                server.send(piece);
            server.close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!notices.texts.isEmpty(), 10000);
        QCOMPARE(notices.texts, QStringList{notice});
        QVERIFY(!card->isDownloading());
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        if (place == QLatin1String("room"))
            QCOMPARE(left, QStringList{QStringLiteral("录像.zip")});
        else if (place == QLatin1String("readOnly"))
            QCOMPARE(left, QStringList{QStringLiteral("filler")});
        else
            QCOMPARE(left, QStringList());
    }

    void progressLabel_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("label");
        QTest::newRow("start") << qint64(0) << qint64(1000) << "下载中 0%";
        QTest::newRow("part") << qint64(455) << qint64(1000) << "下载中 45%";
        QTest::newRow("whole") << qint64(1000) << qint64(1000) << "下载中 100%";
        QTest::newRow("no total") << qint64(3 * 1048576) << qint64(-1) << "下载中 3.0M";
    }
    void progressLabel()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, label);
        QCOMPARE(FileMessageContent::progressLabel(received, total), label);
    }
};

PEXO_TEST_MAIN(TestMessageDownloads)
#include "test_message_downloads.moc"
