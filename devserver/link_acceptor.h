#pragma once

#include "http_frontend.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace devserver {

class LinkGuard;
struct LinkGuards;

// An accepted link's socket: it shows its guard every write (and cuts a link past its cap of
// answers waiting), and tells it when another reader connects to readyRead.
class LinkSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;

    // The guard of a socket this front accepted; null for any other.
    static LinkGuard *guardOf(QTcpSocket *socket);

    QPointer<LinkGuard> guard;

protected:
    void connectNotify(const QMetaMethod &signal) override;
    qint64 writeData(const char *data, qint64 len) override;
};

// The listening socket and its accept loop: a guard on each link it takes, one timer for the
// time limits of them all, and a rest at the open-file limit.
class LinkAcceptor : public QTcpServer {
public:
    LinkAcceptor(HttpLimits limits, int backlog, QObject *parent);
    ~LinkAcceptor() override;

    // Accepts on a notifier of its own: Qt's engine keeps the first error it saw (the end of an
    // accept loop, a temporary one), so out of descriptors it took every failure for temporary and
    // tried again at once, with the listening socket still ready: the loop spun and served little.
    // Here the socket rests instead, and the peers wait in its queue.
    bool listenOwn(const QHostAddress &address, quint16 port);

protected:
    void incomingConnection(qintptr descriptor) override;
    QTcpSocket *nextPendingConnection() override;

private:
    void acceptAll();

    HttpLimits m_limits;
    int m_backlog;
    std::shared_ptr<LinkGuards> m_guards;
    QTimer m_sweep;
    QTimer m_rest;
    QSocketNotifier *m_notifier = nullptr;
    bool m_resting = false;
};

} // namespace devserver
