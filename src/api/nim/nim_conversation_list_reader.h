#pragma once

// The IM conversation list read page by page.

#include <im_result.h>
#include <im_types.h>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// The paged conversation read with its outcome, so a caller can tell a partial list.
struct NimConversationListResult {
    QList<im::Conversation> conversations;
    bool complete = true;
    QString error;
};

class NimConversationListReader {
public:
    // One page of the SDK's list from `offset`, at most `limit` records.
    using Page = std::function<QCoro::Task<im::Result<im::ConversationListResult>>(int offset, int limit)>;

    // Every page in turn; never throws.
    static QCoro::Task<NimConversationListResult> read(Page page);
};
