#pragma once

#include "link_limits.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerResponder>

#include <functional>

namespace devserver {

// Limits the front applies to every request before QHttpServer reads its body.
struct HttpLimits {
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    qint64 maxHeadBytes = 64 * 1024;
    LinkLimits links;
};

// The listening side: hands every complete request, with a responder that may
// be kept and answered later, to one dispatch function. A guard on each connection
// reads the framing first: a declared length over the limit is refused before any of
// the body is read, a chunked body is cut off at the limit, and broken framing (a
// negative, non-numeric or repeated Content-Length, a bad chunk size) is a 400. The guard also
// keeps each link's time limits (head, body, idle keep-alive) and bounds its waiting answers: while
// too much of them waits it reads none of the link's requests, and past the cap it drops the link.
// At the open-file limit the listening socket rests a moment instead of failing to accept in a loop.
class HttpFrontend : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Dispatch = std::function<void(const QHttpServerRequest &, QHttpServerResponder &&, QTcpSocket *)>;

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
