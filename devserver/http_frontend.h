#pragma once

#include "link_limits.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerResponder>

#include <functional>
#include <memory>

namespace devserver {

// Limits the front applies to every request before QHttpServer sees it.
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

// A request's body as the front read it: in memory, or spooled to a file.
struct RequestBody {
    QByteArray bytes;
    std::shared_ptr<QFile> file;   // open for reading at its start; set for a spooled upload
};

// The listening side: hands every complete request, with a responder that may be kept and
// answered later, to one dispatch function. QHttpServer parses the heads and makes the responders;
// in front of it each link's guard (link_guard.h) reads the link's bytes itself, one request ahead,
// and hands each request on whole once the answers before it are written, its body kept aside:
// QHttpServer would hold a body in memory, and an upload's goes to a file as it arrives.
// The accept loop (link_acceptor.h) rests at the open-file limit instead of failing in a loop.
class HttpFrontend : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Dispatch = std::function<void(const QHttpServerRequest &, QHttpServerResponder &&, QTcpSocket *, RequestBody)>;

    explicit HttpFrontend(Dispatch dispatch, HttpLimits limits = {}, QObject *parent = nullptr);

    // Listens through the guards; the port listened on, 0 on failure.
    quint16 listenGuarded(const QHostAddress &address, quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Dispatch m_dispatch;
    HttpLimits m_limits;
};

} // namespace devserver
