#include "api/nim/nim_conversation_list_reader.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace {
// Records per page; once reading took this long the event loop runs before the next page, so
// tens of thousands of records never hold the GUI thread in one stretch.
constexpr int kPageSize = 500;
constexpr qint64 kStretchMs = 8;
} // namespace

QCoro::Task<NimConversationListResult> NimConversationListReader::read(std::shared_ptr<NimSdk> sdk)
{
    qDebug().noquote() << "==getConversationList==";
    NimConversationListResult out;
    QHash<QString, qsizetype> at;
    QElapsedTimer stretch;
    stretch.start();
    int offset = 0;
    try {
        for (;;) {
            if (stretch.elapsed() >= kStretchMs) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                stretch.restart();
            }
            auto r = co_await sdk->getConversationList(offset, kPageSize);
            if (!r.isSuccess() || !r.data) {
                qWarning().noquote() << "Failed to load conversations: " + r.errorDetails;
                out.complete = false;
                out.error = r.errorDetails.isEmpty() ? QString::number(r.code) : r.errorDetails;
                break;
            }
            const bool last = r.data->finished || r.data->conversationList.isEmpty();
            offset = r.data->offset;
            // A change between two pages may move a record into a page still to come: it is
            // kept once, as last read, in the place first read (the list's later changes move it).
            for (auto &c : r.data->conversationList) {
                const auto seen = at.constFind(c.conversationId);
                if (seen != at.constEnd()) {
                    out.conversations[*seen] = std::move(c);
                    continue;
                }
                at.insert(c.conversationId, out.conversations.size());
                out.conversations.append(std::move(c));
            }
            if (last)
                break;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error loading conversations: " + QString::fromUtf8(e.what());
        out.complete = false;
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}
