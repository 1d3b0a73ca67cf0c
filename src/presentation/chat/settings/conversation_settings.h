#pragma once

// The conversation settings side panel of a chat page, in one of four forms: a one-to-one
// conversation, the system account's conversation, a group the user is no longer a member
// of, and a group with its member grid (ConversationGroupSettings).

#include "presentation/conversations/bloc/chat_type.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/conversations/bloc/personal_bloc.h"
#include "utils/stream.h"

#include <im_types.h>

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AvatarImages;
class ConversationGroupSettings;
class PexoAppBlocs;
class QScrollArea;
class QVBoxLayout;

namespace conversation_settings {
constexpr int kWidth = 280;
constexpr int kHPad = 20;
constexpr int kVPad = 20;
constexpr int kPeerAvatar = 38;
constexpr int kPeerGap = 16;
constexpr int kP2PAddTile = 40;
constexpr int kGroupAddTile = 36;
constexpr int kMemberAvatar = 36;
constexpr int kGridColumns = 4;
constexpr int kGridGap = 12;
constexpr qreal kTileAspect = 0.8;
constexpr int kSwitchGap = 20;
constexpr int kInfoGap = 24;
constexpr int kFirstMembers = 12;
constexpr int kMoreMembers = 48;
constexpr int kMemberPage = 50;
constexpr int kManagerLimit = 200;
constexpr int kNameMaxLength = 36;
constexpr int kAnnouncementMaxLength = 200;
constexpr int kAnnouncementLines = 8;
constexpr int kAnnouncementEditLines = 5;
} // namespace conversation_settings

class ConversationSettings : public QWidget {
    Q_OBJECT
public:
    enum class Form { none, p2p, system, nonMember, group };

    ConversationSettings(ChatType tab, PexoAppBlocs &blocs, QWidget *parent = nullptr);
    ~ConversationSettings() override;

    Form form() const { return m_form; }
    QWidget *content() const { return m_content; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Block state of the peer shown.
    bool isBlacklisted() const { return m_isBlacklisted.value(); }
    const std::optional<QString> &blacklistPeer() const { return m_blacklistPeerAccid; }

    ChatType tab() const { return m_tab; }
    PexoAppBlocs &blocs() const { return m_blocs; }
    AvatarImages *avatars() const { return m_avatars; }
    // The conversation shown.
    const ConversationModel &shown() const { return m_shown; }
    ConversationGroupSettings &group() const { return *m_group; }

    // Actions (the rows call these; tests too).
    QCoro::Task<> toggleBlacklist(bool value);
    QCoro::Task<> deleteContact();
    QCoro::Task<> clearHistory();
    QCoro::Task<> deleteNonMemberConversation();
    QCoro::Task<> createGroupWithPeer();

protected:
    void showEvent(QShowEvent *e) override;

private:
    // What the content shows of a conversation: a state change that leaves these alone (a
    // message arrived, the unread count moved) builds nothing.
    struct Fields {
        QString id;
        bool p2p = false;
        bool system = false;
        QString name;
        QString avatar;
        bool mute = false;
        bool stickTop = false;
        quint64 version = 0;
        bool validTeam = false;
        bool owner = false;
        bool admin = false;
        bool chatBanned = false;
        bool scrolling = false;
        int memberCount = 0;
        QString announcement;
        bool operator==(const Fields &) const = default;
    };
    static std::optional<Fields> fieldsOf(const ConversationModel &sel);
    // The conversation state changed: builds only when shown and when the fields changed.
    void refresh();
    void rebuild();
    void onPersonal(PersonalState state);
    void buildP2P(QVBoxLayout *col, const P2PConversation &c);
    void buildSystem(QVBoxLayout *col, const P2PConversation &c);
    void buildNonMember(QVBoxLayout *col, const TeamConversation &c);
    void checkBlacklistState(const QString &peer);

    ChatType m_tab;
    PexoAppBlocs &m_blocs;
    AvatarImages *m_avatars;
    Form m_form = Form::none;
    ConversationModel m_shown;
    QScrollArea *m_scroll;
    QWidget *m_content = nullptr;
    ConversationGroupSettings *m_group;
    std::optional<Fields> m_built;  // what m_content shows
    bool m_stale = false;           // a change came while hidden

    utils::ReplaySubject<bool> m_isBlacklisted{false};
    std::optional<QString> m_blacklistPeerAccid;

    utils::SubscriptionBag m_subs;
};
