#pragma once

#include "link_limits.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerResponder>

#include <QFile>

#include <functional>
#include <memory>

namespace devserver {

// Limits the front applies to every request before QHttpServer reads its body.
struct HttpLimits {
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    qint64 maxHeadBytes = 64 * 1024;
    LinkLimits links;
    // Requests whose request line this accepts ("POST /api/v1/upload/doc?…") with a declared
    // length have their body written to a file as it arrives, up to maxUploadBytes.
    std::function<bool(const QByteArray &requestLine)> spoolsBody;
    qint64 maxUploadBytes = 4LL * 1024 * 1024 * 1024;
    QString spoolDir; // empty: the temporary folder
};

// The listening side: hands every complete request, with a responder that may
// be kept and answered later, to one dispatch function. A guard on each connection
// reads the framing first: a declared length over the limit is refused before any of
// the body is read, a chunked body is cut off at the limit, and broken framing (a
// negative, non-numeric or repeated Content-Length, a bad chunk size) is a 400. The guard also
// keeps each link's time limits (head, body, idle keep-alive) and bounds its waiting answers: while
// too much of them waits it reads none of the link's requests, and past the cap it drops the link.
// At the open-file limit the listening socket rests a moment instead of failing to accept in a loop.
//
// QHttpServer holds a whole body in memory, so a spooled request reaches it as a head without a
// body (Content-Length 0 and a token of the link's own); the dispatch gets the body's file.
class HttpFrontend : public QAbstractHttpServer {
    Q_OBJECT
public:
    // body: the spooled body, open for reading; null for a body QHttpServer read itself.
    using Dispatch = std::function<void(const QHttpServerRequest &, QHttpServerResponder &&, QTcpSocket *,
                                        std::shared_ptr<QFile> body)>;

    explicit HttpFrontend(Dispatch dispatch, HttpLimits limits = {}, QObject *parent = nullptr);

    // Listens through the guard; the port listened on, 0 on failure.
    quint16 listenGuarded(const QHostAddress &address, quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Dispatch m_dispatch;
    HttpLimits m_limits;
};

} // namespace devserver
