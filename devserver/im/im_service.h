#pragma once

#include "link_limits.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSqlDatabase>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSqlDatabase;
class QTimer;
class QWebSocket;

namespace devserver {

class DevServer;
struct ImLink;

struct ImServiceConfig {
    QString systemAccount;                 // empty: the build setting's system account
    std::function<qint64()> clock;         // ms since the epoch; empty: the wall clock
    LinkLimits links;                      // the IM links' idle limit and output bound
};

// Profile of an IM account as the backend keeps it.
struct ImAccount {
    QString accid;
    QString name;
    QString avatar;
    QString sign;
    QString serverExtension;               // JSON text
};

struct NewTeam {
    QString owner;
    QString name;
    QStringList members;                   // without the owner
    QString avatar;
    QString intro;
    QString announcement;
    QString serverExtension;
};

struct ImTeamUpdate {
    std::optional<QString> name;
    std::optional<QString> intro;
    std::optional<QString> announcement;
    std::optional<QString> avatar;
    std::optional<int> chatBannedMode;     // 0 none, 1 normal members banned, 2 all banned
};

// Outcome of a message stored by the service: code 0 and the stored message, or a code.
struct ImSendOutcome {
    int code = 0;
    QString error;
    QJsonObject message;
};

// The IM service: accounts, conversations, messages, teams, friends, presence and
// notifications over the WebSocket that im::Client speaks (JSON text frames).
//
// Client -> service: {"id":n,"op":"...","args":{...}}; answer {"id":n,"code":c,"errorDetails":"...","data":...}.
// Service -> client: {"event":"...","data":{...}} and, for events kept for offline devices, "seq".
class ImService : public QObject {
    Q_OBJECT
public:
    explicit ImService(DevServer &server, QObject *parent = nullptr);
    // Without a backend (accounts come from ensureAccount only).
    explicit ImService(ImServiceConfig config, QObject *parent = nullptr);
    ~ImService() override;

    // Takes over an upgraded connection from the HTTP server.
    void acceptConnection(std::unique_ptr<QWebSocket> socket);

    QString systemAccount() const;
    void setClock(std::function<qint64()> clock);
    // Seeding only: until called with an empty clock, the service takes its time from this one and
    // a stored message keeps that time (only kept increasing within its conversation), so a seed
    // writes a history dated in the past. A live message takes max(now, last + 1): after all of it.
    void setSeedClock(std::function<qint64()> clock);

    // Accounts and tokens.
    void ensureAccount(const ImAccount &account);
    bool hasAccount(const QString &accid);
    QString mintToken(const QString &accid);
    // Unset fields stay; online clients get a profile change.
    void updateUserProfile(const QString &accid, std::optional<QString> name, std::optional<QString> avatar,
                           std::optional<QString> sign);
    void setUserServerExtension(const QString &accid, const QString &json);
    // Reads the account again from the backend's users and tells online clients.
    void reloadAccount(const QString &accid);

    // Friends and block lists.
    // announce false: no friend events (restoring what the backend kept).
    void addFriend(const QString &a, const QString &b, bool announce = true);
    void removeFriend(const QString &by, const QString &other);
    void addToBlockList(const QString &owner, const QString &target);
    void removeFromBlockList(const QString &owner, const QString &target);

    // Teams. Rights are the backend's to check; these only apply.
    QString createTeam(const NewTeam &draft);
    // Re-creates, under its own id and without events, a team the backend kept across a
    // restart of this in-memory service. False when the id is taken or the owner unknown.
    bool restoreTeam(const QString &tid, const NewTeam &draft, const QStringList &managers = {});
    bool addTeamMembers(const QString &tid, const QString &operatorId, const QStringList &accids);
    bool removeTeamMembers(const QString &tid, const QString &operatorId, const QStringList &accids);
    bool leaveTeam(const QString &tid, const QString &accid);
    bool dismissTeam(const QString &tid, const QString &operatorId);
    bool updateTeamInfo(const QString &tid, const QString &operatorId, const ImTeamUpdate &update);
    bool setTeamServerExtension(const QString &tid, const QString &json);
    bool setTeamMemberRole(const QString &tid, const QString &operatorId, const QString &accid, int role);
    bool setTeamMemberChatBanned(const QString &tid, const QString &operatorId, const QString &accid, bool banned);
    bool transferTeamOwner(const QString &tid, const QString &newOwner);
    bool isTeamMember(const QString &tid, const QString &accid) const;
    bool hasTeam(const QString &tid) const;
    // The team's server extension as stored; none for an unknown team.
    std::optional<QString> teamServerExtension(const QString &tid) const;

    // Messages. conversationType 1 is one-to-one (target: the peer), 2 a team (target: its id).
    ImSendOutcome sendAsUser(const QString &sender, int conversationType, const QString &target, int messageType,
                             const QString &text, const QString &rawAttachment = {},
                             const QString &serverExtension = {});
    // A native picture (messageType 1) or file (6): file holds url, name, size, md5, ext, width, height.
    ImSendOutcome sendFileAsUser(const QString &sender, int conversationType, const QString &target, int messageType,
                                 const QJsonObject &file);
    // Runs work as one unit: everything it stores is committed once at its end (bulk seeding).
    bool inOneCommit(const std::function<void()> &work);
    // Runs backend work on db (this service's connection) and the IM changes it makes in one SQL
    // transaction: a false from work, or a failed commit, undoes both and nothing is sent.
    bool inOneTransaction(QSqlDatabase db, const std::function<bool()> &work);
    // Runs units 0 … count - 1 in one SQL transaction, each in a savepoint of its own: a unit that
    // returns false is undone alone and the others stand. One commit for all of them, and only then
    // do their frames leave. False when that commit failed, or when a unit returned false after it
    // had changed the IM side (which no savepoint takes back): then nothing of any unit stands and
    // nothing was sent.
    bool inOneGroup(QSqlDatabase db, int count, const std::function<bool(int)> &unit);
    // The text of a text message that sender stored in team tid and that is still shown.
    std::optional<QString> teamMessageText(const QString &messageServerId, const QString &sender,
                                           const QString &tid) const;
    // A custom message from the system account (cards).
    ImSendOutcome sendSystemMessage(int conversationType, const QString &target, const QString &text,
                                    const QString &rawAttachment);
    // Makes the conversation appear in the account's list (for example after a backend action).
    bool createConversationFor(const QString &accid, int conversationType, const QString &target);
    // Sets one account's pin and mute flags of a conversation (demo and tests); creates it when needed.
    bool setConversationFlags(const QString &accid, int conversationType, const QString &target,
                              std::optional<bool> stickTop, std::optional<bool> mute);
    // Deletes one message for every participant (delete-for-all).
    bool deleteMessageForAll(const QString &messageServerId);
    // Whether the stored message was sent by sender into team tid (and is still shown).
    bool isTeamMessage(const QString &messageServerId, const QString &sender, const QString &tid) const;
    // True when the one-to-one or team conversation has stored any message.
    bool hasHistory(int conversationType, const QString &accid, const QString &target) const;

    // Notifications from the system account. Custom ones wait for offline accounts.
    // sender: an account that sends it instead (tests of the client's sender check).
    void postCustomNotification(const QString &accid, const QString &content, const QString &sender = {});
    void postBroadcastNotification(const QString &content);

    // Test and demo control.
    enum class ConversationSyncMode { Normal, Delay, Fail, Never };
    void setConversationSyncMode(ConversationSyncMode mode, int delayMs = 0);
    void dropConnections(const QString &accid);
    void stallConnections(const QString &accid, bool stalled = true);
    // Requests of op the account's signed-in links made since the service started.
    int requestCount(const QString &accid, const QString &op) const;
    // Answers to op for that account wait (frames behind them go out) until released.
    void holdAnswers(const QString &accid, const QString &op);
    void releaseAnswers(const QString &accid);
    void kick(const QString &accid);
    int connectionCount() const;
    int onlineConnectionCount(const QString &accid) const;

private:
    struct Conn;
    struct Account;
    struct Msg;
    struct Conv;
    struct Team;
    struct Member;
    struct Entry;
    class Tx;
    friend class Tx;

    void init();
    // Durable store: tables, loading at start, and the commit of each unit of work.
    void openStore(const QString &connectionName);
    bool loadState();
    bool flush();
    bool writeDirty(QSqlDatabase &db);
    // The outermost unit's end: its changes written and committed, or all of it undone.
    bool finishOuterUnit(QSqlDatabase &db, bool ok, const char *what);
    void clearDirty();
    void later(std::function<void()> action);
    void runOutbox();
    void closeLater(Conn *c);
    void touchConv(const QString &accid, const QString &conversationId);
    void touchTeam(const QString &tid);
    void touchAccount(const QString &accid);
    void touchMessage(qint64 id);
    void registerRoutes();
    Account *account(const QString &accid);
    qint64 now();
    // convKey: the conversation of a stored message (a seed keeps its times increasing there).
    qint64 nextMessageTime(const QString &convKey = {});

    void onFrame(Conn *c, const QString &text);
    void onClosed(Conn *c);
    void reply(Conn *c, qint64 id, int code, const QString &details, const QJsonValue &data = {});
    void send(Conn *c, const QJsonObject &frame);
    void send(Conn *c, const QByteArray &frame);
    // A frame to a link, unless the link is closing or has more waiting than its peer reads.
    void deliver(QWebSocket *socket, ImLink &link, const QByteArray &frame);
    void closeLink(QWebSocket *socket, ImLink &link, int closeCode, const QString &why);
    // Links that stayed silent past the idle limit are closed.
    void sweepLinks();
    QJsonValue handle(Conn *c, const QString &op, const QJsonObject &args, int &code, QString &details,
                      bool &deferred, qint64 id);

    QJsonValue opLogin(Conn *c, const QJsonObject &a, int &code, QString &details);
    void logoutConn(Conn *c);
    QJsonValue opSyncInbox(Conn *c, const QJsonObject &a);
    // A new device's first inbox page: the unread messages, not the whole past.
    QJsonArray firstSyncEntries(const QString &accid);
    // Up to limit entries after cursor that the device is to get; last is the newest one looked at.
    QJsonArray entriesAfter(const Conn *c, qint64 cursor, int limit, qint64 &last, bool &more) const;
    QJsonArray conversationsOf(const QString &accid);
    // One page of the conversations whose ids come after `after`, in id order, as JSON text.
    QByteArray conversationPage(const QString &accid, const QString &after, int limit);
    QJsonValue opSend(Conn *c, const QJsonObject &a, int &code, QString &details);
    QJsonValue opHistory(Conn *c, const QJsonObject &a, int &code, QString &details);
    QJsonValue opRevoke(Conn *c, const QJsonObject &a, int &code, QString &details);
    QJsonValue opDelete(Conn *c, const QJsonObject &a, int &code, QString &details);
    QJsonValue opClearHistory(Conn *c, const QJsonObject &a, int &code, QString &details);
    QJsonValue opConversation(Conn *c, const QString &op, const QJsonObject &a, int &code, QString &details);
    QJsonValue opTeam(Conn *c, const QString &op, const QJsonObject &a, int &code, QString &details);
    // The main data's teams: {"full", "list": [{"team", "member"}]}: each team the account is in
    // with its own member record, of those that had an event of the account's after `after`
    // (those it left with the team alone); every team it is in (full) for a device that names no
    // cursor, or one this service never gave. A limit pages the full list by team id: the
    // teams after `from`, at most `limit` of them, with "finished" and the "next" to start from.
    QJsonObject teamSync(const QString &accid, qint64 after, const QString &from = {}, int limit = 0) const;
    QJsonValue opSubscribe(Conn *c, const QJsonObject &a, bool subscribe, int &code, QString &details);

    ImSendOutcome store(Conn *origin, const QString &sender, int convType, const QString &target, QJsonObject msg,
                        bool checkRights);
    // Returns the message as its sender sees it (built from the views written for the delivery).
    QJsonObject deliverMessage(const Msg &m, Conn *origin);
    bool visibleTo(const Msg &m, const QString &accid) const;
    QJsonObject messageJson(const Msg &m, const QString &viewer) const;
    // {"messages": [the message as viewer sees it]}, written.
    QByteArray messagesJson(const Msg &m, const QString &viewer);
    QJsonObject referJson(const Msg &m, const QString &viewer) const;
    QJsonObject lastMessageJson(const Msg &m, const QString &viewer) const;
    QStringList participants(const Msg &m) const;
    // Every team operation over the wire asks this; minimumRole kOwner or kManager for changes.
    bool requireMember(const QString &tid, const QString &accid, int &code, QString &details,
                       int minimumRole = 0) const;
    Conv &conv(const QString &accid, int type, const QString &target, bool *created = nullptr);
    Conv *findConv(const QString &accid, const QString &conversationId);
    QJsonObject convJson(const QString &accid, const Conv &cv) const;
    // convJson written out, without building the objects (a conversation changes at every message).
    QByteArray convText(const QString &accid, const Conv &cv);
    QByteArray lastMessageText(const Msg &m, const QString &viewer);
    const Msg *lastVisible(const QString &accid, const Conv &cv) const;
    void pushConvChanged(const QString &accid, const Conv &cv, bool created = false, Conn *except = nullptr);

    void push(const QString &accid, const QString &event, const QJsonObject &data, Conn *except = nullptr);
    // dataJson: the data written out already (compact JSON of an object).
    void pushJson(const QString &accid, const QString &event, const QByteArray &dataJson, Conn *except = nullptr);
    // Kept for the account's offline devices too.
    void keep(const QString &accid, const QString &event, const QJsonObject &data, const QByteArray &dataJson = {});
    // dataJson: data already written out (one text for many accounts), else written here.
    void persist(const QString &accid, const QString &event, const QJsonObject &data, qint64 msgId, Conn *origin,
                 const QByteArray &dataJson = {});
    void pushAll(const QString &event, const QJsonObject &data);

    QJsonObject userJson(const Account &a) const;
    QJsonObject teamJson(const Team &t, const QString &viewer) const;
    QJsonObject memberJson(const Team &t, const Member &m) const;
    Team *team(const QString &tid);       // for a change: the team is stored again
    const Team *findTeam(const QString &tid) const;
    // withMember: each one's own member record goes with it (a team joined).
    void pushTeam(const Team &t, const QString &event, const QStringList &to, bool withMember = false);
    void postTeamNotification(Team &t, const QString &operatorId, int type, const QStringList &targets,
                              const QJsonObject &updated = {}, bool chatBanned = false);
    void joinConversationForMembers(Team &t, const QStringList &accids);

    void presenceChanged(const QString &accid);
    QJsonObject statusJson(const QString &accid);

    DevServer *m_server = nullptr;
    ImServiceConfig m_config;
    QTimer *m_linkSweep = nullptr;
    struct State;
    std::unique_ptr<State> s;
};

} // namespace devserver
