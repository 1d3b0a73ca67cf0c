/*
 * Collects requests with their handlers and answer callbacks, and posts one call to the server's
 * event loop to run them together. The run cuts the queue into chunks of at most 32 and gives each
 * to inOneGroup, which calls back by index for one reply per request. Answers go out only after it
 * returns. The queue has no lock, so all calls belong on one thread.
 */
#include "action_group.h"

#include "im/im_service.h"

#include <QDebug>

namespace devserver {

namespace {

// A group's answers wait for its last action: a bound keeps that wait short under a burst.
constexpr size_t kMaxGroupSize = 32;

// Both fields must agree: code 0 with status 400 is a failure. runChunk returns this verdict to
// inOneGroup for each request.
bool succeeded(const ApiReply &reply)
{
    return reply.code == 0 && reply.httpStatus < 400;
}

} // namespace

void ActionGroup::add(const ApiHandler &handler, ApiRequest request, Answer answer)
{
    // The HTTP request object is reused for the link's next request.
    request.raw = nullptr;
    m_queue.push_back({handler, std::move(request), std::move(answer)});
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        &m_server, [this] { run(); }, Qt::QueuedConnection);
}

void ActionGroup::run()
{
    // Cleared first, so a request added during the run posts its own call; if the loop below takes
    // it anyway, that call finds an empty queue.
    m_scheduled = false;
    while (!m_queue.empty()) {
        std::vector<Queued> chunk;
        // 70 waiting requests run as 32, 32 and 6, each chunk moved out of the queue before its
        // handlers start.
        if (m_queue.size() <= kMaxGroupSize) {
            chunk.swap(m_queue);
        } else {
            chunk.assign(std::make_move_iterator(m_queue.begin()),
                         std::make_move_iterator(m_queue.begin() + kMaxGroupSize));
            m_queue.erase(m_queue.begin(), m_queue.begin() + kMaxGroupSize);
        }
        runChunk(std::move(chunk));
    }
}

void ActionGroup::runChunk(std::vector<Queued> chunk)
{
    std::vector<ApiReply> replies(chunk.size());
    const bool committed = m_server.im().inOneGroup(m_server.db(), int(chunk.size()), [&](int i) {
        Queued &q = chunk[size_t(i)];
        try {
            replies[size_t(i)] = q.handler(q.request);
        } catch (const std::exception &e) {
            qWarning().noquote() << "[devserver]" << q.request.path << "failed:" << e.what();
            replies[size_t(i)] = ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
        } catch (...) {
            qWarning().noquote() << "[devserver]" << q.request.path << "failed";
            replies[size_t(i)] = ApiReply::error(500, QStringLiteral("服务器内部错误"), 500);
        }
        return succeeded(replies[size_t(i)]);
    });
    ++m_figures.groups;
    m_figures.actions += qint64(chunk.size());
    if (!committed) {
        ++m_figures.failedCommits;
        // Nothing of the group stands: no answer may tell of it.
        for (ApiReply &reply : replies)
            reply = ApiReply::error(500, QStringLiteral("订单保存失败，请稍后重试"));
    }
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i].answer(replies[i]);
}

} // namespace devserver
