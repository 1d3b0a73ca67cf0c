#include "im_service.h"

#include <QWebSocket>

namespace devserver {

ImService::ImService(DevServer &server, QObject *parent) : QObject(parent), m_server(server) {}
ImService::~ImService() = default;

void ImService::acceptConnection(std::unique_ptr<QWebSocket> socket)
{
    socket->close();
}

} // namespace devserver
