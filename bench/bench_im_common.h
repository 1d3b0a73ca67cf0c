/*
 * Runs an IM service and its clients in one process and on one thread, so the waiting helpers must
 * keep the event loop turning for either side to progress. A Service listens on a port, Clients
 * logs accounts in to it, and run and waitUntil block the caller while events are handled. The
 * Service must outlive its clients, since their token providers point at it.
 */
#pragma once

// Shared pieces of the IM benchmarks: a standalone IM service on a loopback port and
// logged-in clients.

#include "im/im_service.h"
#include "im_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace imbench {

// Blocks until the task finishes and returns its result, or an empty optional when capMs passes
// first.
template <class T>
std::optional<T> run(QCoro::Task<T> task, int capMs = 30000)
{
    std::optional<T> out;
    bool done = false;
    // The lambda captures nothing: a coroutine frame keeps its parameters, while the closure
    // itself is gone after this statement.
    auto wrapper = [](QCoro::Task<T> t, std::optional<T> &o, bool &d) -> QCoro::Task<void> {
        o = co_await std::move(t);
        d = true;
    }(std::move(task), out, done);
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < capMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return out;
}

// A predicate that is always false turns this into a pause that still handles events.
template <class Pred>
bool waitUntil(Pred pred, int capMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < capMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return pred();
}

struct Service {
    devserver::ImService im{devserver::ImServiceConfig{QStringLiteral("pexo_system"), {}}};
    // Declared after im, so it is destroyed first and its connection handler cannot run on a dead
    // service.
    QWebSocketServer server{QStringLiteral("im"), QWebSocketServer::NonSecureMode};

    Service()
    {
        // Port 0 lets the system pick a free port, which url() reads back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (server.hasPendingConnections())
                im.acceptConnection(std::unique_ptr<QWebSocket>(server.nextPendingConnection()));
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.serverPort())); }
};

struct Clients {
    // Declared before list, so the clients are destroyed before the folders they were given.
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<im::Client>> list;

    im::Client *login(Service &s, const QString &accid)
    {
        auto dir = std::make_unique<QTemporaryDir>();
        auto c = std::make_unique<im::Client>();
        im::InitOptions o;
        o.appKey = QStringLiteral("bench");
        o.sdkRootDir = dir->path();
        o.linkOption.serverUrl = s.url();
        run(c->initialize(o));
        im::LoginOption opt;
        opt.authType = im::AuthType::DynamicToken;
        auto *svc = &s.im;
        opt.tokenProvider = [svc](QString a) -> QCoro::Task<QString> { co_return svc->mintToken(a); };
        auto r = run(c->loginService().login(accid, {}, opt));
        if (!r || !r->isSuccess())
            return nullptr;
        dirs.push_back(std::move(dir));
        list.push_back(std::move(c));
        return list.back().get();
    }
};

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: with 200 samples, p = 0.99 gives 197.01 + 0.5, so index 197.
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace imbench
