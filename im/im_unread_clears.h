#pragma once

// This device's unread clears. Each is read on the device at once (as a reader expects of an open
// chat: the badge never waits for a round trip), and the service is asked once a burst of them
// is over, for every conversation of the burst in one request. A clear asked while one is on
// its way goes after it; one the link lost, or that fell due while the link was down, goes as
// soon as the session is linked again (ahead of the sync that follows), and what waits goes
// before a sign-out's logout.

#include "im_link.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

namespace im {
class ConversationService;
}

namespace im::detail {

class AccountData;
class Sync;

class UnreadClears : public QObject {
    Q_OBJECT
public:
    // A burst is over this long after its last clear; a long one is still sent this long after
    // its first.
    static constexpr int kQuietMs = 200;
    static constexpr int kLongestWaitMs = 1000;

    UnreadClears(const Settings &settings, Link &link, AccountData &account, Sync &sync,
                 ConversationService &conversation, std::shared_ptr<bool> alive);
    ~UnreadClears() override;

    // Answers once the service took the clear, or refused it.
    QCoro::Task<Result<>> clear(QStringList conversationIds);
    // The session is linked again after a loss: what waits goes now.
    void linked();
    // Before the logout, on the link that still carries the session: what waits goes now.
    void beforeLogout();
    // The session ended: what waited fails.
    void end();

private:
    struct Batch {
        QStringList ids;
        std::vector<std::shared_ptr<ReplyWaiter>> waiters;
    };
    void schedule();
    void send();
    QCoro::Task<void> fly(quint64 session);
    static void finish(std::vector<std::shared_ptr<ReplyWaiter>> &waiters, const Reply &r);

    const Settings &m_settings;
    Link &m_link;
    AccountData &m_account;
    Sync &m_sync;
    std::shared_ptr<bool> m_alive;

    quint64 m_session = 0; // raised at every end: a flight of an earlier session touches nothing
    Batch m_waiting;
    qint64 m_firstAskMs = -1;
    qint64 m_lastAskMs = -1;
    Batch m_flying;
    bool m_inFlight = false;
    std::unique_ptr<QObject> m_sendTimer; // the send's context: gone, it is cancelled
    // Conversations the service took this device's last clear of and has counted nothing in
    // since (the copy would have told): clearing them again asks it nothing.
    QSet<QString> m_readAtService;
};

} // namespace im::detail
