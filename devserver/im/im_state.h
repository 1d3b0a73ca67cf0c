#pragma once

// In-memory world of the IM service, shared by the im_service*.cpp files.

#include "im/im_service.h"

#include <QJsonArray>

#include <algorithm>
#include <QMap>
#include <QPointer>
#include <QSqlDatabase>
#include <QWebSocket>

namespace devserver {

// Message kinds on the wire (same numbers as im::MessageType).
namespace imwire {
inline constexpr int kText = 0;
inline constexpr int kNotification = 5;
inline constexpr int kTip = 10;
inline constexpr int kCustom = 100;
inline constexpr int kP2P = 1;
inline constexpr int kTeam = 2;
inline constexpr int kOwner = 1;
inline constexpr int kManager = 2;
inline constexpr int kNormal = 0;
} // namespace imwire

// A JSON string literal of text, as QJsonDocument writes it.
QByteArray jsonString(const QString &text);

// What the send path knows of a link; the frames a unit of work holds back hold it too.
struct ImLink {
    QString peer;              // address and port, for the log
    bool closing = false;      // closed by the service: nothing more is sent or handled
    qint64 lastHeardMs = 0;    // steady clock, the peer's last frame
};

struct ImService::Conn {
    QPointer<QWebSocket> socket;
    std::shared_ptr<ImLink> link = std::make_shared<ImLink>();
    std::unique_ptr<QWebSocket> owned;
    QString accid;          // set after login
    int clientType = 0;
    QString deviceId;
    bool loggedIn = false;
    bool synced = false;    // gets events kept for offline devices live
    qint64 loginSeq = 0;    // the inbox's end at login: a first sync hands what was kept after it
    bool stalled = false;   // neither reads nor writes (a black-holed link)
};

struct ImService::Account {
    QString accid;
    QString name;
    QString avatar;
    QString sign;
    QString serverExtension;
    qint64 createTime = 0;
    qint64 updateTime = 0;
    QSet<QString> friends;
    QSet<QString> blocked;
    QSet<QString> tokens;
};

struct ImService::Msg {
    qint64 id = 0;
    QString clientId;
    QString sender;
    int convType = imwire::kP2P;
    QString target;         // peer (receiver) or team id
    QString convKey;
    qint64 createTime = 0;
    int messageType = imwire::kText;
    QString text;
    QJsonObject attachment;
    QString serverExtension;
    QString originDevice;
    bool revoked = false;
    QSet<QString> hiddenFor; // deleted for these accounts, or never delivered (blocked)
};

struct ImService::Conv {
    QString id;             // "own|type|target"
    int type = imwire::kP2P;
    QString target;
    QString key;
    bool mute = false;
    bool stickTop = false;
    int unread = 0;
    qint64 clearTime = 0;   // messages up to this time are gone for this account
    bool deleted = false;   // removed from the list; kept for its clear time
    qint64 createTime = 0;
    qint64 updateTime = 0;
};

struct ImService::Member {
    QString accid;
    int role = imwire::kNormal;
    QString nick;
    bool chatBanned = false;
    qint64 joinTime = 0;
    qint64 updateTime = 0;
    QString invitor;

    bool operator==(const Member &) const = default;
};

struct ImService::Team {
    QString tid;
    QString name;
    QString owner;
    QString intro;
    QString announcement;
    QString avatar;
    QString serverExtension;
    int chatBannedMode = 0;
    qint64 createTime = 0;
    qint64 updateTime = 0;
    bool dismissed = false;
    QStringList order;              // members in joining order
    QHash<QString, Member> members;
};

// One event kept for an account until each of its devices has seen it.
struct ImService::Entry {
    qint64 seq = 0;
    QString event;
    QJsonObject data;
    QByteArray dataJson;            // data as sent and stored (compact), written once
    qint64 msgId = 0;               // message events: resolved when read
    QString originDevice;           // the device that caused it already knows
};

struct ImService::State {
    std::vector<std::unique_ptr<Conn>> conns;
    QHash<QString, QList<Conn *>> byAccount;
    QHash<QString, Account> accounts;
    QHash<QString, QString> tokenOwner;
    std::vector<Msg> messages;                          // id - 1
    QHash<QString, std::vector<qint64>> convMessages;   // key -> ids, oldest first
    QHash<QString, QHash<QString, qint64>> clientIds;   // sender -> client id -> id
    QHash<QString, QHash<QString, Conv>> convs;         // accid -> conversation id -> state
    // accid -> its conversation ids in order, for the sync's pages; conversations are only ever
    // added (a deleted one keeps its entry), so a size unlike the list's tells it is behind.
    QHash<QString, std::vector<QString>> convOrder;
    QMap<QString, Team> teams;
    QHash<QString, std::vector<Entry>> inbox;
    qint64 seq = 0;
    qint64 lastMessageTime = 0;
    qint64 nextTeamId = 10000001;
    qint64 nextBroadcastId = 1;
    // target accid -> subscriber "accid/device" -> expiry
    QHash<QString, QHash<QString, qint64>> subscribers;
    ConversationSyncMode syncMode = ConversationSyncMode::Normal;
    int syncDelayMs = 0;
    std::function<std::optional<ImAccount>(const QString &)> accountLoader;
    std::function<qint64()> seedClock;                  // set while a seed writes the past

    // Durable store (empty connection name: the world lives in memory only).
    QString dbName;
    int txDepth = 0;
    bool replaying = false;                             // loading: nothing is marked changed
    // Frames and closes wait until what they tell of is committed.
    std::vector<std::function<void()>> outbox;
    struct HeldAnswer {
        QPointer<QWebSocket> socket;
        QByteArray frame;
    };
    QHash<QString, QHash<QString, int>> requests;           // accid -> op -> requests of its signed-in links
    QHash<QString, QSet<QString>> heldOps;                  // accid -> ops whose answers wait
    QHash<QString, std::vector<HeldAnswer>> heldAnswers;    // accid -> answers waiting, in order
    // Counts changes of the world (marks and queued frames): tells whether a unit changed it.
    quint64 changes = 0;
    QSet<QString> dirtyAccounts;
    QHash<QString, QString> newTokens;                  // token -> account
    QSet<qint64> dirtyMessages;
    QSet<std::pair<QString, QString>> dirtyConvs;       // account, conversation id
    QSet<QString> dirtyTeams;
    // tid -> its members as last written: a team whose members did not change keeps its rows.
    QHash<QString, QHash<QString, Member>> storedMembers;
    QHash<QString, qint64> storedMeta;                   // im_meta as last written
    std::vector<std::pair<QString, Entry>> newEntries;  // account, entry
    bool dirtyMeta = false;

    // While one message goes out to its participants: its JSON built once, without the
    // fields that differ by viewer (conversation id, isSelf), which each copy then sets.
    struct MessageViews {
        qint64 id = 0;
        QJsonObject message;
        QJsonObject refer;
        QJsonObject last;   // a conversation's lastMessage, without messageRefer
        QByteArray messageText;   // message, written without its viewer's fields and closing brace
        // last written around its messageRefer, and refer without its opening brace and the
        // conversation id, which sorts first: each viewer's lastMessage is put together from them.
        QByteArray lastHead, lastTail, referRest;
    };
    std::optional<MessageViews> delivering;
    // An operation's answer data already written as JSON text (a conversation page), for onFrame.
    std::optional<QByteArray> rawAnswer;

    // The number of the account's newest inbox entry. Numbered per account, so a device can
    // tell a gap in its own; not below the one counter for all accounts that an earlier store
    // numbered its entries with (cursors kept from then).
    qint64 lastSeq(const QString &accid) const
    {
        const auto it = inbox.constFind(accid);
        const qint64 last = it == inbox.constEnd() || it->empty() ? 0 : it->back().seq;
        return std::max(last, seq);
    }
};

// Opens a unit of work: changes made inside are committed together when the outermost
// one ends, and only then do the frames that tell of them leave.
class ImService::Tx {
public:
    explicit Tx(ImService &im) : m_im(im) { ++m_im.s->txDepth; }
    ~Tx()
    {
        if (!m_done)
            commit();
    }
    Tx(const Tx &) = delete;
    Tx &operator=(const Tx &) = delete;
    // False when the changes could not be stored: they are undone and nothing was sent.
    bool commit()
    {
        m_done = true;
        if (--m_im.s->txDepth > 0)
            return true;
        return m_im.flush();
    }

private:
    ImService &m_im;
    bool m_done = false;
};

inline QString p2pKey(const QString &a, const QString &b)
{
    return a < b ? QStringLiteral("p2p:") + a + QLatin1Char('|') + b : QStringLiteral("p2p:") + b + QLatin1Char('|') + a;
}

inline QString teamKey(const QString &tid) { return QStringLiteral("team:") + tid; }

inline QString convId(const QString &own, int type, const QString &target)
{
    return own + QLatin1Char('|') + QString::number(type) + QLatin1Char('|') + target;
}

} // namespace devserver
