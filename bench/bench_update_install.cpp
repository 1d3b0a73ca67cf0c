// Installs a 50 MB package from a loopback server (download, MD5, unpack,
// switch) into a temporary install root and prints the time of each phase.
// Target: under 3 s in total.

#include "../tests/support/update_fixtures.h"

#include "service/update/update_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace update_fixtures;

// Builds a package in memory, serves it from a second thread and has UpdateService install it over
// a prepared install root. Main waits for the install coroutine while the progress callback notes
// when each new phase text appears. The server must be listening before the update address is
// built, and it is deleted before the package it reads from goes out of scope. The exit code is 0
// only if the install succeeded.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int kFiles = 50;
    constexpr int kFileBytes = 1 << 20;

    // Random content does not compress, so the package is as large as its content.
    QList<ZipItem> items;
    // The fixed seed gives the same content on every run, so the times stay comparable.
    QRandomGenerator rng(42);
    for (int i = 0; i < kFiles; ++i) {
        QByteArray data(kFileBytes, Qt::Uninitialized);
        // fillRange counts 32-bit words, so 1 << 20 bytes are 262144 of them.
        rng.fillRange(reinterpret_cast<quint32 *>(data.data()), kFileBytes / 4);
        // The first item carries the client's file name; the others are plain data files.
        items.append({i == 0 ? clientName() : QStringLiteral("data/part%1.bin").arg(i), data});
    }
    const QByteArray zip = makeZip(items, 1);
    std::printf("package: %.1f MB\n", zip.size() / 1048576.0);

    // A bare HTTP/1.1 server on its own thread, as a real server is another
    // process; it answers every request with the package.
    QThread serverThread;
    serverThread.start();
    QObject anchor;
    anchor.moveToThread(&serverThread);
    QTcpServer *server = nullptr;
    quint16 port = 0;
    // Blocks until the server is listening, so port is set when the address is built below.
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            server = new QTcpServer;
            // Port 0 lets the system choose a free one.
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [&] {
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    // Each connection gathers its own request, as the head may arrive in several
                    // pieces.
                    auto request = std::make_shared<QByteArray>();
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, &zip] {
                        request->append(socket->readAll());
                        if (!request->contains("\r\n\r\n"))
                            return;
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: "
                                      + QByteArray::number(zip.size()) + "\r\nConnection: close\r\n\r\n");
                        socket->write(zip);
                        // Closes only after the buffered package has been written out.
                        socket->disconnectFromHost();
                    });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        },
        Qt::BlockingQueuedConnection);

    InstallRoot root;
    for (const char *v : {"1.0.0.1", "1.0.0.2", "1.0.0.3"})
        root.addVersion(QString::fromLatin1(v));

    UpdateEnvironment env;
    env.executablePath = root.versionDir("1.0.0.3") + "/" + clientName();
    env.tempDir = root.temp;
    env.platformVersion = [] { return QPair<QString, QString>("1.0.0", "3"); };
    UpdateService &service = UpdateService::resetInstance(std::move(env));

    UpdateInfo info;
    info.version = "1.0.0";
    info.buildNumber = 4;
    info.zipUrl = QStringLiteral("http://127.0.0.1:%1/big.zip").arg(port);
    info.zipSize = zip.size();
    info.zipMd5 = md5Hex(zip);

    QElapsedTimer clock;
    QList<std::pair<QString, qint64>> marks;
    const UpdateService::ProgressCallback onProgress = [&](double, const QString &text) {
        // The download text is left out because its marks would crowd out the later phases.
        if (!text.startsWith(QStringLiteral("下载中")))
            marks.append({text, clock.elapsed()});
    };
    clock.start();
    QCoro::Task<bool> install = service.downloadAndUpdate(info, onProgress);
    // Runs an event loop until the coroutine ends, so main's own network events are still handled.
    const bool ok = QCoro::waitFor(install);
    const qint64 total = clock.elapsed();

    qint64 previous = 0;
    for (const auto &[text, at] : marks) {
        // The figure in brackets is the time since the previous mark: marks at 400 and 650 ms
        // print +250 for the second.
        std::printf("  %-24s at %5lld ms (+%lld)\n", text.toUtf8().constData(), (long long)at,
                    (long long)(at - previous));
        previous = at;
    }
    // The server is deleted on the thread it lives on, while that thread's event loop still runs.
    QMetaObject::invokeMethod(&anchor, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    std::printf("install %s in %lld ms (target < 3000 ms)\n", ok ? "succeeded" : "FAILED", (long long)total);
    return ok ? 0 : 1;
}
