#pragma once

// The detail pane of a chat page (ChatDetail): the header, the announcement bar, the order
// status bar, the message list, the composer and, over them, the settings side panel.

#include "presentation/conversations/bloc/chat_type.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/conversations/bloc/personal_bloc.h"
#include "presentation/chat/chat_detail_slots.h"
#include "presentation/chat/chat_order_sync.h"
#include "utils/stream.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class PexoAppBlocs;
class AnnouncementBar;
class ChatHeader;
class ConversationSettings;
class OutsideTapWatcher;
class QLabel;
class QVariantAnimation;

namespace chat_page {
constexpr int kListWidth = 240;
constexpr int kDetailMinWidth = 450;
constexpr int kHandleWidth = 8;
constexpr int kPanelWidth = 280;
constexpr int kSlideMs = 300;
constexpr int kPlaceholderIcon = 56;
constexpr int kPlaceholderPx = 14;
} // namespace chat_page

class ChatDetail : public QWidget {
    Q_OBJECT
public:
    ChatDetail(ChatType tab, PexoAppBlocs &blocs, QWidget *parent = nullptr);
    ~ChatDetail() override;

    ChatType tab() const { return m_tab; }
    bool showsPlaceholder() const { return !m_content || m_ahead; }
    ChatHeader *header() const { return m_header; }
    AnnouncementBar *announcementBar() const { return m_announcement; }
    ConversationSettings *settingsPanel() const { return m_panel; }
    // A press on the message list or the composer closes the open panel (and reaches them).
    bool closesOnOutsideTap() const;
    QWidget *messageList() const { return m_messageList; }
    QWidget *inputBar() const { return m_inputBar; }
    QWidget *orderStatusBar() const { return m_orderBar; }
    ChatOrderSlot &orderSlot() const { return *m_orderSlot; }
    // 0 = panel hidden, 1 = fully shown.
    qreal panelPosition() const { return m_panelPos; }
    QVariantAnimation *panelAnimation() const { return m_slide; }

protected:
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    enum class Part { frame, bars, messages, composer, panel, done };

    void rebuild();
    void buildContent();
    void buildPart(Part part);
    void buildAheadStep();
    void dropContent();
    void layoutStack();
    void applyPersonal(PersonalState state);
    void setPanelPosition(qreal pos);

    ChatType m_tab;
    PexoAppBlocs &m_blocs;
    std::unique_ptr<ChatOrderSlot> m_orderSlot;
    ChatOrderSync m_orderSync;
    ConversationModel m_lastSelection;
    std::optional<QString> m_shownId;
    bool m_signedIn = false;

    QWidget *m_placeholder = nullptr;
    QWidget *m_content = nullptr;
    ChatHeader *m_header = nullptr;
    QWidget *m_stack = nullptr;
    QWidget *m_column = nullptr;
    AnnouncementBar *m_announcement = nullptr;
    QWidget *m_orderBar = nullptr;
    QWidget *m_messageList = nullptr;
    QWidget *m_inputBar = nullptr;
    OutsideTapWatcher *m_outside = nullptr;
    ConversationSettings *m_panel = nullptr;
    QVariantAnimation *m_slide = nullptr;
    qreal m_panelPos = 0;
    Part m_nextPart = Part::frame;
    // Built while idle before any conversation was opened, hidden until one is.
    bool m_ahead = false;
    bool m_aheadStarted = false;
    utils::SubscriptionBag m_subs;
};
