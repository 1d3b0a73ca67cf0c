#include "link_acceptor.h"

#include "link_guard.h"

#include <QDebug>
#include <QMetaMethod>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <cerrno>
#endif

namespace devserver {

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LinkGuard *LinkSocket::guardOf(QTcpSocket *socket)
{
    auto *link = dynamic_cast<LinkSocket *>(socket);
    return link ? link->guard.data() : nullptr;
}

void LinkSocket::connectNotify(const QMetaMethod &signal)
{
    QTcpSocket::connectNotify(signal);
    static const QMetaMethod readyRead = QMetaMethod::fromSignal(&QIODevice::readyRead);
    if (signal == readyRead && guard)
        guard->readerConnected();
}

qint64 LinkSocket::writeData(const char *data, qint64 len)
{
    if (guard && guard->cut())
        return len;
    const qint64 n = QTcpSocket::writeData(data, len);
    if (guard && n > 0) {
        guard->written(QByteArrayView(data, n));
        if (guard && guard->overCap())
            guard->dropOverCap();
    }
    return n;
}

LinkAcceptor::LinkAcceptor(HttpLimits limits, int backlog, QObject *parent)
    : QTcpServer(parent), m_limits(std::move(limits)), m_backlog(backlog),
      m_guards(std::make_shared<LinkGuards>())
{
    setListenBacklogSize(backlog);
    const LinkLimits &l = m_limits.links;
    const int shortest = std::min({l.headerTimeoutMs, l.bodyTimeoutMs, l.idleTimeoutMs});
    m_sweep.setInterval(std::clamp(shortest / 4, 10, 1000));
    connect(&m_sweep, &QTimer::timeout, this, [this] {
        const qint64 now = steadyMs();
        // A guard that acts may end its link; those go later, not within this loop.
        const std::vector<LinkGuard *> guards(m_guards->guards.begin(), m_guards->guards.end());
        for (LinkGuard *g : guards) {
            if (m_guards->guards.count(g))
                g->sweep(now);
        }
    });
    m_sweep.start();
    m_rest.setSingleShot(true);
    connect(&m_rest, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

LinkAcceptor::~LinkAcceptor() = default;

bool LinkAcceptor::listenOwn(const QHostAddress &address, quint16 port)
{
    if (!listen(address, port))
        return false;
#ifdef Q_OS_UNIX
    pauseAccepting();
    m_notifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinkAcceptor::acceptAll);
#endif
    return true;
}

void LinkAcceptor::acceptAll()
{
#ifdef Q_OS_UNIX
    for (int taken = 0; taken < m_backlog; ++taken) {
        const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (!m_resting)
                    qWarning().noquote() << "[devserver] cannot accept a link:" << qt_error_string(errno)
                                         << "- accepting again in" << m_limits.links.acceptRetryMs << "ms";
                m_resting = true;
                m_notifier->setEnabled(false);
                m_rest.start(m_limits.links.acceptRetryMs);
            }
            return;
        }
        incomingConnection(fd);
        QPointer<LinkAcceptor> alive = this;
        emit newConnection();
        if (!alive || !isListening())
            return;
    }
#endif
}

// Taking a link switches Qt's own accepting on again; it stays off, and this server's notifier
// (which an event dispatcher with one reader per descriptor lost to Qt's meanwhile) on.
QTcpSocket *LinkAcceptor::nextPendingConnection()
{
    QTcpSocket *socket = QTcpServer::nextPendingConnection();
    if (socket && m_notifier) {
        pauseAccepting();
        const bool on = m_notifier->isEnabled();
        m_notifier->setEnabled(false);
        m_notifier->setEnabled(on);
    }
    return socket;
}

void LinkAcceptor::incomingConnection(qintptr descriptor)
{
    if (m_resting) {
        m_resting = false;
        qWarning().noquote() << "[devserver] accepting links again";
    }
    auto *socket = new LinkSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Answers go out as written: with Nagle's wait, the last part of a large frame (a page of
    // conversations) waited for the peer's delayed acknowledgement, 40 ms a page.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Before the HTTP server's own reader, which connects once the link is taken.
    socket->guard = new LinkGuard(socket, m_limits, m_guards);
    addPendingConnection(socket);
}

} // namespace devserver
