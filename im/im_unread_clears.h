#pragma once

// This device's unread clears. Each is read on the device at once (as a reader expects of an open
// chat: the badge never waits for a round trip), and the service is asked once a burst of them
// is over, for every conversation of the burst in one request. A clear asked while one is on
// its way goes after it; one the link lost, or that fell due while the link was down, goes as
// soon as the session is linked again (ahead of the sync that follows). A sign-out waits until
// the service took what waits; what it could not take (no link, or the program ends) is kept in
// the account's store and goes at its next sign-in, for the messages the user had seen only.

#include "im_link.h"

#include <QHash>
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
    // A session starts with the account's store open: the clears an earlier one kept wait.
    void begin();
    // The session is linked (signed in, or again after a loss): what waits goes now.
    void linked();
    // Before the logout, on the link that still carries the session: what waits goes now, and
    // this ends once the service answered it (or the link lost it).
    QCoro::Task<void> beforeLogout();
    // The session ended: what the service did not take is kept in the store; its callers hear
    // it failed.
    void end();

private:
    struct Batch {
        QStringList ids;
        // The newest message the user had seen in each (-1: none known), when it is sent
        // after the session that made it: what came later stays unread.
        QHash<QString, qint64> seenUpTo;
        std::vector<std::shared_ptr<ReplyWaiter>> waiters;
        bool kept = false; // from the store: the service is told what was seen, and no more
        void add(const Batch &other);
    };
    void schedule();
    void send();
    QCoro::Task<void> fly(quint64 session);
    // What waits, flies or was kept, into the store.
    void keepUnsent();
    static void finish(std::vector<std::shared_ptr<ReplyWaiter>> &waiters, const Reply &r);

    const Settings &m_settings;
    Link &m_link;
    AccountData &m_account;
    Sync &m_sync;
    ConversationService &m_conversation;
    std::shared_ptr<bool> m_alive;

    quint64 m_session = 0; // raised at every end: a flight of an earlier session touches nothing
    Batch m_waiting;
    qint64 m_firstAskMs = -1;
    qint64 m_lastAskMs = -1;
    Batch m_kept;    // kept by an earlier session, sent first
    Batch m_flying;
    bool m_inFlight = false;
    bool m_lastFlightLost = false;
    std::shared_ptr<ReplyWaiter> m_landed; // told when a flight ends
    std::unique_ptr<QObject> m_sendTimer; // the send's context: gone, it is cancelled
    // Conversations the service took this device's last clear of and has counted nothing in
    // since (the copy would have told): clearing them again asks it nothing.
    QSet<QString> m_readAtService;
};

} // namespace im::detail
