#include "im_core.h"

#include "im_codec.h"
#include "im_event_signals.h"
#include "protocol/im_protocol_names.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QPromise>
#include <QSqlDatabase>
#include <QSslSocket>
#include <QThreadPool>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

namespace im::detail {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

Q_LOGGING_CATEGORY(lcIm, "pexo.im")

Core::Core(Client &c) : QObject(nullptr), client(c)
{
    login = std::make_unique<LoginService>(*this);
    conversation = std::make_unique<ConversationService>(*this);
    message = std::make_unique<MessageService>(*this);
    team = std::make_unique<TeamService>(*this);
    user = std::make_unique<UserService>(*this);
    friends = std::make_unique<FriendService>(*this);
    subscription = std::make_unique<SubscriptionService>(*this);
    notification = std::make_unique<NotificationService>(*this);
}

Core::~Core()
{
    *alive = false;
    ++generation;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
    failPending(code::kDisconnected, QString::fromUtf8("client destroyed"));
}

// The first link loads the TLS backend and the first device store the SQLite driver, tens of
// milliseconds of library loading each: done on a worker at initialisation, they are ready by
// the sign-in instead of holding the GUI thread there. Both loads are thread-safe in Qt.
void loadLibrariesAhead()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QThreadPool::globalInstance()->start([] {
            QSslSocket::supportsSsl();
            const QString name = QStringLiteral("im-load-ahead");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(QStringLiteral(":memory:"));
                db.open();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
    });
}

QCoro::Task<Result<>> Core::initialize(InitOptions opts)
{
    if (initialized)
        co_return Result<>::ok();
    if (opts.appKey.isEmpty())
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("appKey is empty"));
    options = opts;
    dataDir = opts.sdkRootDir.value_or(QString());
    if (dataDir.isEmpty())
        dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    deviceId = LocalStore::deviceId(dataDir);
    if (options.linkOption.serverUrl.isEmpty())
        options.linkOption.serverUrl = QUrl(QString::fromUtf8("ws://127.0.0.1:18480/im"));
    initialized = true;
    loadLibrariesAhead();
    co_return Result<>::ok();
}

void Core::setConnectStatus(ConnectStatus s)
{
    if (connectStatus == s)
        return;
    connectStatus = s;
    emit login->connectStatusChanged(s);
}

void Core::setLoginStatus(LoginStatus s)
{
    if (loginStatus == s)
        return;
    loginStatus = s;
    emit login->loginStatusChanged(s);
}

void Core::failPending(int c, const QString &details)
{
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &w : pending) {
        Reply r;
        r.code = c;
        r.errorDetails = details;
        r.dead = !*alive;
        w->finish(r);
    }
}

void Core::closeSocket()
{
    if (!m_socket)
        return;
    QWebSocket *s = m_socket;
    m_socket = nullptr;
    ++m_link;
    m_frames.clear();
    m_goneAfterFrames = nullptr;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    failPending(code::kDisconnected, QString::fromUtf8("connection closed"));
}

QCoro::Task<Reply> Core::request(QString op, QJsonObject args, ArrivalHook onArrival, int timeoutMs)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        Reply r;
        r.code = code::kDisconnected;
        r.errorDetails = QString::fromUtf8("not connected");
        co_return r;
    }
    const qint64 id = m_nextId++;
    auto waiter = std::make_shared<ReplyWaiter>();
    m_pending.insert(id, waiter);
    if (onArrival)
        m_onArrival.insert(id, std::move(onArrival));
    m_socket->sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", id}, {"op", op}, {"args", args}}).toJson(QJsonDocument::Compact)));
    // Out now: the socket would otherwise hold the frame until its next turn of the loop.
    m_socket->flush();
    const qint64 due = scheduler->nowMs() + (timeoutMs > 0 ? timeoutMs : timeouts.requestMs);
    m_deadlines.insert(id, Deadline{due, op, m_socket});
    armDeadlineTimer(due);
    auto keepAlive = alive;
    co_await qCoro(waiter.get(), &ReplyWaiter::done);
    Reply r = waiter->reply;
    if (!*keepAlive) {
        r.dead = true;
    } else {
        m_onArrival.remove(id);
        m_deadlines.remove(id);
        // Nothing left to time out: the timer goes, so the loop does not wake for nothing later
        // (a request's time-out outlives its answer by seconds).
        if (m_deadlines.isEmpty()) {
            m_deadlineTimer.reset();
            m_deadlineTimerAt = -1;
        }
    }
    co_return r;
}

void Core::armDeadlineTimer(qint64 due)
{
    if (m_deadlineTimerAt >= 0 && m_deadlineTimerAt <= due)
        return;
    m_deadlineTimerAt = due;
    // A new context cancels the timer set for a later time.
    m_deadlineTimer = std::make_unique<QObject>();
    scheduler->singleShot(int(std::clamp<qint64>(due - scheduler->nowMs(), 0, std::numeric_limits<int>::max())),
                          m_deadlineTimer.get(), [this, due] {
                              if (m_deadlineTimerAt != due)
                                  return;
                              m_deadlineTimerAt = -1;
                              // Its timer is running: the context goes once it has returned.
                              m_deadlineTimer.release()->deleteLater();
                              timeOutOverdueRequests();
                          });
}

void Core::timeOutOverdueRequests()
{
    const qint64 now = scheduler->nowMs();
    QList<std::pair<qint64, Deadline>> overdue;
    for (auto it = m_deadlines.cbegin(); it != m_deadlines.cend(); ++it)
        if (it.value().due <= now)
            overdue.append({it.key(), it.value()});
    std::sort(overdue.begin(), overdue.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[id, d] : overdue) {
        m_deadlines.remove(id);
        // Answered, or failed with its link, meanwhile.
        const std::shared_ptr<ReplyWaiter> w = m_pending.take(id);
        if (!w)
            continue;
        Reply r;
        r.code = code::kTimeout;
        r.errorDetails = QString::fromUtf8("request timed out");
        w->finish(r);
        // No answer in time: the link stopped delivering (a stalled path looks alive to the
        // socket). It is dropped, so the reconnect and a sync from the cursor start.
        if (d.link && m_socket == d.link) {
            qCInfo(lcIm) << "[im] no answer to" << d.op << "in time: dropping the link";
            d.link->abort();
        }
    }
    qint64 next = -1;
    for (const Deadline &d : std::as_const(m_deadlines))
        if (next < 0 || d.due < next)
            next = d.due;
    if (next >= 0)
        armDeadlineTimer(next);
}

QCoro::Task<bool> Core::waitForLink(qint64 untilMs)
{
    auto keepAlive = alive;
    const quint64 gen = generation;
    while (*keepAlive && gen == generation && loggedIn() && connectStatus != ConnectStatus::Connected) {
        const qint64 left = untilMs - scheduler->nowMs();
        if (left <= 0)
            co_return false;
        auto waiter = std::make_shared<ReplyWaiter>();
        connect(login.get(), &LoginService::connectStatusChanged, waiter.get(), [w = waiter.get()] { w->finish(Reply{}); });
        connect(login.get(), &LoginService::loginStatusChanged, waiter.get(), [w = waiter.get()] { w->finish(Reply{}); });
        std::weak_ptr<ReplyWaiter> weak = waiter;
        scheduler->singleShot(int(std::min<qint64>(left, std::numeric_limits<int>::max())), waiter.get(), [weak] {
            if (auto w = weak.lock())
                w->finish(Reply{});
        });
        co_await qCoro(waiter.get(), &ReplyWaiter::done);
    }
    co_return *keepAlive && gen == generation && loggedIn() && connectStatus == ConnectStatus::Connected;
}

QCoro::Task<Result<>> Core::doLogin(QString accountId, QString token, LoginOption option)
{
    if (!initialized)
        co_return Result<>::fail(code::kNotInitialized, QString::fromUtf8("not initialized"));
    if (accountId.isEmpty())
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("account id is empty"));
    if (loginStatus == LoginStatus::LoggedIn) {
        if (account == accountId)
            co_return Result<>::ok();
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("another account is logged in"));
    }
    if (loginStatus == LoginStatus::LoggingIn)
        co_return Result<>::fail(code::kLoginInProgress, QString::fromUtf8("login in progress"));
    const quint64 gen = ++generation;
    // Whatever a sync of an earlier session held or still reads is not this session's.
    ++m_syncEpoch;
    m_syncing = false;
    m_held.clear();
    account = accountId;
    staticToken = token;
    m_lastToken.clear();
    m_sessionSynced = false;
    loginOption = option;
    reconnectAttempt = 0;
    conversations.clear();
    totalUnread = -1;
    setLoginStatus(LoginStatus::LoggingIn);
    store = std::make_unique<LocalStore>(options.sdkRootDir ? dataDir : dataDir, account);
    m_cursor = store->cursor();
    m_cursorUnsaved = false; // the last store saved its own when it closed
    auto keepAlive = alive;
    Result<> r = co_await connectOnce(gen);
    if (!*keepAlive)
        co_return r;
    if (gen != generation)
        co_return Result<>::fail(code::kDisconnected, QString::fromUtf8("login cancelled"));
    if (!r) {
        closeSocket();
        setConnectStatus(ConnectStatus::Disconnected);
        account.clear();
        store.reset();
        setLoginStatus(LoginStatus::LoggedOut);
        emit login->loginFailed(Error{r.code, r.errorDetails});
        co_return r;
    }
    setLoginStatus(LoginStatus::LoggedIn);
    // Only once connected: a login that fails (no network at start) must not leave the last
    // session's rows on screen as if they were current.
    showSnapshot();
    runSync(gen);
    co_return Result<>::ok();
}

QCoro::Task<QString> Core::tokenWithin(int ms)
{
    struct Outcome {
        QString token;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto waiter = std::make_shared<ReplyWaiter>();
    std::weak_ptr<ReplyWaiter> weak = waiter;
    [](TokenProvider provider, QString accountId, std::shared_ptr<Outcome> out,
       std::weak_ptr<ReplyWaiter> weak) -> QCoro::Task<void> {
        QString token;
        try {
            token = co_await provider(accountId);
        } catch (...) {
            token.clear();
        }
        out->token = token;
        out->done = true;
        if (auto w = weak.lock())
            w->finish(Reply{});
    }(loginOption.tokenProvider, account, outcome, weak);
    if (!outcome->done) {
        if (ms > 0) {
            scheduler->singleShot(ms, waiter.get(), [weak] {
                if (auto w = weak.lock())
                    w->finish(Reply{});
            });
        }
        co_await qCoro(waiter.get(), &ReplyWaiter::done);
    }
    if (!outcome->done)
        qCInfo(lcIm) << "[im] the token provider did not answer in" << ms << "ms";
    co_return outcome->done ? outcome->token : QString();
}

QCoro::Task<Result<>> Core::connectOnce(quint64 gen)
{
    setConnectStatus(ConnectStatus::Connecting);
    QString token = staticToken;
    auto keepAlive = alive;
    if (loginOption.authType == AuthType::DynamicToken) {
        if (!loginOption.tokenProvider)
            co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("no token provider"));
        // Only a reconnect has a token to fall back on: the first sign-in waits for its own.
        const int tokenWaitMs = m_lastToken.isEmpty() ? 0 : timeouts.tokenMs;
        token = co_await tokenWithin(tokenWaitMs);
        if (!*keepAlive || gen != generation)
            co_return Result<>::fail(code::kDisconnected, QString::fromUtf8("login cancelled"));
        // A backend that does not answer in time (it may be on the way back too) does not hold
        // the reconnect: the last token most likely still signs in.
        if (token.isEmpty())
            token = m_lastToken;
    }
    if (token.isEmpty())
        co_return Result<>::fail(code::kInvalidToken, QString::fromUtf8("empty token"));

    closeSocket();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    // The service sends binary frames: Qt 6.4 closes a link (1007) now and then when a big text
    // message's UTF-8 arrives split across reads, and the bytes go to the parser as they are.
    connect(socket, &QWebSocket::binaryMessageReceived, this, &Core::onFrame);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { onFrame(text.toUtf8()); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
    auto opened = std::make_shared<ReplyWaiter>();
    connect(socket, &QWebSocket::connected, opened.get(), [w = opened.get()] { w->finish(Reply{}); });
    connect(socket, &QWebSocket::disconnected, opened.get(), [w = opened.get(), socket] {
        Reply r;
        r.code = code::kDisconnected;
        r.errorDetails = QString::fromUtf8("cannot connect: ") + socket->errorString();
        w->finish(r);
    });
    std::weak_ptr<ReplyWaiter> weakOpen = opened;
    scheduler->singleShot(timeouts.connectMs, opened.get(), [weakOpen] {
        if (auto w = weakOpen.lock()) {
            Reply r;
            r.code = code::kTimeout;
            r.errorDetails = QString::fromUtf8("connect timed out");
            w->finish(r);
        }
    });
    socket->open(options.linkOption.serverUrl);
    co_await qCoro(opened.get(), &ReplyWaiter::done);
    if (!*keepAlive || gen != generation)
        co_return Result<>::fail(code::kDisconnected, QString::fromUtf8("login cancelled"));
    if (!opened->reply.ok() || !m_socket)
        co_return Result<>::fail(opened->reply.code, opened->reply.errorDetails);

    const QString op2 = QString(req::kLogin);

    const QJsonObject args2 = QJsonObject{{"accountId", account},
                                                 {"token", token},
                                                 {"appKey", options.appKey},
                                                 {"clientType", int(options.linkOption.clientType)},
                                                 {"deviceId", deviceId},
                                                 {"forceMode", loginOption.forceMode}};

    const Reply r = co_await request(op2, args2);
    if (r.dead || gen != generation)
        co_return Result<>::fail(code::kDisconnected, QString::fromUtf8("login cancelled"));
    if (!r.ok()) {
        if (r.code == code::kInvalidToken)
            m_lastToken.clear();
        co_return Result<>::fail(r.code, r.errorDetails);
    }
    m_lastToken = token;
    reconnectAttempt = 0;
    setConnectStatus(ConnectStatus::Connected);
    scheduleHeartbeat(gen);
    co_return Result<>::ok();
}

void Core::onSocketGone(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    // What the link brought before it went is read first, as it came.
    if (!m_frames.empty()) {
        m_goneAfterFrames = socket;
        return;
    }
    const bool wasConnected = connectStatus == ConnectStatus::Connected;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->deleteLater();
    failPending(code::kDisconnected, QString::fromUtf8("connection lost"));
    if (loginStatus == LoginStatus::LoggedIn && wasConnected) {
        emit login->disconnected(Error{code::kDisconnected, QString::fromUtf8("connection lost")});
        setConnectStatus(ConnectStatus::Disconnected);
        scheduleReconnect(generation);
    }
}

void Core::scheduleReconnect(quint64 gen)
{
    setConnectStatus(ConnectStatus::Waiting);
    ++reconnectAttempt;
    const int delay = reconnectDelay ? reconnectDelay(reconnectAttempt) : defaultReconnectDelay(reconnectAttempt);
    const quint64 wait = ++reconnectWait;
    scheduler->singleShot(delay, this, [this, gen, wait] {
        if (gen == generation && wait == reconnectWait && loginStatus == LoginStatus::LoggedIn)
            reconnect(gen);
    });
}

// The network is back: a link waiting out its back-off tries now, and the back-off starts over.
void Core::reconnectNow()
{
    if (!loggedIn() || connectStatus != ConnectStatus::Waiting)
        return;
    ++reconnectWait;
    reconnectAttempt = 0;
    reconnect(generation);
}

QCoro::Task<void> Core::reconnect(quint64 gen)
{
    auto keepAlive = alive;
    const Result<> r = co_await connectOnce(gen);
    if (!*keepAlive || gen != generation)
        co_return;
    if (!r) {
        qCInfo(lcIm) << "[im] reconnect failed:" << r.code << r.errorDetails;
        emit login->connectFailed(Error{r.code, r.errorDetails});
        closeSocket();
        scheduleReconnect(gen);
        co_return;
    }
    co_await runSync(gen);
}

void Core::scheduleHeartbeat(quint64 gen)
{
    QPointer<QWebSocket> link = m_socket;
    scheduler->singleShot(timeouts.heartbeatMs, this, [this, gen, link] {
        if (gen == generation && link && m_socket == link && connectStatus == ConnectStatus::Connected)
            heartbeat(gen, link);
    });
}

// The link is probed now and then: one that stays silent is dropped (see request()), and the
// service's newest event number tells whether frames were lost on the way while it was stuck.
QCoro::Task<void> Core::heartbeat(quint64 gen, QPointer<QWebSocket> link)
{
    const QString op = QString(req::kPing);
    const Reply p = co_await request(op, QJsonObject(), {}, timeouts.pingMs);
    if (p.dead || gen != generation || !link || m_socket != link)
        co_return;
    // No answer in time, or the link went: the next link has a heartbeat of its own.
    if (p.code == code::kTimeout || p.code == code::kDisconnected)
        co_return;
    // Any other answer came over the link, an error code too: it delivers, and is probed again.
    const QJsonValue newest = p.data.toObject().value("seq");
    if (p.ok() && newest.isDouble() && m_cursor >= 0 && newest.toInteger() > m_cursor && !m_syncing && m_syncsRunning == 0
        && m_held.isEmpty()) {
        // Frames were lost on the way, so a request still waiting may be lost too (a send would
        // wait out its whole time-out): a link with one is dropped, the reconnect asks again and
        // syncs from the cursor. Without one, a sync on this link is enough.
        if (!m_pending.isEmpty()) {
            qCInfo(lcIm) << "[im] events missed with" << m_pending.size() << "request(s) waiting: dropping the link";
            link->abort();
            co_return;
        }
        resync(gen);
    }
    scheduleHeartbeat(gen);
}

Message Core::prepare(Message m) const
{
    m.isSelf = m.senderId == account;
    if (m.sendingState == SendingState::Unknown)
        m.sendingState = SendingState::Succeeded;
    if (store && !m.isLocalOnly && m.localExtension.isEmpty())
        m.localExtension = store->extension(m.messageClientId);
    return m;
}

QList<Message> Core::prepareAll(QList<Message> list) const
{
    QStringList ids;
    if (store) {
        for (const Message &m : list)
            if (!m.isLocalOnly && m.localExtension.isEmpty() && !m.messageClientId.isEmpty())
                ids << m.messageClientId;
    }
    const QHash<QString, QString> stored = ids.isEmpty() ? QHash<QString, QString>() : store->extensions(ids);
    for (Message &m : list) {
        m.isSelf = m.senderId == account;
        if (m.sendingState == SendingState::Unknown)
            m.sendingState = SendingState::Succeeded;
        if (!m.isLocalOnly && m.localExtension.isEmpty())
            m.localExtension = stored.value(m.messageClientId);
    }
    return list;
}

void Core::applyConversation(Conversation c, bool created)
{
    if (c.conversationId.isEmpty())
        return;
    conversations.insert(c);
    if (created)
        emit conversation->conversationCreated(withLocal(c));
}

Conversation Core::withLocal(Conversation c) const
{
    return ConversationStore::withLocal(std::move(c), store.get());
}

void Core::applyInOrder(std::function<void()> write)
{
    if (m_syncing || !m_held.isEmpty()) {
        m_held.append(HeldEvent{{}, {}, 0, std::move(write)});
        return;
    }
    write();
}

void Core::updateTotalUnread()
{
    const int total = conversations.unreadSum();
    if (total == totalUnread)
        return;
    const bool first = totalUnread < 0;
    totalUnread = total;
    // The first count after a login is news only when something is unread.
    if (!first || total != 0)
        emit conversation->totalUnreadCountChanged(total);
}

const QStringList &Core::sortedConversationIds() const
{
    return conversations.sortedIds(store.get());
}

QCoro::Task<Result<>> Core::doLogout()
{
    if (loginStatus == LoginStatus::LoggedOut)
        co_return Result<>::ok();
    const quint64 gen = ++generation;
    auto keepAlive = alive;
    if (m_socket && connectStatus == ConnectStatus::Connected) {
        const QString op6 = QString(req::kLogout);
        const QJsonObject args6 = QJsonObject();
        const Reply r = co_await request(op6, args6);
        if (r.dead)
            co_return Result<>::ok();
    }
    if (gen != generation)
        co_return Result<>::ok();
    closeSocket();
    endSession();
    co_return Result<>::ok();
}

void Core::showSnapshot()
{
    // The copy starts from them and they are told as changes are, before the sync starts: a
    // list shows them at once; the sync tells what differs from them and what is gone.
    QList<Conversation> head = store->conversationSnapshot();
    if (head.isEmpty())
        return;
    conversations.putSnapshot(head);
    for (Conversation &c : head)
        c = withLocal(std::move(c));
    emit conversation->conversationChanged(head);
}

void Core::saveSnapshot()
{
    if (!store || !m_sessionSynced)
        return;
    const QStringList &ids = sortedConversationIds();
    QList<Conversation> head;
    head.reserve(std::min<qsizetype>(ids.size(), kSnapshotRows));
    for (qsizetype i = 0; i < ids.size() && i < kSnapshotRows; ++i)
        head.append(conversations.value(ids.at(i)));
    store->saveConversationSnapshot(head);
}

void Core::endSession()
{
    // Mid-sync the copy holds only the pages read so far: the last sync end's snapshot stays.
    if (m_syncsRunning == 0)
        saveSnapshot();
    setConnectStatus(ConnectStatus::Disconnected);
    account.clear();
    conversations.clear();
    totalUnread = -1;
    store.reset();
    setLoginStatus(LoginStatus::LoggedOut);
}

void Core::saveCursor()
{
    if (!m_cursorUnsaved || !store)
        return;
    m_cursorUnsaved = false;
    store->saveCursor();
}

void Core::handleEvent(const QString &event, const QJsonObject &data, qint64 seq)
{
    if (seq > 0) {
        if (seq <= m_cursor)
            return; // seen already
        m_cursor = seq;
        if (store && !m_syncing) {
            store->noteCursor(seq);
            m_cursorUnsaved = true;
        }
    }
    using namespace codec;
    if (event == ev::kSeen) {
        // An entry this device caused: its number, and for a message of its own that the
        // service has it (the send's answer may get lost on the way).
        acknowledgeOwn(listFromJson<Message>(data.value("messages"), messageFromJson));
        saveCursor();
        return;
    }
    if (event == ev::kKicked) {
        KickedOfflineDetail d;
        d.accountId = account;
        d.reason = KickedOfflineReason(data.value("reason").toInt(1));
        d.reasonDesc = data.value("reasonDesc").toString();
        d.clientType = ClientType(data.value("clientType").toInt());
        ++generation;
        closeSocket();
        emit login->kickedOffline(d);
        endSession();
        return;
    }
    auto keepAlive = alive;
    EventSignals(*this).announce(event, data);
    // Saved once the event has been handed on (a listener may have ended the client).
    if (*keepAlive)
        saveCursor();
}

} // namespace im::detail

#include "moc_im_core.cpp"
