#pragma once

#include "await_task.h"

// An IM service on a loopback WebSocket server plus im::Client instances that share
// one fake clock, so reconnect back-offs and request time-outs run without waiting.

#include "im/im_service.h"
#include "im_client.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace imtest {

class FakeScheduler final : public im::Scheduler {
public:
    qint64 now = 1'700'000'000'000;

    qint64 nowMs() const override { return now; }
    void singleShot(int delayMs, QObject *context, std::function<void()> fn) override
    {
        m_timers.push_back({now + std::max(0, delayMs), QPointer<QObject>(context), std::move(fn)});
    }
    // Moves time on and runs what fell due, in order.
    void advance(qint64 ms)
    {
        const qint64 target = now + ms;
        for (;;) {
            auto it = std::min_element(m_timers.begin(), m_timers.end(),
                                       [](const Timer &a, const Timer &b) { return a.due < b.due; });
            if (it == m_timers.end() || it->due > target)
                break;
            Timer t = std::move(*it);
            m_timers.erase(it);
            now = std::max(now, t.due);
            if (t.context)
                t.fn();
            // Time passes for the network too: let answers to what the timer sent arrive.
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        now = target;
    }

    // Timers set and not yet run whose context is still there.
    int pending() const
    {
        return int(std::count_if(m_timers.begin(), m_timers.end(), [](const Timer &t) { return !t.context.isNull(); }));
    }

private:
    struct Timer {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    std::vector<Timer> m_timers;
};

using test_support::await;
using test_support::runTask;

inline void spin(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ImWorld {
public:
    ImWorld()
    {
        service = std::make_unique<devserver::ImService>(devserver::ImServiceConfig{QStringLiteral("pexo_system"), {}});
        service->setClock([this] { return clock->now; });
        server = std::make_unique<QWebSocketServer>(QStringLiteral("im"), QWebSocketServer::NonSecureMode);
        server->listen(QHostAddress::LocalHost, 0);
        m_port = server->serverPort();
        QObject::connect(server.get(), &QWebSocketServer::newConnection, server.get(), [this] {
            while (server->hasPendingConnections())
                service->acceptConnection(std::unique_ptr<QWebSocket>(server->nextPendingConnection()));
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(m_port)); }

    // The service goes away (its links close, nobody can connect) until back(); what it is
    // told meanwhile it keeps, as a restarted service with its store does.
    void down()
    {
        server->close();
        for (const QString &accid : onlineAccounts())
            service->dropConnections(accid);
    }
    bool back() { return server->listen(QHostAddress::LocalHost, m_port); }
    QStringList onlineAccounts() const
    {
        QStringList out;
        for (const QString &accid : known)
            if (service->onlineConnectionCount(accid) > 0)
                out << accid;
        return out;
    }

    void account(const QString &accid, const QString &name = {})
    {
        known << accid;
        service->ensureAccount({accid, name.isEmpty() ? accid : name, {}, {}, {}});
    }

    // A client with its own data folder (or the given one: the same device again, after a
    // restart); `kind` decides which logins kick each other.
    im::Client &client(im::ClientType kind = im::ClientType::PC, const QString &dataDir = {})
    {
        auto dir = std::make_unique<QTemporaryDir>();
        auto c = std::make_unique<im::Client>();
        c->setScheduler(clock);
        c->setReconnectDelay([this](int) { return reconnectDelayMs; });
        im::InitOptions o;
        o.appKey = QStringLiteral("test-app-key");
        o.sdkRootDir = dataDir.isEmpty() ? dir->path() : dataDir;
        o.linkOption.serverUrl = url();
        o.linkOption.clientType = kind;
        runTask(c->initialize(o));
        dirs.push_back(std::move(dir));
        clients.push_back(std::move(c));
        return *clients.back();
    }

    im::LoginOption option(std::function<QString(QString)> token = {})
    {
        im::LoginOption o;
        o.authType = im::AuthType::DynamicToken;
        o.forceMode = true;
        auto *svc = service.get();
        o.tokenProvider = [svc, token](QString accid) -> QCoro::Task<QString> {
            co_return token ? token(accid) : svc->mintToken(accid);
        };
        return o;
    }

    bool login(im::Client &c, const QString &accid)
    {
        auto r = runTask(c.loginService().login(accid, {}, option()));
        if (!r || !r->isSuccess())
            return false;
        // Let the data, conversation and event syncs finish.
        for (int i = 0; i < 50 && service->onlineConnectionCount(accid) == 0; ++i)
            spin(1);
        spin(30);
        return true;
    }

    std::shared_ptr<FakeScheduler> clock = std::make_shared<FakeScheduler>();
    int reconnectDelayMs = 0;
    std::unique_ptr<devserver::ImService> service;
    std::unique_ptr<QWebSocketServer> server;
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<im::Client>> clients;
    QStringList known;

private:
    quint16 m_port = 0;
};

} // namespace imtest
