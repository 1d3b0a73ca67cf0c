#pragma once

// The WebSocket to the IM service: its frames taken in arrival order (large ones read on a
// worker), requests matched to their answers with a deadline each, and the heartbeat that finds
// a link which stopped delivering. What the events mean, and who logs in, is not its business.

#include "im_result.h"
#include "im_settings.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QWebSocket>

#include <deque>
#include <functional>
#include <memory>

namespace im::detail {

struct Reply {
    int code = code::kOk;
    QString errorDetails;
    QJsonValue data;
    // The records of data.conversations when the answer was read on a worker (else decode data).
    std::shared_ptr<QList<Conversation>> conversations;
    // What the answer stamp counted when the answer arrived (see Link::setAnswerStamp).
    quint64 stamp = 0;
    bool dead = false;   // the client was destroyed while waiting: touch nothing

    bool ok() const { return isSuccessCode(code); }
    template <class T>
    Result<T> fail() const
    {
        return Result<T>::fail(code, errorDetails);
    }
};

// One awaited outcome: finish() wakes whoever awaits done().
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

class Link : public QObject {
    Q_OBJECT
public:
    // `alive` turns false when the client is destroyed: a request that resumes then is dead.
    Link(const Settings &settings, std::shared_ptr<bool> alive);
    ~Link() override;

    // A new socket to the service (the one before is closed first). Fails with the socket's
    // error, or kTimeout when it is not open within the connect time-out. While it is not open,
    // it dials again every kRedialMs, the earlier dials kept: the first to open is the link.
    QCoro::Task<Reply> open();
    static constexpr int kRedialMs = 1000;
    // Closed as asked: the waiting requests fail with kDisconnected; nothing is reported lost.
    void close();
    // Ends a link that stopped delivering (a stalled path looks alive to the socket): it is
    // reported lost, once the frames it brought are in.
    void drop();
    bool isOpen() const { return m_socket; }

    // Sees a large answer's bytes as they arrive, before a worker reads them, so what needs
    // only a little of it can go out at once.
    using ArrivalHook = std::function<void(const QByteArray &)>;
    // Sends one request and waits for its answer (or a failure code). timeoutMs 0: the request
    // time-out. A request that times out drops the link: the service no longer delivers on it.
    QCoro::Task<Reply> request(QString op, QJsonObject args, ArrivalHook onArrival = {}, int timeoutMs = 0);
    qsizetype waitingRequests() const { return m_pending.size(); }

    // From the service's yes to a login on the open socket until it closes or goes, or
    // stopHeartbeat(): the link carries a session, and the heartbeat probes it.
    void startHeartbeat();
    void stopHeartbeat();
    bool carriesSession() const { return m_heartbeat != nullptr; }

    // Read when an answer arrives and handed over with it: what the answer predates.
    void setAnswerStamp(std::function<quint64()> stamp) { m_stamp = std::move(stamp); }

signals:
    // A pushed event (seq 0: one without a number), in arrival order.
    void eventArrived(const QString &event, const QJsonObject &data, qint64 seq);
    // A probe's answer: the service's newest event number for the account.
    void probed(qint64 newestSeq);
    // The socket went without close(), after the frames it brought.
    void lost();

private:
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
    // The dial that opened becomes the link; the others are dropped.
    void adopt(QWebSocket *socket);
    void abortDialing();
    void failPending(int code, const QString &details);
    void armDeadlineTimer(qint64 due);
    void timeOutOverdueRequests();
    void armHeartbeat();
    QCoro::Task<void> probe(QPointer<QWebSocket> link);

    const Settings &m_settings;
    std::shared_ptr<bool> m_alive;
    std::function<quint64()> m_stamp;
    QPointer<QWebSocket> m_socket;
    QList<QPointer<QWebSocket>> m_dialing; // an open's dials that have not opened yet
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
    std::unique_ptr<QObject> m_heartbeat;     // the next beat's context: gone, the heartbeat stops
};

} // namespace im::detail
