#pragma once

// The strip at the top of the chat pane: the conversation's name, the member count of a
// group or the online state of a peer, a team's order number with a copy action, and the
// button that opens and closes the settings panel.

#include "presentation/conversations/bloc/chat_type.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "utils/stream.h"

#include <QWidget>

#include <optional>

class PexoAppBlocs;
class QLabel;
class ChatIconButton;

namespace chat_header {
constexpr int kHeight = 67;
constexpr int kHPad = 20;
constexpr int kNameMax = 20;
constexpr int kNamePx = 16;
constexpr int kCountPx = 14;
constexpr int kOnlinePx = 12;
constexpr int kOrderPx = 12;
constexpr int kDot = 10;
constexpr int kToggle = 32;
constexpr int kToggleIcon = 18;
constexpr int kCopyIcon = 12;
constexpr int kOrderRingRadius = 4;
constexpr qint64 kCopyNoticeGapMs = 30'000;
} // namespace chat_header

class ChatHeader : public QWidget {
    Q_OBJECT
public:
    ChatHeader(ChatType tab, PexoAppBlocs &blocs, QWidget *parent = nullptr);
    ~ChatHeader() override;

    QString nameText() const;
    QString countText() const;   // "(n)" or ""
    QString onlineText() const;  // "在线", "离线" or ""
    QString orderNoText() const; // "" when the line is hidden
    bool toggleHighlighted() const { return m_toggleOn; }
    const QString &listenTargetId() const { return m_listenTargetId; }
    int refreshTick() const { return m_refreshTick; }

    void toggleSettingsPanel();
    void copyOrderNo();
    ChatIconButton *toggleButton() const { return m_toggle; }
    QWidget *nameBlock() const { return m_nameBlock; }
    QWidget *orderLine() const { return m_orderLine; }

    // Online = the presence subscription's answer, else the backend profile's flag, else offline.
    static bool isPeerOnline(BizDataProvider &biz, const QString &accountId);

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *obj, QEvent *ev) override;

private:
    void onSelection(const ConversationModel &selection);
    void ensureListening(const ConversationModel &selection);
    void rebuild();
    static void setTextIfChanged(QLabel *label, const QString &text);
    static void setShown(QWidget *w, bool shown);

    ChatType m_tab;
    PexoAppBlocs &m_blocs;
    QString m_listenTargetId;
    bool m_listenIsP2P = false;
    utils::Subscription m_targetSub;
    int m_refreshTick = 0;
    std::optional<qint64> m_lastOrderNoCopyTime;
    ConversationModel m_shown;
    bool m_toggleOn = false;
    std::optional<bool> m_shownOnline; // the presence the dot and its label show

    QWidget *m_nameBlock;
    QLabel *m_name;
    QLabel *m_count;
    QWidget *m_dot;
    QLabel *m_online;
    QWidget *m_orderLine;
    QLabel *m_orderNo;
    ChatIconButton *m_toggle;
    utils::SubscriptionBag m_subs;
};
