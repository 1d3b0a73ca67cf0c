#include "api/nim/nim_conversation_list_reader.h"

#include "utils/loop_turn.h"

#include <QDebug>
#include <QHash>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace {
// Records per page. Between pages the event loop gets a turn once the current one has run
// its budget, or after this many records whatever the clock says.
constexpr int kPageSize = 250;
constexpr qsizetype kStretchRecords = 1500;
} // namespace

QCoro::Task<NimConversationListResult> NimConversationListReader::read(Page page)
{
    qDebug().noquote() << "==getConversationList==";
    NimConversationListResult out;
    QHash<QString, qsizetype> at;
    qsizetype stretchEnd = kStretchRecords;
    int offset = 0;
    try {
        for (;;) {
            if (out.conversations.size() >= stretchEnd || utils::LoopTurn::spent()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                stretchEnd = out.conversations.size() + kStretchRecords;
            }
            auto r = co_await page(offset, kPageSize);
            if (!r.isSuccess() || !r.data) {
                qWarning().noquote() << "Failed to load conversations: " + r.errorDetails;
                out.complete = false;
                out.error = r.errorDetails.isEmpty() ? QString::number(r.code) : r.errorDetails;
                break;
            }
            // Room for the whole list at once: growing a list (or its index) of tens of
            // thousands moves every record read so far, in one step.
            if (const qsizetype total = r.data->total; total > out.conversations.capacity()) {
                out.conversations.reserve(total);
                at.reserve(total);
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
    // What the caller makes of the list (its first rows, their paint) gets a turn of its own.
    if (utils::LoopTurn::spent())
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return out;
}
