#pragma once

// The IM conversation list read page by page.

#include "api/nim/nim_sdk.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// The paged conversation read with its outcome, so a caller can tell a partial list.
struct NimConversationListResult {
    QList<im::Conversation> conversations;
    bool complete = true;
    QString error;
};

class NimConversationListReader {
public:
    // Every page in turn; never throws. Holds the SDK, so it outlives its caller.
    static QCoro::Task<NimConversationListResult> read(std::shared_ptr<NimSdk> sdk);
};
