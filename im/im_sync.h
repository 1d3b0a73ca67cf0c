#pragma once

// Keeps the account's copy in step with the service. A sync reads the main data, the
// conversations page by page and then the inbox of events since the device's cursor (and last,
// on a device that keeps none yet, the account's teams); live events that come while the inbox
// is read wait, as do those behind a gap in their numbers (the next sync reads what the gap
// lost). The head of the list is kept on the device as a snapshot, shown at the next sign-in
// before the first sync.

#include "im_link.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace im {
class ConversationService;
class LoginService;
class MessageService;
class TeamService;
} // namespace im

namespace im::detail {

class AccountData;
class EventSignals;

// Where the account's sync stands: the one value that every question about it reads (does a
// live event wait? may the probe start a sync? is the copy whole enough to keep?).
struct SyncState {
    enum class Stage {
        Off,    // no session signed in: events apply as they come, but for one past a gap
        Idle,   // in step: live events apply as they come, but for one past a gap
        Pages,  // a sync reads the main data and the conversation pages
        Inbox,  // a sync reads the inbox from the cursor; live events wait
    };
    Stage stage = Stage::Off;
    quint64 run = 0;        // the sync at that stage (0: none); an older one stops at its next step
    bool listRead = false;  // a sync of this session has read the whole list
    bool again = false;     // events were missed while it ran: one more sync after it
};

class Sync : public QObject {
    Q_OBJECT
public:
    struct Services {
        LoginService &login;
        TeamService &team;
        ConversationService &conversation;
        MessageService &message;
    };
    Sync(const Settings &settings, Link &link, AccountData &account, EventSignals &events, Services services,
         std::shared_ptr<bool> alive);

    // A new session with the account's store open: nothing of an earlier one is held or read
    // on, and the cursor is the store's.
    void begin();
    // Signed in: the kept head of the list is shown, then the first sync runs.
    void afterLogin();
    // Linked again after a loss: a sync from the cursor.
    void afterReconnect();
    // The session ends: a running sync stops at its next step, and none starts again.
    void stop();
    // Before the store closes: the copy kept as the snapshot when it is whole (no sync was cut
    // short), and nothing held any more.
    void end();

    // A change this device makes itself, applied where it stands among the events: after those
    // held for a running sync or a gap, which the service sent before it.
    void applyInOrder(std::function<void()> write);
    // Events apply as they come: no sync reads the inbox, none waits behind a gap.
    bool inStep() const { return m_state.stage == SyncState::Stage::Idle && m_held.isEmpty(); }

    // Conversations per sync answer (the service's most): pages are read and decoded on a
    // worker, so fewer and larger pages cost the GUI thread nothing more.
    static constexpr int kConversationSyncPage = 1000;
    // Teams per answer of a device that keeps none yet (readAllTeams()): one page of them is
    // held at a time.
    static constexpr int kTeamSyncPage = 500;
    static constexpr qint64 kInboxStepMs = 6;
    // Conversations of the snapshot shown at a sign-in: more than a screen holds.
    static constexpr qsizetype kSnapshotRows = 100;

private:
    void onLinkEvent(const QString &event, const QJsonObject &data, qint64 seq);
    // The service's newest event number, as the heartbeat's probe read it.
    void onProbe(qint64 newest);
    void startRun();
    QCoro::Task<void> run(quint64 run);
    // The account's teams, all of them, for a device that keeps none yet (or lost them).
    QCoro::Task<void> readAllTeams(quint64 run);
    // A gap in the account's events (or the service says it has newer ones): the conversations
    // and the inbox are read again from the cursor, after a sync that runs now.
    void resync();
    // Conversation pages asked for before the sync reached them, by their "after": each one as
    // soon as the bytes of the page before arrive (its "next" read from their end), so the
    // service makes it while the client reads. Two deep, so a page asked ahead asks for its own
    // next while the sync still reads an earlier one. Only a hint: the real "next" decides.
    struct PageAhead {
        static constexpr std::size_t kDepth = 2;
        bool open = true;
        std::map<QString, QCoro::Task<Reply>> replies;
    };
    Link::ArrivalHook askNextPageEarly(std::shared_ptr<PageAhead> ahead, QString after);
    // True once the inbox was read to its end.
    QCoro::Task<bool> readInbox(quint64 run);
    // A live event with a sequence number; false when it is not the next one.
    bool isNextEvent(qint64 seq) const { return seq <= 0 || m_cursor < 0 || seq <= m_cursor + 1; }
    void hold(const QString &event, const QJsonObject &data, qint64 seq);
    // In their order, each numbered one only when it is the next: one past it is a gap, and it
    // waits with those after it for a sync from the cursor. complete false: the inbox was not
    // read to its end, so only the events without a number (the next sync reads the rest).
    void releaseHeldEvents(bool complete);
    void handleEvent(const QString &event, const QJsonObject &data, qint64 seq);
    // The cursor of a live event is saved once the event has been handed on (one small write
    // in place, see CursorFile): a crash may only make the next sync read it again, never skip it.
    void saveCursor();
    // The head of the list saved at the last sync's end or sign-out, reported as changed.
    void showSnapshot();
    void saveSnapshot();

    const Settings &m_settings;
    Link &m_link;
    AccountData &m_account;
    EventSignals &m_events;
    Services m_services;
    std::shared_ptr<bool> m_alive;

    SyncState m_state;
    quint64 m_lastRun = 0;
    qint64 m_cursor = -1;
    bool m_cursorUnsaved = false;
    qint64 m_gapSynced = 0; // the held event whose gap a sync was started for last
    // Events that came while the inbox was read: an answer is taken up a loop step after
    // it arrived, so events behind it would otherwise move the cursor past its entries.
    struct HeldEvent {
        QString event;
        QJsonObject data;
        qint64 seq = 0;
        std::function<void()> ownWrite; // set: a change of this device's own, see applyInOrder
    };
    QList<HeldEvent> m_held;
};

} // namespace im::detail
