/*
 * Lets the front's own answers onto a link only between whole answers of the server. The server's
 * bytes run through the framing, and the end of a final answer clears the owed flag; the waiting
 * answers then go out in the order they were added, followed by the one-shot callback and the idle
 * notice. Every change of state tries the same flush, which does nothing while an answer is owed
 * or half written.
 */
#include "answer_queue.h"

#include <QDebug>
#include <QTcpSocket>

#include <utility>

namespace devserver {

AnswerQueue::AnswerQueue(QTcpSocket *socket) : m_socket(socket) {}

void AnswerQueue::expect()
{
    m_owed = true;
}

void AnswerQueue::withdraw()
{
    m_owed = false;
    flush();
}

void AnswerQueue::written(QByteArrayView bytes)
{
    if (m_writing)
        return;
    for (;;) {
        const HttpFraming::Piece p = m_framing.next(bytes);
        bytes = bytes.sliced(p.used);
        if (p.kind == HttpFraming::Piece::Kind::End) {
            // An interim answer ("100 Continue") goes before the answer, it is not one.
            const int status = m_framing.head().status();
            if (status >= 200 || status == 101)
                ended();
        } else if (p.kind == HttpFraming::Piece::Kind::Error) {
            qWarning() << "[devserver] an answer of broken framing was written; the link takes no more requests";
            return;
        } else if (p.kind == HttpFraming::Piece::Kind::More) {
            return;
        }
    }
}

void AnswerQueue::add(const QByteArray &answer)
{
    m_waiting.append(answer);
    flush();
}

void AnswerQueue::whenDone(std::function<void()> then)
{
    m_then = std::move(then);
    flush();
}

void AnswerQueue::ended()
{
    m_owed = false;
    flush();
}

void AnswerQueue::flush()
{
    if (m_owed || !m_framing.between())
        return;
    if (!m_waiting.isEmpty()) {
        m_writing = true;
        for (const QByteArray &answer : std::as_const(m_waiting))
            m_socket->write(answer);
        m_socket->flush();
        m_writing = false;
        m_waiting.clear();
    }
    // Taken out of the member before the call, so it runs once and may itself set a new callback.
    if (auto then = std::exchange(m_then, nullptr))
        then();
    if (becameIdle)
        becameIdle();
}

} // namespace devserver
