/*
 * Runs a development server inside the test process and talks to it over real HTTP. The api()
 * family goes through signedUrl(), which adds the common parameters and a signature, while dev()
 * and raw() send unsigned requests. Both paths end in send(), which blocks in a nested event loop
 * until the reply or a timeout and returns an HttpResult. Its accessors read the JSON envelope out
 * of the body.
 */
#include "devserver_fixture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace test_support {

// A body that is not valid JSON, or whose top level is not an object, gives an empty object, so
// the accessors below return defaults instead of failing.
QJsonObject HttpResult::json() const
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Gives 0 for a missing or non-numeric code as well, so 0 alone does not prove that the server
// sent one.
int HttpResult::code() const
{
    return json().value(QStringLiteral("code")).toInt();
}

QString HttpResult::message() const
{
    return json().value(QStringLiteral("message")).toString();
}

QJsonValue HttpResult::data() const
{
    return json().value(QStringLiteral("data"));
}

// Header names are compared without regard to case. For a repeated header the first value wins,
// and a missing one gives an empty array.
QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

DevServerFixture::DevServerFixture(devserver::DevServerConfig config)
    : m_server(std::make_unique<devserver::DevServer>(std::move(config))),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // Keeps a proxy configured on the machine from catching requests meant for the local server.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_started = m_server->start();
}

// The client goes first, so its replies and connections are closed while the server still exists.
DevServerFixture::~DevServerFixture()
{
    m_network.reset();
    m_server.reset();
}

// The in-memory database starts empty and leaves no file behind. Port 0 names no fixed port, so
// tests take the address from baseUrl().
devserver::DevServerConfig DevServerFixture::defaultConfig()
{
    devserver::DevServerConfig c;
    c.host = QHostAddress::LocalHost;
    c.port = 0;
    c.databasePath = QStringLiteral(":memory:");
    return c;
}

QString DevServerFixture::baseUrl() const
{
    return m_server->baseUrl();
}

QString DevServerFixture::apiBaseUrl() const
{
    return baseUrl() + QStringLiteral("/api/v1");
}

devserver::CreatedUser DevServerFixture::createUser(const QString &phone, const QString &nickname, int role,
                                                    const QString &password)
{
    devserver::NewUser u;
    u.phone = phone;
    u.nickname = nickname;
    u.role = role;
    // A role other than 0 is stored as already changed.
    u.roleChanged = role == 0 ? 0 : 1;
    u.password = password;
    // A failed creation is not reported here; it shows only as a default-built CreatedUser.
    return m_server->createUser(u).value_or(devserver::CreatedUser{});
}

// Sorts by key, joins the pairs with "&", appends the salt without a separator and returns the MD5
// in lower-case hex. For b=2, a=1 and the salt "s" the hashed text is "a=1&b=2s". Keys and values
// go in unencoded.
QString DevServerFixture::signText(const QList<std::pair<QString, QString>> &params, const QString &salt)
{
    auto sorted = params;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    for (const auto &[k, v] : sorted) {
        if (!text.isEmpty())
            text += QLatin1Char('&');
        text += k + QLatin1Char('=') + v;
    }
    text += salt;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QUrl DevServerFixture::signedUrl(const QString &path, const RequestOptions &options) const
{
    QList<std::pair<QString, QString>> params;
    if (options.sign) {
        // A `ts` of 0 stands for the current time, so 0 itself cannot be sent through this option.
        const qint64 ts = options.ts ? options.ts : QDateTime::currentSecsSinceEpoch();
        params = {
            {QStringLiteral("_did"), QStringLiteral("0123456789abcdef0123456789abcdef")},
            {QStringLiteral("_cid"), QStringLiteral("windows")},
            {QStringLiteral("_v"), QStringLiteral("1.0.0.1")},
            {QStringLiteral("_ts"), QString::number(ts)},
            {QStringLiteral("_nonce"), options.nonce.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                               : options.nonce},
        };
    }
    // Query entries replace a common parameter of the same name instead of repeating it. This lets
    // a test send its own `_ts` or `_v`, and keeps keys unique for the sort in signText().
    for (const auto &p : options.query) {
        auto it = std::find_if(params.begin(), params.end(), [&](const auto &e) { return e.first == p.first; });
        if (it != params.end())
            it->second = p.second;
        else
            params.append(p);
    }
    // Signing comes after the overrides, so the signature covers the values really sent, and
    // before encoding: "a b" is signed as it stands but travels as "a%20b". A salt in the options
    // replaces the server's own, for instance to produce a signature that does not match.
    if (options.sign) {
        const QString salt = options.salt.isEmpty() ? m_server->config().signSalt : options.salt;
        params.append({QStringLiteral("_sign"), signText(params, salt)});
    }
    QByteArray query;
    for (const auto &[k, v] : params) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    QByteArray encoded = (apiBaseUrl() + path).toUtf8();
    if (!query.isEmpty())
        encoded += '?' + query;
    // The query is already encoded, so the URL is parsed as encoded text and not encoded a second
    // time. Strict mode gives an invalid URL for a malformed `path`, so callers must encode
    // special characters in it.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

HttpResult DevServerFixture::api(QByteArray method, const QString &path, const QByteArray &body,
                                 const RequestOptions &options)
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!options.token.isEmpty())
        headers.append({QByteArray("Authorization"), "Bearer " + options.token.toUtf8()});
    if (!body.isEmpty() && !options.contentType.isEmpty())
        headers.append({QByteArray("Content-Type"), options.contentType});
    return send(std::move(method), signedUrl(path, options), body, headers, options.timeoutMs);
}

HttpResult DevServerFixture::get(const QString &path, const RequestOptions &options)
{
    return api("GET", path, {}, options);
}

HttpResult DevServerFixture::post(const QString &path, const QJsonObject &body, const RequestOptions &options)
{
    return api("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), options);
}

HttpResult DevServerFixture::upload(const QString &path, const QByteArray &fileBytes, const QString &fileName,
                                    const RequestOptions &options, const QByteArray &fieldName)
{
    // A fresh random boundary makes it practically impossible for the file's bytes to contain the
    // separator.
    const QByteArray boundary = "pexoBoundary" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += fileBytes;
    body += "\r\n--" + boundary + "--\r\n";
    // Works on a copy, so only the content type changes, while token, signing and timeout stay as
    // the caller chose them.
    RequestOptions o = options;
    o.contentType = "multipart/form-data; boundary=" + boundary;
    return api("POST", path, body, o);
}

// A GET goes out without a body; other methods send the JSON object, which is "{}" when empty.
HttpResult DevServerFixture::dev(QByteArray method, const QString &path, const QJsonObject &body)
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray bytes;
    if (method != "GET") {
        bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
        headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    }
    return raw(std::move(method), QStringLiteral("/_dev") + path, bytes, headers);
}

HttpResult DevServerFixture::raw(QByteArray method, const QString &pathAndQuery, const QByteArray &body,
                                 const QList<std::pair<QByteArray, QByteArray>> &headers, int timeoutMs)
{
    return send(std::move(method), QUrl(baseUrl() + pathAndQuery), body, headers, timeoutMs);
}

HttpResult DevServerFixture::send(QByteArray method, const QUrl &url, const QByteArray &body,
                                  const QList<std::pair<QByteArray, QByteArray>> &headers, int timeoutMs)
{
    QNetworkRequest request(url);
    for (const auto &[k, v] : headers)
        request.setRawHeader(k, v);
    // The buffer has to stay readable while the request is being sent, so it lives on the heap and
    // becomes a child of the reply, which deletes it.
    QBuffer *buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply *reply = m_network->sendCustomRequest(request, method, buffer);
    buffer->setParent(reply);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // If the reply has already finished, its signal will not come again, and waiting would last
    // the full timeout.
    if (!reply->isFinished())
        loop.exec();

    HttpResult result;
    // Still unfinished here means that the timer ended the loop. Only the error is set then,
    // without a status or body. An HTTP error such as 404 takes the other branch, with its status
    // and body kept.
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QNetworkReply::TimeoutError;
    } else {
        result.error = reply->error();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        for (const auto &pair : reply->rawHeaderPairs())
            result.headers.append({pair.first, pair.second});
    }
    reply->deleteLater();
    return result;
}

} // namespace test_support
