#pragma once

#include "http_framing.h"

#include <QByteArray>
#include <QList>

#include <functional>

class QTcpSocket;

namespace devserver {

// The answers of one link, in the order of its requests. The answer to a request handed on is
// followed through its framing as the server writes it, whether at once, later or piece by piece
// (a file); an answer of the front's own (a refusal) waits until those before it are whole. The
// link hands on its next request only once the queue is idle, so no answer is ever cut into another.
class AnswerQueue {
public:
    explicit AnswerQueue(QTcpSocket *socket);

    // A request was handed on: its answer is owed.
    void expect();
    // The request handed on was not taken: no answer comes.
    void withdraw();
    // Every write of the server's into the link, as it is written.
    void written(QByteArrayView bytes);
    // An answer of the front's own, written once those before it are whole.
    void add(const QByteArray &answer);
    // Runs once every answer owed and queued is written (at once when the queue is idle).
    void whenDone(std::function<void()> then);

    // No answer is owed, being written or waiting.
    bool idle() const { return !m_owed && m_waiting.isEmpty() && m_framing.between(); }

    // Told each time the queue became idle, which may be inside a write into the link.
    std::function<void()> becameIdle;

private:
    void ended();
    void flush();

    QTcpSocket *m_socket;
    HttpFraming m_framing{HttpFraming::Role::Answers};
    bool m_owed = false;
    QList<QByteArray> m_waiting;
    std::function<void()> m_then;
    bool m_writing = false;   // the queue's own write: no answer of the server's
};

} // namespace devserver
