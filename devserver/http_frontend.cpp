#include "http_frontend.h"

#include "link_acceptor.h"
#include "link_guard.h"

#include <QDebug>
#include <QHttpServerRequest>
#include <QTcpSocket>

namespace devserver {

namespace {

// Qt's 50 drops the handshakes of a burst of clients, each of which tries again a second later.
constexpr int kListenBacklog = 4096; // the kernel caps it at net.core.somaxconn

} // namespace

HttpFrontend::HttpFrontend(Dispatch dispatch, HttpLimits limits, QObject *parent)
    : QAbstractHttpServer(parent), m_dispatch(std::move(dispatch)), m_limits(std::move(limits))
{
}

quint16 HttpFrontend::listenGuarded(const QHostAddress &address, quint16 port)
{
    auto *server = new LinkAcceptor(m_limits, kListenBacklog, this);
    if (!server->listenOwn(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

bool HttpFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Accepting an upgrade without answering it lets the base class hand the socket over
    // as a WebSocket connection (newWebSocketConnection).
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    LinkGuard *guard = LinkSocket::guardOf(socket);
    std::optional<RequestBody> body = guard ? guard->take(request) : std::nullopt;
    if (!body) {
        // Only heads the guard hands on reach here; anything else is no request of the client's.
        qWarning() << "[devserver] a request that no link handed on was refused";
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::BadRequest);
        socket->disconnectFromHost();
        return true;
    }
    m_dispatch(request, makeResponder(request, socket), socket, std::move(*body));
    return true;
}

void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace devserver

#include "moc_http_frontend.cpp"
