#pragma once

// What the sign-in flows and the tip sound need of the IM layer. NimService
// implements it; until it is installed, a session that does nothing answers.

#include "utils/stream.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

// A received (or own sent) message, as far as the tip sound cares.
struct ImMessageBrief {
    QString senderId;
    // Empty when the message carries no conversation id.
    QString conversationId;
};

struct ImKicked {
    bool operator==(const ImKicked &) const = default;
};

class ImSession {
public:
    // Asked for a fresh IM login token at every login and reconnect.
    using TokenProvider = std::function<QCoro::Task<QString>()>;

    virtual ~ImSession() = default;

    // Initialises the SDK once; later calls do nothing.
    virtual QCoro::Task<> preInit() = 0;
    // True when the IM service reports the account logged in (at once when it already is).
    virtual QCoro::Task<bool> login(QString accid, TokenProvider tokenProvider) = 0;
    // Logs out when logged in; never fails.
    virtual QCoro::Task<> logout() = 0;

    virtual utils::Stream<ImKicked> kickedOffline() const = 0;
    // Connect status in the SDK's order (disconnected, connected, connecting, waiting).
    virtual utils::Stream<int> connectStatus() const = 0;
    // Main data-sync state in the SDK's order (waiting, syncing, completed).
    virtual utils::Stream<int> dataSyncState() const = 0;
    // Conversation sync in the SDK's order (unknown, started, finished, failed).
    virtual utils::Stream<int> conversationSyncStatus() const = 0;
    // Received messages, and each own sent message as a one-element list.
    virtual utils::Stream<std::vector<ImMessageBrief>> messageAdd() const = 0;

    // The installed session, or one that does nothing.
    static ImSession &instance();
    // Installs a session (not owned); nullptr restores the one that does nothing.
    static void install(ImSession *session);
};

// Logs in nowhere: login answers false, every stream stays silent.
class NullImSession final : public ImSession {
public:
    QCoro::Task<> preInit() override { co_return; }
    QCoro::Task<bool> login(QString, TokenProvider) override { co_return false; }
    QCoro::Task<> logout() override { co_return; }
    utils::Stream<ImKicked> kickedOffline() const override { return m_kicked.stream(); }
    utils::Stream<int> connectStatus() const override { return m_ints.stream(); }
    utils::Stream<int> dataSyncState() const override { return m_ints.stream(); }
    utils::Stream<int> conversationSyncStatus() const override { return m_ints.stream(); }
    utils::Stream<std::vector<ImMessageBrief>> messageAdd() const override { return m_messages.stream(); }

private:
    utils::PublishSubject<ImKicked> m_kicked;
    utils::PublishSubject<int> m_ints;
    utils::PublishSubject<std::vector<ImMessageBrief>> m_messages;
};
