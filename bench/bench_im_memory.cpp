// Memory of the IM service with 500 connected, logged-in clients. The service runs in a
// child process (this program started with --serve) so that only its memory is counted.

#include "bench_im_common.h"

#include <QSocketNotifier>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>

using namespace imbench;

namespace {

constexpr int kClients = 500;

// Takes the number from a line such as "VmRSS:   12345 kB", giving 12345, or -1 when the file or
// the line is not there.
qint64 rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int serve()
{
    Service s;
    QTextStream out(stdout);
    out << s.server.serverPort() << '\n';
    for (int i = 0; i < kClients; ++i) {
        const QString id = QStringLiteral("u%1").arg(i);
        s.im.ensureAccount({id, id, {}, {}, {}});
        out << s.im.mintToken(id) << '\n';
    }
    // The stream is buffered, so without this the parent could wait for lines still held here.
    out.flush();
    // Ends when the parent closes stdin.
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    // End of file makes stdin readable, which is what fires the notifier.
    auto *notifier = new QSocketNotifier(0, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--serve")))
        return serve();

    QProcess child;
    child.start(app.applicationFilePath(), {QStringLiteral("--serve")});
    if (!child.waitForStarted(5000))
        return 1;
    QStringList lines;
    // Ten seconds without new output ends the wait; the count check below then tells a full start
    // from a partial one.
    while (lines.size() < kClients + 1 && child.waitForReadyRead(10000)) {
        while (child.canReadLine())
            lines << QString::fromLatin1(child.readLine()).trimmed();
    }
    if (lines.size() < kClients + 1) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const quint16 port = lines[0].toUShort();
    // The accounts and tokens exist by now, so the idle figure includes them and the later growth
    // leaves them out.
    waitUntil([] { return false; }, 300);
    const qint64 before = rssKb(child.processId());

    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int loggedIn = 0;
    for (int i = 0; i < kClients; ++i) {
        auto ws = std::make_unique<QWebSocket>();
        QWebSocket *raw = ws.get();
        const QString token = lines[i + 1];
        const QString id = QStringLiteral("u%1").arg(i);
        QObject::connect(raw, &QWebSocket::connected, raw, [raw, token, id] {
            raw->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{
                {"id", 1}, {"op", "login"}, {"args", QJsonObject{{"accountId", id}, {"token", token}, {"clientType", 4},
                                                                {"deviceId", id}}}}).toJson(QJsonDocument::Compact)));
        });
        QObject::connect(raw, &QWebSocket::binaryMessageReceived, raw, [&loggedIn](const QByteArray &b) {
            // The default of -1 keeps a frame without a numeric code from counting as a login.
            if (QJsonDocument::fromJson(b).object().value("code").toInt(-1) == 0)
                ++loggedIn;
        });
        raw->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port)));
        sockets.push_back(std::move(ws));
    }
    waitUntil([&] { return loggedIn >= kClients; }, 30000);
    waitUntil([] { return false; }, 300);
    const qint64 after = rssKb(child.processId());
    // The divisor is at least 1, so a run without logins does not divide by zero. Growth of 20,000
    // KiB over 500 logins prints 40.0.
    std::printf("IM service RSS: %lld KiB idle, %lld KiB with %d logged-in connections (%.1f KiB each)\n",
                (long long)before, (long long)after, loggedIn, double(after - before) / std::max(1, loggedIn));
    sockets.clear();
    child.closeWriteChannel();
    child.kill();
    child.waitForFinished(3000);
    return loggedIn == kClients ? 0 : 1;
}
