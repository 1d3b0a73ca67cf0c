#pragma once

// The row toggles of the conversation list (mute, pin, the announcement bar). Each answers
// the failure text for the red notice, "" when it went through; each holds what it uses, so
// it may outlive the list's state holder.

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

class BizDataProvider;
class NimService;

// The text of a caught failure, as the notices show it.
QString conversationErrorText(std::exception_ptr error);

class ConversationToggles {
public:
    using UpdateGroupFlag = std::function<QCoro::Task<>(QString tid, QString key, bool value)>;

    static QCoro::Task<QString> p2pMute(NimService *nim, QString accountId, bool mute);
    static QCoro::Task<QString> teamMute(NimService *nim, QString teamId, bool mute);
    static QCoro::Task<QString> stickTop(NimService *nim, QString conversationId, bool stickTop);
    // Shown at once; put back when the backend refuses.
    static QCoro::Task<QString> scrolling(BizDataProvider *biz, UpdateGroupFlag update, QString teamId, bool scrolling);
};
