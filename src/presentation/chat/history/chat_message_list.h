#pragma once

// The scrolling message area of one chat tab: the history of the conversation selected in
// that tab, one row per message, built only for the rows on screen.

#include "presentation/chat/history/forward_message_dialog.h"
#include "domain/entities/user.h"
#include "presentation/chat/history/history_bloc.h"
#include "presentation/chat/history/message/message_row_context.h"
#include "utils/row_list_model.h"
#include "utils/stream.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AvatarImages;
class BizDataProvider;
class MediaLoader;
class ConversationListState;
class DotLoading;
class MessageContextMenu;
class QLabel;
class VirtualRowList;

// The world around the list; the application graph fills it (app/).
struct ChatMessageListEnv {
    BizDataProvider *biz = nullptr;
    // The loader of avatars (none: the default asset only); the chat page hands it in.
    MediaLoader *media = nullptr;
    std::function<std::optional<User>()> currentUser;
    // Own rows redraw when the signed-in user's avatar or role changes.
    utils::Stream<std::optional<User>> userChanges;
    // The conversations offered when forwarding.
    std::function<std::vector<ForwardCandidate>()> forwardCandidates;
    // What forwarding sends through.
    ForwardPorts forward;
    // Opens another user's profile (context, account, team id or none, own role, target role).
    std::function<void(QWidget *, QString accid, std::optional<QString> tid, std::optional<QString> myRole,
                       std::optional<QString> targetRole)> openProfile;
    std::function<void(QWidget *)> openOwnProfile;
    std::function<QWidget *(const im::Message &, QWidget *parent)> intentButton;
};

// What forwarding offers: every row of the conversation list, in its order.
std::vector<ForwardCandidate> forwardCandidatesOf(const ConversationListState &state);

class ChatMessageList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLoadMoreDistance = 100;
    static constexpr int kAtBottomDistance = 150;
    static constexpr int kSideSpace = 20;
    static constexpr int kTopSpace = 20;
    static constexpr int kPillBottom = 16;
    static constexpr int kLoadingTop = 32;
    static constexpr int kLoadingMoreTop = 16;
    static constexpr qint64 kCopyNoticeIntervalMs = 30'000;
    static constexpr int kHeightLimit = 20'000;

    ChatMessageList(ChatType type, HistoryBloc &history, ChatMessageListEnv env,
                    QWidget *parent = nullptr);
    ~ChatMessageList() override;

    ChatType chatType() const { return m_type; }
    // The conversation selected in this tab (none: the list shows nothing). A new selection
    // counts as at the bottom and hides the pill.
    void setConversation(std::optional<QString> conversationId);
    const std::optional<QString> &conversation() const { return m_conversation; }
    // The conversation whose rows are shown (empty: none).
    const QString &shownConversationId() const { return m_shownConversationId; }

    VirtualRowList *rows() const { return m_list; }
    bool isAtBottom() const { return m_atBottom; }
    bool isPillShown() const;
    const std::optional<QString> &highlightedMessageId() const { return m_highlighted; }
    void setHighlightedMessageId(std::optional<QString> clientId);
    HistoryBloc &history() const { return m_history; }
    const ChatMessageListEnv &env() const { return m_env; }
    AvatarImages *avatars() const { return m_avatars; }
    // The message shown in a row.
    MessagePtr messageAt(int row) const;
    int rowOf(const QString &clientId) const { return indexOfMessage(m_model.rows(), clientId); }

    // The order number copy of an order line; "已复制" at most every 30 s.
    void copyOrderNo(const QString &orderNo);
    // Opens the message menu of a bubble at a global position.
    void openMessageMenu(const im::Message &message, QPoint globalPos);

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void onState(const HistoryState &s);
    void onScrolled();
    void followModel();
    void askForMoreWhenShort(const TabHistory &tab);
    bool selectedAndShown() const;
    void scrollToEndSoon();
    void placeOverlays();
    void showPill(bool shown);
    MessageRowContext rowContext() const;
    QWidget *buildRow(int row, int width, QWidget *parent);
    int rowKind(int row) const;
    bool rebindRow(QWidget *w, int row, int width);
    void noteShown(const im::Message &m);
    int knownHeight(int row, int width) const;
    void rememberHeight(int row, int width, int height);
    void openProfileOf(const im::Message &m);
    void openGallery(const im::Message &m, const QString &url);

    ChatType m_type;
    HistoryBloc &m_history;
    ChatMessageListEnv m_env;
    std::optional<QString> m_conversation;
    QString m_shownConversationId;
    // The shown rows: the tab's row changes replayed, which the row list follows.
    RowListModel<im::Message> m_model;
    // Measured row heights by message value (held, so its address stays its own) and the row
    // width they were measured at; at most one value per message id.
    struct KnownHeight {
        MessagePtr message;
        int width = 0;
        int height = 0;
    };
    QHash<const im::Message *, KnownHeight> m_heights;
    QHash<QString, const im::Message *> m_heightKeys;
    int m_anchorIndex = 0;
    bool m_atBottom = true;
    // A model reset while set shows the new rows from their end.
    bool m_resetAtEnd = false;
    std::optional<QString> m_highlighted;
    std::optional<QString> m_clearingMentionConversationId;
    std::optional<qint64> m_lastOrderNoCopyTime;
    std::pair<std::optional<QString>, UserRole> m_ownLook{std::nullopt, UserRole::guest};

    VirtualRowList *m_list = nullptr;
    AvatarImages *m_avatars = nullptr;
    MessageContextMenu *m_menu = nullptr;
    DotLoading *m_loading = nullptr;
    DotLoading *m_loadingMore = nullptr;
    bool m_loadingMoreShown = false; // in view over the list's top, else above the list
    QLabel *m_pill = nullptr;
    utils::SubscriptionBag m_subs;
};
