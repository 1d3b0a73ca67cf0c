#pragma once

// The conversation settings side panel of a chat page, in one of four forms: a one-to-one
// conversation, the system account's conversation, a group the user is no longer a member
// of, and a group with its member grid.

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
constexpr quint32 kBorder = 0xFFE5E5E5;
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

    // Member grid state.
    const QList<im::TeamMember> &members() const { return m_members; }
    int visibleMemberCount() const { return m_visibleMemberCount; }
    bool hasMoreMembers() const { return m_hasMoreMembers; }
    bool isLoadingMembers() const { return m_isLoadingMembers; }
    bool membersLoaded() const { return m_membersLoaded; }
    const std::optional<QString> &memberTid() const { return m_memberTid; }
    int shownMemberTiles() const;
    bool followsMemberChanges() const { return m_memberChangeSubs.size() > 0; }

    // Actions (the rows call these; tests too).
    QCoro::Task<> toggleBlacklist(bool value);
    QCoro::Task<> deleteContact();
    QCoro::Task<> clearHistory();
    QCoro::Task<> deleteNonMemberConversation();
    QCoro::Task<> changeMuteAll(bool value);
    QCoro::Task<> leaveGroup();
    QCoro::Task<> dismissGroup();
    QCoro::Task<> loadMoreMembers();
    void collapseMembers();
    QCoro::Task<> openMember(QString accountId);
    QCoro::Task<> createGroupWithPeer();
    QCoro::Task<> addGroupMembers();

    // Rank of a member in the grid: owner 0, managers 1, the signed-in user 2, others 3.
    static int memberRank(const im::TeamMember &m, const QString &ownAccountId);
    static void sortMembers(QList<im::TeamMember> &members, const QString &ownAccountId);
    // Whether leaving or dismissing is refused for the order the conversation carries.
    static bool hasActiveOrder(const ConversationModel &selection);

private:
    void rebuild();
    void onPersonal(PersonalState state);
    void buildP2P(QVBoxLayout *col, const P2PConversation &c);
    void buildSystem(QVBoxLayout *col, const P2PConversation &c);
    void buildNonMember(QVBoxLayout *col, const TeamConversation &c);
    void buildGroup(QVBoxLayout *col, const TeamConversation &c);
    QWidget *buildMemberGrid(const TeamConversation &c);
    void refreshMemberGrid();
    void checkBlacklistState(const QString &peer);

    // Loads a page; the number of members it added, or -1 when it failed.
    QCoro::Task<int> loadNimMembers(QString tid, bool reset);
    QCoro::Task<> ensureManagersInList(QString tid);
    QCoro::Task<> ensureSelfInList(QString tid);
    void publishMembers();
    void listenMemberChanges(const QString &tid);
    void cancelMemberChangeSubs();
    void listenUserUpdates();
    void run(std::function<QCoro::Task<>()> action);
    // A tap handler that runs `step` on this panel, only while the panel lives.
    std::function<void()> tapRunning(std::function<QCoro::Task<>(ConversationSettings &)> step);

    ChatType m_tab;
    PexoAppBlocs &m_blocs;
    AvatarImages *m_avatars;
    Form m_form = Form::none;
    ConversationModel m_shown;
    QScrollArea *m_scroll;
    QWidget *m_content = nullptr;
    QWidget *m_grid = nullptr;
    QVBoxLayout *m_gridHolder = nullptr;

    utils::ReplaySubject<bool> m_isBlacklisted{false};
    std::optional<QString> m_blacklistPeerAccid;

    QList<im::TeamMember> m_members;
    bool m_isLoadingMembers = false;
    bool m_hasMoreMembers = false;
    int m_visibleMemberCount = conversation_settings::kFirstMembers;
    bool m_membersLoaded = false;
    std::optional<QString> m_memberTid;
    std::optional<QString> m_nextToken;
    utils::SubscriptionBag m_memberChangeSubs;
    utils::Subscription m_userUpdateSub;
    utils::SubscriptionBag m_subs;
};
