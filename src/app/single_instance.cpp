#include "app/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <qcoro/qcorolocalsocket.h>
#include <qcoro/qcoroiodevice.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

// The hold on the lock file. On Unix the kernel's lock on the open file: nothing is written, so
// nothing is flushed to disk before the first frame (QLockFile writes its owner and syncs it),
// and the kernel drops it with the process however that ends, so no lock outlives a crash.
class SingleInstance::Lock {
public:
    enum class Outcome { taken, held, unusable };

    // Null unless taken: `outcome` tells a lock another process holds from a path that cannot be
    // a lock of ours (a folder, a link, another user's file).
    static std::unique_ptr<Lock> take(const QString &path, Outcome *outcome)
    {
#ifdef Q_OS_UNIX
        // Never through a link: in a shared temporary folder anyone may have put one there.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *outcome = Outcome::unusable;
            return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
            ::close(fd);
            *outcome = Outcome::unusable;
            return nullptr;
        }
        // Per open file: a second guard in the same process is refused as well.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            *outcome = errno == EWOULDBLOCK ? Outcome::held : Outcome::unusable;
            return nullptr;
        }
        *outcome = Outcome::taken;
        return std::unique_ptr<Lock>(new Lock(fd));
#else
        std::unique_ptr<Lock> lock(new Lock(path));
        // A lock left by a crashed client is taken over.
        lock->m_file.setStaleLockTime(0);
        if (!lock->m_file.tryLock(0)) {
            *outcome = lock->m_file.error() == QLockFile::LockFailedError ? Outcome::held : Outcome::unusable;
            return nullptr;
        }
        *outcome = Outcome::taken;
        return lock;
#endif
    }

    ~Lock()
    {
#ifdef Q_OS_UNIX
        ::close(m_fd);
#endif
    }

    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
#ifdef Q_OS_UNIX
    explicit Lock(int fd) : m_fd(fd) {}
    int m_fd;
#else
    explicit Lock(const QString &path) : m_file(path) {}
    QLockFile m_file;
#endif
};

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), m_key(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey()
{
    const QString forced = qEnvironmentVariable("PEXO_INSTANCE_KEY");
    if (!forced.isEmpty())
        return forced;
    const QByteArray digest =
        QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("pexo-") + QString::fromLatin1(digest);
}

QString SingleInstance::serverName() const { return m_key; }

bool SingleInstance::tryBecomeFirst()
{
    if (m_first)
        return true;
    const QString name = m_key + QStringLiteral(".lock");
    const QString path = QDir::temp().filePath(name);
    Lock::Outcome outcome = Lock::Outcome::unusable;
    m_lock = Lock::take(path, &outcome);
    if (outcome == Lock::Outcome::unusable) {
        // Something else sits at the lock's path: every start would take itself for a second
        // one. The user's own runtime folder, which no one else can write to, holds it instead,
        // under a name of its own when that folder is the temporary one.
        const QString own = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        qWarning().noquote() << "[SingleInstance] lock path unusable:" << path;
        if (!own.isEmpty()) {
            const bool sameFolder = QFileInfo(own).canonicalFilePath() == QFileInfo(QDir::tempPath()).canonicalFilePath();
            const QString fallback = m_key + (sameFolder ? QStringLiteral(".fallback.lock") : QStringLiteral(".lock"));
            m_lock = Lock::take(QDir(own).filePath(fallback), &outcome);
        }
    }
    if (!m_lock)
        return false;
    // The lock is ours, so any socket of that name is a leftover.
    QLocalServer::removeServer(serverName());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(serverName()))
        qWarning().noquote() << "[SingleInstance] cannot listen:" << m_server->errorString();
    m_first = true;
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one fixed request is understood; anything else closes the connection.
            const QByteArray request(kFocusRequest);
            if (socket->bytesAvailable() < request.size())
                return;
            const QByteArray got = socket->read(request.size());
            if (got == request) {
                socket->write(kFocusAnswer);
                socket->flush();
                emit focusRequested();
            }
            socket->disconnectFromServer();
        });
        // A client that never sends its request is dropped.
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(kRequestTimeoutMs, socket, [guard] {
            if (guard)
                guard->abort();
        });
    }
}

QCoro::Task<QString> SingleInstance::requestFocus()
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    // A missing server is reported at once; only a pending connection is waited for.
    if (socket.state() == QLocalSocket::UnconnectedState)
        co_return socket.errorString();
    if (socket.state() != QLocalSocket::ConnectedState && !co_await qCoro(socket).waitForConnected(kRequestTimeoutMs))
        co_return socket.errorString();
    socket.write(kFocusRequest);
    const QByteArray answer(kFocusAnswer);
    QByteArray got;
    while (got.size() < answer.size()) {
        const QByteArray chunk = co_await qCoro(socket).read(answer.size() - got.size(), std::chrono::milliseconds(kRequestTimeoutMs));
        if (chunk.isEmpty())
            break;
        got += chunk;
    }
    if (got != answer)
        co_return socket.errorString().isEmpty() ? QStringLiteral("no answer") : socket.errorString();
    co_return QString();
}

QCoro::Task<int> runAsSecondInstance(SingleInstance &guard)
{
    qDebug().noquote() << QStringLiteral("App is already running");
    QString error;
    try {
        error = co_await guard.requestFocus();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty())
        qDebug().noquote() << QStringLiteral("Error focusing running instance: ") + error;
    co_return 0;
}

void exitAsSecondInstance(SingleInstance &guard)
{
    [](SingleInstance *g) -> QCoro::Task<> {
        const int code = co_await runAsSecondInstance(*g);
        // Queued: a request that fails at once ends here before the event loop runs, and an exit
        // asked for before then is lost.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    }(&guard);
}

#include "moc_single_instance.cpp"
