/*
 * Runs a local HTTP server that records requests and plays back prepared replies, and provides a
 * token protector without real encryption. handleRequest stores each request before it picks a
 * reply, so a test can enqueue replies, trigger the client, call waitForRequests and then read the
 * record. The server works on the event loop of its thread, which is why waiting has to pump
 * events. Addresses are meaningful only after start has succeeded.
 */
#include "recording_server.h"

#include <QMetaEnum>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace test_support {

QList<std::pair<QString, QString>> RecordedRequest::query() const
{
    QList<std::pair<QString, QString>> out;
    if (rawQuery.isEmpty())
        return out;
    for (const QByteArray &part : rawQuery.split('&')) {
        // Splitting comes before decoding, so an escaped & or = stays inside its value. Only the
        // first = separates: a=1=2&b gives a with 1=2, and b with an empty value. A plus sign is
        // not turned into a space.
        const int eq = part.indexOf('=');
        const QByteArray k = eq < 0 ? part : part.left(eq);
        const QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
        out.append({QUrl::fromPercentEncoding(k), QUrl::fromPercentEncoding(v)});
    }
    return out;
}

std::optional<QString> RecordedRequest::queryValue(const QString &key) const
{
    // The first of repeated keys wins. A key without a value gives an empty string, while an
    // absent key gives nullopt.
    for (const auto &[k, v] : query())
        if (k == key)
            return v;
    return std::nullopt;
}

QStringList RecordedRequest::queryKeys() const
{
    QStringList keys;
    for (const auto &p : query())
        keys << p.first;
    return keys;
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

QByteArray RecordedRequest::apiPath() const
{
    static const QByteArray prefix = "/api/v1";
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

// The code in the body and the HTTP status are independent, so an application error can be sent
// with status 200. QJsonObject sorts its keys, so the order of insertion does not show in the
// body.
CannedReply CannedReply::envelope(const QJsonValue &data, int code, const QString &message, int status)
{
    QJsonObject o;
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("message"), message);
    o.insert(QStringLiteral("data"), data);
    CannedReply r;
    r.status = status;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

CannedReply CannedReply::raw(const QByteArray &body, int status, const QByteArray &contentType)
{
    CannedReply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

CannedReply CannedReply::stalled()
{
    CannedReply r;
    r.stall = true;
    return r;
}

RecordingServer::RecordingServer(QObject *parent) : QAbstractHttpServer(parent) {}

RecordingServer::~RecordingServer() = default;

bool RecordingServer::start()
{
    // Port 0 lets the system pick a free port, so parallel runs do not collide; listen returns 0
    // on failure.
    m_port = listen(QHostAddress::LocalHost, 0);
    return m_port != 0;
}

QString RecordingServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString RecordingServer::apiBaseUrl() const
{
    return baseUrl() + QStringLiteral("/api/v1");
}

void RecordingServer::enqueue(const CannedReply &reply)
{
    m_queue.push_back(reply);
}

bool RecordingServer::waitForRequests(int n, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The total is compared, so requests recorded before this call count towards n as well.
    while (count() < n && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return count() >= n;
}

bool RecordingServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest r;
    const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
    r.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
    const QUrl url = request.url();
    // Path and query stay percent-encoded, so tests can check the escaping the client sent.
    r.path = url.path(QUrl::FullyEncoded).toUtf8();
    r.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    r.body = request.body();
    r.headers = request.headers();
    m_requests.append(r);

    // Queued replies are used once each, in order; when the queue is empty the default answers as
    // often as needed.
    CannedReply reply = m_default;
    if (!m_queue.empty()) {
        reply = m_queue.front();
        m_queue.pop_front();
    }
    auto responder = std::make_unique<QHttpServerResponder>(makeResponder(request, socket));
    if (reply.stall) {
        // Keeping the responder without writing leaves the client waiting, which is how a timeout
        // is provoked. The request counts as handled all the same, hence true.
        m_stalled.push_back(std::move(responder));
        return true;
    }
    responder->write(reply.body, reply.contentType, QHttpServerResponder::StatusCode(reply.status));
    return true;
}

void RecordingServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

QCoro::Task<std::optional<QString>> FakeTokenProtector::protect(QString token, QString)
{
    if (failProtect)
        co_return std::nullopt;
    // Base64 can be undone by anyone, which is enough for tests: abc becomes fake:YWJj.
    co_return QStringLiteral("fake:") + QString::fromLatin1(token.toUtf8().toBase64());
}

QCoro::Task<std::optional<QString>> FakeTokenProtector::unprotect(QString stored)
{
    if (!isProtected(stored))
        co_return std::nullopt;
    // Skips the five characters of the fake: prefix, which the check above has confirmed.
    co_return QString::fromUtf8(QByteArray::fromBase64(stored.mid(5).toLatin1()));
}

QCoro::Task<void> FakeTokenProtector::remove(QString)
{
    // Only counts the call; a token protected earlier can still be unprotected.
    ++removeCalls;
    co_return;
}

bool FakeTokenProtector::isProtected(const QString &stored) const
{
    return stored.startsWith(QLatin1String("fake:"));
}

} // namespace test_support
