#include "http_frontend.h"

#include <QHttpServerRequest>

namespace devserver {

HttpFrontend::HttpFrontend(Dispatch dispatch, QObject *parent)
    : QAbstractHttpServer(parent), m_dispatch(std::move(dispatch))
{
}

bool HttpFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Accepting an upgrade without answering it lets the base class hand the socket over
    // as a WebSocket connection (newWebSocketConnection).
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    m_dispatch(request, makeResponder(request, socket), socket);
    return true;
}

void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace devserver

#include "moc_http_frontend.cpp"
