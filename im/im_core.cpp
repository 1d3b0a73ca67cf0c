#include "im_core.h"

#include "im_codec.h"
#include "im_event_router.h"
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

namespace {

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

} // namespace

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

QCoro::Task<Reply> Core::request(QString op, QJsonObject args, ArrivalHook onArrival)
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
    std::weak_ptr<ReplyWaiter> weak = waiter;
    scheduler->singleShot(requestTimeoutMs, this, [this, id, weak, op] {
        auto w = weak.lock();
        if (!w || m_pending.value(id) != w)
            return;
        m_pending.remove(id);
        Reply r;
        r.code = code::kTimeout;
        r.errorDetails = QString::fromUtf8("request timed out");
        w->finish(r);
        // No answer in time: check the link; a dead one is dropped so that the reconnect starts.
        if (op != req::kPing && m_socket) {
            [](Core *self, QPointer<QWebSocket> link, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
                const QString op = QString(req::kPing);
                const Reply p = co_await self->request(op, QJsonObject());
                if (*alive && p.code == code::kTimeout && link && self->m_socket == link)
                    link->abort();
            }(this, m_socket, alive);
        }
    });
    auto keepAlive = alive;
    co_await qCoro(waiter.get(), &ReplyWaiter::done);
    Reply r = waiter->reply;
    if (!*keepAlive)
        r.dead = true;
    else
        m_onArrival.remove(id);
    co_return r;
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
    loginOption = option;
    reconnectAttempt = 0;
    conversations.clear();
    totalUnread = -1;
    setLoginStatus(LoginStatus::LoggingIn);
    store = std::make_unique<LocalStore>(options.sdkRootDir ? dataDir : dataDir, account);
    m_cursor = store->cursor();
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
    runSync(gen);
    co_return Result<>::ok();
}

QCoro::Task<Result<>> Core::connectOnce(quint64 gen)
{
    setConnectStatus(ConnectStatus::Connecting);
    QString token = staticToken;
    auto keepAlive = alive;
    if (loginOption.authType == AuthType::DynamicToken) {
        if (!loginOption.tokenProvider)
            co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("no token provider"));
        try {
            token = co_await loginOption.tokenProvider(account);
        } catch (...) {
            token.clear();
        }
        if (!*keepAlive || gen != generation)
            co_return Result<>::fail(code::kDisconnected, QString::fromUtf8("login cancelled"));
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
    scheduler->singleShot(requestTimeoutMs, opened.get(), [weakOpen] {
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
    if (!r.ok())
        co_return Result<>::fail(r.code, r.errorDetails);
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
    scheduler->singleShot(delay, this, [this, gen] {
        if (gen == generation && loginStatus == LoginStatus::LoggedIn)
            reconnect(gen);
    });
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
    scheduler->singleShot(heartbeatMs, this, [this, gen, link] {
        if (gen == generation && link && m_socket == link && connectStatus == ConnectStatus::Connected)
            heartbeat(gen, link);
    });
}

// A quiet link is probed now and then; one that stays silent is dropped so the reconnect starts.
QCoro::Task<void> Core::heartbeat(quint64 gen, QPointer<QWebSocket> link)
{
    const QString op = QString(req::kPing);
    const Reply p = co_await request(op, QJsonObject());
    if (p.dead || gen != generation || !link || m_socket != link)
        co_return;
    if (p.code == code::kTimeout)
        link->abort();
    else
        scheduleHeartbeat(gen);
}

QCoro::Task<void> Core::runSync(quint64 gen)
{
    auto keepAlive = alive;
    auto stale = [&] { return !*keepAlive || gen != generation; };
    emit login->dataSync(DataSyncDetail{DataSyncType::Main, DataSyncState::Syncing, std::nullopt});
    emit team->syncStarted();
    const QString op3 = QString(req::kSyncData);
    const QJsonObject args3 = QJsonObject();
    // The first conversation page is asked for at once: the service answers in order, and
    // the team answer is read while the page is made.
    QCoro::Task<Reply> teams = request(op3, args3);
    const QString op4 = QString(req::kSyncConversations);
    const QJsonObject firstPage = QJsonObject{{"after", QString()}, {"limit", kConversationSyncPage}};
    auto ahead = std::make_shared<PageAhead>();
    // Once the pages are in, or whatever ends the sync, a page asked for ahead asks for no other.
    const auto closeAhead = [ahead] {
        ahead->open = false;
        ahead->reply.reset();
    };
    const auto closeAheadOnExit = qScopeGuard(closeAhead);
    QCoro::Task<Reply> pending = request(op4, firstPage, askNextPageEarly(ahead, QString()));
    Reply r = co_await std::move(teams);
    if (stale())
        co_return;
    if (r.ok())
        emit team->syncFinished();
    else
        emit team->syncFailed(Error{r.code, r.errorDetails});
    emit login->dataSync(DataSyncDetail{DataSyncType::Main, DataSyncState::Completed,
                                        r.ok() ? std::nullopt : std::optional<Error>(Error{r.code, r.errorDetails})});

    emit conversation->syncStarted();
    // In pages, so no answer holds the GUI thread for long; changes that come between two
    // pages apply to the map as they come.
    QString after;
    for (int page = 0;; ++page) {
        if (page > 0) {
            ahead->awaiting = after;
            if (ahead->reply && ahead->after == after) {
                pending = std::move(*ahead->reply);
            } else {
                const QJsonObject args4 = QJsonObject{{"after", after}, {"limit", kConversationSyncPage}};
                pending = request(op4, args4, askNextPageEarly(ahead, after));
            }
            ahead->reply.reset();
        }
        r = co_await std::move(pending);
        if (stale())
            co_return;
        if (!r.ok())
            break;
        // The waiter resumes a loop step after the answer came; changes that came behind it
        // in the meantime are newer than the page and stay.
        if (page == 0)
            conversations.clearForSync(r.conversationWrites);
        const QJsonObject data = r.data.toObject();
        if (r.conversations)
            conversations.insertPage(std::move(*r.conversations), r.conversationWrites);
        else
            conversations.insertPage(codec::listFromJson<Conversation>(data.value("conversations"), codec::conversationFromJson),
                                     r.conversationWrites);
        const QString next = data.value("next").toString();
        // A service that answers whole (no "finished") or stops moving ends the sync.
        if (data.value("finished").toBool(true) || next.isEmpty() || next <= after)
            break;
        after = next;
    }
    closeAhead();
    if (r.ok()) {
        emit conversation->syncFinished();
        updateTotalUnread();
    } else {
        emit conversation->syncFailed(Error{r.code, r.errorDetails});
    }

    // While the inbox is read, live events wait (see m_held); a newer sync takes over.
    const quint64 epoch = ++m_syncEpoch;
    m_syncing = true;
    const bool complete = co_await syncInbox(gen, epoch);
    if (!*keepAlive || epoch != m_syncEpoch)
        co_return;
    m_syncing = false;
    if (gen == generation)
        releaseHeldEvents(complete);
    else
        m_held.clear();
}

namespace {
// The "next" of a conversation page from the end of its bytes, where the service writes it;
// empty when it is not there as plain text.
QString nextPageHint(const QByteArray &bytes)
{
    const QByteArrayView tail = QByteArrayView(bytes).last(std::min<qsizetype>(bytes.size(), 4096));
    const QByteArrayView key = "\"next\":\"";
    const qsizetype at = tail.lastIndexOf(key);
    if (at < 0)
        return {};
    const qsizetype from = at + key.size();
    const qsizetype end = tail.indexOf('"', from);
    if (end < 0)
        return {};
    const QByteArrayView value = tail.sliced(from, end - from);
    if (value.indexOf('\\') >= 0)
        return {};
    return QString::fromUtf8(value);
}
} // namespace

Core::ArrivalHook Core::askNextPageEarly(std::shared_ptr<PageAhead> ahead, QString after)
{
    return [this, ahead, after](const QByteArray &bytes) {
        if (!ahead->open || ahead->reply || ahead->awaiting != after)
            return;
        const QString next = nextPageHint(bytes);
        if (next.isEmpty() || next <= after)
            return;
        ahead->after = next;
        const QString op = QString(req::kSyncConversations);
        const QJsonObject args = QJsonObject{{"after", next}, {"limit", kConversationSyncPage}};
        ahead->reply.emplace(request(op, args, askNextPageEarly(ahead, next)));
    };
}

QCoro::Task<bool> Core::syncInbox(quint64 gen, quint64 epoch)
{
    auto keepAlive = alive;
    auto stale = [&] { return !*keepAlive || gen != generation || epoch != m_syncEpoch; };
    // The cursor is written once per inbox page, not once per event of it.
    for (int page = 0; page < 1000; ++page) {
        const QString op5 = QString(req::kSyncInbox);
        const QJsonObject args5 = QJsonObject{{"cursor", m_cursor}, {"limit", 500}};
        const Reply r = co_await request(op5, args5);
        if (stale() || !r.ok())
            co_return false;
        const auto data = r.data.toObject();
        QList<Message> batch;
        // One extension read for the run of messages, not one per entry.
        auto flush = [&] {
            if (!batch.isEmpty())
                emit message->messagesReceived(prepareAll(std::move(batch)));
            batch.clear();
        };
        for (const auto &v : data.value("entries").toArray()) {
            const auto e = v.toObject();
            const qint64 seq = e.value("seq").toInteger();
            if (seq <= m_cursor)
                continue;
            const QString event = e.value("event").toString();
            if (event == ev::kMessageReceived) {
                batch.append(codec::listFromJson<Message>(e.value("data").toObject().value("messages"),
                                                          codec::messageFromJson));
                m_cursor = seq;
                continue;
            }
            flush();
            handleEvent(event, e.value("data").toObject(), seq);
            if (stale())
                co_return false;
        }
        flush();
        if (stale())
            co_return false;
        m_cursor = std::max(m_cursor, data.value("cursor").toInteger(m_cursor));
        if (store)
            store->setCursor(m_cursor);
        if (!data.value("more").toBool())
            co_return true;
    }
    co_return false;
}

void Core::releaseHeldEvents(bool complete)
{
    auto held = std::move(m_held);
    m_held.clear();
    const quint64 gen = generation;
    for (const HeldEvent &e : held) {
        if (gen != generation || m_syncing)
            break; // signed out or kicked meanwhile, or a new sync reads them again
        if (complete || e.seq <= 0)
            handleEvent(e.event, e.data, e.seq);
    }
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

void Core::endSession()
{
    setConnectStatus(ConnectStatus::Disconnected);
    account.clear();
    conversations.clear();
    totalUnread = -1;
    store.reset();
    setLoginStatus(LoginStatus::LoggedOut);
}

void Core::scheduleCursorSave()
{
    if (m_cursorSaveScheduled)
        return;
    m_cursorSaveScheduled = true;
    scheduler->singleShot(kCursorSaveMs, this, [this] {
        m_cursorSaveScheduled = false;
        if (store)
            store->saveCursor();
    });
}

void Core::handleEvent(const QString &event, const QJsonObject &data, qint64 seq)
{
    if (seq > 0) {
        if (seq <= m_cursor)
            return; // seen already
        m_cursor = seq;
        if (store && !m_syncing) {
            store->noteCursor(seq);
            scheduleCursorSave();
        }
    }
    using namespace codec;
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
    EventRouter(*this).route(event, data);
}

} // namespace im::detail

#include "moc_im_core.cpp"
