#pragma once

#include "answer_queue.h"
#include "http_framing.h"
#include "http_frontend.h"
#include "upload_spool.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <unordered_set>

class QHttpServerRequest;
class QTcpSocket;
class QTimer;

namespace devserver {

class LinkGuard;

// The guards of the open links, whose deadlines one timer looks at: a timer per link cost a
// registration at every request.
struct LinkGuards {
    std::unordered_set<LinkGuard *> guards;
};

// One link in front of QHttpServer. It reads the link's requests itself, and hands each on whole
// once the answers before it are written: its head (the body's framing taken out, a mark of the
// link's put in) through the socket, where the HTTP server's reader finds it, and its body
// aside (take). Bytes of the link the HTTP server must not see yet stay in the socket inside a
// transaction of the guard's, so that with the socket's buffer full the peer's sending stops in
// the kernel. The guard keeps each phase's time limit (head, body, the idle link), holds the next
// request back while too much of the answers waits, refuses what breaks the framing or a limit,
// and after an upgrade checks, one step ahead of QWebSocket, that the client masks its frames.
class LinkGuard : public QObject {
public:
    LinkGuard(QTcpSocket *socket, const HttpLimits &limits, std::shared_ptr<LinkGuards> list);
    ~LinkGuard() override;

    // The body of the request this link handed on as `request`; none for a head it did not hand on.
    std::optional<RequestBody> take(const QHttpServerRequest &request);

    // From the socket: each write into it, as written, ...
    void written(QByteArrayView bytes);
    // ... whether that went past the cap of answers waiting (the link is then cut), ...
    bool overCap() const;
    void dropOverCap();
    // ... whether the link was cut, so that its writes go nowhere, ...
    bool cut() const { return m_cut; }
    // ... and another reader (the WebSocket handshake, then QWebSocket) connected to readyRead:
    // what it leaves unread is what this guard has seen already, and from now on it is measured
    // again after each read of that reader.
    void readerConnected();

    // The time limit of the phase the link is in.
    void sweep(qint64 now);

private:
    // Requests: HTTP requests are read. WebSocket: frames are checked as QWebSocket reads them.
    // Closing: the link closes once its answers are written; what comes is dropped. Refused: a
    // refusal is answered, and what comes is dropped while it keeps coming.
    enum class State { Requests, WebSocket, Closing, Refused };
    // Whose turn it is: the peer's to finish a head or a body, or (Idle) the peer's to read the
    // answers and send the next request.
    enum class Phase { None, Head, Body, Idle };
    // Timeout: the link is closed once the answers owed are written, a 408 first when nothing else
    // is on its way. Quiet: it is closed once what is queued in the socket is written. Cut: what is
    // queued goes with it.
    enum class Close { Timeout, Quiet, Cut };

    struct Ready {                 // a request read whole, waiting for its turn
        QByteArray head;           // as handed on, up to its mark
        RequestBody body;
        bool closeAfter = false;
        bool upgrade = false;
    };
    struct Handed {                // the request in the HTTP server's hands
        QByteArray mark;
        RequestBody body;
    };

    void onReadyRead();
    void onBytesWritten();
    void pump();
    void schedulePump();
    qsizetype feed(QByteArrayView input);
    void onHead();
    void onBody(QByteArrayView data);
    void onEnd();
    void handOn();
    void handOverWebSocket(const QByteArray &head);
    void closeAfterAnswer();

    void hide();
    void release();
    void unread(const QByteArray &bytes);
    void inspectFrames();
    bool checkFrames(QByteArrayView bytes);

    void startPhase(Phase phase);
    void drop(const QString &why, Close how);
    void refuse(int status, int code, const QString &message);
    void refuseWebSocket();
    void drain();

    QTcpSocket *m_socket;
    HttpLimits m_limits;
    std::shared_ptr<LinkGuards> m_list;
    QString m_peer;              // kept: a link that went has no peer address to name
    State m_state = State::Requests;
    Phase m_phase = Phase::None;
    qint64 m_deadline = 0;       // steady ms at which the phase's time is up

    HttpFraming m_framing;
    AnswerQueue m_answers;
    // The request being read.
    bool m_closeAfter = false;
    QByteArray m_body;
    qint64 m_received = 0;
    std::unique_ptr<UploadSpool> m_spool;
    // Read whole, and handed on.
    std::optional<Ready> m_ready;
    std::optional<Handed> m_handed;
    quint64 m_handedCount = 0;

    bool m_hiding = false;       // the link's unread bytes are inside this guard's transaction
    bool m_emitting = false;     // this guard's own readyRead, for the HTTP server's reader
    bool m_pumpQueued = false;
    bool m_outputWaits = false;  // too much of the answers waits: the next request waits too
    bool m_cut = false;

    // After an upgrade: the bytes of the link already checked.
    qsizetype m_seen = 0;
    QMetaObject::Connection m_inspect;
    QMetaObject::Connection m_afterRead;
    bool m_reconnecting = false;

    qint64 m_dropped = 0;
    QPointer<QTimer> m_linger;   // runs while a refused link is drained
};

} // namespace devserver
