#pragma once

// The server's inner state and its request path: routing, sessions from tokens, body parsing,
// injections and the answers' envelope.

#include "action_group.h"
#include "dev_server.h"
#include "http_frontend.h"
#include "im/im_service.h"
#include "request_injections.h"
#include "signature_verifier.h"
#include "stores/database.h"
#include "stores/media_store.h"

#include <QHttpServerResponder>
#include <QPointer>
#include <QTemporaryDir>

class QTcpSocket;

namespace devserver {

struct Route {
    QHttpServerRequest::Method method;
    QStringList segments; // "{name}" or a literal
    Auth auth = Auth::None;
    ApiHandler handler;
    int literals = 0;
    Grouping grouping = Grouping::Alone;
};

struct DevServer::Impl {
    DevServer *q = nullptr;
    DevServerConfig config;
    Database database;
    bool dbReady = false;
    std::unique_ptr<HttpFrontend> http;
    std::unique_ptr<ImService> im;
    std::unique_ptr<SignatureVerifier> verifier;
    std::unique_ptr<MediaStore> media;
    std::unique_ptr<QTemporaryDir> tempUploads;
    RequestInjections injections;
    std::function<void(QHttpServerRequest::Method, const QString &)> apiObserver;
    QList<Route> apiRoutes;
    QList<Route> devRoutes;
    std::function<qint64()> now;
    quint16 port = 0;
    QStringList seedLines;
    std::unique_ptr<ActionGroup> group;

    // body: the request's body as the front read it.
    void dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder, QTcpSocket *socket,
                  RequestBody body);
    // A grouped route's request is not run here: it is handed back in `grouped` for the group.
    ApiReply handleApi(const QHttpServerRequest &request, const RequestBody &body, const QStringList &segments,
                       const QueryList &query, std::optional<Injection> &injection,
                       std::optional<std::pair<const Route *, ApiRequest>> &grouped);
    ApiReply handleDev(const QHttpServerRequest &request, const RequestBody &body, const QStringList &segments,
                       const QueryList &query);
    const Route *match(const QList<Route> &routes, QHttpServerRequest::Method method, const QStringList &segments,
                       QStringList *args, bool *pathKnown) const;
    std::optional<Session> sessionFrom(const QHttpServerRequest &request) const;
    // socket: the link the responder answers on (a file's answer is streamed there).
    static void send(QHttpServerResponder &responder, const ApiReply &reply, QTcpSocket *socket);
    // Sends the reply now, or as an injection holds or delays it.
    void answer(std::shared_ptr<QHttpServerResponder> responder, QPointer<QTcpSocket> socket, const ApiReply &reply,
                const std::optional<Injection> &injection);
    static ApiReply fromInjection(const Injection &injection);
    static bool parseBody(const QHttpServerRequest &request, ApiRequest &out, const RequestBody &body);
    // A web page opened on this machine cannot drive the control API: it would name
    // another Origin, or (through a rebound name) another Host.
    bool fromOwnPage(const QHttpServerRequest &request) const;
    static bool isJson(const QByteArray &contentType);
};

} // namespace devserver
