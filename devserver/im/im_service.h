#pragma once

#include <QObject>

#include <memory>

class QWebSocket;

namespace devserver {

class DevServer;

// The IM service: accounts, conversations, messages, teams, friends, presence and
// notifications over the WebSocket that im::Client speaks.
class ImService : public QObject {
    Q_OBJECT
public:
    explicit ImService(DevServer &server, QObject *parent = nullptr);
    ~ImService() override;

    // Takes over an upgraded connection from the HTTP server.
    void acceptConnection(std::unique_ptr<QWebSocket> socket);

private:
    DevServer &m_server;
};

} // namespace devserver
