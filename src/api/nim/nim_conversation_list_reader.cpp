#include "api/nim/nim_conversation_list_reader.h"

#include <QDebug>

QCoro::Task<NimConversationListResult> NimConversationListReader::read(std::shared_ptr<NimSdk> sdk)
{
    qDebug().noquote() << "==getConversationList==";
    NimConversationListResult out;
    int offset = 0;
    try {
        for (;;) {
            auto r = co_await sdk->getConversationList(offset, 100);
            if (!r.isSuccess() || !r.data) {
                qWarning().noquote() << "Failed to load conversations: " + r.errorDetails;
                out.complete = false;
                out.error = r.errorDetails.isEmpty() ? QString::number(r.code) : r.errorDetails;
                break;
            }
            const bool last = r.data->finished || r.data->conversationList.isEmpty();
            offset = r.data->offset;
            // Moved, not copied: a page's records are ours.
            out.conversations.append(std::move(r.data->conversationList));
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
