#pragma once

// Inside of im::Client: the connection, the request/answer matching, the login state
// machine with reconnects, the synchronised conversation copy and the device store.

#include "im_client.h"
#include "im_conversation_store.h"
#include "im_local_store.h"

#include <QHash>
#include <QSet>
#include <QJsonObject>
#include <QPointer>
#include <QWebSocket>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace im::detail {

struct Reply {
    int code = code::kOk;
    QString errorDetails;
    QJsonValue data;
    // The records of data.conversations when the answer was read on a worker (else decode data).
    std::shared_ptr<QList<Conversation>> conversations;
    // The conversation store's live write count when the answer arrived.
    quint64 conversationWrites = 0;
    bool dead = false;   // the client was destroyed while waiting: touch nothing

    bool ok() const { return isSuccessCode(code); }
    template <class T>
    Result<T> fail() const
    {
        return Result<T>::fail(code, errorDetails);
    }
};

class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    Reply reply;
    void finish(Reply r)
    {
        reply = std::move(r);
        emit done();
    }
signals:
    void done();
};

class Core : public QObject {
    Q_OBJECT
public:
    explicit Core(Client &client);
    ~Core() override;

    Client &client;
    std::unique_ptr<LoginService> login;
    std::unique_ptr<ConversationService> conversation;
    std::unique_ptr<MessageService> message;
    std::unique_ptr<TeamService> team;
    std::unique_ptr<UserService> user;
    std::unique_ptr<FriendService> friends;
    std::unique_ptr<SubscriptionService> subscription;
    std::unique_ptr<NotificationService> notification;

    std::shared_ptr<Scheduler> scheduler = systemScheduler();
    ReconnectDelay reconnectDelay = defaultReconnectDelay;
    LinkTimeouts timeouts;

    // init
    bool initialized = false;
    bool initializing = false;
    InitOptions options;
    QString dataDir;
    QString deviceId;
    QCoro::Task<Result<>> initialize(InitOptions options);

    // login state
    QString account;
    QString staticToken;
    LoginOption loginOption;
    LoginStatus loginStatus = LoginStatus::LoggedOut;
    ConnectStatus connectStatus = ConnectStatus::Disconnected;
    quint64 generation = 0;   // raised at every login and logout: stale work stops
    int reconnectAttempt = 0;
    quint64 reconnectWait = 0; // the back-off wait that may still start an attempt
    std::unique_ptr<LocalStore> store;

    QCoro::Task<Result<>> doLogin(QString accountId, QString token, LoginOption option);
    QCoro::Task<Result<>> doLogout();
    bool loggedIn() const { return loginStatus == LoginStatus::LoggedIn && !account.isEmpty(); }
    void reconnectNow();

    // Sends one request and waits for its answer (or a failure code). `onArrival` sees a large
    // answer's bytes as they arrive, before a worker reads them, so what needs only a little
    // of it can go out at once.
    using ArrivalHook = std::function<void(const QByteArray &)>;
    // timeoutMs 0: timeouts.requestMs. A request that times out drops the link (see request()).
    QCoro::Task<Reply> request(QString op, QJsonObject args, ArrivalHook onArrival = {}, int timeoutMs = 0);
    // Waits until the link is up and signed in, at most until the scheduler's untilMs; false
    // when it is not by then or the session ended.
    QCoro::Task<bool> waitForLink(qint64 untilMs);
    // Client ids of the sends waiting for their outcome in this session, and those of them
    // the service told it has (their message as stored).
    QSet<QString> sendsInFlight;
    QHash<QString, Message> storedSends;
    // Own messages the service has stored, told by the inbox: a send of this device whose
    // outcome it never heard is shown sent.
    void acknowledgeOwn(const QList<Message> &list);
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Conversations per sync answer (the service's most): pages are read and decoded on a
    // worker, so fewer and larger pages cost the GUI thread nothing more.
    static constexpr int kConversationSyncPage = 1000;
    static constexpr qint64 kInboxStepMs = 6;
    // Conversations of the snapshot shown at a sign-in: more than a screen holds.
    static constexpr qsizetype kSnapshotRows = 100;
    ConversationStore conversations;
    int totalUnread = -1;
    void applyConversation(Conversation c, bool created);
    Conversation withLocal(Conversation c) const;
    void updateTotalUnread();
    // A change this device makes itself, applied where it stands among the events: after those
    // held for a running sync or a gap, which the service sent before it.
    void applyInOrder(std::function<void()> write);
    // The ids in list order, sorted once per change of the conversations or the device
    // store; the pages of one list read slice the same snapshot (ids only, the records stay
    // in the map).
    const QStringList &sortedConversationIds() const;

    Message prepare(Message m) const;
    // prepare() for a whole page, reading the stored extensions in one query.
    QList<Message> prepareAll(QList<Message> list) const;

private:
    QCoro::Task<Result<>> connectOnce(quint64 gen);
    // The provider's token, or empty when it did not answer within ms (0: no limit).
    QCoro::Task<QString> tokenWithin(int ms);
    QCoro::Task<void> runSync(quint64 gen);
    // A gap in the account's events (or the service says it has newer ones): the conversations
    // and the inbox are read again from the cursor, after a sync that runs now.
    void resync(quint64 gen);
    // A live event with a sequence number; false when it is not the next one.
    bool isNextEvent(qint64 seq) const { return seq <= 0 || m_cursor < 0 || seq <= m_cursor + 1; }
    // Conversation pages asked for before the sync reached them, by their "after": each one as
    // soon as the bytes of the page before arrive (its "next" read from their end), so the
    // service makes it while the client reads. Two deep, so a page asked ahead asks for its own
    // next while the sync still reads an earlier one. Only a hint: the real "next" decides.
    struct PageAhead {
        static constexpr std::size_t kDepth = 2;
        bool open = true;
        std::map<QString, QCoro::Task<Reply>> replies;
    };
    ArrivalHook askNextPageEarly(std::shared_ptr<PageAhead> ahead, QString after);
    // True once the inbox was read to its end.
    QCoro::Task<bool> syncInbox(quint64 gen, quint64 epoch);
    // complete false: only the events without a sequence number (the next sync reads the rest).
    void releaseHeldEvents(bool complete);
    void onFrame(const QByteArray &bytes);
    // A frame read into a document (on a worker when it is large).
    struct ParsedFrame {
        QJsonObject object;
        std::shared_ptr<QList<Conversation>> conversations; // see Reply
        QString error; // not a JSON object: dropped with this warning
        quint64 link = 0;
        bool ready = false;
    };
    static void parseFrame(const QByteArray &bytes, ParsedFrame &out, bool decodeRecords);
    // A large answer's bytes to the arrival hook of its request, if it has one.
    void showArrival(const QByteArray &bytes);
    // Hands over the parsed frames at the head of the queue, in arrival order.
    void takeFrames();
    void dispatchFrame(const ParsedFrame &frame);
    void onSocketGone(QWebSocket *socket);
    void handleEvent(const QString &event, const QJsonObject &data, qint64 seq);
    // The cursor of a live event is saved once the event has been handed on (one small write
    // in place, see CursorFile): a crash may only make the next sync read it again, never skip it.
    void saveCursor();
    void setConnectStatus(ConnectStatus s);
    void setLoginStatus(LoginStatus s);
    // The head of the list saved at the last sync's end or sign-out, reported as changed.
    void showSnapshot();
    void saveSnapshot();
    // Disconnected and logged out, the account's copy and store dropped.
    void endSession();
    void failPending(int code, const QString &details);
    void closeSocket();
    void scheduleReconnect(quint64 gen);
    QCoro::Task<void> reconnect(quint64 gen);
    void scheduleHeartbeat(quint64 gen);
    QCoro::Task<void> heartbeat(quint64 gen, QPointer<QWebSocket> link);

    QPointer<QWebSocket> m_socket;
    // Frames of this size or larger are parsed off the GUI thread (a sync answer of thousands
    // of teams or conversations takes tens of milliseconds to read).
    static constexpr qsizetype kWorkerFrameBytes = 64 * 1024;
    std::deque<std::shared_ptr<ParsedFrame>> m_frames;
    quint64 m_link = 0;              // raised for each socket: a closed link's frames are dropped
    bool m_takeScheduled = false;
    QPointer<QWebSocket> m_goneAfterFrames; // its loss is handled once its frames are in
    qint64 m_nextId = 1;
    QHash<qint64, std::shared_ptr<ReplyWaiter>> m_pending;
    QHash<qint64, ArrivalHook> m_onArrival;
    // When each waiting request times out. One timer serves them all, set for the earliest: a
    // timer per request lived out the whole request time although nearly every answer comes at
    // once (thousands of them in flight under a stream of messages).
    struct Deadline {
        qint64 due = 0;
        QString op;
        QPointer<QWebSocket> link;
    };
    QHash<qint64, Deadline> m_deadlines;
    qint64 m_deadlineTimerAt = -1; // when the timer wakes; -1: none set
    std::unique_ptr<QObject> m_deadlineTimer; // the timer's context: gone, the timer is cancelled
    void armDeadlineTimer(qint64 due);
    void timeOutOverdueRequests();
    bool m_syncing = false;
    int m_syncsRunning = 0;
    bool m_sessionSynced = false; // a sync of this session has read the conversations
    bool m_resyncWanted = false;
    QString m_lastToken; // the last token that signed in: used when the provider does not answer in time
    quint64 m_syncEpoch = 0;   // raised by each inbox sync: an older one stops
    qint64 m_cursor = -1;
    bool m_cursorUnsaved = false;
    // Events that came while the inbox was read: an answer is taken up a loop step after
    // it arrived, so events behind it would otherwise move the cursor past its entries.
    struct HeldEvent {
        QString event;
        QJsonObject data;
        qint64 seq = 0;
        std::function<void()> ownWrite; // set: a change of this device's own, see applyInOrder
    };
    QList<HeldEvent> m_held;
};

// Loads the TLS backend and the SQLite driver on a worker, once (see initialize()).
void loadLibrariesAhead();

} // namespace im::detail
