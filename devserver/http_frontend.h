#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponder>

#include <functional>

namespace devserver {

// The listening side: hands every complete request, with a responder that may
// be kept and answered later, to one dispatch function.
class HttpFrontend : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Dispatch = std::function<void(const QHttpServerRequest &, QHttpServerResponder &&, QTcpSocket *)>;

    explicit HttpFrontend(Dispatch dispatch, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Dispatch m_dispatch;
};

} // namespace devserver
